#pragma once
/* One page of I/O to a zram device through the block layer, as a swap
 * device sends it, and a mixed load of it checked against a shadow copy;
 * the zram tests and the zram stress share them. */
#include <linux/bio.h>
#include <linux/blkdev.h>
#include <linux/gfp.h>
#include <linux/mm.h>
#include <cstring>
#include <mutex>
#include <vector>

/* op at page index: data written from *data, read into *out (either may be null). */
inline int zram_page_io(struct block_device *bdev, unsigned op, u32 index, const std::vector<u8> *data,
			std::vector<u8> *out)
{
	struct page *page = alloc_page(GFP_KERNEL);
	if (data)
		memcpy(page_address(page), data->data(), PAGE_SIZE);
	struct bio *bio = bio_alloc(GFP_NOIO, 1);
	bio_set_dev(bio, bdev);
	bio->bi_opf = op;
	bio->bi_iter.bi_sector = (sector_t)index * 8;
	bio_add_page(bio, page, PAGE_SIZE, 0);
	int err = submit_bio_wait(bio);
	bio_put(bio);
	if (out)
		out->assign((u8 *)page_address(page), (u8 *)page_address(page) + PAGE_SIZE);
	__free_page(page);
	return err;
}

/* The contents the device must hold, and a lock per page so that one
 * thread's I/O and its shadow update are one step. */
struct zram_shadow {
	explicit zram_shadow(u32 nr) : pages(nr, std::vector<u8>(PAGE_SIZE, 0)), locks(nr) {}
	std::vector<std::vector<u8>> pages;
	std::vector<std::mutex> locks;
};

/*
 * Thread t's share of the mixed load: `rounds` steps on random pages, each
 * of one of `kinds` kinds: below `writes` a write of make_page(x, kind),
 * `writes` itself a discard, above it a read checked against the shadow.
 * Returns how many I/Os failed or read back other bytes.
 */
template <typename MakePage>
int zram_shadow_load(struct block_device *bdev, zram_shadow &s, int t, int rounds, u32 kinds, u32 writes,
		     MakePage make_page)
{
	u32 nr = (u32)s.pages.size(), x = 2654435761u * (u32)(t + 1);
	int bad = 0;

	for (int n = 0; n < rounds; n++) {
		x = x * 1103515245 + 12345;
		u32 index = (x >> 8) % nr, kind = (x >> 20) % kinds;
		std::lock_guard<std::mutex> g(s.locks[index]);
		if (kind < writes) {
			std::vector<u8> p = make_page(x, kind);
			bad += zram_page_io(bdev, REQ_OP_WRITE, index, &p, nullptr) != 0;
			s.pages[index] = p;
		} else if (kind == writes) {
			bad += zram_page_io(bdev, REQ_OP_DISCARD, index, nullptr, nullptr) != 0;
			s.pages[index].assign(PAGE_SIZE, 0);
		} else {
			std::vector<u8> back;
			bad += zram_page_io(bdev, REQ_OP_READ, index, nullptr, &back) != 0 || back != s.pages[index];
		}
	}
	return bad;
}
