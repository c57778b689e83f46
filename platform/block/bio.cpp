// SPDX-License-Identifier: GPL-2.0
/*
 * Bios: allocation, page vectors, chaining, completion and submission.
 *
 * A bio for an image-backed device is carried out inside submit_bio, one
 * single-page segment at a time against the image, and completed at once
 * through bi_end_io in the submitter's context. A queue with a
 * make_request_fn gets the bio instead and completes it itself. Every
 * submission is recorded in the request log.
 */
#include "block_private.h"

#include <sim/bio.h>

#include <atomic>
#include <cstdlib>

#include <linux/bio.h>
#include <linux/completion.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/highmem.h>
#include <linux/pagemap.h>
#include <linux/printk.h>

namespace {

constexpr size_t bio_log_limit = 1 << 16;

/*
 * The request log is a ring every submitter writes without a lock: a
 * submission takes the next sequence number and fills its slot, which
 * carries a sequence word (2n + 1 while entry n is written, 2n + 2 once it
 * is complete). A reader copies the complete entries of the last
 * bio_log_limit and skips a slot that is rewritten meanwhile. One global
 * lock here serialised every CPU's I/O on the request log.
 */
/* A slot per line: consecutive entries are written by different CPUs at
 * once, which would otherwise bounce the line they share. */
struct alignas(64) log_slot {
	u64 seq; /* __atomic */
	sim::bio_request r; /* fields __atomic, relaxed */
};

log_slot bio_ring[bio_log_limit];
alignas(64) std::atomic<u64> bio_head; /* the next entry's sequence number */
std::atomic<u64> bio_tail; /* the first entry bio_log() shows */
std::atomic<unsigned int> bio_alloc_failures;

template <typename T> void put_relaxed(T *field, T v)
{
	__atomic_store_n(field, v, __ATOMIC_RELAXED);
}

template <typename T> T get_relaxed(const T *field)
{
	return __atomic_load_n(field, __ATOMIC_RELAXED);
}

void log_bio(const struct bio *bio)
{
	u64 n = bio_head.fetch_add(1, std::memory_order_relaxed);
	log_slot *slot = &bio_ring[n % bio_log_limit];

	__atomic_store_n(&slot->seq, 2 * n + 1, __ATOMIC_RELAXED);
	std::atomic_thread_fence(std::memory_order_release);
	put_relaxed(&slot->r.op, bio->bi_opf & REQ_OP_MASK);
	put_relaxed(&slot->r.flags, bio->bi_opf & ~REQ_OP_MASK);
	put_relaxed(&slot->r.sector, bio->bi_iter.bi_sector);
	put_relaxed(&slot->r.size, bio->bi_iter.bi_size);
	put_relaxed(&slot->r.dev, bio->bi_disk ? bio_dev(bio) : (dev_t)0);
	__atomic_store_n(&slot->seq, 2 * n + 2, __ATOMIC_RELEASE);
}

/* Entry n when it is complete and still in the ring. */
bool read_log_entry(u64 n, sim::bio_request *out)
{
	const log_slot *slot = &bio_ring[n % bio_log_limit];

	if (__atomic_load_n(&slot->seq, __ATOMIC_ACQUIRE) != 2 * n + 2)
		return false;
	out->op = get_relaxed(&slot->r.op);
	out->flags = get_relaxed(&slot->r.flags);
	out->sector = get_relaxed(&slot->r.sector);
	out->size = get_relaxed(&slot->r.size);
	out->dev = get_relaxed(&slot->r.dev);
	std::atomic_thread_fence(std::memory_order_acquire);
	return __atomic_load_n(&slot->seq, __ATOMIC_RELAXED) == 2 * n + 2;
}

bool take_alloc_failure()
{
	unsigned int n = bio_alloc_failures.load();

	while (n && !bio_alloc_failures.compare_exchange_weak(n, n - 1))
		;
	return n != 0;
}

/* The opened device a bio for an image-backed disk goes to. */
struct block_device *image_bdev_of(struct bio *bio)
{
	auto *st = (block_internal::bdev_state *)bio->bi_disk->private_data;

