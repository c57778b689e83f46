/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * ION: the device, heaps, buffers, the built-in heap log and the heap
 * utilities (deferred free, shrinker, kernel/user mapping, page pools).
 *
 * Lock order: idev->lock (rwsem) > bltin_heap->buffer_lock > buffer->lock >
 * heap->free_lock, heap->stat_lock, pool->mutex (leaves).
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/rwsem.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <linux/shrinker.h>
#include <linux/miscdevice.h>
#include <linux/dma-buf.h>
#include <linux/mm.h>
#include <linux/ktime.h>
#include "../uapi/ion.h"

struct device;
struct dentry;
struct module;
struct task_struct;
struct ion_heap;

/* A buffer (life: ion_buffer_alloc .. ion_buffer_release). */
struct ion_buffer {
	struct list_head list;     /* deferred-free list (heap->free_lock) or built-in list (buffer_lock) */
	struct ion_heap *heap;     /* immutable */
	unsigned long flags;       /* user flags, immutable */
	unsigned long private_flags;
	size_t size;               /* bytes, page aligned, immutable */
	void *priv_virt;
	struct mutex lock;         /* kmap_cnt, vaddr, attachments */
	int kmap_cnt;
	void *vaddr;
	struct sg_table *sg_table; /* set by the heap's allocate */
	struct list_head attachments;
};

/* Private flag: the buffer is being freed by a shrinker. */
#define ION_PRIV_FLAG_SHRINKER_FREE BIT(0)

struct ion_heap_ops {
	int (*allocate)(struct ion_heap *heap, struct ion_buffer *buffer, unsigned long len, unsigned long flags);
	void (*free)(struct ion_buffer *buffer);
	int (*shrink)(struct ion_heap *heap, gfp_t gfp_mask, int nr_to_scan);
	long (*get_pool_size)(struct ion_heap *heap);
};

#define ION_HEAP_FLAG_DEFER_FREE BIT(0)

struct ion_heap {
	struct list_head node; /* the device's heap list, by priority (idev->lock) */
	int prio;              /* minus the id: the highest id comes first */
	enum ion_heap_type type;
	struct ion_heap_ops *ops;
	struct dma_buf_ops buf_ops; /* the heap's own dma-buf operations, where it has them */
	unsigned long flags;
	unsigned int id;
	const char *name;
	struct module *owner;

	struct shrinker shrinker;
	bool shrinker_registered;

	struct list_head free_list; /* free_lock */
	size_t free_list_size;      /* free_lock */
	spinlock_t free_lock;
	wait_queue_head_t waitqueue;
	struct task_struct *task;

	u64 num_of_buffers;   /* stat_lock */
	u64 num_of_alloc_bytes;
	u64 alloc_bytes_wm;
	spinlock_t stat_lock;

	struct dentry *debugfs_dir;
};

/* Every heap built into the image starts with this record. */
struct bltin_heap {
	struct device *dev;
	struct ion_heap heap;
	struct list_head list;    /* live buffers (buffer_lock) */
	struct mutex buffer_lock;
};

static inline struct bltin_heap *to_bltin_heap(struct ion_heap *heap)
{
	return container_of(heap, struct bltin_heap, heap);
}

struct ion_device {
	struct miscdevice dev;
	struct rw_semaphore lock; /* heaps, heap_ids, heap_cnt */
	unsigned long heap_ids;
	struct list_head heaps;
	struct dentry *debug_root;
	int heap_cnt;
};

static inline bool ion_buffer_cached(const struct ion_buffer *buffer)
{
	return buffer->flags & ION_FLAG_CACHED;
}

static inline bool ion_buffer_protected(const struct ion_buffer *buffer)
{
	return buffer->flags & ION_QUARNA_FLAG_PROTECTED;
}

/* Exported kernel API. */
struct dma_buf *ion_alloc(size_t len, unsigned int heap_id_mask, unsigned int flags);
int ion_free(struct ion_buffer *buffer);
int ion_query_heaps_kernel(struct ion_heap_data *hdata, size_t size);
int __ion_device_add_heap(struct ion_heap *heap, struct module *owner);
#define ion_device_add_heap(heap) __ion_device_add_heap(heap, THIS_MODULE)
/* 0, or -EBUSY while the heap still holds buffers (those awaiting deferred free included). */
int ion_device_remove_heap(struct ion_heap *heap);
int ion_buffer_zero(struct ion_buffer *buffer);
/*
 * Memory at least this large cannot still have its lines cached when it is
 * zeroed: it is cleared line by line without reading it first (clear_page()),
 * half the memory traffic of a memset, which reads each line before
 * overwriting it. Smaller memory is memset, its lines likely still cached.
 */
#define ION_ZERO_STREAM_MIN (4UL << 20)
/* Zeroes len bytes at addr (page-aligned, whole pages when stream). */
void ion_zero_range(void *addr, size_t len, bool stream);
void ion_buffer_prep_noncached(struct ion_buffer *buffer);

