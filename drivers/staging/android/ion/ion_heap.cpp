// SPDX-License-Identifier: GPL-2.0
/*
 * Heap utilities the heaps build on: the deferred-free list and its thread,
 * the heap shrinker, and kernel and user mappings of a buffer's pages.
 */
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/freezer.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/printk.h>
#include "ion.h"

void *ion_heap_map_kernel(struct ion_heap *heap, struct ion_buffer *buffer)
{
	struct sg_table *table = buffer->sg_table;
	int npages = (int)(PAGE_ALIGN(buffer->size) / PAGE_SIZE);
	auto **pages = (struct page **)vmalloc(sizeof(struct page *) * (size_t)npages);
	if (!pages)
		return ERR_PTR(-ENOMEM);
	pgprot_t pgprot = ion_buffer_cached(buffer) ? PAGE_KERNEL : pgprot_writecombine(PAGE_KERNEL);
	struct page **tmp = pages;
	struct scatterlist *sg;
	unsigned int i;
	for_each_sg(table->sgl, sg, table->nents, i) {
		int npages_this_entry = (int)(PAGE_ALIGN(sg->length) / PAGE_SIZE);
		struct page *page = sg_page(sg);
		for (int j = 0; j < npages_this_entry && tmp < pages + npages; j++)
			*(tmp++) = nth_page(page, j);
	}
	void *vaddr = vmap(pages, (unsigned)npages, VM_MAP, pgprot);
	vfree(pages);
	if (!vaddr)
		return ERR_PTR(-ENOMEM);
	return vaddr;
}

void ion_heap_unmap_kernel(struct ion_heap *heap, struct ion_buffer *buffer)
{
	vunmap(buffer->vaddr);
}

int ion_heap_map_user(struct ion_heap *heap, struct ion_buffer *buffer, struct vm_area_struct *vma)
{
	struct sg_table *table = buffer->sg_table;
	unsigned long addr = vma->vm_start;
	unsigned long offset = vma->vm_pgoff * PAGE_SIZE;
	struct scatterlist *sg;
	unsigned int i;
	for_each_sg(table->sgl, sg, table->nents, i) {
		struct page *page = sg_page(sg);
		unsigned long remainder = vma->vm_end - addr;
		unsigned long len = sg->length;
		if (offset >= sg->length) {
			offset -= sg->length;
			continue;
		} else if (offset) {
			page = nth_page(page, offset / PAGE_SIZE);
			len = sg->length - offset;
			offset = 0;
		}
		len = min(len, remainder);
		int ret = remap_pfn_range(vma, addr, page_to_pfn(page), len, vma->vm_page_prot);
		if (ret)
			return ret;
		addr += len;
		if (addr >= vma->vm_end)
			return 0;
	}
	return 0;
}

void ion_heap_freelist_add(struct ion_heap *heap, struct ion_buffer *buffer)
{
	spin_lock(&heap->free_lock);
	list_add(&buffer->list, &heap->free_list);
	heap->free_list_size += buffer->size;
	spin_unlock(&heap->free_lock);
	/*
	 * A thread still busy with earlier buffers finds this one before it
	 * waits: only a thread on the queue needs the wake-up, and skipping it
	 * keeps the queue's lock off the caller's path. The thread queues
	 * itself before it reads the size under free_lock, so it sees either
	 * the buffer or, through the lock, is seen here.
	 */
	if (wq_has_sleeper(&heap->waitqueue))
		wake_up(&heap->waitqueue);
}

size_t ion_heap_freelist_size(struct ion_heap *heap)
{
	spin_lock(&heap->free_lock);
	size_t size = heap->free_list_size;
	spin_unlock(&heap->free_lock);
	return size;
}

static size_t _ion_heap_freelist_drain(struct ion_heap *heap, size_t size, bool skip_pools)
{
	size_t total_drained = 0;
	if (ion_heap_freelist_size(heap) == 0)
		return 0;
	spin_lock(&heap->free_lock);
	if (size == 0)
		size = heap->free_list_size;
	while (!list_empty(&heap->free_list)) {
		if (total_drained >= size)
			break;
		struct ion_buffer *buffer = list_first_entry(&heap->free_list, struct ion_buffer, list);
		list_del(&buffer->list);
		heap->free_list_size -= buffer->size;
		if (skip_pools)
			buffer->private_flags |= ION_PRIV_FLAG_SHRINKER_FREE;
		total_drained += buffer->size;
		spin_unlock(&heap->free_lock);
		ion_buffer_release(buffer);
		spin_lock(&heap->free_lock);
	}
	spin_unlock(&heap->free_lock);
	return total_drained;
}

