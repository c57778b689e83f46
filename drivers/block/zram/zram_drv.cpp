// SPDX-License-Identifier: GPL-2.0
/*
 * zram: the device record, the slot table, reads and writes into compressed
 * memory, the disk attributes, the control class and the device lifecycle.
 * Writeback lives in zram_wb.cpp.
 */
#define KBUILD_MODNAME "zram"
#include <linux/bio.h>
#include <linux/bit_spinlock.h>
#include <linux/blkdev.h>
#include <linux/cpuhotplug.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/genhd.h>
#include <linux/highmem.h>
#include <linux/idr.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/memcontrol.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/notifier.h>
#include <linux/panic.h>
#include <linux/prefetch.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <linux/vmalloc.h>

#include <mm/mem_boost.h>

#include <linux/rcupdate.h>

#include "zram_drv.h"

#undef pr_fmt
#define pr_fmt(fmt) "zram: " fmt

// Hands out device ids from 0 to ZRAM_MAX_DEVICES - 1. An id is also the first minor, the disk
// name suffix and the index into zram_devices, so zram_remove clears the table entry before it
// frees the id.
static DEFINE_IDA(zram_index_ida);
// Taken by the callers of zram_add and zram_remove, which do not lock it themselves. It keeps an
// id, its table entry and the choice of g_zram consistent.
static DEFINE_MUTEX(zram_index_mutex);
#define ZRAM_MAX_DEVICES 32
static struct zram *zram_devices[ZRAM_MAX_DEVICES]; /* under zram_index_mutex */

static int zram_major;
static const char *default_compressor = "lzo-rle";
// Doubles as the loop counter of zram_init, which counts it down to 0 as devices are created.
static unsigned int num_devices = 1;
int zram_balance_ratio = 25;
// Objects that compress to this size or more are stored uncompressed as a full page. Filled in
// from the first pool created and then shared by the other devices.
size_t huge_class_size;
// The first device added while this is NULL. Other code reaches it through zram_get_global, which
// pins it. Removing that device clears the pointer and does not promote another one; the next
// zram_add may fill it.
struct zram *g_zram;
// The last three bytes expected of each compressed object when lzo_marker_check is set; tested by
// zram_lzo_marker_ok.
const u8 zram_lzo_marker[3] = { 0x11, 0x00, 0x00 };

static struct notifier_block zram_app_launch_nb = { .notifier_call = zram_app_launch_notifier };

// The lock is one bit of the slot's flags word, so it costs no extra memory per slot. It is a
// spinning lock that disables preemption: code that holds it must not sleep. It covers the slot's
// handle, size and flags.
void zram_slot_lock(struct zram *zram, u32 index)
{
	bit_spin_lock(ZRAM_LOCK, &zram->table[index].flags);
}

// For callers that must not spin: returns false at once when the slot is held, and the caller then
// has to do without the slot.
int zram_slot_trylock(struct zram *zram, u32 index)
{
	return bit_spin_trylock(ZRAM_LOCK, &zram->table[index].flags);
}

void zram_slot_unlock(struct zram *zram, u32 index)
{
	bit_spin_unlock(ZRAM_LOCK, &zram->table[index].flags);
}

static inline struct zram *dev_to_zram(struct device *dev)
{
	return (struct zram *)dev_to_disk(dev)->private_data;
}

// Compares each word with the first one. On success the repeated word goes to *element and is all
// that needs storing; on false *element is left untouched, so the caller must not use it.
static bool page_same_filled(void *ptr, unsigned long *element)
{
	unsigned long *page = (unsigned long *)ptr;
	unsigned long val = page[0];

	for (unsigned int pos = 1; pos < PAGE_SIZE / sizeof(*page); pos++)
		if (val != page[pos])
			return false;
	*element = val;
	return true;
}

// Writes whole words only: a len that is not a multiple of the word size leaves its last bytes
// unwritten. Callers here pass PAGE_SIZE.
static void zram_fill_page(void *ptr, unsigned long len, unsigned long value)
{
	unsigned long *p = (unsigned long *)ptr;

	for (unsigned long i = 0; i < len / sizeof(*p); i++)
		p[i] = value;
}

// Accepts a request only if its start and size are multiples of the logical block and it ends
// within the disk. Before a size is set, disksize is 0 and so is the bound, which refuses every
// request and keeps I/O away from a table that does not exist.
static bool valid_io_request(struct zram *zram, sector_t start, unsigned int size)
{
	u64 end, bound;

	if (unlikely(start & (ZRAM_SECTOR_PER_LOGICAL_BLOCK - 1)))
		return false;
	if (unlikely(size & (ZRAM_LOGICAL_BLOCK_SIZE - 1)))
		return false;
	// In 512-byte sectors: start 8 and size 4096 give end 16, which fits a disk of 16 sectors or
	// more. A size of 0 gives end == start and is refused below.
	end = start + (size >> SECTOR_SHIFT);
	bound = zram->disksize >> SECTOR_SHIFT;
	return !(unlikely(start >= end || end > bound));
}

// Raises the high-water mark without a lock. The mark is never lowered here; mem_used_max_store is
// what restarts it.
void update_used_max(struct zram *zram, unsigned long pages)
{
	long old_max = atomic_long_read(&zram->stats.max_used_pages);

	// If another CPU changed the mark first, the exchange returns its value and the test is
	// repeated. With old_max 10 and pages 12, a rival's 15 ends the loop, while a rival's 11 leads
	// to another try.
	while (pages > (unsigned long)old_max) {
		long cur = atomic_long_cmpxchg(&zram->stats.max_used_pages, old_max, (long)pages);
		if (cur == old_max)
			break;
		old_max = cur;
	}
}

/* Counts a synchronous I/O in flight on this CPU's slot; zram_io_end drops that same slot. */
static unsigned int zram_io_begin(struct zram *zram)
{
	// Preemption may be on, so the task can move to another CPU before the I/O ends. That is why
	// the number is returned and handed back to zram_io_end, and why the raw variant is used.
	unsigned int cpu = raw_smp_processor_id() % NR_CPUS;

	__atomic_fetch_add(&zram->pcpu[cpu].inflight, 1, __ATOMIC_ACQUIRE);
	return cpu;
}

static void zram_io_end(struct zram *zram, unsigned int cpu)
{
	/* Fully ordered, as the kernel's value-returning atomics are, so no
	 * further barrier is needed before the test: pairs with the waiter's
	 * queueing before its own test, either it sees this drop or this
	 * sees it waiting. */
	__atomic_fetch_sub(&zram->pcpu[cpu].inflight, 1, __ATOMIC_SEQ_CST);
	if (waitqueue_active(&zram->inflight_wait))
		wake_up_all(&zram->inflight_wait);
}

// Adds one counter over the CPU slots without stopping writers, so the result is approximate while
// I/O runs. A single share may be negative: a page stored on one CPU can be freed on another.
static s64 zram_pcpu_sum(struct zram *zram, s64 zram_pcpu::*field)
{
	s64 n = 0;

	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		n += __atomic_load_n(&(zram->pcpu[cpu].*field), __ATOMIC_RELAXED);
	return n;
}

u64 zram_pages_stored(struct zram *zram)
{
	s64 n = zram_pcpu_sum(zram, &zram_pcpu::pages_stored);

	return n > 0 ? (u64)n : 0; /* a sum read while CPUs add may dip below 0 */
}

u64 zram_compr_data_size(struct zram *zram)
{
	s64 n = zram_pcpu_sum(zram, &zram_pcpu::compr_data_size);

	return n > 0 ? (u64)n : 0;
}

/* ---- the LRU list of compressed slots ---- */

void zram_lru_add_tail_locked(struct zram *zram, u32 index)
{
	struct list_head *lru = &zram->table[index].lru;
	unsigned long flags;

	/* The entries the move rewrites were last written by other CPUs:
	 * fetched before the device-wide lock, so it is held for less. */
	prefetchw(data_race_read(lru->prev));
	prefetchw(data_race_read(lru->next));
	prefetchw(data_race_read(zram->list.prev));
	spin_lock_irqsave(&zram->lru_lock, flags);
	// Works for a listed and an unlisted slot alike, because an unlisted entry points to itself.
	// Entries must therefore have gone through INIT_LIST_HEAD, as zram_meta_alloc does.
	list_del_init(&zram->table[index].lru);
	list_add_tail(&zram->table[index].lru, &zram->list);
	// The flag keeps lru_pages exact: moving a slot that is already listed must not count it
	// twice.
	if (!zram_test_flag(zram, index, ZRAM_LRU)) {
		zram_set_flag(zram, index, ZRAM_LRU);
		atomic64_inc(&zram->stats.lru_pages);
	}
	spin_unlock_irqrestore(&zram->lru_lock, flags);
}

