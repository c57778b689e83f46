// SPDX-License-Identifier: GPL-2.0
/*
 * zram writeback: the backing-device layout (LRU area, per-process area),
 * packed 64-block batches, the "%s_wbd" thread walking the LRU list, the
 * writeback attributes and the block bookkeeping.
 *
 * Packed block: records {u32 index, u32 size (LE)} + object bytes from byte
 * 0, no padding; a 4096-byte object of an LRU batch fills a block with no
 * header; a closed block with room for it gets the terminator {0xFFFFFFFF,
 * 0}; unused bytes are zero.
 */
#define KBUILD_MODNAME "zram"
#include <asm/byteorder.h>
#include <linux/bio.h>
#include <linux/bitmap.h>
#include <linux/bitops.h>
#include <linux/blkdev.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/highmem.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/loop.h>
#include <linux/mm.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/statfs.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <linux/vmalloc.h>
#include <linux/workqueue.h>

#include <linux/falloc.h>

#include "zram_drv.h"

#undef pr_fmt
// Redefined so that messages from this code carry the same prefix whatever an included header set
// before.
#define pr_fmt(fmt) "zram: " fmt

// Also the size of the ent array, so a block is closed at 32 objects even when bytes are left in
// it.
#define ZRAM_WB_ENTRIES 32    /* objects per block */
// At 449 blocks ppr_start comes out as 128 (449 * 3 / 10 = 134, rounded down to a multiple of 64).
// That leaves chunk 1 for LRU batches and chunks 3 to 6 for per-process batches.
#define ZRAM_WB_MIN_BLOCKS 449
// Equals eight 64-block chunks, so one successful fallocate serves eight batches.
#define ZRAM_FALLOC_BLOCKS 512 /* 2 MiB */
// Bounds one pass of the thread; busy slots and restarts from the list head count as steps too.
#define ZRAM_WBD_MAX_STEPS 5120
// Used twice: as the shortest gap between two wake-ups of the thread, and as the age at which a
// negative free-space answer is asked for again.
#define ZRAM_WBD_INTERVAL 2500 /* jiffies: 10 s at HZ 250 */

// Written by the launch notifier and read without a lock, hence READ_ONCE and WRITE_ONCE. While
// true it holds back wake-ups, ends a running pass and stops per-process packing.
bool is_app_launch;
// Earliest jiffy for the next wake-up; one value for the whole module, not one per device.
static unsigned long zram_wbd_next_wakeup;

// Memory-side copy of where each object went. The completion work builds the slots' new handles
// from it and does not parse the block again.
struct zram_wb_entry {
	u64 index;
	// Start of the record, so it points at the header when there is one and at the object's first
	// byte when there is none.
	u32 offset;
	u32 size;
};

// One block being filled. The next record goes at byte used, and nr counts the records that start
// in this block; the tail of an object carried over from the block before adds to used only.
struct zram_wb_buffer {
	struct page *page;
	u32 used;
	u32 nr;
	struct zram_wb_entry ent[ZRAM_WB_ENTRIES];
};

// One batch, written with a single bio to one chunk. It has one owner at a time: the packing path,
// then zram_writeback_page, then the completion work, which frees it.
struct zram_wb_ctx {
	struct zram_wb_buffer buf[ZRAM_WB_BLOCKS];
	// The open block. It only moves forward, and on reaching ZRAM_WB_BLOCKS the batch is handed
	// over at once, so a batch still being packed has a valid cur.
	int cur;
	/* Set when the batch is submitted. */
	struct zram *zram;
	// 0 for the LRU area, 1 for the per-process area; it also decides whether the bd_ppr counters
	// follow the general ones.
	int mode;
	unsigned long chunk;
	struct bio *bio;
	struct work_struct work;
};

static inline struct zram *dev_to_zram(struct device *dev)
{
	return (struct zram *)dev_to_disk(dev)->private_data;
}

/* ---- batches ---- */

static void free_wb_ctx(struct zram_wb_ctx *ctx)
{
	// Null is accepted because the thread's exit and reset_bdev free their batch pointer without a
	// test. A half-built batch works as well: kvzalloc left the page pointers not yet reached at
	// null.
	if (!ctx)
		return;
	for (int i = 0; i < ZRAM_WB_BLOCKS; i++)
		if (ctx->buf[i].page)
			__free_page(ctx->buf[i].page);
	kvfree(ctx);
}

static struct zram_wb_ctx *alloc_wb_ctx(void)
{
	// The structure alone takes about 33 KB with 64-bit pointers (64 blocks of 528 bytes), so the
	// allocation may fall back to vmalloc and has to be released with kvfree.
	auto *ctx = (struct zram_wb_ctx *)kvzalloc(sizeof(struct zram_wb_ctx), GFP_KERNEL);

	if (!ctx)
		return NULL;
	for (int i = 0; i < ZRAM_WB_BLOCKS; i++) {
		// Zeroed because all 64 pages are written even when the batch is partial; blocks never
		// opened then reach the device as zeros and not as old memory.
		ctx->buf[i].page = alloc_page(GFP_KERNEL | __GFP_ZERO);
		if (!ctx->buf[i].page) {
			free_wb_ctx(ctx);
			return NULL;
		}
	}
	return ctx;
}

/* Closes a block: zero the unused bytes, terminator when 8 bytes are free. */
static void close_wb_buffer(struct zram_wb_buffer *b)
{
	u8 *mem = (u8 *)page_address(b->page);

	if (b->used < PAGE_SIZE)
		memset(mem + b->used, 0, PAGE_SIZE - b->used);
	// With used at 4088 the terminator fills the last 8 bytes. At 4089 it no longer fits and the 7
	// remaining bytes stay zero, so a reader must also stop when no header can follow.
	if (b->used + ZRAM_WB_HDR <= PAGE_SIZE) {
		u32 term[2] = { cpu_to_le32(0xFFFFFFFFu), 0 };
		memcpy(mem + b->used, term, sizeof(term));
	}
}

/* ---- block bookkeeping ---- */

void free_block_bdev(struct zram *zram, unsigned long block, int mode)
{
	// Drops one object from the block and releases the block with the last one. A block whose
	// count is still 0, claimed but never filled, is released straight away; the failure paths
	// rely on this.
	unsigned long flags;
	unsigned long chunk = block / ZRAM_WB_BLOCKS;

	// After reset_bdev the bitmap is null and nr_pages is 0, so a late call ends here.
	if (!zram->bitmap || block >= zram->nr_pages)
		return;
	spin_lock_irqsave(&zram->wb_table_lock, flags);
	if (zram->wb_table && zram->wb_table[block]) {
		zram->wb_table[block]--;
		atomic64_dec(&zram->stats.bd_objcnt);
		if (mode)
			atomic64_dec(&zram->stats.bd_ppr_objcnt);
		// Other objects still live in this block, so its bit must stay set.
		if (zram->wb_table[block]) {
			spin_unlock_irqrestore(&zram->wb_table_lock, flags);
			return;
		}
	}
	spin_unlock_irqrestore(&zram->wb_table_lock, flags);

	// Taken only after wb_table_lock is dropped; the two locks are not nested here, and code that
	// nests them would introduce a new lock order.
	spin_lock_irqsave(&zram->bitmap_lock, flags);
	// The old bit value decides whether the counters move, so releasing a block twice warns but
	// does not lower bd_count twice.
	bool was_set = test_and_clear_bit(block, zram->bitmap);
	if (was_set && zram->chunk_bitmap) {
		bool all_clear = true;
		// The chunk becomes claimable only when its last block is released. The nr_pages bound
		// matters for a final chunk with fewer than 64 blocks.
		for (unsigned long b = chunk * ZRAM_WB_BLOCKS; b < (chunk + 1) * ZRAM_WB_BLOCKS && b < zram->nr_pages; b++)
			if (test_bit(b, zram->bitmap))
				all_clear = false;
		if (all_clear)
			clear_bit(chunk, zram->chunk_bitmap);
	}
	spin_unlock_irqrestore(&zram->bitmap_lock, flags);
	WARN_ON_ONCE(!was_set);
	if (was_set) {
		atomic64_dec(&zram->stats.bd_count);
		if (mode)
			atomic64_dec(&zram->stats.bd_ppr_count);
	}
}

