// SPDX-License-Identifier: GPL-2.0
/*
 * The pooled system heap: buffers are filled from page pools of orders 9,
 * 8, 4 and 0, largest first and never larger after smaller; freed buffers
 * are zeroed and their blocks return to the pools, which give their pages
 * back under memory pressure. The order-9 pool is stocked only from the
 * zeroed huge-page pool.
 */
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/slab.h>
#include <linux/device.h>
#include <linux/dma-mapping.h>
#include <linux/timekeeping.h>
#include "../ion.h"

namespace {

// The descending order matters: the allocator takes the first pool that fits and so gets the
// largest block, and shrinking starts with the largest blocks. A position here is also the index
// into pools.
constexpr unsigned int orders[] = {9, 8, 4, 0};
constexpr int NUM_ORDERS = ARRAY_SIZE(orders);

// Without reclaim or retries a large block either is at hand or fails quickly, and the allocator
// moves on to a smaller order. Order 0 is the last resort and may therefore reclaim.
#define HIGH_ORDER_GFP (((GFP_HIGHUSER | __GFP_ZERO | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_RECLAIM))
#define LOW_ORDER_GFP (GFP_HIGHUSER | __GFP_ZERO)

struct ion_system_heap {
	struct bltin_heap bltin;
	struct ion_page_pool *pools[NUM_ORDERS];
};

// Set only once initialisation has fully succeeded; NULL tells ion_system_heap_exit that there is
// nothing to undo.
struct ion_system_heap *system_heap;

// Any order outside the table is a broken invariant and stops the kernel, as there is no pool to
// return.
int order_to_index(unsigned int order)
{
	for (int i = 0; i < NUM_ORDERS; i++)
		if (order == orders[i])
			return i;
	BUG();
}

inline unsigned long order_to_size(unsigned int order)
{
	// With 4 KiB pages the four orders give 2 MiB, 1 MiB, 64 KiB and 4 KiB.
	return PAGE_SIZE << order;
}

struct ion_system_heap *to_system_heap(struct ion_heap *heap)
{
	return container_of(to_bltin_heap(heap), struct ion_system_heap, bltin);
}

struct page *alloc_largest_available(struct ion_system_heap *heap, unsigned long size, unsigned int max_order)
{
	for (int i = 0; i < NUM_ORDERS; i++) {
		// A block larger than the remainder would overshoot. Order 0 is exempt from the test,
		// since a page-aligned remainder above 0 holds at least one page.
		if (orders[i] && size < order_to_size(orders[i]))
			continue;
		// An order that failed earlier for this buffer is not tried again once a smaller block had
		// to be taken.
		if (max_order < orders[i])
			continue;
		struct page *page = ion_page_pool_alloc(heap->pools[i]);
		if (page)
			return page;
	}
	return NULL;
}

void free_buffer_page(struct ion_system_heap *heap, struct ion_buffer *buffer, struct page *page)
{
	// The order is read from the page itself, so multi-page blocks must be compound pages.
	unsigned int order = compound_order(page);
	// Under memory pressure the block goes to the page allocator, because putting it into a pool
	// would release nothing.
	if (buffer->private_flags & ION_PRIV_FLAG_SHRINKER_FREE) {
		__free_pages(page, order);
		return;
	}
	ion_page_pool_free(heap->pools[order_to_index(order)], page);
}

// Collects blocks on a local list, then moves them into a scatterlist with one entry per block.
// With 4 KiB pages and all pools able to deliver, 3 MiB + 68 KiB becomes 2 MiB, 1 MiB, 64 KiB and
// 4 KiB, four entries in all.
int ion_system_heap_allocate(struct ion_heap *heap, struct ion_buffer *buffer, unsigned long size,
			     unsigned long flags)
{
	struct ion_system_heap *sys_heap = to_system_heap(heap);
	ktime_t begin = ktime_get();
	// Refuses a request for more than half of all RAM before any page is taken.
	if (size / PAGE_SIZE > totalram_pages() / 2)
		return -ENOMEM;
	struct list_head pages;
	INIT_LIST_HEAD(&pages);
	unsigned long size_remaining = PAGE_ALIGN(size);
	unsigned int max_order = orders[0];
	int i = 0;
	while (size_remaining > 0) {
		struct page *page = alloc_largest_available(sys_heap, size_remaining, max_order);
		if (!page)
			goto free_pages;
		list_add_tail(&page->lru, &pages);
		unsigned int order = compound_order(page);
		size_remaining -= order_to_size(order);
		max_order = order;
		i++;
	}
	{
		auto *table = (struct sg_table *)kmalloc(sizeof(struct sg_table), GFP_KERNEL);
		if (!table)
			goto free_pages;
		// The blocks are still on the local list at this point, so the error path can return every
		// one of them.
		if (sg_alloc_table(table, (unsigned)i, GFP_KERNEL)) {
			kfree(table);
			goto free_pages;
		}
		struct scatterlist *sg = table->sgl;
		struct page *page, *tmp;
		list_for_each_entry_safe(page, tmp, &pages, lru) {
			sg_set_page(sg, page, (unsigned)order_to_size(compound_order(page)), 0);
			sg = sg_next(sg);
			list_del(&page->lru);
		}
		buffer->sg_table = table;
	}
	ion_buffer_prep_noncached(buffer);
	ion_add_bltin_buffer(&sys_heap->bltin, buffer);
	ion_bltin_event_record(ION_BLTIN_EVENT_ALLOC, buffer, begin);
	return 0;

free_pages:
	{
		struct page *page, *tmp;
		// These blocks were not written to after they were allocated, so they return without being
		// zeroed.
		list_for_each_entry_safe(page, tmp, &pages, lru) {
			list_del(&page->lru);
			free_buffer_page(sys_heap, buffer, page);
		}
	}
	return -ENOMEM;
}

void ion_system_heap_free(struct ion_buffer *buffer)
{
	struct ion_system_heap *sys_heap = to_system_heap(buffer->heap);
	struct sg_table *table = buffer->sg_table;
	ktime_t begin = ktime_get();
	/* Zeroing falls back to clearing page by page, so the blocks may go back to the pools either way. */
	if (!(buffer->private_flags & ION_PRIV_FLAG_SHRINKER_FREE))
		ion_buffer_zero(buffer);
	struct scatterlist *sg;
	unsigned int i;
	for_each_sg(table->sgl, sg, table->orig_nents, i)
		free_buffer_page(sys_heap, buffer, sg_page(sg));
	sg_free_table(table);
	kfree(table);
	ion_bltin_event_record(ION_BLTIN_EVENT_FREE, buffer, begin);
}

// A scan count of 0 only asks how many pages could be freed; otherwise the pools are drained in
// turn until the budget is used up.
int ion_system_heap_shrink(struct ion_heap *heap, gfp_t gfp_mask, int nr_to_scan)
{
	struct ion_system_heap *sys_heap = to_system_heap(heap);
	int nr_total = 0;
	if (!nr_to_scan) {
		for (int i = 0; i < NUM_ORDERS; i++)
			nr_total += ion_page_pool_shrink(sys_heap->pools[i], gfp_mask, 0);
		return nr_total;
	}
	for (int i = 0; i < NUM_ORDERS; i++) {
		int freed = ion_page_pool_shrink(sys_heap->pools[i], gfp_mask, nr_to_scan);
		nr_to_scan -= freed;
		nr_total += freed;
		// With a budget of 600, a first result of 512 leaves 88; a second of 256 would take it to
		// -168 and end the loop with 768 freed. Going on with exactly 0 would turn the next call
		// into a mere count query.
		if (nr_to_scan <= 0)
			break;
	}
	return nr_total;
}

long ion_system_get_pool_size(struct ion_heap *heap)
{
	struct ion_system_heap *sys_heap = to_system_heap(heap);
	long total = 0;
	for (int i = 0; i < NUM_ORDERS; i++)
		total += ion_page_pool_nr_pages(sys_heap->pools[i]);
	return total;
}

struct ion_heap_ops system_heap_ops = {
	.allocate = ion_system_heap_allocate,
	.free = ion_system_heap_free,
	.shrink = ion_system_heap_shrink,
	.get_pool_size = ion_system_get_pool_size,
};

// Accepts a partly filled array, which ion_system_heap_create_pools relies on when it fails
// midway; slots not yet reached must be NULL, as the zeroed heap allocation ensures.
void ion_system_heap_destroy_pools(struct ion_page_pool **pools)
{
	for (int i = 0; i < NUM_ORDERS; i++) {
		if (pools[i])
			ion_page_pool_destroy(pools[i]);
		pools[i] = NULL;
	}
}

int ion_system_heap_create_pools(struct ion_page_pool **pools)
{
	for (int i = 0; i < NUM_ORDERS; i++) {
		gfp_t gfp_flags = orders[i] ? HIGH_ORDER_GFP : LOW_ORDER_GFP;
		pools[i] = ion_page_pool_create(gfp_flags, orders[i]);
		if (!pools[i]) {
			ion_system_heap_destroy_pools(pools);
			return -ENOMEM;
		}
	}
	return 0;
}

// Called when the last reference is dropped. After device_initialize the device must be let go
// with put_device, not with a direct kfree.
void system_heap_dev_release(struct device *dev)
{
	kfree(dev);
}

u64 system_heap_dma_mask;

int ion_system_heap_init(void)
{
	auto *heap = (struct ion_system_heap *)kzalloc(sizeof(struct ion_system_heap), GFP_KERNEL);
	if (!heap)
		return -ENOMEM;
	auto *dev = (struct device *)kzalloc(sizeof(struct device), GFP_KERNEL);
	if (!dev) {
		kfree(heap);
		return -ENOMEM;
	}
	device_initialize(dev);
	dev_set_name(dev, "ion_system_heap");
	dev->release = system_heap_dev_release;
	// struct device holds only a pointer to its mask, so storage that outlives the device is
	// needed before dma_set_mask can write through it.
	dev->dma_mask = &system_heap_dma_mask;
	// The window of 1ULL << 36 bytes matches the 36-bit masks set next; the NULL argument means no
	// IOMMU, so DMA addresses are not translated.
	arch_setup_dma_ops(dev, 0, 1ULL << 36 /* 64 GiB */, NULL, false);
	dma_set_mask(dev, DMA_BIT_MASK(36));
	dma_set_coherent_mask(dev, DMA_BIT_MASK(36));
	heap->bltin.dev = dev;

	if (ion_system_heap_create_pools(heap->pools)) {
		put_device(dev);
		kfree(heap);
		return -ENOMEM;
	}
	heap->bltin.heap.ops = &system_heap_ops;
	heap->bltin.heap.type = ION_HEAP_TYPE_SYSTEM;
	heap->bltin.heap.flags = ION_HEAP_FLAG_DEFER_FREE;
	heap->bltin.heap.name = "ion_system_heap";
	int ret = __ion_device_add_heap(&heap->bltin.heap, NULL);
	// Registration failed, so nothing else can reach the heap and all that was built is undone
	// here.
	if (ret) {
		ion_system_heap_destroy_pools(heap->pools);
		put_device(dev);
		kfree(heap);
		return ret;
	}
	ion_bltin_heap_init(&heap->bltin);
	system_heap = heap;
	return 0;
}
device_initcall(ion_system_heap_init);

} // namespace

// Unregisters the heap first and only then frees what it uses. Clearing system_heap at the end
// makes a second call return at once.
void ion_system_heap_exit(void)
{
	struct ion_system_heap *heap = system_heap;
	if (!heap)
		return;
	/* A heap that still holds buffers stays registered, with its pools and device. */
	if (ion_device_remove_heap(&heap->bltin.heap))
		return;
	ion_system_heap_destroy_pools(heap->pools);
	put_device(heap->bltin.dev);
	kfree(heap);
	system_heap = NULL;
}