void zram_lru_del_locked(struct zram *zram, u32 index)
{
	unsigned long flags;

	/* An entry only this slot's lock holder links or unlinks: when it is
	 * on no list, nobody else touches its links, and reads of a page
	 * that was read before skip the device-wide lock. While it is listed,
	 * other CPUs rewrite its links (as neighbours come and go), never to
	 * itself: the unlocked read cannot mistake a listed entry. */
	if (data_race_read(zram->table[index].lru.next) == &zram->table[index].lru)
		return;
	spin_lock_irqsave(&zram->lru_lock, flags);
	list_del_init(&zram->table[index].lru);
	// Pairs with the test in zram_lru_add_tail_locked, so the counter drops once for each time it
	// was raised.
	if (zram_test_flag(zram, index, ZRAM_LRU)) {
		zram_clear_flag(zram, index, ZRAM_LRU);
		atomic64_dec(&zram->stats.lru_pages);
	}
	spin_unlock_irqrestore(&zram->lru_lock, flags);
}

/* ---- slots ---- */

/* What freeing a slot takes off the per-CPU counters, when its caller
 * folds that into its own update (an overwrite adds and removes a page). */
struct zram_free_delta {
	// Both fields are signed: an overwrite by a smaller object makes the size change negative.
	s64 pages_stored;
	s64 compr_data_size;
};

/* With keep_lru the slot stays linked where it is (and keeps ZRAM_LRU): the
 * caller stores new contents and moves it to the tail itself, so an
 * overwrite takes the device-wide lru_lock once instead of twice. With
 * delta the counters' changes are added there instead of applied. */
static void __zram_free_page(struct zram *zram, size_t index, bool keep_lru, struct zram_free_delta *delta)
{
	unsigned long handle;

	zram_clear_flag(zram, index, ZRAM_IDLE);
	if (zram_test_flag(zram, index, ZRAM_HUGE)) {
		zram_clear_flag(zram, index, ZRAM_HUGE);
		atomic64_dec(&zram->stats.huge_pages);
	}
	if (zram_test_flag(zram, index, ZRAM_WB)) {
		// For a written-back slot the handle field holds no pool handle but a packed address: the
		// block number above ZRAM_WB_BLOCK_SHIFT and the object size in the bits of ZRAM_WB_MASK.
		unsigned long addr = zram_get_handle(zram, index);
		unsigned long size = addr & ZRAM_WB_MASK;
		int mode = zram_test_flag(zram, index, ZRAM_PPR) ? 1 : 0;

		// A size of 0 in the packed address stands for a full page, so it is turned back into
		// PAGE_SIZE before the totals are reduced.
		size = size ? size : PAGE_SIZE;
		atomic64_sub(size, &zram->stats.bd_size);
		if (mode)
			atomic64_sub(size, &zram->stats.bd_ppr_size);
		zram_clear_flag(zram, index, ZRAM_PPR);
		if (zram_test_flag(zram, index, ZRAM_READ_BDEV)) {
			zram_clear_flag(zram, index, ZRAM_READ_BDEV);
			atomic64_dec(&zram->stats.bd_read_back);
		}
		zram_clear_flag(zram, index, ZRAM_WB);
		// Uses the address and mode read at the top, since ZRAM_PPR and ZRAM_WB are already
		// cleared by now.
		free_block_bdev(zram, addr >> ZRAM_WB_BLOCK_SHIFT, mode);
		// Skips the pool part: this slot has no object in memory, and its size is not in
		// compr_data_size. It does still count as a stored page.
		goto out;
	}
	if (zram_test_flag(zram, index, ZRAM_SAME)) {
		zram_clear_flag(zram, index, ZRAM_SAME);
		atomic64_dec(&zram->stats.same_pages);
		goto out;
	}
	// Read as a pool handle only after the ZRAM_WB and ZRAM_SAME cases are gone, since in those
	// the same field holds a block address or a fill value that zs_free must not get.
	handle = zram_get_handle(zram, index);
	// An empty slot was never counted, so the counters are left alone. This makes freeing a slot
	// twice harmless to the totals.
	if (!handle)
		goto unlink;
	zs_free(zram->mem_pool, handle);
	// The size field still describes the object just freed; it is zeroed only further down.
	if (delta)
		delta->compr_data_size -= (s64)zram_get_obj_size(zram, index);
	else
		zram_pcpu_add(zram, &zram_pcpu::compr_data_size, -(s64)zram_get_obj_size(zram, index));
out:
	if (delta)
		delta->pages_stored--;
	else
		zram_pcpu_add(zram, &zram_pcpu::pages_stored, -1);
	zram_set_handle(zram, index, 0);
	zram_set_obj_size(zram, index, 0);
unlink:
	zram_clear_flag(zram, index, ZRAM_UNDER_PPR);
	/* A read-back in flight finds the slot's address changed and leaves it. */
	zram_clear_flag(zram, index, ZRAM_UNDER_READ);
	if (!keep_lru)
		zram_lru_del_locked(zram, index);
	// After a free, a slot may keep only its lock bit, a running writeback's mark and, with
	// keep_lru, its list membership. A flag added later must be cleared above or listed here.
	WARN_ON_ONCE(zram_flags_load(zram, index) &
		     ~((1UL << ZRAM_LOCK) | (1UL << ZRAM_UNDER_WB) | (keep_lru ? 1UL << ZRAM_LRU : 0)));
}

// Frees a slot for good: it leaves the LRU list and the counters change at once. The caller must
// hold the slot lock.
void zram_free_page(struct zram *zram, size_t index)
{
	__zram_free_page(zram, index, false, NULL);
}

bool zram_lzo_marker_ok(const u8 *obj, unsigned int len)
{
	return len >= 3 && !memcmp(obj + len - 3, zram_lzo_marker, 3);
}

// Reports a failed decompression and stops the machine; it does not return to the reader. src must
// still be mapped, as its bytes are dumped here, so callers run this before they unmap the object.
void handle_decomp_fail(struct zram *zram, const char *caller, int err, u32 index, const u8 *src, unsigned int len)
{
	bool marker_bad = false;

	pr_err("%s %s Decompression failed! err=%d %s=%u src=0x%px len=%u\n", caller, zram->compressor, err,
	       "index", index, src, len);
	// Full-page objects are stored raw and carry no marker, so the test is limited to compressed
	// ones.
	if (zram->lzo_marker_check && len != PAGE_SIZE && !zram_lzo_marker_ok(src, len)) {
		pr_err("%s marker error\n", caller);
		marker_bad = true;
	}
	print_hex_dump(KERN_ERR, "", DUMP_PREFIX_OFFSET, 16, 1, src, len, true);
	// A bad marker means the stored bytes themselves are damaged, and this is made to stop in a
	// different place from a failure with an intact marker.
	if (marker_bad)
		BUG();
	panic("zram decomp failed");
}

// Fills dst with one page from the slot's in-memory contents. The caller holds the slot lock and
// has ruled out ZRAM_WB, because the handle is taken here as a pool handle or a fill value. dst
// must have room for PAGE_SIZE bytes.
int zram_read_obj_locked(struct zram *zram, u32 index, void *dst)
{
	unsigned long handle = zram_get_handle(zram, index);
	unsigned int size = zram_get_obj_size(zram, index);
	struct zcomp_strm *zstrm;
	u8 *src;
	int ret = 0;

	// An unwritten slot has handle 0 and so reads as zeros. For a same-filled slot the handle
	// field is the repeated word itself, and the page is rebuilt from it.
	if (!handle || zram_test_flag(zram, index, ZRAM_SAME)) {
		zram_fill_page(dst, PAGE_SIZE, handle);
		return 0;
	}
	// A size of PAGE_SIZE marks an object stored raw, which is copied without taking a compression
	// stream.
	if (size == PAGE_SIZE) {
		src = (u8 *)zs_map_object(zram->mem_pool, handle, ZS_MM_RO);
		memcpy(dst, src, PAGE_SIZE);
		zs_unmap_object(zram->mem_pool, handle);
		return 0;
	}
	// The stream is taken with the slot lock held. The reverse nesting could deadlock, so the
	// write path gives its stream back before it locks the slot.
	zstrm = zcomp_stream_get(zram->comp);
	src = (u8 *)zs_map_object(zram->mem_pool, handle, ZS_MM_RO);
	ret = zcomp_decompress(zstrm, src, size, dst);
	if (unlikely(ret))
		handle_decomp_fail(zram, __func__, ret, index, src, size);
	zs_unmap_object(zram->mem_pool, handle);
	zcomp_stream_put(zram->comp, zstrm);
	return ret;
}

