/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * General-purpose special-memory allocator (lib/genalloc.c of Linux 5.4):
 * chunks of address space tracked by a bitmap of (1 << min_alloc_order)
 * granules, with a replaceable allocation algorithm. Allocation and free
 * are lock-free against each other in the kernel; here the pool has one
 * internal spin lock, taken inside the calls only.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/spinlock.h>

struct gen_pool;

typedef unsigned long (*genpool_algo_t)(unsigned long *map, unsigned long size, unsigned long start,
					unsigned int nr, void *data, struct gen_pool *pool, unsigned long start_addr);

struct gen_pool {
	spinlock_t lock;         /* chunks and their bitmaps */
	struct list_head chunks;
	int min_alloc_order;
	genpool_algo_t algo;
	void *data;
	const char *name;
};

struct gen_pool_chunk {
	struct list_head next_chunk;
	unsigned long start_addr;
	unsigned long end_addr; /* inclusive */
	size_t avail;
	unsigned long bits[];
};

struct genpool_data_align {
	int align; /* bytes */
};

struct gen_pool *gen_pool_create(int min_alloc_order, int nid);
void gen_pool_destroy(struct gen_pool *pool);
int gen_pool_add_virt(struct gen_pool *pool, unsigned long addr, phys_addr_t phys, size_t size, int nid);
static inline int gen_pool_add(struct gen_pool *pool, unsigned long addr, size_t size, int nid)
{
	return gen_pool_add_virt(pool, addr, (phys_addr_t)-1, size, nid);
}
/* The start of size free bytes, or 0 when none are found. */
unsigned long gen_pool_alloc_algo(struct gen_pool *pool, size_t size, genpool_algo_t algo, void *data);
unsigned long gen_pool_alloc(struct gen_pool *pool, size_t size);
void gen_pool_free(struct gen_pool *pool, unsigned long addr, size_t size);
size_t gen_pool_avail(struct gen_pool *pool);
size_t gen_pool_size(struct gen_pool *pool);
void gen_pool_set_algo(struct gen_pool *pool, genpool_algo_t algo, void *data);

unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				 void *data, struct gen_pool *pool, unsigned long start_addr);
unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, struct gen_pool *pool, unsigned long start_addr);