// Lowers the block's count without touching the object counters, which free_block_bdev would do.
// At zero it calls free_block_bdev, which finds the count already 0 and goes on to clear the
// block's bit. The block number must be below nr_pages, as it is not checked here.
void zram_dec_wb_table(struct zram *zram, unsigned long block, int mode)
{
	unsigned long flags;
	bool free = false;

	spin_lock_irqsave(&zram->wb_table_lock, flags);
	if (zram->wb_table && zram->wb_table[block]) {
		zram->wb_table[block]--;
		free = !zram->wb_table[block];
	}
	spin_unlock_irqrestore(&zram->wb_table_lock, flags);
	if (free)
		free_block_bdev(zram, block, mode);
}

/* ---- availability, ratio ---- */

static struct loop_device *backing_loop(struct zram *zram)
{
	// Only a loop device has a backing file whose file system can be asked for space. With other
	// devices this returns null, zram_wb_available is then false, and no packed writeback is
	// started.
	if (!zram->bdev || zram->bdev->bd_disk->major != LOOP_MAJOR)
		return NULL;
	auto *lo = (struct loop_device *)zram->bdev->bd_disk->private_data;
	return lo && lo->lo_backing_file ? lo : NULL;
}

/* The backing file system's free-space test; sleeps (statfs). */
void zram_wb_refresh_space(struct zram *zram)
{
	struct loop_device *lo = backing_loop(zram);
	struct kstatfs ks;
	bool ok = false;

	if (lo && !vfs_statfs(&lo->lo_backing_file->f_path, &ks) && ks.f_bsize > 0) {
		// At least 1 GiB must be free, counted in file-system blocks: 262144 of them at 4096
		// bytes.
		u64 min_free = (1ULL << 30) / (u64)ks.f_bsize;
		// Blocks that are free but not open to ordinary users. With 500000 free and 300000
		// available, 200000 are reserved, so 400000 are needed and the answer is no.
		u64 reserved = ks.f_bfree > ks.f_bavail ? ks.f_bfree - ks.f_bavail : 0;
		if (min_free < 2 * reserved)
			min_free = 2 * reserved;
		ok = ks.f_bavail >= min_free;
	}
	// Failures of any kind, such as no loop device or a statfs error, are stored as "no space".
	WRITE_ONCE(zram->wb_space_ok, ok);
	WRITE_ONCE(zram->wb_space_checked, READ_ONCE(jiffies));
}

// Queued by try_wakeup_zram_wbd when the cached answer is old. The refresh renews
// wb_space_checked, so the wake-up attempt that follows cannot queue this work again right away.
static void zram_wb_space_work(struct work_struct *work)
{
	struct zram *zram = container_of(work, struct zram, wb_space_work);

	/* Reset cancels this work holding init_lock: never wait for it here. */
	if (!down_read_trylock(&zram->init_lock))
		return;
	// The device may have lost its backing store between queueing and running.
	if (zram->backing_dev) {
		zram_wb_refresh_space(zram);
		try_wakeup_zram_wbd(zram);
	}
	up_read(&zram->init_lock);
}

/* The launch-end wake-up may come in atomic context: it goes to a work. */
static void zram_launch_end_fn(struct work_struct *work)
{
	struct zram *zram = READ_ONCE(g_zram);

	if (zram)
		try_wakeup_zram_wbd(zram);
}
static DECLARE_WORK(zram_launch_end_work, zram_launch_end_fn);

void zram_wb_sync_launch_work(void)
{
	// On return, a launch-end wake-up queued earlier has finished with the device. Calling this
	// from that work itself would deadlock.
	flush_work(&zram_launch_end_work);
}

/* Never sleeps: the free-space answer is the one cached by the thread and
 * the writeback paths. */
bool zram_wb_available(struct zram *zram)
{
	if (!backing_loop(zram) || !READ_ONCE(zram->wb_space_ok) || !zram->wb_table)
		return false;
	/* Unlocked: the limit's writers change it under wb_limit_lock. */
	if (READ_ONCE(zram->wb_limit_enable) && !READ_ONCE(zram->bd_wb_limit))
		return false;
	// Caps the objects at four per block on average; 449 blocks take new batches while fewer than
	// 1796 objects are stored.
	return (unsigned long long)atomic64_read(&zram->stats.bd_objcnt) < 4ULL * zram->nr_pages;
}

u64 zram_wb_ratio(struct zram *zram)
{
	// Objects the LRU path has on the device, as a percentage of the pages still on the LRU list.
	// With 3000 objects, 500 of them per-process, 500 read back and 4000 LRU pages, the result is
	// 50. It can exceed 100.
	u64 lru = atomic64_read(&zram->stats.lru_pages);
	u64 objs = atomic64_read(&zram->stats.bd_objcnt);
	u64 other = atomic64_read(&zram->stats.bd_ppr_objcnt) + atomic64_read(&zram->stats.bd_read_back);

	if (!lru)
		return 0;
	/* Clamped at 0: the counters are read one by one. */
	return objs > other ? (objs - other) * 100 / lru : 0;
}

// Half-width of the band around zram_balance_ratio: the thread is woken at or below ratio minus
// margin and runs until above ratio plus margin. A ratio of 50 gives 5, so it starts at 45 and
// stops above 55. The minimum of 1 keeps the two limits apart for small ratios.
int zram_wb_margin(void)
{
	int m = zram_balance_ratio / 10;

	return m < 1 ? 1 : m;
}

static bool lru_big_enough(struct zram *zram)
{
	// A quarter of the disk, at most 1 GiB: a 2 GiB disk needs 512 MiB on the LRU list, and from 4
	// GiB upwards the need stays at 1 GiB.
	u64 need = min_t(u64, zram->disksize / 4, 1ULL << 30);

	return (unsigned long long)atomic64_read(&zram->stats.lru_pages) * PAGE_SIZE >= need;
}

bool zram_is_app_launch(void)
{
	return READ_ONCE(is_app_launch);
}

void try_wakeup_zram_wbd(struct zram *zram)
{
	// Signed on purpose: a balance ratio of 0 gives -1, which no ratio can reach, so the thread is
	// never woken. In unsigned arithmetic it would wrap to a huge limit.
	s64 low = (s64)zram_balance_ratio - zram_wb_margin();

	// There is no thread before init_lru_writeback or after zram_stop_wbd, and a pass already
	// running needs no second wake-up.
	if (!zram->wbd || READ_ONCE(zram->wbd_running))
		return;
	// Only a negative answer is renewed here; a positive one is refreshed by the thread around
	// each pass. Without this a device once found short of space would never be tried again by
	// this path.
	if (!READ_ONCE(zram->wb_space_ok) &&
	    time_after(READ_ONCE(jiffies), READ_ONCE(zram->wb_space_checked) + ZRAM_WBD_INTERVAL)) {
		/* The cached free-space answer is stale: a work item asks again. */
		WRITE_ONCE(zram->wb_space_checked, READ_ONCE(jiffies));
		// statfs sleeps and callers may be atomic, so the question goes to a work item, which
		// calls back here with the fresh answer.
		schedule_work(&zram->wb_space_work);
		return;
	}
	if (!zram_wb_available(zram))
		return;
	if (READ_ONCE(is_app_launch) || time_before(READ_ONCE(jiffies), READ_ONCE(zram_wbd_next_wakeup)))
		return;
	if (!lru_big_enough(zram) || (s64)zram_wb_ratio(zram) > low)
		return;
	// Moved before the block check, so a full device is also looked at only once per interval.
	WRITE_ONCE(zram_wbd_next_wakeup, READ_ONCE(jiffies) + ZRAM_WBD_INTERVAL);
	// bd_count covers both areas and says nothing about whole chunks, so this is just a cheap
	// filter; alloc_chunk can still find none.
	if (zram->nr_pages - (unsigned long long)atomic64_read(&zram->stats.bd_count) >= ZRAM_WB_BLOCKS) {
		// Must come before wake_up: the thread's wait condition reads this flag, and a thread
		// woken with the flag still false would go back to sleep.
		WRITE_ONCE(zram->wbd_running, true);
		wake_up(&zram->wbd_wait);
	}
}