/*
 * The zsmalloc handle record of a slot's object went cold long ago: a read
 * needs it as soon as it holds the slot, and a write frees it once the new
 * object is stored. Fetched ahead without the slot lock: a racing writer
 * may change the slot meanwhile, and a prefetch of a stale or non-pointer
 * value touches nothing.
 */
static inline void zram_prefetch_old_object(struct zram *zram, u32 index)
{
	unsigned long flags = zram_flags_load(zram, index);

	// For same-filled and written-back slots the handle field is not a pointer, so there is
	// nothing worth fetching.
	if (!(flags & ((1UL << ZRAM_SAME) | (1UL << ZRAM_WB))))
		prefetch((const void *)data_race_read(zram->table[index].handle));
}

/* 0 when page holds the data, 1 when a read of the backing device will
 * fill it (chained to bio, or completing the page), or -errno. sync: the
 * data is needed on return (a partial I/O). */
static int __zram_bvec_read(struct zram *zram, struct page *page, u32 index, struct bio *bio, bool sync)
{
	int ret;

	zram_prefetch_old_object(zram, index);
	zram_slot_lock(zram, index);
	/* Accessed: marked here, under the lock the read takes anyway. */
	zram_clear_flag(zram, index, ZRAM_IDLE);
	// Returns without unlocking: the slot lock passes to the callee together with the request.
	if (zram_test_flag(zram, index, ZRAM_WB))
		return zram_read_from_bdev_locked(zram, page, index, bio, sync);
	void *dst = kmap_atomic(page);
	ret = zram_read_obj_locked(zram, index, dst);
	kunmap_atomic(dst);
	// A nonzero size means that the slot has an object in the pool. Empty and same-filled slots
	// have size 0 and are not on the LRU list.
	if (!ret && zram_get_obj_size(zram, index)) {
		/* A page that was read is no longer a writeback candidate. */
		zram_clear_flag(zram, index, ZRAM_UNDER_PPR);
		zram_lru_del_locked(zram, index);
	}
	zram_slot_unlock(zram, index);
	return ret;
}

// Reads one segment that lies within a single slot. offset is the position in the slot's page,
// bv_offset the one in the caller's page. A whole-page read goes straight into the caller's page;
// anything smaller goes through a temporary page, as objects can only be unpacked whole.
static int zram_bvec_read(struct zram *zram, struct bio_vec *bvec, u32 index, int offset, struct bio *bio)
{
	struct page *page = bvec->bv_page;
	int ret;

	if (bvec->bv_len != PAGE_SIZE) {
		// GFP_NOIO, because this may run while memory is being reclaimed through this very device,
		// and reclaim that starts more I/O could recurse into it.
		page = alloc_page(GFP_NOIO);
		if (!page)
			return -ENOMEM;
	}
	// A partial read asks for synchronous completion: the temporary page is copied from and freed
	// right below, so no read may still be filling it.
	ret = __zram_bvec_read(zram, page, index, bio, bvec->bv_len != PAGE_SIZE);
	if (!ret && bvec->bv_len != PAGE_SIZE) {
		void *dst = kmap_atomic(bvec->bv_page);
		void *src = kmap_atomic(page);
		memcpy((u8 *)dst + bvec->bv_offset, (u8 *)src + offset, bvec->bv_len);
		// Atomic mappings nest like a stack and are released in the opposite order to the one they
		// were taken in.
		kunmap_atomic(src);
		kunmap_atomic(dst);
	}
	if (bvec->bv_len != PAGE_SIZE)
		__free_page(page);
	return ret;
}

// True for pages whose memory cgroup has a swappiness of exactly 99; such slots stay off the LRU
// list. A page with no cgroup returns false and is listed.
static bool page_skips_lru(struct page *page)
{
	struct mem_cgroup *memcg = page_memcg(page);

	return memcg && mem_cgroup_swappiness(memcg) == 99;
}

// Stores one full page. The new object is completely built before the slot is locked, so a failure
// on the way leaves the slot's old contents intact and the lock is held only for the swap.
// lru_page is the page whose cgroup decides on listing; NULL means the page written.
static int __zram_bvec_write(struct zram *zram, struct bio_vec *bvec, u32 index, struct page *lru_page)
{
	int ret = 0;
	unsigned long alloced_pages;
	unsigned long handle = 0;
	unsigned int comp_len = 0;
	void *src, *dst, *mem;
	struct zcomp_strm *zstrm;
	struct page *page = bvec->bv_page;
	unsigned long element = 0;
	enum zram_pageflags flags = (enum zram_pageflags)0;
	// Starts as one page added; the free of the old contents subtracts from it. Replacing a
	// 1200-byte object by a 900-byte one ends at pages 1 - 1 = 0 and bytes 900 - 1200 = -300. A
	// first write ends at 1 and +900.
	struct zram_free_delta delta = { 1, 0 };
	bool to_lru;

	mem = kmap_atomic(page);
	if (page_same_filled(mem, &element)) {
		kunmap_atomic(mem);
		flags = ZRAM_SAME;
		// Raised before the old contents go. If the slot already held a same-filled page,
		// __zram_free_page takes one off again and the total is unchanged.
		atomic64_inc(&zram->stats.same_pages);
		goto out;
	}
	kunmap_atomic(mem);

	zram_prefetch_old_object(zram, index);
compress_again:
	zstrm = zcomp_stream_get(zram->comp);
	src = kmap_atomic(page);
	ret = zcomp_compress(zstrm, src, &comp_len);
	kunmap_atomic(src);
	if (unlikely(ret)) {
		zcomp_stream_put(zram->comp, zstrm);
		pr_err("Compression failed! err=%d\n", ret);
		zs_free(zram->mem_pool, handle);
		return ret;
	}
	// Little or nothing would be saved in the pool at this size, so the page is kept raw, which
	// also spares later reads the decompression.
	if (comp_len >= huge_class_size)
		comp_len = PAGE_SIZE;
	/* First try without direct reclaim: the stream (preemption off) is held. */
	if (!handle)
		handle = zs_malloc(zram->mem_pool, comp_len,
				   __GFP_KSWAPD_RECLAIM | __GFP_NOWARN | __GFP_HIGHMEM | __GFP_MOVABLE);
	if (!handle) {
		// The next allocation may sleep, which is not allowed while the stream is held. Giving the
		// stream up also gives up its buffer to other writers, so the page has to be compressed
		// again after the allocation.
		zcomp_stream_put(zram->comp, zstrm);
		atomic64_inc(&zram->stats.writestall);
		handle = zs_malloc(zram->mem_pool, comp_len, GFP_NOIO | __GFP_HIGHMEM | __GFP_MOVABLE);
		if (handle)
			goto compress_again;
		return -ENOMEM;
	}

	alloced_pages = zs_get_total_pages(zram->mem_pool);
	// Recorded before the limit is tested, so the peak includes an allocation that is then
	// refused.
	update_used_max(zram, alloced_pages);
	// The pool total already includes the new object. limit_pages 0 means no limit; a total equal
	// to the limit is still accepted.
	if (zram->limit_pages && alloced_pages > zram->limit_pages) {
		zcomp_stream_put(zram->comp, zstrm);
		zs_free(zram->mem_pool, handle);
		return -ENOMEM;
	}

	dst = zs_map_object(zram->mem_pool, handle, ZS_MM_WO);
	src = zstrm->buffer;
	// Raw storage copies from the page itself, since the stream's buffer holds the compressed
	// form, which is not wanted here.
	if (comp_len == PAGE_SIZE)
		src = kmap_atomic(page);
	memcpy(dst, src, comp_len);
	if (comp_len == PAGE_SIZE)
		kunmap_atomic(src);
	// Released as soon as its buffer has been copied, and before the slot lock below: readers take
	// a stream while they hold a slot.
	zcomp_stream_put(zram->comp, zstrm);
	zs_unmap_object(zram->mem_pool, handle);
	delta.compr_data_size = comp_len;
out:
	// Same-filled pages have no object to write back and are not listed. When to_lru is false, the
	// free below also unlinks the slot if the old contents were listed.
	to_lru = !flags && !page_skips_lru(lru_page ? lru_page : page);
	zram_slot_lock(zram, index);
	/* Clears ZRAM_IDLE too: the slot counts as accessed. */
	__zram_free_page(zram, index, to_lru, &delta);
	// comp_len is still 0 for a same-filled page, so that path cannot be counted as huge.
	if (comp_len == PAGE_SIZE) {
		zram_set_flag(zram, index, ZRAM_HUGE);
		atomic64_inc(&zram->stats.huge_pages);
	}
	if (flags) {
		zram_set_flag(zram, index, flags);
		// The fill value takes the place of the handle, and the size stays 0 from the free above.
		// Readers must test ZRAM_SAME before they treat the field as a handle.
		zram_set_handle(zram, index, element);
	} else {
		zram_set_handle(zram, index, handle);
		zram_set_obj_size(zram, index, comp_len);
		// The slot moves to the tail even if it was listed before, so the head of the list holds
		// the slots written longest ago.
		if (to_lru)
			zram_lru_add_tail_locked(zram, index);
	}
	zram_slot_unlock(zram, index);
	/* One update per counter: an overwrite changes no page count. */
	if (delta.pages_stored)
		zram_pcpu_add(zram, &zram_pcpu::pages_stored, delta.pages_stored);
	if (delta.compr_data_size)
		zram_pcpu_add(zram, &zram_pcpu::compr_data_size, delta.compr_data_size);
	if (!flags)
		try_wakeup_zram_wbd(zram);
	return ret;
}

