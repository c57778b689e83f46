// SPDX-License-Identifier: GPL-2.0
/*
 * Page pools: free blocks of one order kept for reuse, counted as
 * reclaimable kernel memory. The order-9 pool is stocked only from the
 * zeroed huge-page pool, never from the page allocator.
 */
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include "ion.h"

namespace {

// Blocks enter a pool at the tail and leave from the head, so the one that has waited longest on a
// list is reused first. Under pool->mutex each add or removal changes the list, its count and the
// node's reclaimable counter together, which keeps the three in step. ion_page_pool_take_locked
// serves both allocators and the shrinker; on an empty pool ion_page_pool_alloc goes on to fresh
// memory, while ion_page_pool_only_alloc returns NULL.
void ion_page_pool_add(struct ion_page_pool *pool, struct page *page)
{
	mutex_lock(&pool->mutex);
	/* arm64 has no high memory: every page goes to the low list. */
	list_add_tail(&page->lru, &pool->low_items);
	pool->low_count++;
	mod_node_page_state(page_pgdat(page), NR_KERNEL_MISC_RECLAIMABLE, 1L << pool->order);
	mutex_unlock(&pool->mutex);
}

// The caller holds the mutex and has seen a non-zero count for the chosen list; on an empty list
// list_first_entry would return a pointer to no real page.
struct page *ion_page_pool_remove_locked(struct ion_page_pool *pool, bool high)
{
	struct page *page;
	if (high) {
		page = list_first_entry(&pool->high_items, struct page, lru);
		pool->high_count--;
	} else {
		page = list_first_entry(&pool->low_items, struct page, lru);
		pool->low_count--;
	}
	list_del(&page->lru);
	mod_node_page_state(page_pgdat(page), NR_KERNEL_MISC_RECLAIMABLE, -(1L << pool->order));
	return page;
}

struct page *ion_page_pool_take_locked(struct ion_page_pool *pool)
{
	if (pool->high_count)
		return ion_page_pool_remove_locked(pool, true);
	if (pool->low_count)
		return ion_page_pool_remove_locked(pool, false);
	return NULL;
}

void ion_page_pool_free_pages(struct ion_page_pool *pool, struct page *page)
{
	__free_pages(page, pool->order);
}

/* Alloc-type of the zeroed huge-page pool for ION. */
constexpr int ION_HUGEPAGE_USER = 1;

} // namespace

struct page *ion_page_pool_alloc(struct ion_page_pool *pool)
{
	mutex_lock(&pool->mutex);
	struct page *page = ion_page_pool_take_locked(pool);
	mutex_unlock(&pool->mutex);
	if (page)
		return page;
	// A task being killed gets no fresh memory, though a pooled block would already have been
	// returned above.
	if (fatal_signal_pending(current))
		return NULL;
	if (pool->order == HPAGE_PMD_ORDER)
		return alloc_zeroed_hugepage(pool->gfp_mask, (int)pool->order, true, ION_HUGEPAGE_USER);
	return alloc_pages(pool->gfp_mask, pool->order);
}

struct page *ion_page_pool_only_alloc(struct ion_page_pool *pool)
{
	// Read without the mutex as a cheap early exit; the counts are tested again once it is held.
	if (!pool->high_count && !pool->low_count)
		return NULL;
	// Never waits for the mutex, so NULL can mean a busy pool as well as an empty one.
	if (!mutex_trylock(&pool->mutex))
		return NULL;
	struct page *page = ion_page_pool_take_locked(pool);
	mutex_unlock(&pool->mutex);
	return page;
}

void ion_page_pool_free(struct ion_page_pool *pool, struct page *page)
{
	BUG_ON(compound_order(page) != pool->order);
	ion_page_pool_add(pool, page);
}

int ion_page_pool_nr_pages(struct ion_page_pool *pool)
{
	mutex_lock(&pool->mutex);
	// Converts blocks to pages: 3 blocks of order 4 count as 48.
	int count = (pool->low_count + pool->high_count) << pool->order;
	mutex_unlock(&pool->mutex);
	return count;
}

int ion_page_pool_shrink(struct ion_page_pool *pool, gfp_t gfp_mask, int nr_to_scan)
{
	// Zero is a query: it returns the number of pages held and frees nothing.
	if (!nr_to_scan)
		return ion_page_pool_nr_pages(pool);
	int freed = 0;
	// Whole blocks are freed, so the result may exceed the request: asking for 20 pages of order 4
	// frees 32. The mutex is dropped between blocks to let other users in.
	while (freed < nr_to_scan) {
		mutex_lock(&pool->mutex);
		struct page *page = ion_page_pool_take_locked(pool);
		mutex_unlock(&pool->mutex);
		if (!page)
			break;
		ion_page_pool_free_pages(pool, page);
		freed += 1 << pool->order;
	}
	return freed;
}

struct ion_page_pool *ion_page_pool_create(gfp_t gfp_mask, unsigned int order)
{
	auto *pool = (struct ion_page_pool *)kzalloc(sizeof(struct ion_page_pool), GFP_KERNEL);
	if (!pool)
		return NULL;
	INIT_LIST_HEAD(&pool->low_items);
	INIT_LIST_HEAD(&pool->high_items);
	// Compound pages record their order, which the check in ion_page_pool_free relies on.
	pool->gfp_mask = gfp_mask | __GFP_COMP;
	pool->order = order;
	mutex_init(&pool->mutex);
	return pool;
}

void ion_page_pool_destroy(struct ion_page_pool *pool)
{
	ion_page_pool_shrink(pool, GFP_KERNEL, INT_MAX);
	kfree(pool);
}