int zram_app_launch_notifier(struct notifier_block *nb, unsigned long action, void *data)
{
	// Any nonzero action means a launch is under way. Action 0 ends it and retries the wake-up
	// that was held back meanwhile.
	WRITE_ONCE(is_app_launch, action != 0);
	if (!action && READ_ONCE(g_zram))
		schedule_work(&zram_launch_end_work);
	return 0;
}

/* ---- packing and writing ---- */

static void zram_writeback_clear_flag(struct zram *zram, u32 index)
{
	// Undoes the packing of one slot. The object stays in the pool until a write has succeeded, so
	// clearing the flags and returning the slot to the LRU tail is enough.
	zram_slot_lock(zram, index);
	if (zram_allocated(zram, index)) {
		zram_clear_flag(zram, index, ZRAM_UNDER_WB);
		zram_clear_flag(zram, index, ZRAM_IDLE);
		zram_clear_flag(zram, index, ZRAM_UNDER_PPR);
		zram_lru_add_tail_locked(zram, index);
	}
	zram_slot_unlock(zram, index);
}

// Needs the entries intact, so it runs before the batch is freed.
static void give_back_batch(struct zram *zram, struct zram_wb_ctx *ctx)
{
	for (int i = 0; i < ZRAM_WB_BLOCKS; i++)
		for (u32 j = 0; j < ctx->buf[i].nr; j++)
			zram_writeback_clear_flag(zram, (u32)ctx->buf[i].ent[j].index);
}

// Runs in process context once the write has ended. It moves the slots from memory to the device,
// settles the counters and frees the batch.
static void zram_writeback_done_work(struct work_struct *work)
{
	struct zram_wb_ctx *ctx = container_of(work, struct zram_wb_ctx, work);
	struct zram *zram = ctx->zram;
	int mode = ctx->mode;
	unsigned long flags;

	// On a failed write all the slots go back to memory first; the loop below then only releases
	// the blocks.
	if (ctx->bio->bi_status)
		give_back_batch(zram, ctx);
	for (int i = 0; i < ZRAM_WB_BLOCKS; i++) {
		unsigned long block = ctx->chunk * ZRAM_WB_BLOCKS + i;
		struct zram_wb_buffer *b = &ctx->buf[i];

		// The chunk was claimed whole, so the blocks a partial batch left empty go back here. The
		// table count is still 0 in both cases, which makes free_block_bdev clear the bit at once.
		if (!b->nr || ctx->bio->bi_status) {
			free_block_bdev(zram, block, mode);
			continue;
		}
		// The full count is entered before the slots are visited, because each slot that changed
		// meanwhile drops one through free_block_bdev. With 5 objects and 2 of them rewritten the
		// count ends at 3; if all 5 were rewritten the block is released by the last one.
		spin_lock_irqsave(&zram->wb_table_lock, flags);
		zram->wb_table[block] = (u8)b->nr;
		spin_unlock_irqrestore(&zram->wb_table_lock, flags);
		atomic64_add(b->nr, &zram->stats.bd_objwrites);
		atomic64_add(b->nr, &zram->stats.bd_objcnt);
		if (mode)
			atomic64_add(b->nr, &zram->stats.bd_ppr_objcnt);
		for (u32 j = 0; j < b->nr; j++) {
			u32 index = (u32)b->ent[j].index;
			u32 size = b->ent[j].size;

			zram_slot_lock(zram, index);
			// ZRAM_IDLE was set under the slot lock at packing, so its absence shows that the slot
			// no longer holds the data that was written.
			if (!zram_allocated(zram, index) || !zram_test_flag(zram, index, ZRAM_IDLE)) {
				/* Rewritten or freed meanwhile: the new data stays. */
				zram_clear_flag(zram, index, ZRAM_UNDER_WB);
				zram_clear_flag(zram, index, ZRAM_IDLE);
				zram_clear_flag(zram, index, ZRAM_UNDER_PPR);
				zram_slot_unlock(zram, index);
				free_block_bdev(zram, block, mode);
				continue;
			}
			// The memory copy is released first, because the handle that leads to it is
			// overwritten below with the device position.
			zram_free_page(zram, index);
			zram_clear_flag(zram, index, ZRAM_UNDER_WB);
			zram_set_flag(zram, index, ZRAM_WB);
			if (mode)
				zram_set_flag(zram, index, ZRAM_PPR);
			atomic64_add(size, &zram->stats.bd_size);
			if (mode)
				atomic64_add(size, &zram->stats.bd_ppr_size);
			// One word holds block, record start and size. The offset is that of the header when
			// the record has one.
			zram_set_handle(zram, index,
					(block << ZRAM_WB_BLOCK_SHIFT) | ((unsigned long)b->ent[j].offset << ZRAM_WB_OFFSET_SHIFT) |
						(size & ZRAM_WB_MASK));
			zram_slot_unlock(zram, index);
			zram_pcpu_add(zram, &zram_pcpu::pages_stored, 1);
		}
	}
	// The block count alone decides on a new peak. The other three values are snapshots from that
	// moment, not peaks of their own.
	if (atomic64_read(&zram->stats.bd_count) > atomic64_read(&zram->stats.bd_max_count)) {
		atomic64_set(&zram->stats.bd_max_count, atomic64_read(&zram->stats.bd_count));
		atomic64_set(&zram->stats.bd_max_size, atomic64_read(&zram->stats.bd_size));
		atomic64_set(&zram->stats.bd_ppr_max_count, atomic64_read(&zram->stats.bd_ppr_count));
		atomic64_set(&zram->stats.bd_ppr_max_size, atomic64_read(&zram->stats.bd_ppr_size));
	}
	atomic64_add(ZRAM_WB_BLOCKS, &zram->stats.bd_writes);
	if (mode)
		atomic64_add(ZRAM_WB_BLOCKS, &zram->stats.bd_ppr_writes);
	spin_lock_irqsave(&zram->wb_limit_lock, flags);
	// A batch is charged as 64 blocks however few objects it holds. With 40 left the limit becomes
	// 0 instead of wrapping round.
	if (zram->wb_limit_enable)
		WRITE_ONCE(zram->bd_wb_limit, zram->bd_wb_limit > ZRAM_WB_BLOCKS ? zram->bd_wb_limit - ZRAM_WB_BLOCKS : 0);
	spin_unlock_irqrestore(&zram->wb_limit_lock, flags);
	bio_put(ctx->bio);
	free_wb_ctx(ctx);
	// Done after the slots and counters are settled, so a waiter that sees inflight at 0 knows
	// this batch has no slot left under writeback.
	if (atomic_dec_and_test(&zram->inflight))
		wake_up_all(&zram->inflight_wait);
}

// May run in interrupt context, so it only queues the work. The bio is kept because the work reads
// its status and drops it.
static void zram_writeback_page_end_io(struct bio *bio)
{
	struct zram_wb_ctx *ctx = (struct zram_wb_ctx *)bio->bi_private;

	if (bio->bi_status)
		pr_info("%s errno %d\n", "zram_writeback_page_end_io", blk_status_to_errno(bio->bi_status));
	queue_work(system_unbound_wq, &ctx->work);
}

