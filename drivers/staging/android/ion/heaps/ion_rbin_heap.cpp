// SPDX-License-Identifier: GPL-2.0
/*
 * The rbin heap: buffers out of the rbin region, which the page cache
 * borrows while the heap does not need it. Chunks taken from the region are
 * zeroed there and then; eleven pools (orders 10..0) keep chunks taken ahead
 * of demand by the "rbin" thread while memory boosting runs, and the
 * "rbin_shrink" thread gives them all back when the cache's pause ends.
 *
 * Lock order: pool->mutex (try-lock only) > the region's locks. The request
 * flags are plain bytes: the wake functions set them, the threads clear
 * them at the end of a run. Each chunk belongs to exactly one of region,
 * pool or buffer.
 */
#include <linux/atomic.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/dma-mapping.h>
#include <linux/err.h>
#include <linux/freezer.h>
#include <linux/init.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/log2.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/of_reserved_mem.h>
#include <linux/platform_device.h>
#include <linux/scatterlist.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/timekeeping.h>
#include <linux/wait.h>

#include "../ion.h"
#include "mm/rbinregion.h"

#define CREATE_TRACE_POINTS
#include "ion_rbin_trace.h"

#define ION_HEAP_TYPE_RBIN 30
#define NUM_ORDERS 11
#define RBIN_MAX_ORDER 10
#define RBIN_CHUNK_MAX (4UL << 20)
#define RBIN_PRERECLAIM_BUSY_JIFFIES 25

atomic_t rbin_pool_pages;
atomic_t rbin_allocated_pages;

namespace {

struct ion_rbin_heap {
	struct bltin_heap bltin;
	char name[32];                           /* immutable */
	unsigned long count;                     /* region pages, immutable */
	wait_queue_head_t waitqueue;
	struct task_struct *task;
	struct task_struct *task_shrink;
	unsigned char task_run;                  /* pre-reclaim requested */
	unsigned char shrink_run;                /* shrink requested */
	struct ion_page_pool *pools[NUM_ORDERS]; /* the pool of order k at index 10 - k */
	struct platform_device *pdev;
};

struct ion_rbin_heap *rbin_heap;

inline struct ion_rbin_heap *to_rbin_heap(struct ion_heap *heap)
{
	return container_of(to_bltin_heap(heap), struct ion_rbin_heap, bltin);
}

inline struct page *rbin_nth_page(struct page *page, unsigned long n)
{
	return pfn_to_page(page_to_pfn(page) + n);
}

inline unsigned int chunk_order(struct page *page)
{
	return (unsigned int)get_order(page_private(page));
}

/*
 * Region chunks are not compound pages, so the pool's own free (which
 * checks the compound order) cannot take them; keep its accounting.
 */
void rbin_pool_put(struct ion_rbin_heap *heap, unsigned int order, struct page *page)
{
	struct ion_page_pool *pool = heap->pools[RBIN_MAX_ORDER - order];

	mutex_lock(&pool->mutex);
	list_add_tail(&page->lru, &pool->low_items);
	pool->low_count++;
	mod_node_page_state(page_pgdat(page), NR_KERNEL_MISC_RECLAIMABLE, 1L << order);
	mutex_unlock(&pool->mutex);
}

/* A zeroed chunk of up to size bytes (and never above max) from the region, or an error value. */
struct page *alloc_rbin_page(unsigned long size, unsigned long max)
{
	struct page *page;
	phys_addr_t paddr;
	int order;

	trace_ion_rbin_partial_alloc_start(NULL, NULL, size, NULL);
	order = (size <= PAGE_SIZE || max <= PAGE_SIZE) ? 0 : min(get_order(size), get_order(max));
	/* The pools end at order 10: a larger chunk could never be pooled. */
	order = min(order, RBIN_MAX_ORDER);
	for (;;) {
		unsigned long len = min(size, PAGE_SIZE << order);

		paddr = ion_rbin_allocate(len);
		if (!IS_ERR_VALUE((unsigned long)paddr)) {
			page = phys_to_page(paddr);
			INIT_LIST_HEAD(&page->lru);
			set_page_private(page, len);
			ion_zero_range(page_address(page), len, len >= ION_ZERO_STREAM_MIN);
			arch_dma_prep_coherent(page, len);
			break;
		}
		if ((long)paddr == -ENOMEM && order > 0) {
			order--;
			continue;
		}
		page = ERR_PTR((long)paddr == -EBUSY ? -EBUSY : -ENOMEM);
		break;
	}
	trace_ion_rbin_partial_alloc_end(NULL, NULL, size, page);
	return page;
}

/* A chunk of at most size bytes (a page multiple) from the pools, or NULL. */
struct page *alloc_rbin_page_from_pool(struct ion_rbin_heap *heap, unsigned long size)
{
	struct page *page = NULL;
	int k = min(get_order(size), RBIN_MAX_ORDER);
	int order;

