// SPDX-License-Identifier: GPL-2.0
/*
 * The rbin region: handles for every page of the reserved range, the free
 * and used (least recently stored first) lists, page copies in and out,
 * eviction of the oldest copy, and the ranges the rbin heap takes and
 * returns. The heap always wins: taking a range pauses the cache for
 * 1250 jiffies and the range's copies are lost.
 */
#include <linux/atomic.h>
#include <linux/err.h>
#include <linux/genalloc.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/mm.h>
#include <linux/printk.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/vmalloc.h>

#include "rbinregion.h"

// Each reserved page has a handle with a status and a place on the free or used list. Cache calls
// pass the gate in get_region, which counts them in rc_inflight; the heap raises rc_disabled and
// goes ahead once that count is 0, so the two sides do not change the same pages at once. The heap
// changes a handle's status and leaves it on its list, and the cache sorts such handles out when
// it next meets them. Evict callbacks run with lru_lock dropped, because the index calls into the
// region with its own locks held.
#define RC_PAUSE_JIFFIES 1250

struct rbin_region {
	unsigned long start_pfn;
	unsigned long end_pfn;
	struct rbin_handle *handles; /* immutable after set-up; fields under lru_lock */
	struct list_head freelist;   /* lru_lock */
	struct list_head usedlist;   /* lru_lock */
	spinlock_t lru_lock;
	const struct region_ops *ops;
	spinlock_t region_lock;
	struct gen_pool *pool;      /* region_lock for the counts below; the pool locks itself */
	int ion_inflight;            /* region_lock */
	int rc_inflight;             /* region_lock */
	bool rc_disabled;            /* region_lock */
	// The jiffies value after which a cache call may lift the pause; each heap request moves it
	// forward.
	unsigned long timeout;       /* region_lock */
};

static struct rbin_region region;
static bool region_ready;

long totalrbin_pages;
// Free and cached together cover the pages that the heap does not hold.
atomic_t rbin_free_pages;
atomic_t rbin_cached_pages;
atomic_t rbin_evicted_pages;

static const struct region_ops rc_region_ops = {
	.evict = rc_evict_cb,
};

bool handle_is_valid(struct rbin_handle *handle)
{
	return region_ready && handle >= region.handles &&
	       handle < region.handles + (region.end_pfn - region.start_pfn);
}

// The handle's position in the array is its page's offset in the region: with start_pfn 0x80000,
// handle 16 is pfn 0x80010. The handle must be valid, as nothing is checked here.
struct page *handle_to_page(struct rbin_handle *handle)
{
	return pfn_to_page(region.start_pfn + (unsigned long)(handle - region.handles));
}

struct rbin_handle *pfn_to_handle(unsigned long pfn)
{
	if (!region_ready || pfn < region.start_pfn || pfn >= region.end_pfn)
		return NULL;
	return &region.handles[pfn - region.start_pfn];
}

struct rbin_handle *page_to_handle(struct page *page)
{
	return pfn_to_handle(page_to_pfn(page));
}

/* The cache gate: counts one cache operation in progress, or refuses it. */
static bool get_region(void)
{
	unsigned long flags;
	bool ok = false;
	bool wake = false;

	if (!region_ready)
		return false;
	spin_lock_irqsave(&region.region_lock, flags);
	// No timer ends the pause; the first cache call after the timeout does, and it then wakes the
	// heap's shrinker.
	if (region.rc_disabled && time_after(jiffies, region.timeout)) {
		region.rc_disabled = false;
		wake = true;
	}
	// Refused while the heap is changing handles, even if the pause has run out. Success must be
	// paired with one put_region.
	if (!region.rc_disabled && !region.ion_inflight) {
		region.rc_inflight++;
		ok = true;
	}
	spin_unlock_irqrestore(&region.region_lock, flags);
	if (wake)
		wake_ion_rbin_heap_shrink();
	return ok;
}