size_t ion_heap_freelist_drain(struct ion_heap *heap, size_t size)
{
	return _ion_heap_freelist_drain(heap, size, false);
}

size_t ion_heap_freelist_shrink(struct ion_heap *heap, size_t size)
{
	return _ion_heap_freelist_drain(heap, size, true);
}

/* The oldest buffer waiting on the free list, taken off it; NULL when none waits. */
static struct ion_buffer *ion_heap_freelist_take(struct ion_heap *heap)
{
	struct ion_buffer *buffer = NULL;
	spin_lock(&heap->free_lock);
	if (!list_empty(&heap->free_list)) {
		buffer = list_first_entry(&heap->free_list, struct ion_buffer, list);
		list_del(&buffer->list);
		heap->free_list_size -= buffer->size;
	}
	spin_unlock(&heap->free_lock);
	return buffer;
}

static int ion_heap_deferred_free(void *data)
{
	auto *heap = (struct ion_heap *)data;
	while (!kthread_should_stop()) {
		/* A buffer already waiting is taken in the same hold of the lock that finds it. */
		struct ion_buffer *buffer = ion_heap_freelist_take(heap);
		if (buffer) {
			ion_buffer_release(buffer);
			continue;
		}
		wait_event_freezable(heap->waitqueue, ion_heap_freelist_size(heap) > 0 || kthread_should_stop());
	}
	return 0;
}

int ion_heap_init_deferred_free(struct ion_heap *heap)
{
	INIT_LIST_HEAD(&heap->free_list);
	init_waitqueue_head(&heap->waitqueue);
	heap->task = kthread_run(ion_heap_deferred_free, heap, "%s", heap->name);
	if (IS_ERR(heap->task)) {
		pr_err("%s: creating thread for deferred free failed\n", __func__);
		int err = (int)PTR_ERR(heap->task);
		heap->task = NULL;
		return err;
	}
	return 0;
}

static unsigned long ion_heap_shrink_count(struct shrinker *shrinker, struct shrink_control *sc)
{
	struct ion_heap *heap = container_of(shrinker, struct ion_heap, shrinker);
	unsigned long total = ion_heap_freelist_size(heap) / PAGE_SIZE;
	if (heap->ops->shrink)
		total += (unsigned long)heap->ops->shrink(heap, sc->gfp_mask, 0);
	return total;
}

static unsigned long ion_heap_shrink_scan(struct shrinker *shrinker, struct shrink_control *sc)
{
	struct ion_heap *heap = container_of(shrinker, struct ion_heap, shrinker);
	unsigned long freed = 0;
	int to_scan = (int)min(sc->nr_to_scan, (unsigned long)INT_MAX);
	if (to_scan == 0)
		return 0;
	/* Buffers waiting on the free list go first, straight to the page allocator. */
	if (heap->flags & ION_HEAP_FLAG_DEFER_FREE)
		freed = ion_heap_freelist_shrink(heap, (size_t)to_scan * PAGE_SIZE) / PAGE_SIZE;
	to_scan -= (int)min<unsigned long>(freed, (unsigned long)to_scan);
	if (to_scan <= 0)
		return freed;
	if (heap->ops->shrink)
		freed += (unsigned long)heap->ops->shrink(heap, sc->gfp_mask, to_scan);
	return freed;
}

int ion_heap_init_shrinker(struct ion_heap *heap)
{
	heap->shrinker.count_objects = ion_heap_shrink_count;
	heap->shrinker.scan_objects = ion_heap_shrink_scan;
	heap->shrinker.seeks = DEFAULT_SEEKS;
	heap->shrinker.batch = 0;
	int ret = register_shrinker(&heap->shrinker);
	heap->shrinker_registered = ret == 0;
	return ret;
}

/* Stops the deferred-free thread, releasing what still waits, and unregisters the shrinker. */
int ion_heap_cleanup(struct ion_heap *heap)
{
	if ((heap->flags & ION_HEAP_FLAG_DEFER_FREE) && heap->task) {
		int ret = kthread_stop(heap->task);
		heap->task = NULL;
		if (ret < 0)
			return ret;
		ion_heap_freelist_drain(heap, 0);
	}
	if (heap->shrinker_registered) {
		unregister_shrinker(&heap->shrinker);
		heap->shrinker_registered = false;
	}
	return 0;
}