	trace_ion_rbin_pool_alloc_start(heap->name, NULL, size, NULL);
	for (order = k; order <= RBIN_MAX_ORDER && !page; order++)
		page = ion_page_pool_only_alloc(heap->pools[RBIN_MAX_ORDER - order]);
	for (order = k - 1; order >= 0 && !page; order--)
		page = ion_page_pool_only_alloc(heap->pools[RBIN_MAX_ORDER - order]);
	if (!page) {
		trace_ion_rbin_pool_alloc_end(heap->name, NULL, 0, NULL);
		return NULL;
	}

	unsigned long block_pages = page_private(page) >> PAGE_SHIFT;
	unsigned long keep = min(block_pages, size >> PAGE_SHIFT);
	unsigned long left = block_pages - keep;
	/* The tail goes back as power-of-two pieces, the largest from the end. */
	while (left) {
		unsigned long run = rounddown_pow_of_two(left);
		struct page *piece = rbin_nth_page(page, keep + left - run);

		INIT_LIST_HEAD(&piece->lru);
		set_page_private(piece, run << PAGE_SHIFT);
		rbin_pool_put(heap, (unsigned int)ilog2(run), piece);
		left -= run;
	}
	set_page_private(page, keep << PAGE_SHIFT);
	/* Only the kept head left the pools: the tail is pooled again. */
	atomic_sub((int)keep, &rbin_pool_pages);
	trace_ion_rbin_pool_alloc_end(heap->name, NULL, size, page);
	return page;
}

void rbin_free_chunks(struct list_head *pages)
{
	struct page *page, *tmp;

	list_for_each_entry_safe(page, tmp, pages, lru) {
		list_del(&page->lru);
		ion_rbin_free(page_to_phys(page), page_private(page));
	}
}

int ion_rbin_heap_allocate(struct ion_heap *heap, struct ion_buffer *buffer, unsigned long size,
			   unsigned long flags)
{
	struct ion_rbin_heap *rbin = to_rbin_heap(heap);
	ktime_t begin = ktime_get();
	struct list_head pages;
	struct sg_table *table;
	struct scatterlist *sg;
	struct page *page, *tmp;
	unsigned long size_remaining, max, nr_pages;
	unsigned int count = 0;

	if (flags & ION_QUARNA_FLAG_PROTECTED) {
		pr_err("ION_QUARNA_FLAG_PROTECTED is set to non-secure heap %s\n", heap->name);
		return -EINVAL;
	}
	size_remaining = max = PAGE_ALIGN(size);
	nr_pages = size_remaining >> PAGE_SHIFT;
	long avail = (long)rbin->count - atomic_read(&rbin_allocated_pages);
	if (avail < 0 || size_remaining > (unsigned long)avail * PAGE_SIZE)
		return -ENOMEM;

	INIT_LIST_HEAD(&pages);
	trace_ion_rbin_alloc_start(heap->name, buffer, size, NULL);
	while (size_remaining > 0) {
		page = NULL;
		if (atomic_read(&rbin_pool_pages))
			page = alloc_rbin_page_from_pool(rbin, size_remaining);
		if (!page) {
			page = alloc_rbin_page(size_remaining, max);
			if (IS_ERR(page))
				goto free_pages;
			max = page_private(page);
		}
		list_add_tail(&page->lru, &pages);
		size_remaining -= page_private(page);
		count++;
	}

	table = (struct sg_table *)kmalloc(sizeof(*table), GFP_KERNEL);
	if (!table)
		goto free_pages;
	if (sg_alloc_table(table, count, GFP_KERNEL)) {
		kfree(table);
		goto free_pages;
	}
	sg = table->sgl;
	list_for_each_entry_safe(page, tmp, &pages, lru) {
		sg_set_page(sg, page, (unsigned int)page_private(page), 0);
		sg = sg_next(sg);
		list_del(&page->lru);
	}
	buffer->sg_table = table;
	trace_ion_rbin_alloc_end(heap->name, buffer, size, NULL);
	ion_add_bltin_buffer(&rbin->bltin, buffer);
	ion_bltin_event_record(ION_BLTIN_EVENT_ALLOC, buffer, begin);
	atomic_add((int)nr_pages, &rbin_allocated_pages);
	return 0;

free_pages:
	rbin_free_chunks(&pages);
	trace_ion_rbin_alloc_end(heap->name, buffer, size, (void *)-1L);
	return -ENOMEM;
}

void ion_rbin_heap_free(struct ion_buffer *buffer)
{
	struct ion_heap *heap = buffer->heap;
	struct sg_table *table = buffer->sg_table;
	ktime_t begin = ktime_get();
	struct scatterlist *sg;
	unsigned int i;

	trace_ion_rbin_free_start(heap->name, buffer, buffer->size, NULL);
	/* Chunks go straight back to the region; they are zeroed when taken again. */
	for_each_sg(table->sgl, sg, table->orig_nents, i)
		ion_rbin_free(page_to_phys(sg_page(sg)), sg->length);
	sg_free_table(table);
	kfree(table);
	trace_ion_rbin_free_end(heap->name, buffer, buffer->size, NULL);
	ion_bltin_event_record(ION_BLTIN_EVENT_FREE, buffer, begin);
	atomic_sub((int)(buffer->size >> PAGE_SHIFT), &rbin_allocated_pages);
}

struct ion_heap_ops rbin_heap_ops = {
	.allocate = ion_rbin_heap_allocate,
	.free = ion_rbin_heap_free,
};

int ion_rbin_heap_prereclaim(void *data)
{
	struct ion_rbin_heap *heap = (struct ion_rbin_heap *)data;

	set_freezable();
	while (!kthread_should_stop()) {
		wait_event_freezable(heap->waitqueue, READ_ONCE(heap->task_run) || kthread_should_stop());
		if (kthread_should_stop())
			break;
		trace_printk("%s\n", "start");
		unsigned long start = jiffies;
		unsigned long total = 0, max = RBIN_CHUNK_MAX;
		for (;;) {
			struct page *page = alloc_rbin_page(RBIN_CHUNK_MAX, max);

			if (IS_ERR(page)) {
				/* Busy means a cache operation is in flight: give it a moment. */
				if (PTR_ERR(page) == -EBUSY &&
				    time_before(jiffies, start + RBIN_PRERECLAIM_BUSY_JIFFIES)) {
					msleep(1);
					continue;
				}
				break;
			}
			unsigned int order = chunk_order(page);
			rbin_pool_put(heap, order, page);
			total += page_private(page);
			atomic_add(1 << order, &rbin_pool_pages);
			max = page_private(page);
		}
		trace_printk("end %lu\n", total);
		WRITE_ONCE(heap->task_run, 0);
	}
	return 0;
}

int ion_rbin_heap_shrink(void *data)
{
	struct ion_rbin_heap *heap = (struct ion_rbin_heap *)data;

	set_freezable();
	while (!kthread_should_stop()) {
		wait_event_freezable(heap->waitqueue, READ_ONCE(heap->shrink_run) || kthread_should_stop());
		if (kthread_should_stop())
			break;
		trace_printk("%s", "start\n");
		unsigned long total = 0;
		for (;;) {
			struct page *page = alloc_rbin_page_from_pool(heap, RBIN_CHUNK_MAX);

			if (!page)
				break;
			total += page_private(page);
			ion_rbin_free(page_to_phys(page), page_private(page));
		}
		trace_printk("%lu\n", total);
		WRITE_ONCE(heap->shrink_run, 0);
	}
	return 0;
}

void rbin_heap_destroy_pools(struct ion_page_pool **pools)
{
	for (int i = 0; i < NUM_ORDERS; i++) {
		if (pools[i])
			ion_page_pool_destroy(pools[i]);
		pools[i] = NULL;
	}
}

int rbin_heap_create_pools(struct ion_page_pool **pools)
{
	for (int i = 0; i < NUM_ORDERS; i++) {
		pools[i] = ion_page_pool_create(GFP_KERNEL, (unsigned int)(RBIN_MAX_ORDER - i));
		if (!pools[i]) {
			rbin_heap_destroy_pools(pools);
			return -ENOMEM;
		}
	}
	return 0;
}

int ion_rbin_heap_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct device_node *rmem_np;
	struct reserved_mem *rmem;
	struct ion_rbin_heap *heap;
	int ret;

