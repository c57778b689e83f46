/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * zram: a compressed RAM block device used as swap, with writeback of
 * compressed pages to a backing block device.
 *
 * Lock order: init_lock (rwsem) > slot lock (ZRAM_LOCK bit) > lru_lock;
 * wb_table_lock, bitmap_lock and wb_limit_lock are leaf locks taken with
 * interrupts saved; blk_bitmap_lock (mutex) serialises fallocate of the
 * backing file. Counters are atomics; those every I/O changes (reads,
 * writes, pages stored and their compressed bytes) and the in-flight count
 * of synchronous I/O are kept per CPU (zram_pcpu) so that I/O on many CPUs
 * shares no cache line; readers sum the CPUs' shares.
 */
#include <linux/atomic.h>
#include <linux/blkdev.h>
#include <linux/genhd.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/rwsem.h>
#include <linux/smp.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <linux/workqueue.h>
#include <linux/zsmalloc.h>

#include "zcomp.h"

#define SECTORS_PER_PAGE_SHIFT (PAGE_SHIFT - SECTOR_SHIFT)
#define SECTORS_PER_PAGE (1 << SECTORS_PER_PAGE_SHIFT)
#define ZRAM_LOGICAL_BLOCK_SHIFT 12
#define ZRAM_LOGICAL_BLOCK_SIZE (1 << ZRAM_LOGICAL_BLOCK_SHIFT)
#define ZRAM_SECTOR_PER_LOGICAL_BLOCK (1 << (ZRAM_LOGICAL_BLOCK_SHIFT - SECTOR_SHIFT))

/* Bits 0-23 of a slot's flags: the object size. */
#define ZRAM_FLAG_SHIFT 24

enum zram_pageflags {
	ZRAM_LOCK = ZRAM_FLAG_SHIFT,
	ZRAM_SAME,
	ZRAM_WB,
	ZRAM_UNDER_WB,
	ZRAM_HUGE,
	ZRAM_IDLE,
	ZRAM_READ_BDEV,
	ZRAM_UNDER_READ,
	ZRAM_PPR,
	ZRAM_UNDER_PPR,
	ZRAM_LRU,
	__NR_ZRAM_PAGEFLAGS,
};

/* The backing address of a written-back slot (in its handle). */
#define ZRAM_WB_BLOCK_SHIFT 24
#define ZRAM_WB_OFFSET_SHIFT 12
#define ZRAM_WB_MASK 0xfffUL

/* One CPU's share of the I/O counters, on a cache line of its own. */
struct alignas(64) zram_pcpu {
	u64 num_reads;       /* __atomic, relaxed */
	u64 num_writes;      /* __atomic, relaxed */
	s64 pages_stored;    /* __atomic, relaxed; this CPU's share, may be negative */
	s64 compr_data_size; /* likewise, bytes */
	int inflight;        /* synchronous I/O begun here and not yet ended: never negative */
};
/* A power-of-two allocation, so kmalloc aligns the slots to their lines. */
static_assert(sizeof(struct zram_pcpu) == 64 && ((NR_CPUS) & ((NR_CPUS)-1)) == 0);

struct zram_table_entry {
	unsigned long handle;
	unsigned long flags;
	struct list_head lru;
};

struct zram_stats {
	atomic64_t failed_reads;
	atomic64_t failed_writes;
	atomic64_t invalid_io;
	atomic64_t notify_free;
	atomic64_t same_pages;
	atomic64_t huge_pages;
	atomic_long_t max_used_pages;
	atomic64_t writestall;
	atomic64_t miss_free;
	atomic64_t bd_count;
	atomic64_t bd_reads;
	atomic64_t bd_writes;
	atomic64_t bd_read_back;
	atomic64_t bd_objcnt;
	atomic64_t bd_size;
	atomic64_t bd_max_count;
	atomic64_t bd_max_size;
	atomic64_t bd_ppr_count;
	atomic64_t bd_ppr_reads;
	atomic64_t bd_ppr_writes;
	atomic64_t bd_ppr_objcnt;
	atomic64_t bd_ppr_size;
	atomic64_t bd_ppr_max_count;
	atomic64_t bd_ppr_max_size;
	atomic64_t bd_objreads;
	atomic64_t bd_objwrites;
	atomic64_t lru_pages;
};

struct zram_wb_ctx;
struct task_struct;
struct file;