// Writes one segment that lies within a single slot. A whole page is stored directly; a smaller
// piece is merged into the slot's current contents, because an object cannot be changed in part.
static int zram_bvec_write(struct zram *zram, struct bio_vec *bvec, u32 index, int offset)
{
	struct page *page = NULL;
	struct bio_vec vec = *bvec;
	int ret;

	if (bvec->bv_len != PAGE_SIZE) {
		/* A partial write: read, modify, write. */
		page = alloc_page(GFP_NOIO);
		if (!page)
			return -ENOMEM;
		// Synchronous and without a bio, as the old data must be in the page before the new bytes
		// are laid over it.
		ret = __zram_bvec_read(zram, page, index, NULL, true);
		if (ret)
			goto out;
		void *src = kmap_atomic(bvec->bv_page);
		void *dst = kmap_atomic(page);
		memcpy((u8 *)dst + offset, (u8 *)src + bvec->bv_offset, bvec->bv_len);
		kunmap_atomic(dst);
		kunmap_atomic(src);
		vec.bv_page = page;
		vec.bv_len = PAGE_SIZE;
		vec.bv_offset = 0;
	}
	// The temporary page belongs to no user, so the caller's page is passed along for the cgroup
	// test.
	ret = __zram_bvec_write(zram, &vec, index, bvec->bv_page);
out:
	if (page)
		__free_page(page);
	return ret;
}

// Common entry of the bio and rw_page paths for one segment. Returns 0 when done, 1 when a backing
// device read is still to complete, or a negative error; callers must not treat 1 as a failure.
static int zram_bvec_rw(struct zram *zram, struct bio_vec *bvec, u32 index, int offset, unsigned int op,
			struct bio *bio)
{
	int ret;

	struct zram_pcpu *pc = &zram->pcpu[raw_smp_processor_id() % NR_CPUS];

	if (!op_is_write(op)) {
		__atomic_fetch_add(&pc->num_reads, 1, __ATOMIC_RELAXED);
		ret = zram_bvec_read(zram, bvec, index, offset, bio);
	} else {
		__atomic_fetch_add(&pc->num_writes, 1, __ATOMIC_RELAXED);
		ret = zram_bvec_write(zram, bvec, index, offset);
	}
	/* A read, or a write that stored, cleared ZRAM_IDLE under the slot
	 * lock it held; a failed one may not have taken it. */
	if (unlikely(ret < 0)) {
		zram_slot_lock(zram, index);
		zram_clear_flag(zram, index, ZRAM_IDLE);
		zram_slot_unlock(zram, index);
		if (!op_is_write(op))
			atomic64_inc(&zram->stats.failed_reads);
		else
			atomic64_inc(&zram->stats.failed_writes);
	}
	return ret;
}

// Frees the slots that the range covers completely and leaves partly covered ones alone. The
// caller ends the bio.
static void zram_bio_discard(struct zram *zram, u32 index, int offset, struct bio *bio)
{
	size_t n = bio->bi_iter.bi_size;

	// Skips ahead to the next slot boundary. With 64 KiB pages, offset 4096 and size 131072: n
	// becomes 131072 - 61440 = 69632, one slot is freed, and the remaining 4096 bytes are ignored.
	if (offset) {
		if (n <= (PAGE_SIZE - offset))
			return;
		n -= (PAGE_SIZE - offset);
		index++;
	}
	while (n >= PAGE_SIZE) {
		zram_slot_lock(zram, index);
		zram_free_page(zram, index);
		zram_slot_unlock(zram, index);
		atomic64_inc(&zram->stats.notify_free);
		index++;
		n -= PAGE_SIZE;
	}
}

// Splits a bio into pieces that each stay within one slot and runs them in order. The bio is ended
// exactly once on each path: by bio_endio, or by bio_io_error at the first failing piece. Pieces
// stored before the failure stay stored.
static void __zram_make_request(struct zram *zram, struct bio *bio)
{
	int offset;
	u32 index;
	struct bio_vec bvec;
	struct bvec_iter iter;

	// Slot number and byte offset in it. With 64 KiB pages there are 128 sectors to a slot, so
	// sector 136 is slot 1 at offset 8 * 512 = 4096.
	index = bio->bi_iter.bi_sector >> SECTORS_PER_PAGE_SHIFT;
	offset = (bio->bi_iter.bi_sector & (SECTORS_PER_PAGE - 1)) << SECTOR_SHIFT;

	switch (bio_op(bio)) {
	case REQ_OP_DISCARD:
	case REQ_OP_WRITE_ZEROES:
		zram_bio_discard(zram, index, offset, bio);
		bio_endio(bio);
		return;
	default:
		break;
	}

	bio_for_each_segment(bvec, bio, iter) {
		// A copy, because the loop below moves its offset and length while the iterator still
		// needs the original.
		struct bio_vec bv = bvec;
		unsigned int unwritten = bvec.bv_len;

		do {
			// Stops at the slot boundary. With 64 KiB pages, a 65536-byte segment at offset 4096
			// is handled as 61440 bytes in this slot and 4096 in the next.
			bv.bv_len = min_t(unsigned int, PAGE_SIZE - offset, unwritten);
			// A result of 1 carries on: that read is chained to the bio, whose completion waits
			// for it.
			if (zram_bvec_rw(zram, &bv, index, offset, bio_op(bio), bio) < 0)
				goto out;
			bv.bv_offset += bv.bv_len;
			unwritten -= bv.bv_len;
			offset += bv.bv_len;
			if (offset >= (int)PAGE_SIZE) {
				offset -= PAGE_SIZE;
				index++;
			}
		} while (unwritten);
	}
	bio_endio(bio);
	return;
out:
	bio_io_error(bio);
}

// Entry point for bios. Each request is finished or handed to the backing device here in the
// caller's context, without a request queue. The in-flight count lets a reset wait until nobody
// uses the table and the pool.
static blk_qc_t zram_make_request(struct request_queue *queue, struct bio *bio)
{
	struct zram *zram = (struct zram *)queue->queuedata;
	unsigned int cpu;

	if (!valid_io_request(zram, bio->bi_iter.bi_sector, bio->bi_iter.bi_size)) {
		atomic64_inc(&zram->stats.invalid_io);
		bio_io_error(bio);
		return BLK_QC_T_NONE;
	}
	cpu = zram_io_begin(zram);
	__zram_make_request(zram, bio);
	zram_io_end(zram, cpu);
	return BLK_QC_T_NONE;
}

// Returns the global device with a reference, or NULL when there is none. A non-NULL result must
// be given back with zram_put_global, otherwise the reset of that device waits forever.
struct zram *zram_get_global(void)
{
	struct zram *zram;

	rcu_read_lock();
	zram = READ_ONCE(g_zram);
	// The count goes up inside the RCU section. zram_remove clears the pointer, waits for a grace
	// period and only then for the count, so it cannot miss a user that saw the old pointer.
	if (zram)
		atomic_inc(&zram->inflight);
	rcu_read_unlock();
	return zram;
}

// The last reference wakes a reset that is waiting in zram_wait_inflight.
void zram_put_global(struct zram *zram)
{
	if (atomic_dec_and_test(&zram->inflight))
		wake_up_all(&zram->inflight_wait);
}