	rmem_np = of_parse_phandle(dev->of_node, "memory-region", 0);
	rmem = rmem_np ? of_reserved_mem_lookup(rmem_np) : NULL;
	if (!rmem) {
		pr_err("%s: memory-region handle not found\n", dev_name(dev));
		return -ENODEV;
	}
	if (!rmem->size) {
		pr_err("%s: memory-region has no size\n", dev_name(dev));
		return -ENOMEM;
	}
	/* The region is lent page by page: it must lie in RAM with its struct pages. */
	if (!pfn_valid((unsigned long)(rmem->base >> PAGE_SHIFT)) || !pfn_valid((unsigned long)((rmem->base + rmem->size - 1) >> PAGE_SHIFT))) {
		pr_err("%s: memory-region is outside RAM\n", dev_name(dev));
		return -EINVAL;
	}

	heap = (struct ion_rbin_heap *)kzalloc(sizeof(*heap), GFP_KERNEL);
	if (!heap)
		return -ENOMEM;
	strscpy(heap->name, rmem->name, sizeof(heap->name));
	heap->bltin.dev = dev;
	heap->bltin.heap.ops = &rbin_heap_ops;
	heap->bltin.heap.type = (enum ion_heap_type)ION_HEAP_TYPE_RBIN;
	heap->bltin.heap.name = heap->name;
	heap->count = (unsigned long)(rmem->size >> PAGE_SHIFT);
	heap->pdev = pdev;
	if (rbin_heap_create_pools(heap->pools))
		goto err_free;
	if (init_rbinregion((unsigned long)rmem->base, (unsigned long)rmem->size))
		goto err_pools;