/* A free chunk of the mode's area, claimed with its 64 blocks; -1 if none. */
static long alloc_chunk(struct zram *zram, int mode)
{
	// The LRU area skips chunk 0 and the per-process area skips the chunk at ppr_start. With 6400
	// blocks ppr_start is 1920, so LRU batches use chunks 1 to 29 and per-process batches 31 to
	// 99.
	unsigned long first = mode ? zram->ppr_start / ZRAM_WB_BLOCKS + 1 : 1;
	// The division drops a last chunk with fewer than 64 blocks, which could not hold a batch.
	unsigned long end = mode ? zram->nr_pages / ZRAM_WB_BLOCKS : zram->ppr_start / ZRAM_WB_BLOCKS;
	unsigned long flags;

	spin_lock_irqsave(&zram->bitmap_lock, flags);
	for (unsigned long c = first; c < end; c++) {
		if (test_bit(c, zram->chunk_bitmap))
			continue;
		set_bit(c, zram->chunk_bitmap);
		// A clear chunk bit promises that all its blocks are free. Code that sets a block bit must
		// set the chunk bit too, as writeback_single does, or this stops the kernel.
		for (unsigned long b = c * ZRAM_WB_BLOCKS; b < (c + 1) * ZRAM_WB_BLOCKS; b++)
			BUG_ON(test_and_set_bit(b, zram->bitmap));
		spin_unlock_irqrestore(&zram->bitmap_lock, flags);
		atomic64_add(ZRAM_WB_BLOCKS, &zram->stats.bd_count);
		if (mode)
			atomic64_add(ZRAM_WB_BLOCKS, &zram->stats.bd_ppr_count);
		return (long)c;
	}
	spin_unlock_irqrestore(&zram->bitmap_lock, flags);
	return -1;
}

static void fallocate_chunk(struct zram *zram, unsigned long chunk)
{
	struct loop_device *lo = backing_loop(zram);
	// Chunk 9 starts at block 576, which lies in region 1, so the range reserved begins 2 MiB into
	// the file.
	unsigned long region = chunk * ZRAM_WB_BLOCKS / ZRAM_FALLOC_BLOCKS;
	loff_t pos = (loff_t)region * ZRAM_FALLOC_BLOCKS * PAGE_SIZE;

	if (!lo)
		return;
	// A mutex because fallocate sleeps; it also keeps two batches in the same region from
	// reserving it twice.
	mutex_lock(&zram->blk_bitmap_lock);
	if (!test_bit(region, zram->falloc_bitmap)) {
		// KEEP_SIZE reserves space without changing the file's length. A failure is only logged:
		// the bit stays clear, so the next batch in the region tries again, and this batch is
		// still written.
		int err = vfs_fallocate(lo->lo_backing_file, FALLOC_FL_KEEP_SIZE, pos,
					(loff_t)ZRAM_FALLOC_BLOCKS * PAGE_SIZE);
		if (err)
			pr_err("%s pos %lx failed %d\n", "fallocate_block", (unsigned long)pos, err);
		else
			set_bit(region, zram->falloc_bitmap);
	}
	mutex_unlock(&zram->blk_bitmap_lock);
}

// Takes over ctx whatever the result: the completion work frees it after a submit, the fail path
// frees it otherwise. Callers must drop their pointer. The error is -ENOMEM also when no chunk is
// free.
static int zram_writeback_page(struct zram *zram, struct zram_wb_ctx *ctx, int mode)
{
	long chunk = alloc_chunk(zram, mode);
	struct bio *bio;

	if (chunk < 0)
		goto fail;
	fallocate_chunk(zram, (unsigned long)chunk);
	// GFP_NOIO keeps memory reclaim from starting I/O of its own, which could come back to this
	// very device.
	bio = bio_alloc(GFP_NOIO, ZRAM_WB_BLOCKS);
	if (!bio) {
		// Nothing was entered in wb_table for these blocks, so each call releases its block and
		// the last one also frees the chunk.
		for (int i = 0; i < ZRAM_WB_BLOCKS; i++)
			free_block_bdev(zram, (unsigned long)chunk * ZRAM_WB_BLOCKS + i, mode);
		goto fail;
	}
	bio_set_dev(bio, zram->bdev);
	bio->bi_opf = REQ_OP_WRITE;
	bio->bi_iter.bi_sector = (sector_t)chunk * ZRAM_WB_BLOCKS * SECTORS_PER_PAGE;
	for (int i = 0; i < ZRAM_WB_BLOCKS; i++)
		bio_add_page(bio, ctx->buf[i].page, PAGE_SIZE, 0);
	// Everything the completion reads has to be in place before submit_bio, since the write can
	// finish before that call returns.
	ctx->zram = zram;
	ctx->mode = mode;
	ctx->chunk = (unsigned long)chunk;
	ctx->bio = bio;
	INIT_WORK(&ctx->work, zram_writeback_done_work);
	bio->bi_private = ctx;
	bio->bi_end_io = zram_writeback_page_end_io;
	// Counted before the submit; otherwise the completion could lower inflight below zero. After
	// the submit ctx may already be freed and must not be touched.
	atomic_inc(&zram->inflight);
	submit_bio(bio);
	return 0;
fail:
	give_back_batch(zram, ctx);
	free_wb_ctx(ctx);
	return -ENOMEM;
}

/* Closes the open block and writes the batch (the batch is consumed). */
static int flush_wb_ctx(struct zram *zram, struct zram_wb_ctx *ctx, int mode)
{
	bool any = false;

	// A batch may exist without any object, when it was allocated for a slot that was then
	// skipped. It is freed without claiming a chunk.
	for (int i = 0; i < ZRAM_WB_BLOCKS; i++)
		any |= ctx->buf[i].nr != 0;
	if (!any) {
		free_wb_ctx(ctx);
		return 0;
	}
	// Only the open block needs closing: earlier ones were closed or filled to the last byte when
	// packing moved on, and later ones are zero from allocation.
	close_wb_buffer(&ctx->buf[ctx->cur]);
	return zram_writeback_page(zram, ctx, mode);
}