// Called by the swap code when a swap slot is no longer used, so that its memory is returned at
// once and not at the next overwrite.
static void zram_slot_free_notify(struct block_device *bdev, unsigned long index)
{
	struct zram *zram = (struct zram *)bdev->bd_disk->private_data;

	atomic64_inc(&zram->stats.notify_free);
	// The swap code may call this with its own spinlocks held, so it does not wait. A missed slot
	// keeps its object until it is overwritten, discarded or reset, and miss_free counts it.
	if (!zram_slot_trylock(zram, index)) {
		atomic64_inc(&zram->stats.miss_free);
		return;
	}
	zram_free_page(zram, index);
	zram_slot_unlock(zram, index);
}

// Reads or writes a single page without a bio. A negative return leaves the page untouched for the
// caller, 0 means it is completed or will be.
static int zram_rw_page(struct block_device *bdev, sector_t sector, struct page *page, unsigned int op)
{
	unsigned int cpu;
	int offset, ret;
	u32 index;
	struct zram *zram = (struct zram *)bdev->bd_disk->private_data;
	struct bio_vec bv;

	// One call covers one slot, so a page that is part of a larger compound page is refused and
	// has to come in as a bio.
	if (PageCompound(page))
		return -ENOTSUPP;
	if (!valid_io_request(zram, sector, PAGE_SIZE)) {
		atomic64_inc(&zram->stats.invalid_io);
		return -EINVAL;
	}
	index = sector >> SECTORS_PER_PAGE_SHIFT;
	offset = (sector & (SECTORS_PER_PAGE - 1)) << SECTOR_SHIFT;
	bv.bv_page = page;
	bv.bv_len = PAGE_SIZE;
	bv.bv_offset = 0;
	cpu = zram_io_begin(zram);
	ret = zram_bvec_rw(zram, &bv, index, offset, op, NULL);
	zram_io_end(zram, cpu);
	/* On failure the page is left to the caller, which resubmits it as a
	 * bio or fails it: ending it here would report a lost page as done. */
	if (ret < 0)
		return ret;
	/* A read of the backing device completes the page itself. */
	if (ret == 1)
		return 0;
	page_endio(page, op_is_write(op), 0);
	return 0;
}

/* ---- meta data, reset ---- */

static void zram_meta_free(struct zram *zram, u64 disksize)
{
	// Takes the size as an argument because zram->disksize is already 0 during a reset, and not
	// yet set when disksize_store fails half way.
	size_t num_pages = disksize >> PAGE_SHIFT;

	// Objects have to go back one by one before the pool that owns them and the table that holds
	// their handles are destroyed.
	for (size_t index = 0; index < num_pages; index++) {
		zram_slot_lock(zram, index);
		zram_free_page(zram, index);
		zram_slot_unlock(zram, index);
	}
	zs_destroy_pool(zram->mem_pool);
	vfree(zram->table);
	zram->table = NULL;
	zram->mem_pool = NULL;
}

// Creates the slot table and the pool. On false nothing is left allocated, so the caller has
// nothing to undo.
static bool zram_meta_alloc(struct zram *zram, u64 disksize)
{
	size_t num_pages = disksize >> PAGE_SHIFT;

	// Zeroed memory makes each slot start unlocked, with no flags and handle 0, which reads as a
	// page of zeros.
	zram->table = (struct zram_table_entry *)vzalloc(num_pages * sizeof(*zram->table));
	if (!zram->table)
		return false;
	zram->mem_pool = zs_create_pool(zram->disk->disk_name);
	if (!zram->mem_pool) {
		vfree(zram->table);
		zram->table = NULL;
		return false;
	}
	for (size_t index = 0; index < num_pages; index++)
		INIT_LIST_HEAD(&zram->table[index].lru);
	if (!huge_class_size)
		huge_class_size = zs_huge_class_size(zram->mem_pool);
	return true;
}

// The counters are read one after another, not as a snapshot. The answer is lasting only if new
// users are already kept out, as they are after a claim.
static bool zram_idle_io(struct zram *zram)
{
	if (atomic_read(&zram->inflight))
		return false;
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		if (__atomic_load_n(&zram->pcpu[cpu].inflight, __ATOMIC_ACQUIRE))
			return false;
	return true;
}

/* Waits until no bio or completion work of the device is in flight. */
static void zram_wait_inflight(struct zram *zram)
{
	wait_event(zram->inflight_wait, zram_idle_io(zram));
}

// Returns the device to its state before a size was set. Callers must hold a claim from
// zram_claim, which keeps openers out. It may sleep, both for init_lock and for I/O in flight.
static void zram_reset_device(struct zram *zram)
{
	struct zcomp *comp;
	u64 disksize;

	down_write(&zram->init_lock);
	/* A writeback store that held init_lock across the claim may have
	 * submitted a batch after the claim's wait: wait again, with no new
	 * writer possible now. */
	zram_wait_inflight(zram);
	zram->limit_pages = 0;
	if (!init_done(zram)) {
		/* A backing device may be set before the size: it goes too, or
		 * removal would leave it claimed. */
		reset_bdev(zram);
		up_write(&zram->init_lock);
		return;
	}
	// Saved because the size is zeroed first: later requests then fail the range check while the
	// table is being torn down.
	comp = zram->comp;
	disksize = zram->disksize;
	zram->disksize = 0;
	set_capacity(zram->disk, 0);
	revalidate_disk(zram->disk);
	zram_meta_free(zram, disksize);
	memset(&zram->stats, 0, sizeof(zram->stats));
	/* The CPUs' shares go too (their sums are 0 by now; the shares need not
	 * be); in-flight counts stay, as they count I/O, not state. */
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		struct zram_pcpu *pc = &zram->pcpu[cpu];

		__atomic_store_n(&pc->num_reads, 0, __ATOMIC_RELAXED);
		__atomic_store_n(&pc->num_writes, 0, __ATOMIC_RELAXED);
		__atomic_store_n(&pc->pages_stored, 0, __ATOMIC_RELAXED);
		__atomic_store_n(&pc->compr_data_size, 0, __ATOMIC_RELAXED);
	}
	zcomp_destroy(comp);
	zram->comp = NULL;
	// After zram_meta_free, since freeing written-back slots still gives blocks back to the
	// backing device's bitmap.
	reset_bdev(zram);
	up_write(&zram->init_lock);
}

/* Claims the device for reset or removal; -EBUSY while open or claimed. */
static int zram_claim(struct zram *zram, struct block_device *bdev)
{
	mutex_lock(&bdev->bd_mutex);
	// zram_open runs under the same mutex. Either it sees the claim and fails, or its opener is
	// counted here and the claim fails.
	if (bdev->bd_openers || zram->claim) {
		mutex_unlock(&bdev->bd_mutex);
		return -EBUSY;
	}
	zram->claim = true;
	mutex_unlock(&bdev->bd_mutex);
	zram_stop_wbd(zram);
	zram_wait_inflight(zram);
	return 0;
}

/* ---- attributes ---- */

static ssize_t initstate_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct zram *zram = dev_to_zram(dev);
	u32 val;

	down_read(&zram->init_lock);
	val = init_done(zram);
	up_read(&zram->init_lock);
	return scnprintf(buf, PAGE_SIZE, "%u\n", val);
}

static ssize_t disksize_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct zram *zram = dev_to_zram(dev);

	return scnprintf(buf, PAGE_SIZE, "%llu\n", (unsigned long long)zram->disksize);
}

// Sets the size and thereby starts the device: table, pool and compressor are built here. The size
// can be set once; a reset is needed before it can change.
static ssize_t disksize_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t len)
{
	u64 disksize;
	struct zcomp *comp;
	struct zram *zram = dev_to_zram(dev);
	int err;

	// Understands suffixes, so "1G" gives 1073741824. Text without a leading number gives 0 and is
	// refused.
	disksize = memparse(buf, NULL);
	if (!disksize)
		return -EINVAL;
	down_write(&zram->init_lock);
	if (init_done(zram)) {
		pr_info("Cannot change disksize for initialized device\n");
		err = -EBUSY;
		goto out_unlock;
	}
	// Rounded up to whole slots: with 4 KiB pages 5000 becomes 8192, two slots.
	disksize = PAGE_ALIGN(disksize);
	if (!zram_meta_alloc(zram, disksize)) {
		err = -ENOMEM;
		goto out_unlock;
	}
	comp = zcomp_create(zram->compressor);
	if (IS_ERR(comp)) {
		pr_err("Cannot initialise %s compressing backend\n", zram->compressor);
		err = PTR_ERR(comp);
		goto out_free_meta;
	}
	zram->comp = comp;
	zram->disksize = disksize;
	zram->lzo_marker_check = !strncmp(zram->compressor, "lzo-rle", 7);
	// The capacity is published last, once table, pool and compressor are ready for requests.
	set_capacity(zram->disk, zram->disksize >> SECTOR_SHIFT);
	revalidate_disk(zram->disk);
	up_write(&zram->init_lock);
	return len;

out_free_meta:
	zram_meta_free(zram, disksize);
out_unlock:
	up_write(&zram->init_lock);
	return err;
}

