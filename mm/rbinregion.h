/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The rbin region: a reserved range lent to cleancache while the rbin heap
 * does not need it. One handle per page; the heap takes and returns ranges.
 *
 * Lock order: pool rwlock > rc_rbnode tree lock > region lock, LRU lock
 * (innermost; a flush may run under a node tree lock).
 */
#include <linux/atomic.h>
#include <linux/list.h>
#include <linux/mm.h>
#include <linux/types.h>

enum rbin_handle_status {
	RBIN_HANDLE_NONE = 0,   /* holds nothing */
	RBIN_HANDLE_CACHED = 1, /* a copy of a file page: used list and cleancache index */
	RBIN_HANDLE_FREED = 2,  /* given back by the heap after use */
	RBIN_HANDLE_ION = 3,    /* in use by the heap */
};

struct rbin_handle {
	u32 pool_id;
	u32 inode;
	u32 index;
	u32 status;      /* enum rbin_handle_status, LRU lock */
	struct list_head lru; /* free or used list, LRU lock */
};
static_assert(sizeof(struct rbin_handle) == 32);

struct region_ops {
	void (*evict)(unsigned long handle);
};

extern long totalrbin_pages;
extern atomic_t rbin_free_pages;
extern atomic_t rbin_cached_pages;
extern atomic_t rbin_evicted_pages;
extern atomic_t rbin_pool_pages;
extern atomic_t rbin_allocated_pages;

int init_rbinregion(unsigned long base, unsigned long size);
/* The region's physical address of size bytes, or -EBUSY / -ENOMEM as an error value. */
phys_addr_t ion_rbin_allocate(unsigned long size);
void ion_rbin_free(phys_addr_t addr, unsigned long size);

struct rbin_handle *region_store_cache(struct page *src, int pool_id, int rb_index, int ra_index);
int region_load_cache(struct rbin_handle *handle, struct page *dst, int pool_id, int rb_index, int ra_index);
int region_flush_cache(struct rbin_handle *handle);
/* Frees the handle only while it still holds the page of (pool_id, rb_index, ra_index). */
int region_flush_cache_of(struct rbin_handle *handle, int pool_id, int rb_index, int ra_index);
bool try_get_rbincache(void);
void put_rbincache(void);

bool handle_is_valid(struct rbin_handle *handle);
struct page *handle_to_page(struct rbin_handle *handle);
struct rbin_handle *pfn_to_handle(unsigned long pfn);
struct rbin_handle *page_to_handle(struct page *page);

/* rbincache (the cleancache back end of the region). */
int init_rbincache(unsigned long pfn, unsigned long nr_pages);
void rc_evict_cb(unsigned long raw_handle);

/* The rbin heap's shrink thread; nothing without the heap. */
void wake_ion_rbin_heap_shrink(void);