/* Packs one slot into *pctx (mode 0: LRU area, 1: per-process area). */
static int zram_writeback_index(struct zram *zram, u32 index, struct zram_wb_ctx **pctx, int mode)
{
	// Each further round tries the same slot again after a block was closed. The slot lock was
	// dropped in between, so all checks are made afresh.
	for (;;) {
		// Allocated on first use and before the slot lock is taken, since the allocation can
		// sleep.
		if (!*pctx && !(*pctx = alloc_wb_ctx()))
			return -ENOMEM;
		struct zram_wb_ctx *ctx = *pctx;
		struct zram_wb_buffer *b = &ctx->buf[ctx->cur];

		zram_slot_lock(zram, index);
		// Only idle slots with an object of their own in memory are packed. Others are skipped and
		// still return 0, so callers need not filter.
		if (!zram_allocated(zram, index) || zram_test_flag(zram, index, ZRAM_SAME) ||
		    zram_test_flag(zram, index, ZRAM_WB) || zram_test_flag(zram, index, ZRAM_UNDER_WB) ||
		    !zram_test_flag(zram, index, ZRAM_IDLE)) {
			zram_slot_unlock(zram, index);
			goto check_full;
		}
		{
			u32 size = (u32)zram_get_obj_size(zram, index);
			// A 4096-byte object plus header could never fit one block, and an LRU object is not
			// split, so it goes without a header and needs an empty block. Per-process batches
			// keep the header and split the object instead.
			u32 hdr = (mode == 0 && size == PAGE_SIZE) ? 0 : ZRAM_WB_HDR;
			// The header must always fit whole. The object may run on into the next block only in
			// mode 1 and only if the batch has a next block.
			bool fits = b->used + hdr <= PAGE_SIZE &&
				    (b->used + hdr + size <= PAGE_SIZE || (mode == 1 && ctx->cur != ZRAM_WB_BLOCKS - 1));
			if (!fits) {
				zram_slot_unlock(zram, index);
				close_wb_buffer(b);
				// The caller's pointer is cleared before the hand-over, because the batch is gone
				// even on error. On success the next round starts a new batch for this slot.
				if (++ctx->cur == ZRAM_WB_BLOCKS) {
					*pctx = NULL;
					int err = zram_writeback_page(zram, ctx, mode);
					if (err)
						return err;
				}
				continue;
			}
			unsigned long handle = zram_get_handle(zram, index);
			if (!handle) {
				zram_slot_unlock(zram, index);
				goto check_full;
			}
			// Both flags are set under the slot lock: ZRAM_UNDER_WB keeps the slot from being
			// packed twice, ZRAM_IDLE is what the completion tests to see that the slot is
			// unchanged.
			zram_set_flag(zram, index, ZRAM_UNDER_WB);
			zram_set_flag(zram, index, ZRAM_IDLE);
			u8 *obj = (u8 *)zs_map_object(zram->mem_pool, handle, ZS_MM_RO);
			u8 *mem = (u8 *)page_address(b->page);
			u32 off = b->used;
			if (hdr) {
				u32 h[2] = { cpu_to_le32(index), cpu_to_le32(size) };
				memcpy(mem + off, h, sizeof(h));
			}
			// Mode 1, used 3000, size 2000: the header takes bytes 3000 to 3007, 1088 bytes fill
			// the block and 912 continue in the next. With used at 4088 only the header fits and
			// the whole object goes to the next block.
			u32 first = min_t(u32, size, PAGE_SIZE - off - hdr);
			memcpy(mem + off + hdr, obj, first);
			if (first < size) {
				/* Continues at byte 0 of the next block (per-process batches). */
				struct zram_wb_buffer *next = &ctx->buf[ctx->cur + 1];
				memcpy(page_address(next->page), obj + first, size - first);
				// The next record of that block starts right behind the tail.
				next->used = size - first;
			}
			// Checks the source object while it is still mapped, and stops the kernel on a bad one
			// before it can replace the memory copy. Full-page objects are exempt.
			if (zram->lzo_marker_check && size != PAGE_SIZE && !zram_lzo_marker_ok(obj, size)) {
				pr_err("%ps marker error, addr=0x%px len=%u\n", (void *)_THIS_IP_, obj, size);
				print_hex_dump(KERN_ERR, "", DUMP_PREFIX_OFFSET, 16, 1, obj, size, true);
				BUG();
			}
			zs_unmap_object(zram->mem_pool, handle);
			zram_slot_unlock(zram, index);
			b->ent[b->nr++] = { index, off, size };
			if (first < size) {
				// A split object has filled this block to its last byte, so it needs neither
				// zeroing nor a terminator and is left without being closed.
				ctx->cur++;
			} else {
				b->used += size + hdr;
			}
		}
check_full:
		// Read again, because a split object has moved cur to the next block.
		b = &ctx->buf[ctx->cur];
		// The entry array is full; without closing here the next object would be stored past its
		// end.
		if (b->nr == ZRAM_WB_ENTRIES) {
			close_wb_buffer(b);
			if (++ctx->cur == ZRAM_WB_BLOCKS) {
				*pctx = NULL;
				return zram_writeback_page(zram, ctx, mode);
			}
		}
		return 0;
	}
}

/* ---- per-process writeback ---- */

static bool valid_index(struct zram *zram, unsigned long index)
{
	return zram->table && index < (zram->disksize >> PAGE_SHIFT);
}

static void __zram_add_to_writeback_list(struct zram *zram, struct list_head *list, unsigned long index)
{
	unsigned long flags;

	// Requests that cannot be served are dropped without an error; the page just stays in memory.
	if (!zram || !zram_wb_available(zram) || !valid_index(zram, index))
		return;
	// Does not wait for a busy slot: a slot in use right now is left where it is.
	if (!zram_slot_trylock(zram, (u32)index))
		return;
	if (zram_allocated(zram, (u32)index) && !zram_test_flag(zram, (u32)index, ZRAM_SAME) &&
	    !zram_test_flag(zram, (u32)index, ZRAM_WB) && !zram_test_flag(zram, (u32)index, ZRAM_UNDER_WB) &&
	    !zram_test_flag(zram, (u32)index, ZRAM_IDLE) && !zram_test_flag(zram, (u32)index, ZRAM_UNDER_PPR)) {
		// ZRAM_IDLE makes the slot acceptable to zram_writeback_index, and ZRAM_UNDER_PPR keeps
		// the thread and a second request away from it.
		zram_set_flag(zram, (u32)index, ZRAM_IDLE);
		zram_set_flag(zram, (u32)index, ZRAM_UNDER_PPR);
		if (!list_empty(&zram->table[index].lru)) {
			spin_lock_irqsave(&zram->lru_lock, flags);
			// A slot has one link, so it is either on the device's LRU list or on a caller's list.
			// Lists are changed under lru_lock, taken inside the slot lock.
			list_move(&zram->table[index].lru, list);
			// lru_pages counts only slots on the device's list, so it drops as the slot leaves.
			if (zram_test_flag(zram, (u32)index, ZRAM_LRU)) {
				zram_clear_flag(zram, (u32)index, ZRAM_LRU);
				atomic64_dec(&zram->stats.lru_pages);
			}
			spin_unlock_irqrestore(&zram->lru_lock, flags);
		}
	}
	zram_slot_unlock(zram, (u32)index);
}

void zram_add_to_writeback_list(struct list_head *list, unsigned long index)
{
	// Each successful zram_get_global is paired with zram_put_global, here and in the other two
	// entry points.
	struct zram *zram = zram_get_global();

	if (!zram)
		return;
	__zram_add_to_writeback_list(zram, list, index);
	zram_put_global(zram);
}

static unsigned long list_first_index(struct zram *zram, struct list_head *list)
{
	unsigned long flags;
	unsigned long index;

	// Entries sit in the table array, so the pointer difference is the slot index. An empty list
	// gives ~0, which valid_index rejects.
	spin_lock_irqsave(&zram->lru_lock, flags);
	index = list_empty(list) ? ~0UL
				 : (unsigned long)(list_first_entry(list, struct zram_table_entry, lru) - zram->table);
	spin_unlock_irqrestore(&zram->lru_lock, flags);
	return index;
}

static int __zram_writeback_list(struct zram *zram, struct list_head *list)
{
	unsigned long flags;

	if (!zram)
		return -EINVAL;
	while (!list_empty(list)) {
		unsigned long index = list_first_index(zram, list);

		// Stops with the remaining slots still on the list; flush_writeback_buffer then puts them
		// back on the LRU list.
		if (!valid_index(zram, index) || READ_ONCE(is_app_launch) || !zram_wb_available(zram))
			return -EINVAL;
		// The batch stays open in ppr_ctx across calls, so several lists can share it until
		// flush_writeback_buffer writes it.
		if (zram_writeback_index(zram, (u32)index, &zram->ppr_ctx, 1))
			return -EINVAL;
		zram_slot_lock(zram, (u32)index);
		/* Unlinked whether or not it was packed, so the list shrinks;
		 * but a slot rewritten meanwhile (ZRAM_LRU) is on the device's
		 * LRU list now, not on this one, and stays there. */
		zram_clear_flag(zram, (u32)index, ZRAM_UNDER_PPR);
		if (!zram_test_flag(zram, (u32)index, ZRAM_LRU)) {
			spin_lock_irqsave(&zram->lru_lock, flags);
			list_del_init(&zram->table[index].lru);
			spin_unlock_irqrestore(&zram->lru_lock, flags);
		}
		zram_slot_unlock(zram, (u32)index);
	}
	return 0;
}

int zram_writeback_list(struct list_head *list)
{
	struct zram *zram = zram_get_global();
	int ret;

	if (!zram)
		return -EINVAL;
	ret = __zram_writeback_list(zram, list);
	zram_put_global(zram);
	return ret;
}