struct zram {
	struct zram_table_entry *table; /* under init_lock (write) for the array; slots by their lock */
	struct zs_pool *mem_pool;
	struct zcomp *comp;
	struct gendisk *disk;
	struct rw_semaphore init_lock;
	unsigned long limit_pages;
	struct zram_stats stats;
	u64 disksize;
	char compressor[128];
	bool claim; /* under the disk's bd_mutex */
	int id;

	/* Backing device: set under init_lock (write). */
	struct file *backing_dev;
	spinlock_t wb_limit_lock;
	bool wb_limit_enable;
	u64 bd_wb_limit; /* under wb_limit_lock */
	struct block_device *bdev;
	unsigned int old_block_size;
	unsigned long *bitmap; /* under bitmap_lock */
	unsigned long nr_pages;

	/* Writeback state. */
	struct task_struct *wbd;
	wait_queue_head_t wbd_wait;
	u8 *wb_table; /* under wb_table_lock */
	unsigned long *chunk_bitmap; /* under bitmap_lock */
	unsigned long ppr_start;
	bool wbd_running;
	/* The LRU head and its lock alone on their lines (padding, as the
	 * device is not allocated line-aligned): every write takes the lock,
	 * and fields read on each I/O would bounce with it. */
	u8 lru_pad0[64];
	struct list_head list; /* the LRU list, under lru_lock */
	spinlock_t lru_lock;
	u8 lru_pad1[64];
	spinlock_t wb_table_lock;
	spinlock_t bitmap_lock;
	unsigned long *falloc_bitmap; /* under blk_bitmap_lock */
	struct mutex blk_bitmap_lock;
	unsigned long *read_chunk_bitmap;
	struct zram_wb_ctx *ppr_ctx;

	/* In-flight bios and completion works; reset and removal wait for 0.
	 * An asynchronous one (ended from another context) counts in inflight;
	 * a synchronous one in its CPU's pcpu[].inflight, dropped by the same
	 * slot, so each slot stays >= 0 and a sum that reads 0 is 0. */
	atomic_t inflight;
	wait_queue_head_t inflight_wait;
	struct zram_pcpu *pcpu; /* NR_CPUS slots, line-aligned; immutable */
	struct zram_wb_ctx *wbd_ctx; /* the thread's batch */
	/* Cached answer of the backing file's free-space test (see
	 * zram_wb_refresh_space); read in atomic context. */
	bool wb_space_ok;
	unsigned long wb_space_checked; /* jiffies of the last refresh */
	struct work_struct wb_space_work; /* refreshes it and retries the wake-up */
	bool lzo_marker_check;
};

/* The device the memory extensions act on (the system's swap device). Read
 * it through zram_get_global(), which pins it against removal until
 * zram_put_global(); NULL when there is none. */
extern struct zram *g_zram;
struct zram *zram_get_global(void);
void zram_put_global(struct zram *zram);
extern int zram_balance_ratio;
extern size_t huge_class_size;

/*
 * The flags word holds the slot lock's bit, which waiters set atomically
 * while the holder changes the other bits: every access is an atomic load
 * or store (plain moves on the phone's and the host's CPUs), so lockless
 * readers (tests, the unlocked LRU check) never race the holder's updates.
 * Only the lock holder stores.
 */
static inline unsigned long zram_flags_load(struct zram *zram, u32 index)
{
	return __atomic_load_n(&zram->table[index].flags, __ATOMIC_RELAXED);
}

static inline void zram_flags_store_locked(struct zram *zram, u32 index, unsigned long flags)
{
	__atomic_store_n(&zram->table[index].flags, flags, __ATOMIC_RELAXED);
}

static inline bool zram_test_flag(struct zram *zram, u32 index, enum zram_pageflags flag)
{
	return zram_flags_load(zram, index) & (1UL << flag);
}

static inline void zram_set_flag(struct zram *zram, u32 index, enum zram_pageflags flag)
{
	zram_flags_store_locked(zram, index, zram_flags_load(zram, index) | (1UL << flag));
}

static inline void zram_clear_flag(struct zram *zram, u32 index, enum zram_pageflags flag)
{
	zram_flags_store_locked(zram, index, zram_flags_load(zram, index) & ~(1UL << flag));
}

static inline size_t zram_get_obj_size(struct zram *zram, u32 index)
{
	return zram_flags_load(zram, index) & ((1UL << ZRAM_FLAG_SHIFT) - 1);
}

static inline void zram_set_obj_size(struct zram *zram, u32 index, size_t size)
{
	unsigned long flags = zram_flags_load(zram, index) >> ZRAM_FLAG_SHIFT;

	zram_flags_store_locked(zram, index, (flags << ZRAM_FLAG_SHIFT) | size);
}

