// SPDX-License-Identifier: GPL-2.0
/*
 * zram read-back: a read of a written-back slot fetches its block (or, for
 * a per-process slot, its whole 64-block batch) from the backing device,
 * serves the page and brings every other still-valid object of the blocks
 * read back into compressed memory, so neighbours written back together
 * come back together.
 *
 * The backing file is outside data: every record is checked against the
 * slot count, the object size and the pages actually read, and a record
 * that does not hold fails the reads of the slots it concerns, nothing
 * else.
 */
#define KBUILD_MODNAME "zram"
#include <asm/byteorder.h>
#include <linux/bio.h>
#include <linux/bitops.h>
#include <linux/blkdev.h>
#include <linux/completion.h>
#include <linux/highmem.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/workqueue.h>
#include <linux/rcupdate.h>
#include <linux/swapops.h>

#include "zram_drv.h"

#undef pr_fmt
#define pr_fmt(fmt) "zram: " fmt

/* Last offset at which a record header still fits in a block. */
#define ZRAM_WB_HDR_LAST (PAGE_SIZE - ZRAM_WB_HDR)

struct zram_rb_req {
	struct zram *zram;
	struct page *dst;         /* the demand read's page, NULL for a prefetch */
	struct bio *child;        /* chained to the caller's bio, or NULL */
	struct completion *done;  /* a synchronous reader waits on it */
	int *result;              /* and reads the outcome here */
	unsigned long addr;       /* the backing address read */
	u32 index;                /* the slot of the demand read */
	bool ppr;
	unsigned int nr_pages;    /* 1 or ZRAM_WB_BLOCKS */
	unsigned long first_block; /* block of pages[0] */
	struct bio *bio;
	struct work_struct work;
	struct page *pages[ZRAM_WB_BLOCKS];
};

static unsigned long wb_block(unsigned long addr)
{
	return addr >> ZRAM_WB_BLOCK_SHIFT;
}

static u32 wb_offset(unsigned long addr)
{
	return (u32)((addr >> ZRAM_WB_OFFSET_SHIFT) & ZRAM_WB_MASK);
}

static u32 wb_size(unsigned long addr)
{
	u32 size = (u32)(addr & ZRAM_WB_MASK);

	return size ? size : PAGE_SIZE;
}

/* A slot of an LRU batch stored as a whole block, without a header. */
static bool wb_whole_block(unsigned long addr, bool ppr)
{
	return !ppr && !(addr & ZRAM_WB_MASK);
}

static void free_rb_req(struct zram_rb_req *req)
{
	for (unsigned int i = 0; i < req->nr_pages; i++)
		if (req->pages[i])
			__free_page(req->pages[i]);
	if (req->bio)
		bio_put(req->bio);
	kfree(req);
}

/*
 * Copies size bytes of the object whose data starts at offset off of page
 * p into buf, continuing at byte 0 of the following pages. False when the
 * object runs past the pages read.
 */
static bool gather_obj(struct zram_rb_req *req, unsigned int p, u32 off, u32 size, u8 *buf)
{
	while (size) {
		if (off >= PAGE_SIZE) {
			off -= PAGE_SIZE;
			p++;
			continue;
		}
		if (p >= req->nr_pages)
			return false;
		u32 n = min_t(u32, size, PAGE_SIZE - off);
		memcpy(buf, (u8 *)page_address(req->pages[p]) + off, n);
		buf += n;
		size -= n;
		off += n;
	}
	return true;
}

/* Reads the header at offset off of page p: false when none fits there. */
static bool read_hdr(struct zram_rb_req *req, unsigned int p, u32 off, u32 *index, u32 *size)
{
	u32 h[2];

	if (p >= req->nr_pages || off > ZRAM_WB_HDR_LAST)
		return false;
	memcpy(h, (u8 *)page_address(req->pages[p]) + off, sizeof(h));
	*index = le32_to_cpu(h[0]);
	*size = le32_to_cpu(h[1]);
	return true;
}