static void __flush_writeback_buffer(struct zram *zram, struct list_head *list)
{
	struct zram_wb_ctx *ctx;
	unsigned long flags;

	if (!zram)
		return;
	// Detached first, since both ways below consume the batch.
	ctx = zram->ppr_ctx;
	zram->ppr_ctx = NULL;
	// An empty list means that everything was packed, so the partial batch is written.
	if (list_empty(list) && ctx) {
		flush_wb_ctx(zram, ctx, 1);
		return;
	}
	// A list with slots left means that writeback stopped early. These slots go back to the LRU
	// list, and below so does the unwritten batch.
	while (!list_empty(list)) {
		unsigned long index = list_first_index(zram, list);

		if (!valid_index(zram, index))
			break;
		zram_slot_lock(zram, (u32)index);
		zram_clear_flag(zram, (u32)index, ZRAM_UNDER_PPR);
		zram_clear_flag(zram, (u32)index, ZRAM_IDLE);
		spin_lock_irqsave(&zram->lru_lock, flags);
		list_del_init(&zram->table[index].lru);
		spin_unlock_irqrestore(&zram->lru_lock, flags);
		// A slot freed meanwhile is only unlinked; it has no data to keep on the LRU list.
		if (zram_allocated(zram, (u32)index))
			zram_lru_add_tail_locked(zram, (u32)index);
		zram_slot_unlock(zram, (u32)index);
	}
	if (ctx) {
		give_back_batch(zram, ctx);
		free_wb_ctx(ctx);
	}
}

void flush_writeback_buffer(struct list_head *list)
{
	struct zram *zram = zram_get_global();

	if (!zram)
		return;
	__flush_writeback_buffer(zram, list);
	zram_put_global(zram);
}

/* ---- the thread ---- */

static void zram_wbd_pass(struct zram *zram)
{
	// Upper end of the band; the thread was woken at the lower end, so it does not switch on and
	// off around a single value.
	s64 high = (s64)zram_balance_ratio + zram_wb_margin();
	struct list_head *pos;
	unsigned long flags;
	unsigned long steps = 0;
	unsigned long nr = zram->disksize >> PAGE_SHIFT;

	spin_lock_irqsave(&zram->lru_lock, flags);
	// The walk holds lru_lock only to read a link. Entries are part of the table, so a saved link
	// still points at valid memory after its slot was freed.
	pos = zram->list.next;
	spin_unlock_irqrestore(&zram->lru_lock, flags);
	while (pos != &zram->list) {
		if (kthread_should_stop() || !zram_wb_available(zram))
			break;
		struct zram_table_entry *e = list_entry(pos, struct zram_table_entry, lru);
		// If the link has led to the head of another list, this is no table entry and the index
		// falls outside the disk; an address below the table wraps to a huge value.
		size_t index = (size_t)(e - zram->table);
		spin_lock_irqsave(&zram->lru_lock, flags);
		struct list_head *next = pos->next;
		spin_unlock_irqrestore(&zram->lru_lock, flags);

		if (index >= nr) {
			goto restart;
		}
		if (!zram_slot_trylock(zram, (u32)index))
			goto step;
		/* The link saved before the slot lock may lead to a slot that
		 * left the device's list meanwhile (read, freed, queued for a
		 * process): its link then points at itself or into another
		 * list, so the walk starts again from the head. */
		if (!zram_allocated(zram, (u32)index) || zram_test_flag(zram, (u32)index, ZRAM_UNDER_PPR) ||
		    !zram_test_flag(zram, (u32)index, ZRAM_LRU)) {
			zram_slot_unlock(zram, (u32)index);
			goto restart;
		}
		// Already in a batch but still linked here, so it is passed over.
		if (zram_test_flag(zram, (u32)index, ZRAM_UNDER_WB)) {
			zram_slot_unlock(zram, (u32)index);
			goto step;
		}
		// zram_writeback_index packs only idle slots. The lock is dropped in between, so that
		// function checks the slot again.
		zram_set_flag(zram, (u32)index, ZRAM_IDLE);
		zram_slot_unlock(zram, (u32)index);
		if (zram_writeback_index(zram, (u32)index, &zram->wbd_ctx, 0))
			break;
step:
		// Checked after each slot, so a launch, a shrunken LRU list or a reached ratio ends the
		// pass quickly.
		if (++steps >= ZRAM_WBD_MAX_STEPS || READ_ONCE(is_app_launch) || !lru_big_enough(zram) ||
		    (s64)zram_wb_ratio(zram) > high)
			break;
		pos = next;
		continue;
restart:
		// Restarts are counted too, or a list changing all the time could keep the pass going
		// forever.
		if (++steps >= ZRAM_WBD_MAX_STEPS)
			break;
		spin_lock_irqsave(&zram->lru_lock, flags);
		pos = zram->list.next;
		spin_unlock_irqrestore(&zram->lru_lock, flags);
	}
	/* A partial batch is written now: left open it would pin its slots
	 * (ZRAM_UNDER_WB) and their memory until some later pass filled it. */
	if (zram->wbd_ctx) {
		flush_wb_ctx(zram, zram->wbd_ctx, 0);
		zram->wbd_ctx = NULL;
	}
	// Cleared after the flush; from here on try_wakeup_zram_wbd can start another pass.
	WRITE_ONCE(zram->wbd_running, false);
	pr_info("%s done\n", "zram_wbd");
}

static int zram_wbd(void *data)
{
	struct zram *zram = (struct zram *)data;

	// The thread leaves this loop only when asked to stop, so zram->wbd stays valid for
	// kthread_stop.
	while (!kthread_should_stop()) {
		// Freezable, so an idle thread does not hold up a system suspend.
		wait_event_freezable(zram->wbd_wait, READ_ONCE(zram->wbd_running) || kthread_should_stop());
		if (kthread_should_stop())
			break;
		// A pass only reads the cached answer, so it is renewed before; the pass itself uses up
		// space, so it is renewed after as well.
		zram_wb_refresh_space(zram);
		zram_wbd_pass(zram);
		zram_wb_refresh_space(zram);
	}
	free_wb_ctx(zram->wbd_ctx);
	zram->wbd_ctx = NULL;
	return 0;
}

void zram_stop_wbd(struct zram *zram)
{
	if (zram->wbd) {
		// Waits for the thread to exit, after which no pass touches the device.
		kthread_stop(zram->wbd);
		zram->wbd = NULL;
	}
}

int init_lru_writeback(struct zram *zram)
{
	unsigned long nr = zram->nr_pages;
	// Sized by blocks for all three bitmaps, although chunks and regions need far fewer bits.
	size_t words = BITS_TO_LONGS(nr) * sizeof(long);
	struct sched_param param = { .sched_priority = 0 };
	struct task_struct *t;

	if (nr < ZRAM_WB_MIN_BLOCKS)
		return -EINVAL;
	init_waitqueue_head(&zram->wbd_wait);
	zram->wb_table = (u8 *)kvzalloc(nr, GFP_KERNEL);
	zram->falloc_bitmap = (unsigned long *)kvzalloc(words, GFP_KERNEL);
	zram->chunk_bitmap = (unsigned long *)kvzalloc(words, GFP_KERNEL);
	zram->read_chunk_bitmap = (unsigned long *)kvzalloc(words, GFP_KERNEL);
	if (!zram->wb_table || !zram->falloc_bitmap || !zram->chunk_bitmap || !zram->read_chunk_bitmap)
		goto nomem;
	// The first 30 percent go to LRU batches and single pages, the rest to per-process batches.
	// Rounding down to a chunk keeps a chunk from belonging to both.
	zram->ppr_start = nr * 3 / 10 / ZRAM_WB_BLOCKS * ZRAM_WB_BLOCKS;
	// Has to be set up before zram->wbd is published, since try_wakeup_zram_wbd may queue it from
	// then on.
	INIT_WORK(&zram->wb_space_work, zram_wb_space_work);
	zram_wb_refresh_space(zram);
	t = kthread_run(zram_wbd, zram, "%s_wbd", zram->disk->disk_name);
	if (IS_ERR(t)) {
		kvfree(zram->wb_table);
		kvfree(zram->falloc_bitmap);
		kvfree(zram->chunk_bitmap);
		kvfree(zram->read_chunk_bitmap);
		zram->wb_table = NULL;
		zram->falloc_bitmap = zram->chunk_bitmap = zram->read_chunk_bitmap = NULL;
		return PTR_ERR(t);
	}
	zram->wbd = t;
	// With the limit on, a bd_wb_limit of 0 blocks writeback until writeback_limit is given a
	// value.
	zram->wb_limit_enable = true;
	// SCHED_IDLE lets the thread run mostly on CPU time that other tasks leave over.
	k_sched_setscheduler(t, SCHED_IDLE, &param);
	return 0;
nomem:
	// kvfree ignores null, so whichever allocation failed, the same four calls clean up.
	kvfree(zram->wb_table);
	kvfree(zram->falloc_bitmap);
	kvfree(zram->chunk_bitmap);
	kvfree(zram->read_chunk_bitmap);
	zram->wb_table = NULL;
	zram->falloc_bitmap = zram->chunk_bitmap = zram->read_chunk_bitmap = NULL;
	return -ENOMEM;
}