static void put_region(void)
{
	unsigned long flags;

	spin_lock_irqsave(&region.region_lock, flags);
	region.rc_inflight--;
	spin_unlock_irqrestore(&region.region_lock, flags);
}

bool try_get_rbincache(void)
{
	return get_region();
}

void put_rbincache(void)
{
	put_region();
}

// Returns the physical address, or a negative errno cast to phys_addr_t, to be tested with
// IS_ERR_VALUE.
phys_addr_t ion_rbin_allocate(unsigned long size)
{
	unsigned long flags, addr;
	int cached = 0;

	if (!region_ready)
		return (phys_addr_t)-ENOMEM;
	spin_lock_irqsave(&region.region_lock, flags);
	// Set before the busy test, so even a refused request stops new cache calls. Those in progress
	// then drain, and a retry can succeed.
	region.rc_disabled = true;
	region.timeout = jiffies + RC_PAUSE_JIFFIES;
	if (region.rc_inflight) {
		spin_unlock_irqrestore(&region.region_lock, flags);
		return (phys_addr_t)-EBUSY;
	}
	region.ion_inflight++;
	spin_unlock_irqrestore(&region.region_lock, flags);

	addr = gen_pool_alloc(region.pool, size);
	// gen_pool_alloc reports failure as 0. The cache stays paused, but ion_inflight has to be
	// taken back or the gate would remain shut.
	if (!addr) {
		spin_lock_irqsave(&region.region_lock, flags);
		region.ion_inflight--;
		spin_unlock_irqrestore(&region.region_lock, flags);
		return (phys_addr_t)-ENOMEM;
	}
	unsigned long pages = size >> PAGE_SHIFT;
	struct rbin_handle *h = pfn_to_handle(addr >> PAGE_SHIFT);
	spin_lock_irqsave(&region.lru_lock, flags);
	// With no cache call in progress, no handle is in the middle of a copy. Taking 16 pages of
	// which 5 were cached lowers the free count by 11 and the cached count by 5.
	for (unsigned long i = 0; i < pages; i++) {
		if (h[i].status == RBIN_HANDLE_CACHED)
			cached++;
		h[i].status = RBIN_HANDLE_ION;
	}
	spin_unlock_irqrestore(&region.lru_lock, flags);
	atomic_sub((int)pages - cached, &rbin_free_pages);
	atomic_sub(cached, &rbin_cached_pages);

	spin_lock_irqsave(&region.region_lock, flags);
	region.ion_inflight--;
	spin_unlock_irqrestore(&region.region_lock, flags);
	return (phys_addr_t)addr;
}

void ion_rbin_free(phys_addr_t addr, unsigned long size)
{
	unsigned long flags;

	if (IS_ERR_VALUE((unsigned long)addr) || !region_ready)
		return;
	unsigned long pages = size >> PAGE_SHIFT;
	struct rbin_handle *h = pfn_to_handle(addr >> PAGE_SHIFT);
	spin_lock_irqsave(&region.lru_lock, flags);
	// Freed is kept apart from none, because an index entry may still name the page and has to be
	// removed before the cache uses it again.
	for (unsigned long i = 0; i < pages; i++)
		h[i].status = RBIN_HANDLE_FREED;
	spin_unlock_irqrestore(&region.lru_lock, flags);
	atomic_add((int)pages, &rbin_free_pages);
	// Comes last: once the pool has the range back, another allocation may claim it, and its
	// status must not be overwritten by the loop above.
	gen_pool_free(region.pool, (unsigned long)addr, size);
}