static inline unsigned long zram_get_handle(struct zram *zram, u32 index)
{
	return zram->table[index].handle;
}

static inline void zram_set_handle(struct zram *zram, u32 index, unsigned long handle)
{
	zram->table[index].handle = handle;
}

static inline bool zram_allocated(struct zram *zram, u32 index)
{
	return zram_get_obj_size(zram, index) || zram_test_flag(zram, index, ZRAM_SAME) ||
	       zram_test_flag(zram, index, ZRAM_WB);
}

static inline bool init_done(struct zram *zram)
{
	return zram->disksize;
}

/* Adds d to this CPU's share of a per-CPU counter. */
static inline void zram_pcpu_add(struct zram *zram, s64 zram_pcpu::*field, s64 d)
{
	__atomic_fetch_add(&(zram->pcpu[raw_smp_processor_id() % NR_CPUS].*field), d, __ATOMIC_RELAXED);
}

/* Pages stored and their compressed bytes: the sums of the CPUs' shares. */
u64 zram_pages_stored(struct zram *zram);
u64 zram_compr_data_size(struct zram *zram);

void zram_slot_lock(struct zram *zram, u32 index);
int zram_slot_trylock(struct zram *zram, u32 index);
void zram_slot_unlock(struct zram *zram, u32 index);
/* Frees a slot's content; slot lock held. */
void zram_free_page(struct zram *zram, size_t index);
/* Decompresses (or copies) a slot held in memory into dst; slot lock held.
 * 0 or -errno. */
int zram_read_obj_locked(struct zram *zram, u32 index, void *dst);
/* Moves a slot to the LRU tail, marking it listed; slot lock held. */
void zram_lru_add_tail_locked(struct zram *zram, u32 index);
/* Takes a slot off whatever list holds it; slot lock held. */
void zram_lru_del_locked(struct zram *zram, u32 index);
/* The fatal end of a decompression or marker failure. */
void handle_decomp_fail(struct zram *zram, const char *caller, int err, u32 index, const u8 *src, unsigned int len);
bool zram_lzo_marker_ok(const u8 *obj, unsigned int len);
extern const u8 zram_lzo_marker[3];

void update_used_max(struct zram *zram, unsigned long pages);

/* Packed batches: blocks per batch and chunk, bytes of a record header. */
#define ZRAM_WB_BLOCKS 64
#define ZRAM_WB_HDR 8

/* Read-back (zram_rb.cpp). Reads written-back slot index into page; slot
 * lock held, released. 0 with the data in page (sync), 1 once a read is
 * submitted that fills page and ends the chained child of bio (or the
 * page itself), or -errno. */
int zram_read_from_bdev_locked(struct zram *zram, struct page *page, u32 index, struct bio *bio, bool sync);
/* The kind of slot index of g_zram: 0 none or other, 1 packed written-back
 * object, 2 whole written-back block, 3 same-filled, 4 huge. */
int zram_get_entry_type(unsigned long index);
/* Is entry a slot of g_zram (its swap area on g_zram's disk)? */
#include <linux/swap.h>
bool zram_swap_entry_ok(swp_entry_t entry);
/* Brings a written-back per-process slot's whole batch of g_zram back into
 * memory ahead of use; 0. */
int zram_prefetch_entry(unsigned long index);

/* Writeback (zram_wb.cpp). */
int init_lru_writeback(struct zram *zram);
void reset_bdev(struct zram *zram);
void try_wakeup_zram_wbd(struct zram *zram);
void free_block_bdev(struct zram *zram, unsigned long block, int mode);
void zram_dec_wb_table(struct zram *zram, unsigned long block, int mode);
bool zram_wb_available(struct zram *zram);
void zram_stop_wbd(struct zram *zram);
/* Recomputes the cached backing-file free-space answer (may sleep). */
void zram_wb_refresh_space(struct zram *zram);
u64 zram_wb_ratio(struct zram *zram);
int zram_wb_margin(void);
bool zram_is_app_launch(void);
/* Waits for a launch-end wake-up that may still hold the old g_zram. */
void zram_wb_sync_launch_work(void);
/* Per-process writeback on g_zram: queue slots on a caller's list, pack
 * them into the per-process area, then write or give back the batch. */
void zram_add_to_writeback_list(struct list_head *list, unsigned long index);
int zram_writeback_list(struct list_head *list);
void flush_writeback_buffer(struct list_head *list);
extern bool is_app_launch;
extern const struct attribute *zram_wb_attrs[];
int zram_app_launch_notifier(struct notifier_block *nb, unsigned long action, void *data);