// Batches in flight must have finished before this: their completion uses wb_table and the
// counters without testing for a reset.
void reset_bdev(struct zram *zram)
{
	unsigned long flags;
	u8 *table;

	// Comes first because a pass uses the table, the bitmaps and the device released below.
	zram_stop_wbd(zram);
	if (!zram->backing_dev)
		return;
	cancel_work_sync(&zram->wb_space_work);
	set_blocksize(zram->bdev, zram->old_block_size);
	blkdev_put(zram->bdev, FMODE_READ | FMODE_WRITE | FMODE_EXCL);
	filp_close(zram->backing_dev, NULL);
	zram->backing_dev = NULL;
	zram->old_block_size = 0;
	zram->bdev = NULL;
	zram->disk->queue->backing_dev_info->capabilities |= BDI_CAP_SYNCHRONOUS_IO;
	kvfree(zram->bitmap);
	zram->bitmap = NULL;
	kvfree(zram->chunk_bitmap);
	kvfree(zram->read_chunk_bitmap);
	kvfree(zram->falloc_bitmap);
	zram->chunk_bitmap = zram->read_chunk_bitmap = zram->falloc_bitmap = NULL;
	free_wb_ctx(zram->ppr_ctx);
	zram->ppr_ctx = NULL;
	// Users look at the pointer under this lock, so it is cleared under the lock and the memory is
	// freed only afterwards.
	spin_lock_irqsave(&zram->wb_table_lock, flags);
	table = zram->wb_table;
	zram->wb_table = NULL;
	spin_unlock_irqrestore(&zram->wb_table_lock, flags);
	kvfree(table);
	zram->nr_pages = 0;
	zram->wb_space_ok = false;
}

/* ---- attributes ---- */

/* One page per block: "huge" (huge slots) or one index. */
static ssize_t writeback_single(struct zram *zram, bool huge, long only)
{
	unsigned long nr = zram->disksize >> PAGE_SHIFT;
	unsigned long blk_idx = 0, flags;
	struct page *page = alloc_page(GFP_KERNEL);
	ssize_t ret = 0;

	if (!page)
		return -ENOMEM;
	// With only set, the loop starts at that slot and leaves after one round.
	for (unsigned long index = only >= 0 ? (unsigned long)only : 0; index < nr; index++) {
		spin_lock_irqsave(&zram->wb_limit_lock, flags);
		if (zram->wb_limit_enable && !zram->bd_wb_limit) {
			spin_unlock_irqrestore(&zram->wb_limit_lock, flags);
			ret = -EIO;
			break;
		}
		spin_unlock_irqrestore(&zram->wb_limit_lock, flags);
		// 0 means no block is held, which works because the search starts at block 1. A block
		// claimed for a slot that was then skipped is used for the next one.
		if (!blk_idx) {
			spin_lock_irqsave(&zram->bitmap_lock, flags);
			for (unsigned long b = 1; b < zram->ppr_start; b++) {
				if (!test_bit(b, zram->bitmap)) {
					set_bit(b, zram->bitmap);
					// Marks the whole chunk as taken, so that alloc_chunk does not claim it for a
					// batch.
					set_bit(b / ZRAM_WB_BLOCKS, zram->chunk_bitmap);
					blk_idx = b;
					break;
				}
			}
			spin_unlock_irqrestore(&zram->bitmap_lock, flags);
			if (!blk_idx) {
				ret = -ENOSPC;
				break;
			}
			atomic64_inc(&zram->stats.bd_count);
		}
		zram_slot_lock(zram, index);
		// Unlike packed writeback this does not ask for ZRAM_IDLE, so a slot named by index is
		// written whether idle or not.
		if (!zram_allocated(zram, index) || zram_test_flag(zram, index, ZRAM_SAME) ||
		    zram_test_flag(zram, index, ZRAM_WB) || zram_test_flag(zram, index, ZRAM_UNDER_WB) ||
		    (huge && !zram_test_flag(zram, index, ZRAM_HUGE))) {
			zram_slot_unlock(zram, index);
			goto next;
		}
		zram_set_flag(zram, index, ZRAM_UNDER_WB);
		// Serves as the "unchanged" mark while the slot lock is dropped for the write.
		zram_set_flag(zram, index, ZRAM_IDLE);
		{
			void *dst = kmap_atomic(page);
			int err = zram_read_obj_locked(zram, index, dst);
			kunmap_atomic(dst);
			zram_slot_unlock(zram, index);
			if (err) {
				zram_slot_lock(zram, index);
				zram_clear_flag(zram, index, ZRAM_UNDER_WB);
				zram_clear_flag(zram, index, ZRAM_IDLE);
				zram_slot_unlock(zram, index);
				goto next;
			}
		}
		{
			struct bio *bio = bio_alloc(GFP_NOIO, 1);
			int err = -ENOMEM;
			if (bio) {
				bio_set_dev(bio, zram->bdev);
				bio->bi_iter.bi_sector = blk_idx * SECTORS_PER_PAGE;
				bio->bi_opf = REQ_OP_WRITE | REQ_SYNC;
				bio_add_page(bio, page, PAGE_SIZE, 0);
				err = submit_bio_wait(bio);
				bio_put(bio);
			}
			if (err) {
				zram_slot_lock(zram, index);
				zram_clear_flag(zram, index, ZRAM_UNDER_WB);
				zram_clear_flag(zram, index, ZRAM_IDLE);
				zram_slot_unlock(zram, index);
				// The error is remembered and the scan goes on; a later success does not clear it.
				ret = err;
				goto next;
			}
		}
		atomic64_inc(&zram->stats.bd_writes);
		zram_slot_lock(zram, index);
		if (!zram_allocated(zram, index) || !zram_test_flag(zram, index, ZRAM_IDLE)) {
			zram_clear_flag(zram, index, ZRAM_UNDER_WB);
			zram_clear_flag(zram, index, ZRAM_IDLE);
			zram_slot_unlock(zram, index);
			goto next;
		}
		zram_free_page(zram, index);
		zram_clear_flag(zram, index, ZRAM_UNDER_WB);
		zram_set_flag(zram, index, ZRAM_WB);
		// Offset and size stay 0, since the block holds one plain page and no record.
		zram_set_handle(zram, index, blk_idx << ZRAM_WB_BLOCK_SHIFT);
		spin_lock_irqsave(&zram->wb_table_lock, flags);
		zram->wb_table[blk_idx] = 1;
		spin_unlock_irqrestore(&zram->wb_table_lock, flags);
		zram_slot_unlock(zram, index);
		zram_pcpu_add(zram, &zram_pcpu::pages_stored, 1);
		atomic64_inc(&zram->stats.bd_objcnt);
		/* A whole page now lives on the device. */
		atomic64_add(PAGE_SIZE, &zram->stats.bd_size);
		atomic64_inc(&zram->stats.bd_objwrites);
		spin_lock_irqsave(&zram->wb_limit_lock, flags);
		if (zram->wb_limit_enable && zram->bd_wb_limit > 0)
			WRITE_ONCE(zram->bd_wb_limit, zram->bd_wb_limit - 1);
		spin_unlock_irqrestore(&zram->wb_limit_lock, flags);
		// The block now belongs to the slot, so the next round has to claim another.
		blk_idx = 0;
next:
		if (only >= 0)
			break;
	}
	// A block claimed but never used has a table count of 0 and is released here.
	if (blk_idx)
		free_block_bdev(zram, blk_idx, 0);
	__free_page(page);
	return ret;
}