/* Frees the oldest used handle when the free list is empty (LRU lock held; may drop and re-take it). */
static void try_evict_locked(unsigned long *flags)
{
	if (!list_empty(&region.freelist) || !region.ops || !region.ops->evict || list_empty(&region.usedlist))
		return;
	struct rbin_handle *h = list_first_entry(&region.usedlist, struct rbin_handle, lru);
	switch (h->status) {
	// The heap holds this page, so it goes to the back and nothing is freed in this call. The
	// store fails, and the next one tries the following handle.
	case RBIN_HANDLE_ION:
		list_move_tail(&h->lru, &region.usedlist);
		return;
	case RBIN_HANDLE_CACHED:
		atomic_inc(&rbin_free_pages);
		atomic_dec(&rbin_cached_pages);
		fallthrough;
	default:
		// Off both lists and without the cached status, the handle cannot be picked or released by
		// others while the lock is dropped. A handle the heap gave back also comes this way,
		// without a counter change, since ion_rbin_free already counted it as free.
		h->status = RBIN_HANDLE_NONE;
		list_del_init(&h->lru);
		spin_unlock_irqrestore(&region.lru_lock, *flags);
		region.ops->evict((unsigned long)h);
		atomic_inc(&rbin_evicted_pages);
		spin_lock_irqsave(&region.lru_lock, *flags);
		// Put at the head with the lock held again, so the store that asked for the eviction picks
		// this very handle.
		list_add(&h->lru, &region.freelist);
		return;
	}
}

// Returns the handle now holding a copy of src, or NULL when the gate is shut or no page could be
// had. The caller has to index it or release it.
struct rbin_handle *region_store_cache(struct page *src, int pool_id, int rb_index, int ra_index)
{
	unsigned long flags;
	struct rbin_handle *h = NULL;

	if (!get_region())
		return NULL;
	spin_lock_irqsave(&region.lru_lock, flags);
	try_evict_locked(&flags);
	if (list_empty(&region.freelist))
		goto out_unlock;
	h = list_first_entry(&region.freelist, struct rbin_handle, lru);
	list_del_init(&h->lru);
	// Taken by the heap while on the free list. It is parked on the used list, where
	// try_evict_locked recovers it once the heap has given it back.
	if (h->status == RBIN_HANDLE_ION) {
		list_add_tail(&h->lru, &region.usedlist);
		h = NULL;
		goto out_unlock;
	}
	if (h->status == RBIN_HANDLE_FREED) {
		/* Its index entry may outlive the heap's use of the page. */
		spin_unlock_irqrestore(&region.lru_lock, flags);
		if (region.ops && region.ops->evict)
			region.ops->evict((unsigned long)h);
		spin_lock_irqsave(&region.lru_lock, flags);
	}
	h->status = RBIN_HANDLE_NONE;
	spin_unlock_irqrestore(&region.lru_lock, flags);

	// Copied without the lock, as the handle is on no list and the gate keeps the heap away. Ids
	// and the cached status follow under the lock, so a half-copied page is not seen as cached.
	copy_page(page_address(handle_to_page(h)), page_address(src));

	spin_lock_irqsave(&region.lru_lock, flags);
	h->pool_id = (u32)pool_id;
	h->inode = (u32)rb_index;
	h->index = (u32)ra_index;
	h->status = RBIN_HANDLE_CACHED;
	list_add_tail(&h->lru, &region.usedlist);
	spin_unlock_irqrestore(&region.lru_lock, flags);
	atomic_dec(&rbin_free_pages);
	atomic_inc(&rbin_cached_pages);
	put_region();
	return h;
out_unlock:
	spin_unlock_irqrestore(&region.lru_lock, flags);
	put_region();
	return h;
}

static int region_release_cache(struct rbin_handle *h, struct page *dst, bool check_ids, int pool_id, int rb_index,
				int ra_index);

int region_load_cache(struct rbin_handle *h, struct page *dst, int pool_id, int rb_index, int ra_index)
{
	return region_release_cache(h, dst, dst != NULL, pool_id, rb_index, ra_index);
}

// For a handle just stored that could not be indexed; the ids are not compared.
int region_flush_cache(struct rbin_handle *h)
{
	return region_release_cache(h, NULL, false, 0, 0, 0);
}