	init_waitqueue_head(&heap->waitqueue);
	heap->task = kthread_run(ion_rbin_heap_prereclaim, heap, "rbin");
	if (IS_ERR(heap->task))
		heap->task = NULL;
	heap->task_shrink = kthread_run(ion_rbin_heap_shrink, heap, "rbin_shrink");
	if (IS_ERR(heap->task_shrink))
		heap->task_shrink = NULL;
	rbin_heap = heap;

	ret = __ion_device_add_heap(&heap->bltin.heap, NULL);
	if (ret)
		return ret;
	ion_bltin_heap_init(&heap->bltin);
	platform_set_drvdata(pdev, heap);
	pr_info("Registered ion rbin heap successfully\n");
	return 0;

err_pools:
	rbin_heap_destroy_pools(heap->pools);
err_free:
	kfree(heap);
	return -ENOMEM;
}

int ion_rbin_heap_remove(struct platform_device *pdev)
{
	struct ion_rbin_heap *heap = (struct ion_rbin_heap *)platform_get_drvdata(pdev);

	if (!heap)
		return 0;
	/* A heap that still holds buffers stays registered, with its pools and threads. */
	if (ion_device_remove_heap(&heap->bltin.heap))
		return -EBUSY;
	WRITE_ONCE(rbin_heap, NULL);
	if (heap->task)
		kthread_stop(heap->task);
	if (heap->task_shrink)
		kthread_stop(heap->task_shrink);
	/* Pooled chunks are region memory: they go back to the region, never to the page allocator. */
	for (;;) {
		struct page *page = alloc_rbin_page_from_pool(heap, RBIN_CHUNK_MAX);

		if (!page)
			break;
		ion_rbin_free(page_to_phys(page), page_private(page));
	}
	rbin_heap_destroy_pools(heap->pools);
	platform_set_drvdata(pdev, NULL);
	kfree(heap);
	return 0;
}

const struct of_device_id dt_match[] = {
	{.compatible = "ion,rbin_heap"},
	{},
};

struct platform_driver ion_rbin_heap_driver = {
	.probe = ion_rbin_heap_probe,
	.remove = ion_rbin_heap_remove,
	.driver = {
		.name = "ion_rbin_heap",
		.of_match_table = dt_match,
	},
};

int __init ion_rbin_heap_init(void)
{
	return platform_driver_register(&ion_rbin_heap_driver);
}
device_initcall(ion_rbin_heap_init);

} // namespace

void ion_rbin_heap_exit(void)
{
	platform_driver_unregister(&ion_rbin_heap_driver);
}

void wake_ion_rbin_heap_prereclaim(void)
{
	struct ion_rbin_heap *heap = READ_ONCE(rbin_heap);

	if (!heap)
		return;
	WRITE_ONCE(heap->task_run, 1);
	wake_up(&heap->waitqueue);
}

void wake_ion_rbin_heap_shrink(void)
{
	struct ion_rbin_heap *heap = READ_ONCE(rbin_heap);

	if (!heap)
		return;
	WRITE_ONCE(heap->shrink_run, 1);
	wake_up(&heap->waitqueue);
}