static ssize_t writeback_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t len)
{
	struct zram *zram = dev_to_zram(dev);
	unsigned long nr_pages, index = 0;
	long only = -1;
	bool idle = false, huge = false, single = false;
	ssize_t ret = len;

	// sysfs_streq ignores the newline that echo adds.
	if (sysfs_streq(buf, "idle")) {
		idle = true;
	} else if (sysfs_streq(buf, "huge")) {
		huge = true;
	} else if (!strncmp(buf, "page_index=", 11)) {
		if (kstrtoul(buf + 11, 10, &index))
			return -EINVAL;
		single = true;
	} else {
		return -EINVAL;
	}
	down_read(&zram->init_lock);
	/* The slot count only holds while init_lock is held. */
	nr_pages = zram->disksize >> PAGE_SHIFT;
	if (!init_done(zram) || (single && index >= nr_pages)) {
		ret = -EINVAL;
		goto out;
	}
	if (single)
		only = (long)index;
	if (!zram->backing_dev) {
		ret = -ENODEV;
		goto out;
	}
	zram_wb_refresh_space(zram);
	if (idle) {
		// A batch of its own, so that this write does not mix with the thread's open batch.
		struct zram_wb_ctx *ctx = NULL;
		int err = 0;

		// When writeback is not available nothing is written, yet the write to the attribute still
		// succeeds.
		if (zram_wb_available(zram)) {
			for (unsigned long index = 0; index < nr_pages; index++) {
				if (!zram_wb_available(zram))
					break;
				err = zram_writeback_index(zram, (u32)index, &ctx, 0);
				if (err)
					break;
			}
			if (ctx) {
				int ferr = flush_wb_ctx(zram, ctx, 0);
				// The packing error is reported in preference to one from the final flush.
				err = err ? err : ferr;
			}
			pr_info("%s done\n", "zram_comp_writeback");
		}
		if (err)
			ret = err;
	} else {
		ssize_t err = writeback_single(zram, huge, only);
		if (err)
			ret = err;
	}
out:
	up_read(&zram->init_lock);
	return ret;
}

static ssize_t writeback_limit_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct zram *zram = dev_to_zram(dev);
	unsigned long flags;
	u64 val;

	spin_lock_irqsave(&zram->wb_limit_lock, flags);
	val = zram->bd_wb_limit;
	spin_unlock_irqrestore(&zram->wb_limit_lock, flags);
	return scnprintf(buf, PAGE_SIZE, "%llu\n", (unsigned long long)val);
}

static ssize_t writeback_limit_store(struct device *dev, struct device_attribute *attr, const char *buf,
				     size_t len)
{
	struct zram *zram = dev_to_zram(dev);
	unsigned long flags;
	unsigned long long val;

	if (kstrtoull(buf, 10, &val))
		return -EINVAL;
	spin_lock_irqsave(&zram->wb_limit_lock, flags);
	// Replaces what is left of the budget and does not add to it. The unit is one block: a batch
	// costs 64, a single page 1.
	WRITE_ONCE(zram->bd_wb_limit, val);
	spin_unlock_irqrestore(&zram->wb_limit_lock, flags);
	return len;
}

static ssize_t writeback_limit_enable_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct zram *zram = dev_to_zram(dev);

	return scnprintf(buf, PAGE_SIZE, "%d\n", zram->wb_limit_enable ? 1 : 0);
}

static ssize_t writeback_limit_enable_store(struct device *dev, struct device_attribute *attr, const char *buf,
					    size_t len)
{
	struct zram *zram = dev_to_zram(dev);
	unsigned long flags;
	unsigned long long val;

	if (kstrtoull(buf, 10, &val))
		return -EINVAL;
	spin_lock_irqsave(&zram->wb_limit_lock, flags);
	// While disabled the limit is neither checked nor charged, so its value is kept for later.
	WRITE_ONCE(zram->wb_limit_enable, val != 0);
	spin_unlock_irqrestore(&zram->wb_limit_lock, flags);
	return len;
}

// Bytes to whole pages, rounded down: with 4096-byte pages, 6000 bytes show as 1.
#define FOUR_K(x) ((x) >> PAGE_SHIFT)
static ssize_t bd_stat_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct zram *zram = dev_to_zram(dev);
	struct zram_stats *s = &zram->stats;
	ssize_t ret;

	down_read(&zram->init_lock);
	ret = scnprintf(buf, PAGE_SIZE,
			"%8llu %8llu %8llu %8llu %8llu %8llu %8llu %8llu %8llu %8llu %8llu %8llu %8llu %8llu %8llu %8llu %8llu\n",
			(unsigned long long)atomic64_read(&s->bd_read_back), (unsigned long long)atomic64_read(&s->bd_count),
			(unsigned long long)atomic64_read(&s->bd_reads), (unsigned long long)atomic64_read(&s->bd_writes),
			(unsigned long long)atomic64_read(&s->bd_objcnt), (unsigned long long)FOUR_K(atomic64_read(&s->bd_size)),
			(unsigned long long)atomic64_read(&s->bd_max_count), (unsigned long long)FOUR_K(atomic64_read(&s->bd_max_size)),
			(unsigned long long)atomic64_read(&s->bd_ppr_count), (unsigned long long)atomic64_read(&s->bd_ppr_reads),
			(unsigned long long)atomic64_read(&s->bd_ppr_writes), (unsigned long long)atomic64_read(&s->bd_ppr_objcnt),
			(unsigned long long)FOUR_K(atomic64_read(&s->bd_ppr_size)), (unsigned long long)atomic64_read(&s->bd_ppr_max_count),
			(unsigned long long)FOUR_K(atomic64_read(&s->bd_ppr_max_size)), (unsigned long long)atomic64_read(&s->bd_objreads),
			(unsigned long long)atomic64_read(&s->bd_objwrites));
	up_read(&zram->init_lock);
	return ret;
}

static ssize_t bd_stat_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t len)
{
	struct zram *zram = dev_to_zram(dev);

	// Any input clears the four peak values and leaves the running counters alone. The next batch
	// to complete sets the peaks again from the current counts.
	atomic64_set(&zram->stats.bd_max_count, 0);
	atomic64_set(&zram->stats.bd_max_size, 0);
	atomic64_set(&zram->stats.bd_ppr_max_count, 0);
	atomic64_set(&zram->stats.bd_ppr_max_size, 0);
	return len;
}

static DEVICE_ATTR_WO(writeback);
static DEVICE_ATTR_RW(writeback_limit);
static DEVICE_ATTR_RW(writeback_limit_enable);
static DEVICE_ATTR_RW(bd_stat);

const struct attribute *zram_wb_attrs[] = {
	&dev_attr_writeback.attr,
	&dev_attr_writeback_limit.attr,
	&dev_attr_writeback_limit_enable.attr,
	&dev_attr_bd_stat.attr,
	NULL,
};