static ssize_t reset_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t len)
{
	int ret;
	unsigned short do_reset;
	struct zram *zram = dev_to_zram(dev);
	struct block_device *bdev;

	ret = kstrtou16(buf, 10, &do_reset);
	if (ret)
		return ret;
	if (!do_reset)
		return -EINVAL;
	bdev = bdget_disk(zram->disk, 0);
	if (!bdev)
		return -ENOMEM;
	// On success this device can no longer be opened and its writeback thread is stopped, so what
	// follows has it to itself.
	ret = zram_claim(zram, bdev);
	if (ret) {
		bdput(bdev);
		return ret;
	}
	fsync_bdev(bdev);
	zram_reset_device(zram);
	revalidate_disk(zram->disk);
	bdput(bdev);
	mutex_lock(&bdev->bd_mutex);
	zram->claim = false;
	mutex_unlock(&bdev->bd_mutex);
	return len;
}

static ssize_t compact_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t len)
{
	struct zram *zram = dev_to_zram(dev);

	down_read(&zram->init_lock);
	if (!init_done(zram)) {
		up_read(&zram->init_lock);
		return -EINVAL;
	}
	// The read lock is enough: it keeps the pool from being destroyed, while other attribute
	// readers may go on.
	zs_compact(zram->mem_pool);
	up_read(&zram->init_lock);
	return len;
}

static ssize_t mem_limit_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t len)
{
	u64 limit;
	char *tmp;
	struct zram *zram = dev_to_zram(dev);

	limit = memparse(buf, &tmp);
	// memparse stopped at the first character, so there was no number. This tells bad input from
	// an explicit 0, which removes the limit.
	if (buf == tmp)
		return -EINVAL;
	down_write(&zram->init_lock);
	// Rounded up to pages: with 4 KiB pages 5000 bytes give a limit of 2 pages.
	zram->limit_pages = PAGE_ALIGN(limit) >> PAGE_SHIFT;
	up_write(&zram->init_lock);
	return len;
}

static ssize_t mem_used_max_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t len)
{
	int err;
	unsigned long val;
	struct zram *zram = dev_to_zram(dev);

	err = kstrtoul(buf, 10, &val);
	// 0 is the one accepted value. It restarts the peak from the pool's present size, not from
	// zero.
	if (err || val != 0)
		return -EINVAL;
	down_read(&zram->init_lock);
	if (init_done(zram))
		atomic_long_set(&zram->stats.max_used_pages, (long)zs_get_total_pages(zram->mem_pool));
	up_read(&zram->init_lock);
	return len;
}

static ssize_t idle_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t len)
{
	struct zram *zram = dev_to_zram(dev);
	unsigned long nr_pages;

	if (!sysfs_streq(buf, "all"))
		return -EINVAL;
	down_read(&zram->init_lock);
	/* The slot count only holds while init_lock is held. */
	nr_pages = zram->disksize >> PAGE_SHIFT;
	if (!init_done(zram)) {
		up_read(&zram->init_lock);
		return -EINVAL;
	}
	for (unsigned long index = 0; index < nr_pages; index++) {
		zram_slot_lock(zram, index);
		// Empty slots have nothing to age, and a slot being written back is left as it is. The
		// mark goes away at the next access to the slot.
		if (zram_allocated(zram, index) && !zram_test_flag(zram, index, ZRAM_UNDER_WB))
			zram_set_flag(zram, index, ZRAM_IDLE);
		zram_slot_unlock(zram, index);
	}
	up_read(&zram->init_lock);
	return len;
}

static ssize_t max_comp_streams_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", num_online_cpus());
}

static ssize_t max_comp_streams_store(struct device *dev, struct device_attribute *attr, const char *buf,
				      size_t len)
{
	// The value is accepted and ignored, because there is one stream per CPU. Scripts that still
	// set it keep working.
	return len;
}

static ssize_t comp_algorithm_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	size_t sz;
	struct zram *zram = dev_to_zram(dev);

	down_read(&zram->init_lock);
	sz = zcomp_available_show(zram->compressor, buf);
	up_read(&zram->init_lock);
	return sz;
}

static ssize_t comp_algorithm_store(struct device *dev, struct device_attribute *attr, const char *buf,
				    size_t len)
{
	struct zram *zram = dev_to_zram(dev);
	char compressor[sizeof(zram->compressor)];
	size_t sz;

	// Works on a copy, as buf is read-only and its trailing newline has to go before the name is
	// compared.
	strlcpy(compressor, buf, sizeof(compressor));
	sz = strlen(compressor);
	if (sz > 0 && compressor[sz - 1] == '\n')
		compressor[sz - 1] = 0x00;
	if (!zcomp_available_algorithm(compressor))
		return -EINVAL;
	down_write(&zram->init_lock);
	if (init_done(zram)) {
		up_write(&zram->init_lock);
		pr_info("Can't change algorithm for initialized device\n");
		return -EBUSY;
	}
	// Fits, because the local copy has the size of the field. The name takes effect when
	// disksize_store creates the compressor.
	strcpy(zram->compressor, compressor);
	up_write(&zram->init_lock);
	return len;
}

static ssize_t io_stat_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct zram *zram = dev_to_zram(dev);
	ssize_t ret;

	down_read(&zram->init_lock);
	ret = scnprintf(buf, PAGE_SIZE, "%8llu %8llu %8llu %8llu\n",
			(unsigned long long)atomic64_read(&zram->stats.failed_reads), (unsigned long long)atomic64_read(&zram->stats.failed_writes),
			(unsigned long long)atomic64_read(&zram->stats.invalid_io), (unsigned long long)atomic64_read(&zram->stats.notify_free));
	up_read(&zram->init_lock);
	return ret;
}

static ssize_t mm_stat_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct zram *zram = dev_to_zram(dev);
	struct zs_pool_stats pool_stats;
	u64 orig_size, mem_used = 0;
	long max_used;
	ssize_t ret;

	memset(&pool_stats, 0x00, sizeof(pool_stats));
	down_read(&zram->init_lock);
	if (init_done(zram)) {
		mem_used = zs_get_total_pages(zram->mem_pool);
		zs_pool_stats(zram->mem_pool, &pool_stats);
	}
	// Counts pages written by users, including same-filled and written-back ones, so it can be far
	// larger than what the pool holds.
	orig_size = zram_pages_stored(zram);
	max_used = atomic_long_read(&zram->stats.max_used_pages);
	ret = scnprintf(buf, PAGE_SIZE, "%8llu %8llu %8llu %8lu %8ld %8llu %8lu %8llu\n", (unsigned long long)(orig_size << PAGE_SHIFT),
			(unsigned long long)zram_compr_data_size(zram), (unsigned long long)(mem_used << PAGE_SHIFT),
			zram->limit_pages << PAGE_SHIFT, max_used << PAGE_SHIFT,
			(unsigned long long)atomic64_read(&zram->stats.same_pages),
			(unsigned long)atomic_long_read(&pool_stats.pages_compacted),
			(unsigned long long)atomic64_read(&zram->stats.huge_pages));
	up_read(&zram->init_lock);
	return ret;
}

static ssize_t debug_stat_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	int version = 1;
	struct zram *zram = dev_to_zram(dev);
	ssize_t ret;

	down_read(&zram->init_lock);
	ret = scnprintf(buf, PAGE_SIZE, "version: %d\n%8llu %8llu\n", version,
			(unsigned long long)atomic64_read(&zram->stats.writestall), (unsigned long long)atomic64_read(&zram->stats.miss_free));
	up_read(&zram->init_lock);
	return ret;
}

/* Opens path like filp_open; anything but a block device is closed again
 * and refused with -ENOTBLK. */
static struct file *filp_open_block(const char *filename, int flags, umode_t mode)
{
	struct file *file = filp_open(filename, flags, mode);