/* The scanning rule: where the header after the one at (p, off) of an object of size bytes lies. */
static void next_hdr(unsigned int *p, u32 *off, u32 size)
{
	u32 n = *off + ZRAM_WB_HDR + size;

	while (n >= PAGE_SIZE) {
		n -= PAGE_SIZE;
		(*p)++;
	}
	if (n > ZRAM_WB_HDR_LAST) {
		n = 0;
		(*p)++;
	}
	*off = n;
}

static void rb_report_corrupt(struct zram *zram, struct zram_rb_req *req, const char *what, u32 want, u32 got)
{
	pr_err_ratelimited("%s %s zhdr error, %s should be %u but was %u offset=%u\n", "zram_handle_comp_page",
			   zram->compressor, what, want, got, wb_offset(req->addr));
}

/* Ends the demand read: data in the destination page, or the error. */
static void rb_complete(struct zram_rb_req *req, int err)
{
	struct zram *zram = req->zram;

	zram_slot_lock(zram, req->index);
	zram_clear_flag(zram, req->index, ZRAM_UNDER_READ);
	zram_slot_unlock(zram, req->index);
	if (req->done) {
		*req->result = err;
		complete(req->done);
	} else if (req->child) {
		if (err)
			req->child->bi_status = BLK_STS_IOERR;
		bio_endio(req->child);
	} else {
		page_endio(req->dst, false, err);
	}
	/* A waiting reader's caller counts its own failure. */
	if (err && !req->done)
		atomic64_inc(&zram->stats.failed_reads);
}

/* Decompresses (or copies) the demanded object into the destination page. */
static int rb_serve(struct zram_rb_req *req)
{
	struct zram *zram = req->zram;
	unsigned long addr = req->addr;
	unsigned int p = req->ppr ? (unsigned int)(wb_block(addr) - req->first_block) : 0;
	u32 off = wb_offset(addr), size = wb_size(addr), index, hsize;
	u8 *dst = (u8 *)kmap_atomic(req->dst);
	int ret;

	if (wb_whole_block(addr, req->ppr)) {
		memcpy(dst, page_address(req->pages[0]), PAGE_SIZE);
		kunmap_atomic(dst);
		return 0;
	}
	if (!read_hdr(req, p, off, &index, &hsize)) {
		kunmap_atomic(dst);
		rb_report_corrupt(zram, req, "offset", ZRAM_WB_HDR_LAST, off);
		return -EIO;
	}
	if (hsize != size || index != req->index) {
		kunmap_atomic(dst);
		if (hsize != size)
			rb_report_corrupt(zram, req, "size", size, hsize);
		else
			rb_report_corrupt(zram, req, "index", req->index, index);
		return -EIO;
	}
	struct zcomp_strm *zstrm = zcomp_stream_get(zram->comp);
	u8 *src = (u8 *)zstrm->buffer2;
	if (!gather_obj(req, p, off + ZRAM_WB_HDR, size, src)) {
		zcomp_stream_put(zram->comp, zstrm);
		kunmap_atomic(dst);
		rb_report_corrupt(zram, req, "end", req->nr_pages * (u32)PAGE_SIZE, off + ZRAM_WB_HDR + size);
		return -EIO;
	}
	if (size == PAGE_SIZE) {
		memcpy(dst, src, PAGE_SIZE);
		ret = 0;
	} else {
		ret = zcomp_decompress(zstrm, src, size, dst);
		if (ret)
			pr_err_ratelimited("%s %s Decompression failed! err=%d index=%u len=%u\n", "zram_handle_comp_page",
					   zram->compressor, ret, req->index, size);
	}
	zcomp_stream_put(zram->comp, zstrm);
	kunmap_atomic(dst);
	return ret ? -EIO : 0;
}

/* Brings one object found in the blocks read back into compressed memory;
 * false when memory ran out (the scan ends there). */