	if (!st)
		return nullptr;
	if (st->has_partition && bio->bi_partno != st->part_bdev.bd_partno)
		return &st->whole_bdev;
	return &st->part_bdev;
}

/* A bio as one request to the image, its pieces gathered in order. */
int image_rw(struct block_device *bdev, struct bio *bio)
{
	constexpr unsigned batch = 64;
	bool write = op_is_write(bio_op(bio));
	bool waited = (bio->bi_opf & (REQ_SYNC | REQ_FUA | REQ_PREFLUSH)) != 0;
	block_internal::io_seg segs[batch];
	struct bvec_iter iter;
	struct bio_vec bv;
	unsigned n = 0;
	size_t len = 0;
	u64 off = (u64)bio->bi_iter.bi_sector << SECTOR_SHIFT;
	auto flush = [&]() {
		int err = write ? block_internal::bdev_writev(bdev, off, segs, n, len, waited)
				: block_internal::bdev_readv(bdev, off, segs, n, len);
		off += len;
		n = 0;
		len = 0;
		return err;
	};

	bio_for_each_segment(bv, bio, iter) {
		if (n == batch) {
			int err = flush();
			if (err)
				return err;
		}
		segs[n++] = {(char *)page_address(bv.bv_page) + bv.bv_offset, bv.bv_len};
		len += bv.bv_len;
	}
	return n ? flush() : 0;
}

/* Carries a bio out against the image: flush first, the data, then FUA. */
int image_request(struct bio *bio)
{
	struct block_device *bdev = image_bdev_of(bio);
	int err;

	if (!bdev)
		return -EIO;
	if (bio->bi_opf & REQ_PREFLUSH) {
		err = block_internal::bdev_flush(bdev);
		if (err)
			return err == -ENODEV ? -EIO : err;
	}
	switch (bio_op(bio)) {
	case REQ_OP_READ:
	case REQ_OP_WRITE:
		err = image_rw(bdev, bio);
		break;
	case REQ_OP_FLUSH:
		err = 0;
		if (!(bio->bi_opf & REQ_PREFLUSH))
			err = block_internal::bdev_flush(bdev);
		return err == -ENODEV ? -EIO : err;
	case REQ_OP_DISCARD:
		return blkdev_issue_discard(bdev, bio->bi_iter.bi_sector, bio->bi_iter.bi_size >> SECTOR_SHIFT,
					    GFP_NOIO, 0);
	default:
		return -EOPNOTSUPP;
	}
	if (!err && (bio->bi_opf & REQ_FUA) && op_is_write(bio_op(bio)))
		err = block_internal::bdev_flush(bdev);
	return err == -ENODEV ? -EIO : err;
}

void bio_chain_endio(struct bio *bio)
{
	struct bio *parent = (struct bio *)bio->bi_private;

	if (bio->bi_status && !parent->bi_status)
		parent->bi_status = bio->bi_status;
	bio_put(bio);
	bio_endio(parent);
}

bool bio_remaining_done(struct bio *bio)
{
	if (!bio_flagged(bio, BIO_CHAIN))
		return true;
	if (atomic_dec_and_test(&bio->__bi_remaining)) {
		bio_clear_flag(bio, BIO_CHAIN);
		return true;
	}
	return false;
}

void submit_bio_wait_endio(struct bio *bio)
{
	complete((struct completion *)bio->bi_private);
}

} // namespace

int blk_status_to_errno(blk_status_t status)
{
	switch (status) {
	case BLK_STS_OK:
		return 0;
	case BLK_STS_NOTSUPP:
		return -EOPNOTSUPP;
	case BLK_STS_TIMEOUT:
		return -ETIMEDOUT;
	case BLK_STS_NOSPC:
		return -ENOSPC;
	case BLK_STS_TRANSPORT:
		return -ENOLINK;
	case BLK_STS_TARGET:
		return -EREMOTEIO;
	case BLK_STS_NEXUS:
		return -EBADE;
	case BLK_STS_MEDIUM:
		return -ENODATA;
	case BLK_STS_PROTECTION:
		return -EILSEQ;
	case BLK_STS_RESOURCE:
		return -ENOMEM;
	case BLK_STS_AGAIN:
		return -EAGAIN;
	default:
		return -EIO;
	}
}
EXPORT_SYMBOL(blk_status_to_errno);

blk_status_t errno_to_blk_status(int errno_val)
{
	switch (errno_val) {
	case 0:
		return BLK_STS_OK;
	case -EOPNOTSUPP:
		return BLK_STS_NOTSUPP;
	case -ETIMEDOUT:
		return BLK_STS_TIMEOUT;
	case -ENOSPC:
		return BLK_STS_NOSPC;
	case -ENOLINK:
		return BLK_STS_TRANSPORT;
	case -EREMOTEIO:
		return BLK_STS_TARGET;
	case -EBADE:
		return BLK_STS_NEXUS;
	case -ENODATA:
		return BLK_STS_MEDIUM;
	case -EILSEQ:
		return BLK_STS_PROTECTION;
	case -ENOMEM:
		return BLK_STS_RESOURCE;
	case -EAGAIN:
		return BLK_STS_AGAIN;
	default:
		return BLK_STS_IOERR;
	}
}
EXPORT_SYMBOL(errno_to_blk_status);

struct bio *bio_alloc(gfp_t gfp_mask, unsigned int nr_iovecs)
{
	if (nr_iovecs > BIO_MAX_PAGES || take_alloc_failure())
		return nullptr;
	/* As bio_init: the bio is zeroed, its vectors are filled as pages are
	 * added (a write-back bio has room for BIO_MAX_PAGES of them). */
	auto *bio = (struct bio *)std::malloc(sizeof(struct bio) + nr_iovecs * sizeof(struct bio_vec));
	if (!bio)
		return nullptr;
	memset((void *)bio, 0, sizeof(struct bio));
	atomic_set(&bio->__bi_remaining, 1);
	atomic_set(&bio->__bi_cnt, 1);
	bio->bi_max_vecs = (unsigned short)nr_iovecs;
	bio->bi_io_vec = bio->bi_inline_vecs;
	return bio;
}
EXPORT_SYMBOL(bio_alloc);

