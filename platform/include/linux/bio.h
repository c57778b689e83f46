/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Bios: allocation and reference counting, adding pages, iterating the
 * single-page segments, chaining, submission and completion.
 *
 * submit_bio on an image-backed device carries the request out at once and
 * completes it through bi_end_io in the submitter's context; on a queue
 * with a make_request_fn it hands the bio to that function, which completes
 * it (now or later, from any context) with bio_endio. sim/bio.h reads the
 * request log and makes bio_alloc fail.
 */
#include <linux/blk_types.h>
#include <linux/blkdev.h>
#include <linux/gfp.h>
#include <linux/mm.h>

#define BIO_MAX_PAGES 256

/* A bio for nr_iovecs pages, one reference held; NULL when allocation
 * fails (only ever by injection). */
struct bio *bio_alloc(gfp_t gfp_mask, unsigned int nr_iovecs);
void bio_get(struct bio *bio);
/* Drops a reference; the last frees the bio. */
void bio_put(struct bio *bio);

/* Adds len bytes of page at offset; returns len, or 0 when the bio is full
 * (its vectors used up or its size at UINT_MAX). */
int bio_add_page(struct bio *bio, struct page *page, unsigned int len, unsigned int offset);

/* Sets the device a bio is for (its disk and partition). */
void bio_set_dev(struct bio *bio, struct block_device *bdev);
#define bio_dev(bio) MKDEV((bio)->bi_disk->major, (bio)->bi_disk->first_minor + (bio)->bi_partno)

static inline void bio_set_flag(struct bio *bio, unsigned int bit)
{
	bio->bi_flags |= (unsigned short)(1U << bit);
}

static inline bool bio_flagged(const struct bio *bio, unsigned int bit)
{
	return bio->bi_flags & (1U << bit);
}

static inline void bio_clear_flag(struct bio *bio, unsigned int bit)
{
	bio->bi_flags &= (unsigned short)~(1U << bit);
}

static inline int bio_data_dir(const struct bio *bio)
{
	return op_is_write(bio_op(bio)) ? 1 : 0;
}

static inline void bio_set_op_attrs(struct bio *bio, unsigned int op, unsigned int flags)
{
	bio->bi_opf = op | flags;
}

#define bio_sectors(bio) ((bio)->bi_iter.bi_size >> 9)
#define bio_end_sector(bio) ((bio)->bi_iter.bi_sector + bio_sectors(bio))

static inline bool bio_has_data(const struct bio *bio)
{
	return bio && bio->bi_iter.bi_size && bio_op(bio) != REQ_OP_DISCARD &&
	       bio_op(bio) != REQ_OP_SECURE_ERASE && bio_op(bio) != REQ_OP_WRITE_ZEROES;
}

static inline bool bio_no_advance_iter(const struct bio *bio)
{
	return bio_op(bio) == REQ_OP_DISCARD || bio_op(bio) == REQ_OP_SECURE_ERASE ||
	       bio_op(bio) == REQ_OP_WRITE_ZEROES;
}

/* The single-page segment at iter: a vector of more than one page yields
 * one segment per page it touches. */
static inline struct bio_vec bvec_iter_bvec(const struct bio_vec *bvec, struct bvec_iter iter)
{
	const struct bio_vec *bv = &bvec[iter.bi_idx];
	unsigned int off = bv->bv_offset + iter.bi_bvec_done;
	unsigned int len = bv->bv_len - iter.bi_bvec_done;
	struct bio_vec seg;

	seg.bv_page = off >= PAGE_SIZE ? nth_page(bv->bv_page, off / PAGE_SIZE) : bv->bv_page;
	seg.bv_offset = off % PAGE_SIZE;
	if (len > iter.bi_size)
		len = iter.bi_size;
	if (len > PAGE_SIZE - seg.bv_offset)
		len = PAGE_SIZE - seg.bv_offset;
	seg.bv_len = len;
	return seg;
}

static inline void bvec_iter_advance(const struct bio_vec *bv, struct bvec_iter *iter, unsigned int bytes)
{
	if (bytes > iter->bi_size)
		bytes = iter->bi_size;
	iter->bi_size -= bytes;
	bytes += iter->bi_bvec_done;
	while (bytes && bytes >= bv[iter->bi_idx].bv_len) {
		bytes -= bv[iter->bi_idx].bv_len;
		iter->bi_idx++;
	}
	iter->bi_bvec_done = bytes;
}

#define bio_iter_iovec(bio, iter) bvec_iter_bvec((bio)->bi_io_vec, (iter))

static inline void bio_advance_iter(const struct bio *bio, struct bvec_iter *iter, unsigned int bytes)
{
	if (bio_no_advance_iter(bio)) {
		iter->bi_size -= bytes < iter->bi_size ? bytes : iter->bi_size;
		return;
	}
	iter->bi_sector += bytes >> 9;
	bvec_iter_advance(bio->bi_io_vec, iter, bytes);
}

/* Moves the bio's own iterator on by bytes (a driver finishing part of it). */
static inline void bio_advance(struct bio *bio, unsigned int bytes)
{
	bio_advance_iter(bio, &bio->bi_iter, bytes);
}

#define __bio_for_each_segment(bvl, bio, iter, start)                                              \
	for (iter = (start); (iter).bi_size && ((bvl = bio_iter_iovec((bio), (iter))), 1);         \
	     bio_advance_iter((bio), &(iter), (bvl).bv_len))

#define bio_for_each_segment(bvl, bio, iter) __bio_for_each_segment(bvl, bio, iter, (bio)->bi_iter)

/* Every vector of a bio as added (for completion handlers). */
#define bio_for_each_segment_all(bvl, bio, i)                                                      \
	for (i = 0; i < (bio)->bi_vcnt && ((bvl = &(bio)->bi_io_vec[i]), 1); i++)

static inline struct page *bio_page(const struct bio *bio)
{
	return bio_iter_iovec(bio, bio->bi_iter).bv_page;
}

static inline unsigned int bio_offset(const struct bio *bio)
{
	return bio_iter_iovec(bio, bio->bi_iter).bv_offset;
}

/* One more completion to wait for before bi_end_io runs (a chained child). */
static inline void bio_inc_remaining(struct bio *bio)
{
	bio_set_flag(bio, BIO_CHAIN);
	atomic_inc(&bio->__bi_remaining);
}

/* Makes parent complete only after bio: bio's completion ends it (and
 * passes an error on to it); bio's own bi_end_io/bi_private are replaced. */
void bio_chain(struct bio *bio, struct bio *parent);

/* Completes a bio: runs bi_end_io once every chained child has ended. */
void bio_endio(struct bio *bio);

static inline void bio_io_error(struct bio *bio)
{
	bio->bi_status = BLK_STS_IOERR;
	bio_endio(bio);
}

/* Starts the I/O. The return value is a cookie for polling, never used. */
blk_qc_t submit_bio(struct bio *bio);
blk_qc_t generic_make_request(struct bio *bio);
/* Submits and sleeps until the bio completes; 0 or -errno of bi_status.
 * Replaces bi_end_io and bi_private. */
int submit_bio_wait(struct bio *bio);

/* Completion of a page-sized read or write: a read sets the page up to date
 * (or clears it and sets the error) and unlocks it; a write sets the error
 * on failure and ends the page's write-back. */
void page_endio(struct page *page, bool is_write, int err);
/* Ends write-back of a page: clears PG_writeback (the page cache replaces
 * this with its own, which also wakes waiters). */
void end_page_writeback(struct page *page);