static bool rb_restore_one(struct zram_rb_req *req, unsigned int p, u32 off, u32 index, u32 size)
{
	struct zram *zram = req->zram;
	unsigned long block = req->first_block + p;
	unsigned long want = (block << ZRAM_WB_BLOCK_SHIFT) | ((unsigned long)off << ZRAM_WB_OFFSET_SHIFT) |
			     (size & ZRAM_WB_MASK);
	bool ok = true;

	if (!zram_slot_trylock(zram, index))
		return true;
	if (!zram_test_flag(zram, index, ZRAM_WB) || zram_test_flag(zram, index, ZRAM_UNDER_READ) ||
	    zram_get_handle(zram, index) != want || zram_test_flag(zram, index, ZRAM_PPR) != req->ppr)
		goto out;
	atomic64_inc(&zram->stats.bd_objreads);
	{
		unsigned long handle = zs_malloc(zram->mem_pool, size,
						 __GFP_KSWAPD_RECLAIM | __GFP_NOWARN | __GFP_HIGHMEM | __GFP_MOVABLE);
		if (!handle) {
			ok = false;
			goto out;
		}
		update_used_max(zram, zs_get_total_pages(zram->mem_pool));
		u8 *obj = (u8 *)zs_map_object(zram->mem_pool, handle, ZS_MM_WO);
		bool whole = gather_obj(req, p, off + ZRAM_WB_HDR, size, obj);
		bool marker = !zram->lzo_marker_check || size == PAGE_SIZE || zram_lzo_marker_ok(obj, size);
		zs_unmap_object(zram->mem_pool, handle);
		if (!whole || !marker) {
			/* The record is corrupt: the slot stays written back and
			 * fails when it is read. */
			zs_free(zram->mem_pool, handle);
			pr_err_ratelimited("%s slot %u: %s\n", "zram_handle_comp_page", index,
					   whole ? "marker error" : "object past the blocks read");
			goto out;
		}
		zram_pcpu_add(zram, &zram_pcpu::compr_data_size, size);
		zram_free_page(zram, index);
		zram_set_handle(zram, index, handle);
		zram_set_obj_size(zram, index, size);
		if (size == PAGE_SIZE) {
			zram_set_flag(zram, index, ZRAM_HUGE);
			atomic64_inc(&zram->stats.huge_pages);
		}
		zram_lru_add_tail_locked(zram, index);
		zram_slot_unlock(zram, index);
		zram_pcpu_add(zram, &zram_pcpu::pages_stored, 1);
		return true;
	}
out:
	zram_slot_unlock(zram, index);
	return ok;
}

/* Walks every record of the pages read, bounded by them. */
static void rb_restore(struct zram_rb_req *req)
{
	struct zram *zram = req->zram;
	unsigned long nr_slots = zram->disksize >> PAGE_SHIFT;
	unsigned int p = 0;
	u32 off = 0;

	while (p < req->nr_pages) {
		u32 index, size;

		if (!read_hdr(req, p, off, &index, &size) || index >= nr_slots || !size || size > PAGE_SIZE) {
			/* The terminator or a record that does not hold: the
			 * rest of this block is not read. */
			p++;
			off = 0;
			continue;
		}
		if (!rb_restore_one(req, p, off, index, size))
			return;
		next_hdr(&p, &off, size);
	}
}

static void zram_handle_comp_page(struct work_struct *work)
{
	struct zram_rb_req *req = container_of(work, struct zram_rb_req, work);
	struct zram *zram = req->zram;
	int err = blk_status_to_errno(req->bio->bi_status);

	if (req->dst) {
		/* A failed read never parses the pages it did not fill. */
		int ret = err ? err : rb_serve(req);
		rb_complete(req, ret);
		if (!ret && !wb_whole_block(req->addr, req->ppr))
			rb_restore(req);
	} else if (!err) {
		rb_restore(req);
	}
	if (req->ppr && !req->dst)
		clear_bit(wb_block(req->addr) / ZRAM_WB_BLOCKS, zram->read_chunk_bitmap);
	zram_dec_wb_table(zram, wb_block(req->addr), req->ppr);
	free_rb_req(req);
	if (atomic_dec_and_test(&zram->inflight))
		wake_up_all(&zram->inflight_wait);
}

