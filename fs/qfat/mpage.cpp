// SPDX-License-Identifier: GPL-2.0
/*
 * Multi-page write-back with requests cut at the device's maximum request
 * size ("adj_req"): consecutive pages whose blocks follow each other on the
 * device share one request, and a request that ends exactly at the end of
 * an alignment window without being a whole number of pages is sent on its
 * own (no-merge) so that requests stay aligned to the device's windows.
 * A page that cannot join a request is written by the table's writepage.
 */
#include "qfat.h"

#include <linux/bio.h>
#include <linux/blkdev.h>
#include <linux/buffer_head.h>
#include <linux/pagemap.h>
#include <linux/sched.h>
#include <linux/writeback.h>

namespace {

#define MIN_ALIGNED_SIZE (PAGE_SIZE)
#define MIN_ALIGNED_SIZE_MASK (MIN_ALIGNED_SIZE - 1)
#define MAX_BUF_PER_PAGE (PAGE_SIZE / 512)

struct mpage_data {
	struct bio *bio;
	sector_t last_block_in_bio;
	get_block_t *get_block;
	unsigned int use_writepage;
	unsigned int size_to_align;
};

void mpage_write_end_io(struct bio *bio)
{
	struct bio_vec *bv;
	int err = blk_status_to_errno(bio->bi_status);
	unsigned i;

	bio_for_each_segment_all(bv, bio, i) {
		struct page *page = bv->bv_page;

		if (err) {
			SetPageError(page);
			if (page->mapping) {
				mapping_set_error(page->mapping, err);
				qfat_note_data_eio(page->mapping);
			}
		}
		end_page_writeback(page);
	}
	bio_put(bio);
}

struct bio *submit_write(int op_flags, struct bio *bio)
{
	bio->bi_end_io = mpage_write_end_io;
	bio_set_op_attrs(bio, REQ_OP_WRITE, (unsigned)op_flags);
	submit_bio(bio);
	return nullptr;
}

/* A request for up to nr_vecs pages; halved down to one page while the
 * allocation fails in memory reclaim. */
struct bio *mpage_alloc(struct block_device *bdev, sector_t first_sector, int nr_vecs, gfp_t gfp_flags)
{
	struct bio *bio = bio_alloc(gfp_flags, (unsigned)nr_vecs);

