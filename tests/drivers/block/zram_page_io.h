#pragma once
/* One page of I/O to a zram device through the block layer, as a swap
 * device sends it; the zram tests and the zram stress share it. */
#include <linux/bio.h>
#include <linux/blkdev.h>
#include <linux/gfp.h>
#include <linux/mm.h>
#include <cstring>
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