static void zram_comp_page_end_io(struct bio *bio)
{
	struct zram_rb_req *req = (struct zram_rb_req *)bio->bi_private;

	if (bio->bi_status)
		pr_err("%s submit_bio errno %d\n", "zram_comp_page_end_io", blk_status_to_errno(bio->bi_status));
	schedule_work(&req->work);
}

/*
 * Reads the block of addr (or its whole batch for a per-process slot) into
 * fresh pages; the work then serves dst and restores the neighbours. With
 * a parent bio a child is chained to it, so the parent completes only once
 * the data is in place; with done the caller waits. 1 once submitted.
 */
static int read_comp_from_bdev(struct zram *zram, struct page *dst, u32 index, unsigned long addr,
			       struct bio *parent, bool ppr, struct completion *done, int *result)
{
	auto *req = (struct zram_rb_req *)kzalloc(sizeof(struct zram_rb_req), GFP_NOIO);
	unsigned long block = wb_block(addr);

	if (!req)
		return -ENOMEM;
	req->zram = zram;
	req->dst = dst;
	req->addr = addr;
	req->index = index;
	req->ppr = ppr;
	req->done = done;
	req->result = result;
	req->nr_pages = ppr ? ZRAM_WB_BLOCKS : 1;
	req->first_block = ppr ? round_down(block, ZRAM_WB_BLOCKS) : block;
	if (req->first_block + req->nr_pages > zram->nr_pages) {
		free_rb_req(req);
		return -EIO;
	}
	atomic64_inc(&zram->stats.bd_reads);
	for (unsigned int i = 0; i < req->nr_pages; i++) {
		req->pages[i] = alloc_page(GFP_NOIO);
		if (!req->pages[i]) {
			pr_info("%s failed to alloc page\n", "alloc_zw_pages");
			free_rb_req(req);
			return -ENOMEM;
		}
	}
	req->bio = bio_alloc(GFP_NOIO, req->nr_pages);
	if (!req->bio) {
		free_rb_req(req);
		return -ENOMEM;
	}
	bio_set_dev(req->bio, zram->bdev);
	req->bio->bi_opf = REQ_OP_READ;
	req->bio->bi_iter.bi_sector = (sector_t)req->first_block * SECTORS_PER_PAGE;
	for (unsigned int i = 0; i < req->nr_pages; i++) {
		if (bio_add_page(req->bio, req->pages[i], PAGE_SIZE, 0) != (int)PAGE_SIZE) {
			free_rb_req(req);
			return -EIO;
		}
	}
	if (parent && !done) {
		req->child = bio_alloc(GFP_NOIO, 1);
		if (!req->child) {
			free_rb_req(req);
			return -ENOMEM;
		}
		bio_chain(req->child, parent);
	}
	INIT_WORK(&req->work, zram_handle_comp_page);
	req->bio->bi_private = req;
	req->bio->bi_end_io = zram_comp_page_end_io;
	atomic_inc(&zram->inflight);
	submit_bio(req->bio);
	return 1;
}