/* A flush from the index: the handle is freed only while it still holds that entry's page. */
int region_flush_cache_of(struct rbin_handle *h, int pool_id, int rb_index, int ra_index)
{
	return region_release_cache(h, NULL, true, pool_id, rb_index, ra_index);
}

// Shared end of loads and flushes: optionally copies the page out, then frees the handle. Any
// refusal is -EINVAL, with the handle left as it was.
static int region_release_cache(struct rbin_handle *h, struct page *dst, bool check_ids, int pool_id, int rb_index,
				int ra_index)
{
	unsigned long flags;
	int ret = -EINVAL;

	if (!handle_is_valid(h))
		return -EINVAL;
	if (!get_region())
		return -EINVAL;
	// A cheap early exit without the lock; the status is tested again under it, since it may
	// change in between.
	if (READ_ONCE(h->status) != RBIN_HANDLE_CACHED)
		goto out;
	spin_lock_irqsave(&region.lru_lock, flags);
	if (h->status != RBIN_HANDLE_CACHED ||
	    (check_ids && (h->pool_id != (u32)pool_id || h->inode != (u32)rb_index || h->index != (u32)ra_index))) {
		spin_unlock_irqrestore(&region.lru_lock, flags);
		goto out;
	}
	h->status = RBIN_HANDLE_NONE;
	list_del_init(&h->lru);
	spin_unlock_irqrestore(&region.lru_lock, flags);
	// The handle joins the free list after the copy. Earlier, a store could take it and overwrite
	// the page while it is being read.
	if (dst)
		copy_page(page_address(dst), page_address(handle_to_page(h)));
	spin_lock_irqsave(&region.lru_lock, flags);
	list_add_tail(&h->lru, &region.freelist);
	spin_unlock_irqrestore(&region.lru_lock, flags);
	atomic_inc(&rbin_free_pages);
	atomic_dec(&rbin_cached_pages);
	ret = 0;
out:
	put_region();
	return ret;
}


// Builds the heap's page-granular allocator over the range first, then the cache on the same
// pages. If either fails, the allocator is destroyed and -1 returned.
int init_rbinregion(unsigned long base, unsigned long size)
{
	region.pool = gen_pool_create(PAGE_SHIFT, -1);
	if (!region.pool) {
		pr_err("%s failed get_pool_create\n", __func__);
		return -1;
	}
	if (gen_pool_add(region.pool, base, size, -1)) {
		gen_pool_destroy(region.pool);
		region.pool = NULL;
		pr_err("%s failed get_pool_create\n", __func__);
		return -1;
	}
	if (init_rbincache(base >> PAGE_SHIFT, size >> PAGE_SHIFT)) {
		gen_pool_destroy(region.pool);
		region.pool = NULL;
		return -1;
	}
	return 0;
}

/* Called by init_rbincache: the handles and lists of [pfn, pfn + nr_pages). */
int rbin_region_setup(unsigned long pfn, unsigned long nr_pages)
{
	region.handles = (struct rbin_handle *)vzalloc(nr_pages * sizeof(struct rbin_handle));
	if (!region.handles)
		return -ENOMEM;
	region.start_pfn = pfn;
	region.end_pfn = pfn + nr_pages;
	INIT_LIST_HEAD(&region.freelist);
	INIT_LIST_HEAD(&region.usedlist);
	spin_lock_init(&region.lru_lock);
	spin_lock_init(&region.region_lock);
	for (unsigned long i = 0; i < nr_pages; i++) {
		INIT_LIST_HEAD(&region.handles[i].lru);
		list_add_tail(&region.handles[i].lru, &region.freelist);
	}
	region.ops = &rc_region_ops;
	atomic_set(&rbin_free_pages, (int)nr_pages);
	// Set after the lists, locks and handles are in place, because the entry points test it before
	// touching them.
	region_ready = true;
	return 0;
}