	if (IS_ERR(file))
		return file;
	if (!S_ISBLK(file_inode(file)->i_mode)) {
		filp_close(file, NULL);
		return (struct file *)ERR_PTR(-ENOTBLK);
	}
	return file;
}

static ssize_t backing_dev_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct zram *zram = dev_to_zram(dev);
	struct file *file;
	char *p;
	ssize_t ret;

	down_read(&zram->init_lock);
	/* Read under init_lock: a release closes the file under it. */
	file = zram->backing_dev;
	if (!file) {
		memcpy(buf, "none\n", 5);
		up_read(&zram->init_lock);
		return 5;
	}
	// One byte is held back for the newline. The path is built at the end of buf, so it is moved
	// to the front below with memmove, as both areas may overlap.
	p = file_path(file, buf, PAGE_SIZE - 1);
	if (IS_ERR(p)) {
		ret = PTR_ERR(p);
		goto out;
	}
	ret = strlen(p);
	memmove(buf, p, ret);
	buf[ret++] = '\n';
out:
	up_read(&zram->init_lock);
	return ret;
}

// Attaches a block device for writeback; possible only before the size is set. The new device is
// opened, claimed and prepared first, so a failure up to that point leaves an earlier backing
// device in use.
static ssize_t backing_dev_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t len)
{
	char *file_name;
	size_t sz;
	struct file *backing_dev = NULL;
	struct inode *inode;
	struct block_device *bdev = NULL;
	unsigned long nr_pages, *bitmap = NULL;
	unsigned int old_block_size = 0;
	bool claimed = false, blocksize_set = false;
	struct zram *zram = dev_to_zram(dev);
	int err;

	file_name = (char *)kmalloc(PATH_MAX, GFP_KERNEL);
	if (!file_name)
		return -ENOMEM;
	down_write(&zram->init_lock);
	if (init_done(zram)) {
		pr_info("Can't setup backing device for initialized device\n");
		err = -EBUSY;
		goto out;
	}
	strlcpy(file_name, buf, PATH_MAX);
	sz = strlen(file_name);
	if (sz > 0 && file_name[sz - 1] == '\n')
		file_name[sz - 1] = 0x00;

	backing_dev = filp_open_block(file_name, O_RDWR | O_LARGEFILE, 0);
	if (IS_ERR(backing_dev)) {
		err = PTR_ERR(backing_dev);
		backing_dev = NULL;
		goto out;
	}
	inode = file_inode(backing_dev);
	bdev = bdget(inode->i_rdev);
	if (!bdev) {
		err = -ENOMEM;
		goto out;
	}
	// Exclusive, with zram as the holder, so that nobody else can mount or claim the device while
	// slots are stored on it.
	err = blkdev_get(bdev, FMODE_READ | FMODE_WRITE | FMODE_EXCL, zram);
	if (err < 0) {
		// A failed blkdev_get has dropped the reference from bdget itself, so nothing remains to
		// be released for it.
		bdev = NULL;
		goto out;
	}
	claimed = true;
	nr_pages = i_size_read(inode) >> PAGE_SHIFT;
	// A device smaller than one page offers no block to write to.
	if (!nr_pages) {
		err = -EINVAL;
		goto out;
	}
	// One bit for each page-sized block, rounded up to whole longs and initially clear.
	bitmap = (unsigned long *)kvzalloc(BITS_TO_LONGS(nr_pages) * sizeof(long), GFP_KERNEL);
	if (!bitmap) {
		err = -ENOMEM;
		goto out;
	}
	old_block_size = block_size(bdev);
	err = set_blocksize(bdev, PAGE_SIZE);
	if (err)
		goto out;
	blocksize_set = true;

	// Releases the earlier backing device, if there was one, before its fields are overwritten.
	reset_bdev(zram);
	zram->old_block_size = old_block_size;
	zram->bdev = bdev;
	zram->backing_dev = backing_dev;
	zram->bitmap = bitmap;
	zram->nr_pages = nr_pages;
	err = init_lru_writeback(zram);
	if (err) {
		// Forgets the new device again, since the code at out releases it. Otherwise a later reset
		// would release it a second time.
		zram->bdev = NULL;
		zram->backing_dev = NULL;
		zram->bitmap = NULL;
		zram->nr_pages = 0;
		zram->old_block_size = 0;
		goto out;
	}
	// Reads may now finish after the call returns. Swap code that still took the device for
	// synchronous could use a page before it is filled.
	zram->disk->queue->backing_dev_info->capabilities &= ~BDI_CAP_SYNCHRONOUS_IO;
	up_write(&zram->init_lock);
	pr_info("setup backing device %s\n", file_name);
	kfree(file_name);
	return len;
out:
	/* Undo in reverse: block size, exclusive claim, the file. */
	kvfree(bitmap);
	if (blocksize_set)
		set_blocksize(bdev, old_block_size);
	if (claimed)
		blkdev_put(bdev, FMODE_READ | FMODE_WRITE | FMODE_EXCL);
	if (backing_dev)
		filp_close(backing_dev, NULL);
	up_write(&zram->init_lock);
	kfree(file_name);
	return err;
}

static DEVICE_ATTR_WO(compact);
static DEVICE_ATTR_RW(disksize);
static DEVICE_ATTR_RO(initstate);
static DEVICE_ATTR_WO(reset);
static DEVICE_ATTR_WO(mem_limit);
static DEVICE_ATTR_WO(mem_used_max);
static DEVICE_ATTR_WO(idle);
static DEVICE_ATTR_RW(max_comp_streams);
static DEVICE_ATTR_RW(comp_algorithm);
static DEVICE_ATTR_RW(backing_dev);
static DEVICE_ATTR_RO(io_stat);
static DEVICE_ATTR_RO(mm_stat);
static DEVICE_ATTR_RO(debug_stat);

static struct attribute *zram_disk_attrs[] = {
	&dev_attr_disksize.attr,
	&dev_attr_initstate.attr,
	&dev_attr_reset.attr,
	&dev_attr_compact.attr,
	&dev_attr_mem_limit.attr,
	&dev_attr_mem_used_max.attr,
	&dev_attr_idle.attr,
	&dev_attr_max_comp_streams.attr,
	&dev_attr_comp_algorithm.attr,
	&dev_attr_backing_dev.attr,
	&dev_attr_io_stat.attr,
	&dev_attr_mm_stat.attr,
	&dev_attr_debug_stat.attr,
	NULL,
};

static const struct attribute_group zram_disk_attr_group = {
	.attrs = zram_disk_attrs,
};

// Empty here; zram_init sets its attributes before the first disk is added with these groups.
static struct attribute_group zram_wb_attr_group;

static const struct attribute_group *zram_disk_attr_groups[] = {
	&zram_disk_attr_group,
	&zram_wb_attr_group,
	NULL,
};

/* ---- block device operations ---- */

static int zram_open(struct block_device *bdev, fmode_t mode)
{
	struct zram *zram = (struct zram *)bdev->bd_disk->private_data;

	WARN_ON(!mutex_is_locked(&bdev->bd_mutex));
	// Reads the claim under bd_mutex, the lock zram_claim sets it under.
	return zram->claim ? -EBUSY : 0;
}

static const struct block_device_operations zram_devops = {
	.open = zram_open,
	.rw_page = zram_rw_page,
	.swap_slot_free_notify = zram_slot_free_notify,
};

/* ---- devices ---- */

