// SPDX-License-Identifier: GPL-2.0
/*
 * Multi-page block I/O of fs/mpage.c: a page whose blocks the file system
 * maps contiguously on the device (holes only at its end) is read straight
 * into the page, without buffers, and readahead gathers wholly mapped
 * pages that follow each other on the device into one bio; anything else
 * falls back to the buffer paths. mpage_writepages gathers dirty pages
 * whose blocks follow each other on the device into one bio the same way;
 * a page it cannot take whole (a hole before a mapped block, a clean or
 * delayed buffer, blocks out of order) goes through the mapping's
 * writepage (the buffer path without one).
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

/* Completion of a multi-page read or write: each page up to date or in
 * error and unlocked, or out of write-back with the error on its mapping. */
void mpage_end_io(struct bio *bio)
{
	struct bio_vec *bv;
	int err = blk_status_to_errno(bio->bi_status);
	unsigned i;

	bio_for_each_segment_all(bv, bio, i)
		page_endio(bv->bv_page, op_is_write(bio_op(bio)), err);
	bio_put(bio);
}

struct bio *mpage_read_submit(struct bio *bio)
{
	if (bio) {
		bio->bi_end_io = mpage_end_io;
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

/* The bio mpage_writepages is filling, and the device block it ends at. */
struct mpage_wp {
	get_block_t *get_block;
	struct bio *bio;
	struct block_device *bdev; /* the bio's */
	sector_t last_block_in_bio;
};

struct bio *mpage_write_submit(struct bio *bio, int op_flags)
{
	if (bio) {
		bio->bi_end_io = mpage_end_io;
		bio_set_op_attrs(bio, REQ_OP_WRITE, (unsigned)op_flags);
		submit_bio(bio);
	}
	return nullptr;
}

/*
 * The device blocks of a dirty page, in blocks[]: how many from the page's
 * start are to be written (the rest are holes past the end of the file),
 * or 0 when the page must take the writepage path. *boundary is set when
 * the last block ends a run the file system wants sent at once.
 */
unsigned write_run(struct page *page, get_block_t *get_block, sector_t *blocks, struct block_device **bdev,
		   bool *boundary)
{
	struct inode *inode = page->mapping->host;
	const unsigned bbits = inode->i_blkbits;
	const unsigned per_page = PAGE_SIZE >> bbits;
	unsigned first_unmapped = per_page, n = 0;

	*boundary = false;
	if (page_has_buffers(page)) {
		struct buffer_head *head = page_buffers(page), *bh = head;

		do {
			if (buffer_locked(bh))
				return 0;
			if (!buffer_mapped(bh)) {
				if (buffer_dirty(bh))
					return 0;
				if (first_unmapped == per_page)
					first_unmapped = n;
				n++;
				continue;
			}
			if (first_unmapped != per_page)
				return 0; /* a mapped block after a hole */
			if (!buffer_dirty(bh) || !buffer_uptodate(bh) || buffer_delay(bh))
				return 0;
			if (n && bh->b_blocknr != blocks[n - 1] + 1)
				return 0;
			if (n && bh->b_bdev != *bdev)
				return 0;
			blocks[n++] = bh->b_blocknr;
			*boundary = buffer_boundary(bh);
			*bdev = bh->b_bdev;
		} while ((bh = bh->b_this_page) != head);
		return first_unmapped == per_page ? n : first_unmapped;
	}
	if (!PageUptodate(page))
		return 0;
	loff_t i_size = i_size_read(inode);
	if (i_size <= 0)
		return 0;
	sector_t block = (sector_t)page->index << (PAGE_SHIFT - bbits);
	sector_t last_block = (sector_t)((i_size - 1) >> bbits);
	if (block > last_block)
		return 0;
	/* The blocks up to the end of the file, a run per get_block call. */
	unsigned want = (unsigned)min((sector_t)per_page, last_block - block + 1);
	while (n < want) {
		struct buffer_head map = {};

		map.b_page = page;
		map.b_size = (size_t)(want - n) << bbits;
		if (get_block(inode, block, &map, 1) || !buffer_mapped(&map) || buffer_delay(&map))
			return 0;
		unsigned got = (unsigned)min(max(map.b_size >> bbits, (size_t)1), (size_t)(want - n));
		if (buffer_new(&map))
			clean_bdev_aliases(map.b_bdev, map.b_blocknr, got);
		if (n && (map.b_blocknr != blocks[n - 1] + 1 || map.b_bdev != *bdev))
			return 0;
		for (unsigned i = 0; i < got; i++)
			blocks[n++] = map.b_blocknr + i;
		*boundary = buffer_boundary(&map);
		*bdev = map.b_bdev;
		block += got;
	}
	return n;
}

/* Dirty flags of the buffers now in the bio, as the write takes them. */
void clean_buffers(struct page *page, unsigned nr)
{
	if (!page_has_buffers(page))
		return;
	struct buffer_head *head = page_buffers(page), *bh = head;
	unsigned i = 0;

	do {
		if (i++ == nr)
			break;
		clear_buffer_dirty(bh);
		bh = bh->b_this_page;
	} while (bh != head);
}

int mpage_writepage_one(struct page *page, struct writeback_control *wbc, void *data)
{
	struct mpage_wp *w = (struct mpage_wp *)data;
	struct address_space *mapping = page->mapping;
	struct inode *inode = mapping->host;
	const unsigned bbits = inode->i_blkbits;
	const unsigned per_page = PAGE_SIZE >> bbits;
	int op_flags = wbc_to_write_flags(wbc);
	sector_t blocks[PAGE_SIZE / 512];
	struct block_device *bdev = nullptr;
	bool boundary;
	unsigned nr = write_run(page, w->get_block, blocks, &bdev, &boundary);
	int ret;

	if (nr) {
		loff_t i_size = i_size_read(inode);
		pgoff_t end_index = (pgoff_t)(i_size >> PAGE_SHIFT);

		if (page->index >= end_index) {
			/* The last page: the bytes past the end of the file go out as zeroes. */
			unsigned offset = i_size & (PAGE_SIZE - 1);

			if (page->index > end_index || !offset)
				nr = 0;
			else
				zero_user_segment(page, offset, PAGE_SIZE);
		}
	}
	if (!nr)
		goto confused;
	if (w->bio && (w->bdev != bdev || w->last_block_in_bio + 1 != blocks[0]))
		w->bio = mpage_write_submit(w->bio, op_flags);
	for (;;) {
		if (!w->bio) {
			w->bio = bio_alloc(GFP_NOFS | __GFP_HIGH, BIO_MAX_PAGES);
			if (!w->bio)
				goto confused;
			bio_set_dev(w->bio, bdev);
			w->bdev = bdev;
			w->bio->bi_iter.bi_sector = blocks[0] << (bbits - 9);
		}
		unsigned length = nr << bbits;
		if ((unsigned)bio_add_page(w->bio, page, length, 0) >= length)
			break;
		w->bio = mpage_write_submit(w->bio, op_flags);
	}
	clean_buffers(page, nr);
	BUG_ON(PageWriteback(page));
	set_page_writeback(page);
	unlock_page(page);
	if (boundary || nr != per_page)
		w->bio = mpage_write_submit(w->bio, op_flags);
	else
		w->last_block_in_bio = blocks[per_page - 1];
	return 0;

confused:
	w->bio = mpage_write_submit(w->bio, op_flags);
	ret = mapping->a_ops->writepage ? mapping->a_ops->writepage(page, wbc)
					: block_write_full_page(page, w->get_block, wbc);
	mapping_set_error(mapping, ret);
	return ret;
}

} // namespace

int mpage_writepages(struct address_space *mapping, struct writeback_control *wbc, get_block_t get_block)
{
	struct blk_plug plug;
	struct mpage_wp w = { get_block, nullptr, nullptr, 0 };
	int ret;

	blk_start_plug(&plug);
	ret = write_cache_pages(mapping, wbc, mpage_writepage_one, &w);
	mpage_write_submit(w.bio, wbc_to_write_flags(wbc));
	blk_finish_plug(&plug);
	return ret;
}
EXPORT_SYMBOL(mpage_writepages);