void bio_get(struct bio *bio)
{
	atomic_inc(&bio->__bi_cnt);
}
EXPORT_SYMBOL(bio_get);

void bio_put(struct bio *bio)
{
	if (bio && atomic_dec_and_test(&bio->__bi_cnt))
		std::free(bio);
}
EXPORT_SYMBOL(bio_put);

int bio_add_page(struct bio *bio, struct page *page, unsigned int len, unsigned int offset)
{
	if (bio->bi_iter.bi_size > UINT_MAX - len)
		return 0;
	if (bio->bi_vcnt) {
		struct bio_vec *bv = &bio->bi_io_vec[bio->bi_vcnt - 1];
		/* Contiguous with the last vector inside the same page: merge. */
		if (bv->bv_page == page && bv->bv_offset + bv->bv_len == offset && offset + len <= PAGE_SIZE) {
			bv->bv_len += len;
			bio->bi_iter.bi_size += len;
			return (int)len;
		}
	}
	if (bio->bi_vcnt >= bio->bi_max_vecs)
		return 0;
	bio->bi_io_vec[bio->bi_vcnt++] = { page, len, offset };
	bio->bi_iter.bi_size += len;
	return (int)len;
}
EXPORT_SYMBOL(bio_add_page);

void bio_set_dev(struct bio *bio, struct block_device *bdev)
{
	bio->bi_disk = bdev->bd_disk;
	bio->bi_partno = bdev->bd_partno;
}
EXPORT_SYMBOL(bio_set_dev);

void bio_chain(struct bio *bio, struct bio *parent)
{
	bio->bi_private = parent;
	bio->bi_end_io = bio_chain_endio;
	bio_inc_remaining(parent);
}
EXPORT_SYMBOL(bio_chain);

void bio_endio(struct bio *bio)
{
	if (!bio_remaining_done(bio))
		return;
	if (bio->bi_end_io)
		bio->bi_end_io(bio);
}
EXPORT_SYMBOL(bio_endio);

blk_qc_t generic_make_request(struct bio *bio)
{
	struct request_queue *q = bio->bi_disk ? bio->bi_disk->queue : nullptr;

	log_bio(bio);
	if (!q) {
		bio_io_error(bio);
		return BLK_QC_T_NONE;
	}
	/* As the kernel's request checks: a bio-based queue without a write
	 * cache has nothing to flush, so the flags go and an empty flush is
	 * complete at once. */
	if (q->make_request_fn && op_is_flush(bio->bi_opf) && !test_bit(QUEUE_FLAG_WC, &q->queue_flags)) {
		bio->bi_opf &= ~(REQ_PREFLUSH | REQ_FUA);
		if (!bio_sectors(bio)) {
			bio_endio(bio);
			return BLK_QC_T_NONE;
		}
	}
	if (q->make_request_fn)
		return q->make_request_fn(q, bio);
	/* The image device carries the request out now. */
	/* Only an error is stored: a chained child's may already be there. */
	int err = image_request(bio);
	if (err)
		bio->bi_status = errno_to_blk_status(err);
	bio_endio(bio);
	return BLK_QC_T_NONE;
}
EXPORT_SYMBOL(generic_make_request);

blk_qc_t submit_bio(struct bio *bio)
{
	if (bio_op(bio) == REQ_OP_READ)
		current->ioac.read_bytes += bio->bi_iter.bi_size;
	return generic_make_request(bio);
}
EXPORT_SYMBOL(submit_bio);

int submit_bio_wait(struct bio *bio)
{
	struct completion done;

	might_sleep();
	init_completion(&done);
	bio->bi_private = &done;
	bio->bi_end_io = submit_bio_wait_endio;
	bio->bi_opf |= REQ_SYNC;
	submit_bio(bio);
	wait_for_completion_io(&done);
	return blk_status_to_errno(bio->bi_status);
}
EXPORT_SYMBOL(submit_bio_wait);

void page_endio(struct page *page, bool is_write, int err)
{
	if (!is_write) {
		if (!err) {
			SetPageUptodate(page);
		} else {
			ClearPageUptodate(page);
			SetPageError(page);
		}
		unlock_page(page);
		return;
	}
	if (err) {
		struct address_space *mapping = page_mapping(page);

		SetPageError(page);
		/* fsync of the file reports what write-back lost. */
		if (mapping)
			mapping_set_error(mapping, err);
	}
	end_page_writeback(page);
}
EXPORT_SYMBOL(page_endio);

namespace sim {

std::vector<bio_request> bio_log()
{
	u64 head = bio_head.load(std::memory_order_acquire);
	u64 n = bio_tail.load(std::memory_order_relaxed);
	std::vector<bio_request> out;

	if (head - n > bio_log_limit)
		n = head - bio_log_limit;
	out.reserve(head - n);
	for (; n < head; n++) {
		bio_request r;
		if (read_log_entry(n, &r))
			out.push_back(r);
	}
	return out;
}

void bio_log_clear()
{
	bio_tail.store(bio_head.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void bio_fail_allocs(unsigned int n)
{
	bio_alloc_failures = n;
}

} // namespace sim