int zram_read_from_bdev_locked(struct zram *zram, struct page *page, u32 index, struct bio *parent, bool sync)
{
	unsigned long addr = zram_get_handle(zram, index);
	bool ppr = zram_test_flag(zram, index, ZRAM_PPR);
	unsigned long block = wb_block(addr), flags;
	struct completion done;
	int result = 0, ret;

	if (!zram->bdev || block >= zram->nr_pages) {
		zram_slot_unlock(zram, index);
		return -EIO;
	}
	atomic64_inc(&zram->stats.bd_objreads);
	if (ppr)
		atomic64_inc(&zram->stats.bd_ppr_reads);
	if (!zram_test_flag(zram, index, ZRAM_READ_BDEV)) {
		zram_set_flag(zram, index, ZRAM_READ_BDEV);
		atomic64_inc(&zram->stats.bd_read_back);
	}
	zram_set_flag(zram, index, ZRAM_UNDER_READ);
	/* The reference keeps the block from being freed and reused while it is read. */
	spin_lock_irqsave(&zram->wb_table_lock, flags);
	zram->wb_table[block]++;
	spin_unlock_irqrestore(&zram->wb_table_lock, flags);
	zram_slot_unlock(zram, index);

	if (sync)
		init_completion(&done);
	ret = read_comp_from_bdev(zram, page, index, addr, parent, ppr, sync ? &done : NULL, &result);
	if (ret < 0) {
		zram_slot_lock(zram, index);
		zram_clear_flag(zram, index, ZRAM_UNDER_READ);
		zram_slot_unlock(zram, index);
		zram_dec_wb_table(zram, block, ppr);
		return ret;
	}
	if (!sync)
		return 1;
	wait_for_completion(&done);
	return result;
}

int zram_get_entry_type(unsigned long index)
{
	struct zram *zram = zram_get_global();
	int type = 0;

	if (!zram)
		return 0;
	if (!zram->table || index >= (zram->disksize >> PAGE_SHIFT))
		goto out;
	zram_slot_lock(zram, (u32)index);
	if (zram_test_flag(zram, (u32)index, ZRAM_WB))
		type = (zram_get_handle(zram, (u32)index) & ZRAM_WB_MASK) ? 1 : 2;
	else if (zram_test_flag(zram, (u32)index, ZRAM_SAME))
		type = 3;
	else if (zram_test_flag(zram, (u32)index, ZRAM_HUGE))
		type = 4;
	zram_slot_unlock(zram, (u32)index);
out:
	zram_put_global(zram);
	return type;
}

bool zram_swap_entry_ok(swp_entry_t entry)
{
	struct swap_info_struct *si;
	struct zram *zram;
	bool ok;

	if (non_swap_entry(entry))
		return false;
	si = swp_swap_info(entry);
	if (!si || !si->bdev)
		return false;
	rcu_read_lock();
	zram = READ_ONCE(g_zram);
	ok = zram && si->bdev->bd_disk == zram->disk;
	rcu_read_unlock();
	return ok;
}

int zram_prefetch_entry(unsigned long index)
{
	struct zram *zram = zram_get_global();
	unsigned long addr, block, batch, flags;
	int ret;

	if (!zram)
		return 0;
	if (!zram->table || index >= (zram->disksize >> PAGE_SHIFT) || !zram->bdev)
		goto out;
	if (!zram_slot_trylock(zram, (u32)index))
		goto out;
	if (!zram_test_flag(zram, (u32)index, ZRAM_WB) || !zram_test_flag(zram, (u32)index, ZRAM_PPR) ||
	    zram_test_flag(zram, (u32)index, ZRAM_UNDER_READ))
		goto out_unlock;
	addr = zram_get_handle(zram, (u32)index);
	block = wb_block(addr);
	if (block >= zram->nr_pages)
		goto out_unlock;
	batch = block / ZRAM_WB_BLOCKS;
	/* One read of a batch in flight at a time. */
	if (test_and_set_bit(batch, zram->read_chunk_bitmap))
		goto out_unlock;
	spin_lock_irqsave(&zram->wb_table_lock, flags);
	zram->wb_table[block]++;
	spin_unlock_irqrestore(&zram->wb_table_lock, flags);
	zram_slot_unlock(zram, (u32)index);

	ret = read_comp_from_bdev(zram, NULL, (u32)index, addr, NULL, true, NULL, NULL);
	if (ret < 0) {
		zram_dec_wb_table(zram, block, 1);
		clear_bit(batch, zram->read_chunk_bitmap);
	} else {
		atomic64_inc(&zram->stats.bd_ppr_reads);
	}
	goto out;
out_unlock:
	zram_slot_unlock(zram, (u32)index);
out:
	zram_put_global(zram);
	return 0;
}
