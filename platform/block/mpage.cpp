// SPDX-License-Identifier: GPL-2.0
/*
 * Multi-page block I/O of fs/mpage.c: a page whose blocks the file system
 * maps contiguously on the device (holes only at its end) is read straight
 * into the page, without buffers, and readahead gathers wholly mapped
 * pages that follow each other on the device into one bio; anything else
 * falls back to the buffer paths. mpage_writepages writes page by page through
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

/* Where a page's blocks lie: one run of mapped blocks from its start,
 * holes only after it. */
struct page_run {
	struct block_device *bdev;
	sector_t start;   /* first block of the run */
	unsigned mapped;  /* blocks in the run */
};

/* Maps a page's blocks; false when they do not form one run from the
 * page's start (the buffer path must read it). */
bool map_run(struct page *page, get_block_t get_block, struct page_run *run)
{
	struct inode *inode = page->mapping->host;
	unsigned bbits = inode->i_blkbits, bs = 1u << bbits;
	unsigned per_page = PAGE_SIZE >> bbits;
	sector_t first = (sector_t)page->index << (PAGE_SHIFT - bbits);
	sector_t last_block = (sector_t)((i_size_read(inode) + bs - 1) >> bbits);
	unsigned i = 0;

	*run = {};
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
		if (run->mapped == 0) {
			run->start = map.b_blocknr;
			run->bdev = map.b_bdev;
		} else if (map.b_blocknr != run->start + run->mapped || map.b_bdev != run->bdev) {
			return false;
		}
		run->mapped += n;
		i += n;
	}
	/* A mapped block after a hole needs the buffer path. */
	for (unsigned k = i + 1; k < per_page && first + k < last_block; k++) {
		struct buffer_head map = {};
		map.b_size = bs;
		if (get_block(inode, first + k, &map, 0) || buffer_mapped(&map))
			return false;
	}
	return true;
}

/* Reads a locked page whose blocks form run with one request straight
 * into the page, zeroing the holes after it; false when no bio could be had. */
bool read_run(struct page *page, const struct page_run *run)
{
	unsigned bbits = page->mapping->host->i_blkbits;
	char *kaddr = (char *)page_address(page);

	if (run->mapped) {
		struct bio *bio = bio_alloc(GFP_NOIO, 1);
		if (!bio)
			return false;
		bio_set_dev(bio, run->bdev);
		bio->bi_iter.bi_sector = run->start << (bbits - 9);
		bio_add_page(bio, page, run->mapped << bbits, 0);
		bio_set_op_attrs(bio, REQ_OP_READ, 0);
		int err = submit_bio_wait(bio);
		bio_put(bio);
		if (err) {
			SetPageError(page);
			unlock_page(page);
			return true;
		}
	}
	memset(kaddr + ((size_t)run->mapped << bbits), 0, PAGE_SIZE - ((size_t)run->mapped << bbits));
	SetPageUptodate(page);
	unlock_page(page);
	return true;
}

/* Completion of a multi-page read, as fs/mpage.c's: each page up to date
 * or in error, and unlocked. */
void mpage_read_end_io(struct bio *bio)
{
	struct bio_vec *bv;
	int err = blk_status_to_errno(bio->bi_status);
	unsigned i;

	bio_for_each_segment_all(bv, bio, i) {
		struct page *page = bv->bv_page;

		if (err)
			SetPageError(page);
		else
			SetPageUptodate(page);
		unlock_page(page);
	}
	bio_put(bio);
}

struct bio *mpage_read_submit(struct bio *bio)
{
	if (bio) {
		bio->bi_end_io = mpage_read_end_io;
		bio_set_op_attrs(bio, REQ_OP_READ, 0);
		submit_bio(bio);
	}
	return nullptr;
}

/* The bio mpage_readpages is filling, and where its blocks end. */
struct readpages_bio {
	struct bio *bio;
	struct block_device *bdev;
	sector_t next_block;
};

/*
 * One page of mpage_readpages: a wholly mapped page that continues the
 * pending bio's blocks joins it, so a contiguous file is read in requests
 * of up to BIO_MAX_PAGES; anything else goes alone.
 */
void readpages_one(struct readpages_bio *rb, struct page *page, unsigned nr_left, get_block_t get_block)
{
	unsigned bbits = page->mapping->host->i_blkbits;
	unsigned per_page = PAGE_SIZE >> bbits;
	struct page_run run;

	if (page_has_buffers(page) || !map_run(page, get_block, &run)) {
		rb->bio = mpage_read_submit(rb->bio);
		block_read_full_page(page, get_block);
		return;
	}
	if (run.mapped < per_page) {
		rb->bio = mpage_read_submit(rb->bio);
		if (!read_run(page, &run))
			block_read_full_page(page, get_block);
		return;
	}
	if (rb->bio && (rb->bdev != run.bdev || run.start != rb->next_block ||
			bio_add_page(rb->bio, page, PAGE_SIZE, 0) != (int)PAGE_SIZE))
		rb->bio = mpage_read_submit(rb->bio);
	if (!rb->bio) {
		rb->bio = bio_alloc(GFP_NOIO, min(nr_left, (unsigned)BIO_MAX_PAGES));
		if (!rb->bio) {
			block_read_full_page(page, get_block);
			return;
		}
		bio_set_dev(rb->bio, run.bdev);
		rb->bio->bi_iter.bi_sector = run.start << (bbits - 9);
		rb->bdev = run.bdev;
		bio_add_page(rb->bio, page, PAGE_SIZE, 0);
	}
	rb->next_block = run.start + per_page;
}

} // namespace

int mpage_readpage(struct page *page, get_block_t get_block)
{
	struct page_run run;

	if (page_has_buffers(page) || !map_run(page, get_block, &run) || !read_run(page, &run))
		return block_read_full_page(page, get_block);
	return 0;
}
EXPORT_SYMBOL(mpage_readpage);

int mpage_readpages(struct address_space *mapping, struct list_head *pages, unsigned nr_pages,
		    get_block_t get_block)
{
	struct readpages_bio rb = {};

	for (unsigned i = 0; i < nr_pages && !list_empty(pages); i++) {
		struct page *page = list_entry(pages->prev, struct page, lru);

		list_del(&page->lru);
		if (!add_to_page_cache_lru(page, mapping, page->index, mapping_gfp_mask(mapping)))
			readpages_one(&rb, page, nr_pages - i, get_block);
		put_page(page);
	}
	mpage_read_submit(rb.bio);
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
