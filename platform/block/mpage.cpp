// SPDX-License-Identifier: GPL-2.0
/*
 * Multi-page block I/O of fs/mpage.c: a page whose blocks the file system
 * maps contiguously on the device (holes only at its end) is read as one
 * bio straight into the page, without buffers; anything else falls
 * back to the buffer paths. mpage_writepages writes page by page through
 * the mapping's writepage (the buffer path without one): pages are not
 * gathered into multi-page requests.
 */
#include "block_private.h"

#include <linux/bio.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/mpage.h>
#include <linux/pagemap.h>

namespace {

/* Reads a locked page without buffers when its blocks form one run;
 * false when the buffer path must do it. */
bool read_contiguous(struct page *page, get_block_t get_block)
{
	struct inode *inode = page->mapping->host;
	unsigned bbits = inode->i_blkbits, bs = 1u << bbits;
	unsigned per_page = PAGE_SIZE >> bbits;
	sector_t first = (sector_t)page->index << (PAGE_SHIFT - bbits);
	sector_t last_block = (sector_t)((i_size_read(inode) + bs - 1) >> bbits);
	struct block_device *bdev = nullptr;
	sector_t run_start = 0;
	unsigned mapped = 0, i = 0;

	while (i < per_page) {
		sector_t block = first + i;
		if (block >= last_block)
			break;
		struct buffer_head map = {};
		map.b_size = (size_t)(per_page - i) << bbits;
		if (get_block(inode, block, &map, 0))
			return false;
		if (!buffer_mapped(&map))
			break; /* a hole: everything after must be a hole too */
		unsigned n = (unsigned)(map.b_size >> bbits);
		if (!n)
			n = 1;
		/* Blocks past the end of the file are holes even where the
		 * file system maps them (the rest of its last cluster): their
		 * bytes on the device are stale, the page gets zeroes. */
		n = min(n, per_page - i);
		n = min(n, (unsigned)(last_block - block));
		if (mapped == 0) {
			run_start = map.b_blocknr;
			bdev = map.b_bdev;
		} else if (map.b_blocknr != run_start + mapped || map.b_bdev != bdev) {
			return false;
		}
		mapped += n;
		i += n;
	}
	/* A mapped block after a hole needs the buffer path. */
	for (unsigned k = i + 1; k < per_page && first + k < last_block; k++) {
		struct buffer_head map = {};
		map.b_size = bs;
		if (get_block(inode, first + k, &map, 0) || buffer_mapped(&map))
			return false;
	}
	char *kaddr = (char *)page_address(page);
	if (mapped) {
		/* One read request for the run, straight into the page. */
		struct bio *bio = bio_alloc(GFP_NOIO, 1);
		if (!bio)
			return false;
		bio_set_dev(bio, bdev);
		bio->bi_iter.bi_sector = run_start << (bbits - 9);
		bio_add_page(bio, page, mapped << bbits, 0);
		bio_set_op_attrs(bio, REQ_OP_READ, 0);
		int err = submit_bio_wait(bio);
		bio_put(bio);
		if (err) {
			SetPageError(page);
			unlock_page(page);
			return true;
		}
	}
	memset(kaddr + ((size_t)mapped << bbits), 0, PAGE_SIZE - ((size_t)mapped << bbits));
	SetPageUptodate(page);
	unlock_page(page);
	return true;
}

} // namespace

int mpage_readpage(struct page *page, get_block_t get_block)
{
	if (page_has_buffers(page) || !read_contiguous(page, get_block))
		return block_read_full_page(page, get_block);
	return 0;
}
EXPORT_SYMBOL(mpage_readpage);

int mpage_readpages(struct address_space *mapping, struct list_head *pages, unsigned nr_pages,
		    get_block_t get_block)
{
	for (unsigned i = 0; i < nr_pages && !list_empty(pages); i++) {
		struct page *page = list_entry(pages->prev, struct page, lru);

		list_del(&page->lru);
		if (!add_to_page_cache_lru(page, mapping, page->index, mapping_gfp_mask(mapping)))
			mpage_readpage(page, get_block);
		put_page(page);
	}
	return 0;
}
EXPORT_SYMBOL(mpage_readpages);

namespace {

struct mpage_wp {
	get_block_t *get_block;
};

int mpage_writepage_one(struct page *page, struct writeback_control *wbc, void *data)
{
	struct mpage_wp *w = (struct mpage_wp *)data;
	struct address_space *mapping = page->mapping;
	int ret = mapping->a_ops->writepage ? mapping->a_ops->writepage(page, wbc)
					    : block_write_full_page(page, w->get_block, wbc);

	mapping_set_error(mapping, ret);
	return ret;
}

} // namespace

int mpage_writepages(struct address_space *mapping, struct writeback_control *wbc, get_block_t get_block)
{
	struct blk_plug plug;
	struct mpage_wp w = { get_block };
	int ret;

	blk_start_plug(&plug);
	ret = write_cache_pages(mapping, wbc, mpage_writepage_one, &w);
	blk_finish_plug(&plug);
	return ret;
}
EXPORT_SYMBOL(mpage_writepages);