static int zram_add(void)
{
	struct zram *zram;
	struct request_queue *queue;
	int ret, device_id;

	zram = (struct zram *)kzalloc(sizeof(struct zram), GFP_KERNEL);
	if (!zram)
		return -ENOMEM;
	// Separate from the device record because there is one entry for each of NR_CPUS; zeroed, so
	// the counters start at 0.
	zram->pcpu = (struct zram_pcpu *)kzalloc(sizeof(struct zram_pcpu) * NR_CPUS, GFP_KERNEL);
	if (!zram->pcpu) {
	kfree(zram);
		return -ENOMEM;
	}
	ret = ida_alloc_max(&zram_index_ida, ZRAM_MAX_DEVICES - 1, GFP_KERNEL);
	if (ret < 0)
		goto out_free_dev;
	device_id = ret;
	zram->id = device_id;

	init_rwsem(&zram->init_lock);
	spin_lock_init(&zram->wb_limit_lock);
	INIT_LIST_HEAD(&zram->list);
	spin_lock_init(&zram->lru_lock);
	spin_lock_init(&zram->wb_table_lock);
	spin_lock_init(&zram->bitmap_lock);
	mutex_init(&zram->blk_bitmap_lock);
	init_waitqueue_head(&zram->wbd_wait);
	init_waitqueue_head(&zram->inflight_wait);

	queue = blk_alloc_queue(GFP_KERNEL);
	if (!queue) {
		pr_err("Error allocating disk queue for device %d\n", device_id);
		ret = -ENOMEM;
		goto out_free_idr;
	}
	blk_queue_make_request(queue, zram_make_request);

	zram->disk = alloc_disk(1);
	if (!zram->disk) {
		pr_err("Error allocating disk structure for device %d\n", device_id);
		ret = -ENOMEM;
		goto out_free_queue;
	}
	zram->disk->major = zram_major;
	zram->disk->first_minor = device_id;
	zram->disk->fops = &zram_devops;
	zram->disk->queue = queue;
	zram->disk->queue->queuedata = zram;
	zram->disk->private_data = zram;
	snprintf(zram->disk->disk_name, 16, "zram%d", device_id);

	// Capacity 0 keeps the disk unusable until disksize_store has set it up.
	set_capacity(zram->disk, 0);
	blk_queue_flag_set(QUEUE_FLAG_NONROT, zram->disk->queue);
	blk_queue_flag_clear(QUEUE_FLAG_ADD_RANDOM, zram->disk->queue);
	blk_queue_physical_block_size(zram->disk->queue, PAGE_SIZE);
	blk_queue_logical_block_size(zram->disk->queue, ZRAM_LOGICAL_BLOCK_SIZE);
	blk_queue_io_min(zram->disk->queue, PAGE_SIZE);
	blk_queue_io_opt(zram->disk->queue, PAGE_SIZE);
	// Matches zram_bio_discard, which frees nothing smaller than a page.
	zram->disk->queue->limits.discard_granularity = PAGE_SIZE;
	blk_queue_max_discard_sectors(zram->disk->queue, UINT_MAX);
	blk_queue_flag_set(QUEUE_FLAG_DISCARD, zram->disk->queue);
	blk_queue_max_write_zeroes_sectors(zram->disk->queue, UINT_MAX);
	// Stable writes: a page must not change while it is stored, as it may be compressed twice,
	// with the second result going into space sized by the first. Synchronous I/O holds until a
	// backing device is attached.
	zram->disk->queue->backing_dev_info->capabilities |= (BDI_CAP_STABLE_WRITES | BDI_CAP_SYNCHRONOUS_IO);

	device_add_disk(NULL, zram->disk, zram_disk_attr_groups);
	strlcpy(zram->compressor, default_compressor, sizeof(zram->compressor));
	zram_devices[device_id] = zram;
	if (!g_zram)
		g_zram = zram;
	pr_info("Added device: %s\n", zram->disk->disk_name);
	return device_id;

out_free_queue:
	blk_cleanup_queue(queue);
out_free_idr:
	ida_free(&zram_index_ida, device_id);
out_free_dev:
	kfree(zram->pcpu);
	kfree(zram);
	return ret;
}

// Takes a device apart and frees it. An error is returned before anything has been changed, so the
// device stays usable. After success the pointer is invalid, which is why the claim is never given
// back.
static int zram_remove(struct zram *zram)
{
	struct block_device *bdev = bdget_disk(zram->disk, 0);
	int ret;

	if (!bdev)
		return -ENOMEM;
	ret = zram_claim(zram, bdev);
	if (ret) {
		bdput(bdev);
		return ret;
	}
	fsync_bdev(bdev);
	if (READ_ONCE(g_zram) == zram) {
		/* Users of g_zram pin it (zram_get_global) inside an RCU section:
		 * after the grace period none can start, and the reset waits for
		 * those that did. */
		WRITE_ONCE(g_zram, NULL);
		synchronize_rcu();
		zram_wb_sync_launch_work();
	}
	zram_reset_device(zram);
	bdput(bdev);
	pr_info("Removed device: %s\n", zram->disk->disk_name);
	del_gendisk(zram->disk);
	blk_cleanup_queue(zram->disk->queue);
	put_disk(zram->disk);
	zram_devices[zram->id] = NULL;
	ida_free(&zram_index_ida, zram->id);
	kfree(zram->pcpu);
	kfree(zram);
	return 0;
}

// Reading this attribute has an effect: it creates a device and prints its id. __ATTR with mode
// 0400 therefore limits it to the owner.
static ssize_t hot_add_show(struct device_class *cls, struct class_attribute *attr, char *buf)
{
	int ret;

	mutex_lock(&zram_index_mutex);
	ret = zram_add();
	mutex_unlock(&zram_index_mutex);
	if (ret < 0)
		return ret;
	return scnprintf(buf, PAGE_SIZE, "%d\n", ret);
}
static struct class_attribute class_attr_hot_add = __ATTR(hot_add, 0400, hot_add_show, NULL);

static ssize_t hot_remove_store(struct device_class *cls, struct class_attribute *attr, const char *buf,
				size_t count)
{
	struct zram *zram;
	int ret, dev_id;

	ret = kstrtoint(buf, 10, &dev_id);
	if (ret)
		return ret;
	if (dev_id < 0)
		return -EINVAL;
	mutex_lock(&zram_index_mutex);
	// The range is checked before the table is indexed; an id without a device gives -ENODEV.
	zram = dev_id < ZRAM_MAX_DEVICES ? zram_devices[dev_id] : NULL;
	ret = zram ? zram_remove(zram) : -ENODEV;
	mutex_unlock(&zram_index_mutex);
	return ret ? ret : count;
}
static CLASS_ATTR_WO(hot_remove);

static struct attribute *zram_control_class_attrs[] = {
	&class_attr_hot_add.attr,
	&class_attr_hot_remove.attr,
	NULL,
};
ATTRIBUTE_GROUPS(zram_control_class);

static struct device_class zram_control_class = {
	.name = "zram-control",
	.owner = THIS_MODULE,
	.class_groups = zram_control_class_groups,
};

static void destroy_devices(void)
{
	mutex_lock(&zram_index_mutex);
	for (int i = 0; i < ZRAM_MAX_DEVICES; i++)
		if (zram_devices[i])
			zram_remove(zram_devices[i]);
	mutex_unlock(&zram_index_mutex);
	class_unregister(&zram_control_class);
	if (zram_major > 0)
		unregister_blkdev(zram_major, "zram");
	cpuhp_remove_multi_state(CPUHP_ZCOMP_PREPARE);
}

static int __init zram_init(void)
{
	int ret;

	zram_wb_attr_group.attrs = (struct attribute **)zram_wb_attrs;
	// Comes before the devices, since their compressors rely on this state to build the stream of
	// each CPU.
	ret = cpuhp_setup_state_multi(CPUHP_ZCOMP_PREPARE, "block/zram:prepare", zcomp_cpu_up_prepare,
				      zcomp_cpu_dead);
	if (ret < 0)
		return ret;
	ret = class_register(&zram_control_class);
	if (ret) {
		pr_err("Unable to register zram-control class\n");
		cpuhp_remove_multi_state(CPUHP_ZCOMP_PREPARE);
		return ret;
	}
	// 0 asks the block layer to pick a free major number.
	zram_major = register_blkdev(0, "zram");
	if (zram_major <= 0) {
		pr_err("Unable to get major number\n");
		class_unregister(&zram_control_class);
		cpuhp_remove_multi_state(CPUHP_ZCOMP_PREPARE);
		return -EBUSY;
	}
	// One failure undoes the whole load, including devices already created. Asking for more than
	// ZRAM_MAX_DEVICES fails this way, as no id is left.
	while (num_devices != 0) {
		mutex_lock(&zram_index_mutex);
		ret = zram_add();
		mutex_unlock(&zram_index_mutex);
		if (ret < 0)
			goto out_error;
		num_devices--;
	}
	am_app_launch_notifier_register(&zram_app_launch_nb);
	return 0;
out_error:
	destroy_devices();
	return ret;
}

static void __exit zram_exit(void)
{
	// Before the devices go, so that no new launch event arrives while they are being removed.
	am_app_launch_notifier_unregister(&zram_app_launch_nb);
	destroy_devices();
}

module_init(zram_init);
module_exit(zram_exit);

// Permission 0 keeps it out of sysfs: it can be given at load time but not read or changed
// afterwards.
module_param(num_devices, uint, 0);
MODULE_PARM_DESC(num_devices, "Number of pre-created zram devices");
module_param(zram_balance_ratio, int, 0644);