/* Internal interfaces of the core, the export layer and the heaps. */
struct ion_buffer *ion_buffer_alloc(struct ion_device *dev, size_t len, unsigned int heap_id_mask,
				    unsigned int flags);
int ion_buffer_destroy(struct ion_device *dev, struct ion_buffer *buffer);
void ion_buffer_release(struct ion_buffer *buffer);
void *ion_buffer_kmap_get(struct ion_buffer *buffer);
void ion_buffer_kmap_put(struct ion_buffer *buffer);
u64 ion_get_total_heap_bytes(void);
struct ion_device *ion_device_get(void);
struct dma_buf *ion_dmabuf_alloc(struct ion_device *dev, size_t len, unsigned int heap_id_mask,
				 unsigned int flags);
/* Cache maintenance of a byte range of a table: target 0 for the CPU, 4 for the device. */
void dma_sync_sg_partial(struct device *dev, struct sg_table *sgt, unsigned int offset, unsigned int length,
			 enum dma_data_direction dir, int target);
void ion_stat_trace(struct ion_buffer *buffer, long len, unsigned long total);

/* Built-in heap log. */
enum bltin_event_type {
	ION_BLTIN_EVENT_ALLOC,
	ION_BLTIN_EVENT_FREE,
	ION_BLTIN_EVENT_MMAP,
	ION_BLTIN_EVENT_VMAP,
	ION_BLTIN_EVENT_MAP_DMA_BUF,
	ION_BLTIN_EVENT_UNMAP_DMA_BUF,
	ION_BLTIN_EVENT_BEGIN_CPU_ACCESS,
	ION_BLTIN_EVENT_END_CPU_ACCESS,
	ION_BLTIN_EVENT_BEGIN_CPU_PARTIAL,
	ION_BLTIN_EVENT_END_CPU_PARTIAL,
	ION_BLTIN_EVENT_NR,
};
#define ION_BLTIN_EVENT_LOG_MAX 2048

struct bltin_event {
	char heap_name[8];
	u64 flags;
	ktime_t begin;
	ktime_t done;
	u64 size;
	u32 type;
};
static_assert(sizeof(struct bltin_event) == 48);

void ion_bltin_heap_init(struct bltin_heap *bltin_heap);
void ion_add_bltin_buffer(struct bltin_heap *bltin_heap, struct ion_buffer *buffer);
void ion_remove_bltin_buffer(struct bltin_heap *bltin_heap, struct ion_buffer *buffer);
void ion_bltin_event_record(enum bltin_event_type type, struct ion_buffer *buffer, ktime_t begin);
void ion_bltin_event_debugfs_init(struct dentry *root);

/* The pooled system heap's removal (kept registered while it holds buffers). */
void ion_system_heap_exit(void);
/* The heap-size lines of memory reports, into s (or the kernel log when s is NULL). */
struct seq_file;
void show_ion_heap_size(struct seq_file *s);

/* Systrace markers. */
void tracing_mark_write(int type, const char *name);
void tracing_mark_write_helper(int type, const char *name);

/* Heap utilities (deferred free, shrinker, mappings). */
int ion_heap_init_deferred_free(struct ion_heap *heap);
void ion_heap_freelist_add(struct ion_heap *heap, struct ion_buffer *buffer);
size_t ion_heap_freelist_drain(struct ion_heap *heap, size_t size);
size_t ion_heap_freelist_shrink(struct ion_heap *heap, size_t size);
size_t ion_heap_freelist_size(struct ion_heap *heap);
int ion_heap_init_shrinker(struct ion_heap *heap);
int ion_heap_cleanup(struct ion_heap *heap);
void *ion_heap_map_kernel(struct ion_heap *heap, struct ion_buffer *buffer);
void ion_heap_unmap_kernel(struct ion_heap *heap, struct ion_buffer *buffer);
int ion_heap_map_user(struct ion_heap *heap, struct ion_buffer *buffer, struct vm_area_struct *vma);

/* Page pools. */
struct ion_page_pool {
	int high_count;             /* mutex */
	int low_count;              /* mutex */
	struct list_head high_items;
	struct list_head low_items;
	struct mutex mutex;
	gfp_t gfp_mask;             /* immutable */
	unsigned int order;         /* immutable */
};

struct ion_page_pool *ion_page_pool_create(gfp_t gfp_mask, unsigned int order);
void ion_page_pool_destroy(struct ion_page_pool *pool);
struct page *ion_page_pool_alloc(struct ion_page_pool *pool);
struct page *ion_page_pool_only_alloc(struct ion_page_pool *pool);
void ion_page_pool_free(struct ion_page_pool *pool, struct page *page);
int ion_page_pool_nr_pages(struct ion_page_pool *pool);
int ion_page_pool_shrink(struct ion_page_pool *pool, gfp_t gfp_mask, int nr_to_scan);