	if (!bio && (current->flags & PF_MEMALLOC)) {
		while (!bio && (nr_vecs /= 2))
			bio = bio_alloc(gfp_flags, (unsigned)nr_vecs);
	}
	if (bio) {
		bio_set_dev(bio, bdev);
		bio->bi_iter.bi_sector = first_sector;
	}
	return bio;
}

/* Maps the blocks of a page; how many are mapped (0: use the writepage). */
unsigned map_page_blocks(struct page *page, struct mpage_data *mpd, sector_t *blocks, struct block_device **bdev)
{
	struct inode *inode = page->mapping->host;
	const unsigned blkbits = inode->i_blkbits;
	const unsigned blocks_per_page = PAGE_SIZE >> blkbits;
	loff_t i_size = i_size_read(inode);
	unsigned first_unmapped = blocks_per_page, page_block = 0;

	if (page_has_buffers(page)) {
		struct buffer_head *head = page_buffers(page), *bh = head;

		do {
			if (buffer_locked(bh))
				return 0;
			if (!buffer_mapped(bh)) {
				if (buffer_dirty(bh))
					return 0;
				if (first_unmapped == blocks_per_page)
					first_unmapped = page_block;
				continue;
			}
			if (first_unmapped != blocks_per_page)
				return 0; /* a mapped block after a hole */
			if (!buffer_dirty(bh) || !buffer_uptodate(bh))
				return 0;
			if (buffer_delay(bh)) {
				sector_t blk = ((sector_t)page->index << (PAGE_SHIFT - blkbits)) + page_block;

				if (blk >= (sector_t)(i_size >> blkbits) && (i_size & ((1 << blkbits) - 1)) == 0)
					return 0;
				bh->b_size = 1u << blkbits;
				if (mpd->get_block(inode, blk, bh, 1))
					return 0;
				bh->b_size = 1u << blkbits;
				clean_bdev_bh_alias(bh);
			}
			if (page_block && bh->b_blocknr != blocks[page_block - 1] + 1)
				return 0;
			blocks[page_block++] = bh->b_blocknr;
			*bdev = bh->b_bdev;
		} while ((bh = bh->b_this_page) != head);
		return first_unmapped ? first_unmapped : 0;
	}
	if (!PageUptodate(page))
		return 0;
	sector_t block_in_file = (sector_t)page->index << (PAGE_SHIFT - blkbits);
	sector_t last_block = (sector_t)((i_size - 1) >> blkbits);
	for (page_block = 0; page_block < blocks_per_page;) {
		struct buffer_head map = {};

		map.b_page = page;
		map.b_size = 1u << blkbits;
		if (mpd->get_block(inode, block_in_file, &map, 1) || !buffer_mapped(&map))
			return 0;
		if (buffer_new(&map))
			clean_bdev_bh_alias(&map);
		if (page_block && map.b_blocknr != blocks[page_block - 1] + 1)
			return 0;
		blocks[page_block++] = map.b_blocknr;
		*bdev = map.b_bdev;
		if (block_in_file == last_block)
			break;
		block_in_file++;
	}
	return page_block;
}

int qfat_mpage_writepage(struct page *page, struct writeback_control *wbc, void *data)
{
	struct mpage_data *mpd = (struct mpage_data *)data;
	struct bio *bio = mpd->bio;
	struct address_space *mapping = page->mapping;
	struct inode *inode = mapping->host;
	const unsigned blkbits = inode->i_blkbits;
	const unsigned blocks_per_page = PAGE_SIZE >> blkbits;
	sector_t blocks[MAX_BUF_PER_PAGE];
	struct block_device *bdev = nullptr;
	loff_t i_size = i_size_read(inode);
	int op_flags = wbc_to_write_flags(wbc);
	int ret = 0;
	unsigned first_unmapped = map_page_blocks(page, mpd, blocks, &bdev);

	if (!first_unmapped)
		goto confused;
	{
		pgoff_t end_index = (pgoff_t)(i_size >> PAGE_SHIFT);
		if (page->index >= end_index) {
			unsigned offset = i_size & (PAGE_SIZE - 1);

			if (page->index > end_index || !offset)
				goto confused;
			zero_user_segment(page, offset, PAGE_SIZE);
		}
	}
	if (bio) {
		if (mpd->last_block_in_bio != blocks[0] - 1) {
			bio = submit_write(op_flags, bio);
		} else if (mpd->size_to_align) {
			unsigned mask = mpd->size_to_align - 1;
			sector_t max_end_block = (bio->bi_iter.bi_sector & ~(sector_t)mask) + mask;

			if ((bio->bi_iter.bi_size & MIN_ALIGNED_SIZE_MASK) && mpd->last_block_in_bio == max_end_block)
				bio = submit_write(op_flags | REQ_NOMERGE, bio);
		}
	}
	for (;;) {
		if (!bio) {
			bio = mpage_alloc(bdev, blocks[0] << (blkbits - 9), BIO_MAX_PAGES, GFP_NOFS | __GFP_HIGH);
			if (!bio)
				goto confused;
		}
		unsigned length = first_unmapped << blkbits;
		if ((unsigned)bio_add_page(bio, page, length, 0) >= length)
			break;
		bio = submit_write(op_flags, bio);
	}
	if (page_has_buffers(page)) {
		struct buffer_head *head = page_buffers(page), *bh = head;
		unsigned n = 0;

		do {
			if (n++ == first_unmapped)
				break;
			clear_buffer_dirty(bh);
			bh = bh->b_this_page;
		} while (bh != head);
	}
	BUG_ON(PageWriteback(page));
	set_page_writeback(page);
	unlock_page(page);
	if (first_unmapped != blocks_per_page)
		bio = submit_write(op_flags, bio);
	else
		mpd->last_block_in_bio = blocks[blocks_per_page - 1];
	mpd->bio = bio;
	return 0;

confused:
	if (bio)
		bio = submit_write(op_flags, bio);
	if (mpd->use_writepage) {
		ret = mapping->a_ops->writepage(page, wbc);
	} else {
		ret = -EAGAIN;
		goto out;
	}
	mapping_set_error(mapping, ret);
out:
	mpd->bio = bio;
	return ret;
}

/* The device's maximum request size in 512-byte sectors when it is a power
 * of two of at least 8, else 0. */
unsigned alignment_of(struct block_device *bdev)
{
	unsigned max = bdev_get_queue(bdev)->limits.max_hw_sectors;

	if (max < 8 || (max & (max - 1)))
		return 0;
	return max;
}

} // namespace

int qfat_mpage_writepages(struct address_space *mapping, struct writeback_control *wbc, get_block_t *get_block)
{
	struct blk_plug plug;
	struct mpage_data mpd = {};
	int ret;

	mpd.get_block = get_block;
	mpd.use_writepage = 1;
	mpd.size_to_align = alignment_of(mapping->host->i_sb->s_bdev);
	blk_start_plug(&plug);
	ret = write_cache_pages(mapping, wbc, qfat_mpage_writepage, &mpd);
	if (mpd.bio)
		submit_write(wbc_to_write_flags(wbc), mpd.bio);
	blk_finish_plug(&plug);
	return ret;
}
