// SPDX-License-Identifier: GPL-2.0
/*
 * lib/genalloc.c: address-range pools over bitmaps. One bit per granule of
 * (1 << min_alloc_order) bytes; the algorithm returns the first bit of a
 * free run (>= size when there is none). Frees of ranges that were never
 * allocated are reported with BUG_ON as in the kernel.
 */
#include <linux/bitmap.h>
#include <linux/bug.h>
#include <linux/export.h>
#include <linux/genalloc.h>
#include <linux/kernel.h>
#include <linux/slab.h>

// Hands out address ranges from a pool, a list of chunks that each carry their own bitmap and
// count of free bytes. An allocation walks the chunks in the order they were added, lets the
// pool's algorithm pick a bit, then marks the run and turns the bit back into an address. A free
// finds the chunk by address and undoes this. The pool's spinlock covers the list, bitmaps and
// counts in these paths, while creation, destruction and the choice of algorithm take no lock.
unsigned long gen_pool_first_fit(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
				 void *data, struct gen_pool *pool, unsigned long start_addr)
{
	return bitmap_find_next_zero_area(map, size, start, nr, 0);
}
EXPORT_SYMBOL(gen_pool_first_fit);

unsigned long gen_pool_first_fit_align(unsigned long *map, unsigned long size, unsigned long start,
				       unsigned int nr, void *data, struct gen_pool *pool, unsigned long start_addr)
{
	auto *alignment = (struct genpool_data_align *)data;
	int order = pool->min_alloc_order;
	// The alignment in granules, less one. With order 8 and align 4096, (4096 + 255) >> 8 = 16
	// gives mask 15; an alignment of one granule or less gives 0, no constraint.
	unsigned long align_mask = ((unsigned long)alignment->align + (1UL << order) - 1) >> order;
	align_mask = align_mask ? align_mask - 1 : 0;
	// The chunk itself may start unaligned, so its offset is added to the search. A start of
	// 0x10300 gives offset 3, and bit 13 then fits because 13 + 3 = 16, which is address 0x11000.
	unsigned long offset_bit = (start_addr & ((unsigned long)alignment->align - 1)) >> order;
	return bitmap_find_next_zero_area_off(map, size, start, nr, align_mask, offset_bit);
}
EXPORT_SYMBOL(gen_pool_first_fit_align);

struct gen_pool *gen_pool_create(int min_alloc_order, int nid)
{
	auto *pool = (struct gen_pool *)kzalloc(sizeof(struct gen_pool), GFP_KERNEL);
	if (!pool)
		return NULL;
	spin_lock_init(&pool->lock);
	INIT_LIST_HEAD(&pool->chunks);
	pool->min_alloc_order = min_alloc_order;
	pool->algo = gen_pool_first_fit;
	return pool;
}
EXPORT_SYMBOL(gen_pool_create);

int gen_pool_add_virt(struct gen_pool *pool, unsigned long addr, phys_addr_t phys, size_t size, int nid)
{
	unsigned long nbits = size >> pool->min_alloc_order;
	size_t nbytes = sizeof(struct gen_pool_chunk) + BITS_TO_LONGS(nbits) * sizeof(long);
	// The end address is inclusive, so a range may reach the very last address, but one that wraps
	// past it is refused.
	if (!size || addr + size - 1 < addr)
		return -EINVAL;
	// Header and bitmap share one zeroed allocation: every granule starts free, and a single
	// kfree() releases both.
	auto *chunk = (struct gen_pool_chunk *)kzalloc(nbytes, GFP_KERNEL);
	if (!chunk)
		return -ENOMEM;
	chunk->start_addr = addr;
	chunk->end_addr = addr + size - 1;
	chunk->avail = size;
	spin_lock(&pool->lock);
	list_add_tail(&chunk->next_chunk, &pool->chunks);
	spin_unlock(&pool->lock);
	return 0;
}
EXPORT_SYMBOL(gen_pool_add_virt);

// The caller must have returned every allocation and stopped all other use of the pool. A bit
// still set in a chunk stops at BUG_ON before that chunk is freed.
void gen_pool_destroy(struct gen_pool *pool)
{
	struct gen_pool_chunk *chunk, *tmp;
	list_for_each_entry_safe(chunk, tmp, &pool->chunks, next_chunk) {
		list_del(&chunk->next_chunk);
		unsigned long end = (chunk->end_addr - chunk->start_addr + 1) >> pool->min_alloc_order;
		BUG_ON(find_next_bit(chunk->bits, end, 0) < end);
		kfree(chunk);
	}
	kfree(pool);
}
EXPORT_SYMBOL(gen_pool_destroy);

unsigned long gen_pool_alloc_algo(struct gen_pool *pool, size_t size, genpool_algo_t algo, void *data)
{
	int order = pool->min_alloc_order;
	unsigned long addr = 0;
	struct gen_pool_chunk *chunk;

	if (!size)
		return 0;
	// Rounds up to whole granules: 100 bytes at order 5 take (100 + 31) >> 5 = 4 granules, 128
	// bytes.
	unsigned int nbits = (unsigned int)((size + (1UL << order) - 1) >> order);
	// Search and marking happen under one hold of the lock, so two callers cannot get the same
	// run. The algorithm therefore must not sleep.
	spin_lock(&pool->lock);
	list_for_each_entry(chunk, &pool->chunks, next_chunk) {
		// A cheap skip only: enough free bytes may still be scattered, and then the algorithm
		// finds no run and the next chunk is tried.
		if (size > chunk->avail)
			continue;
		unsigned long end = (chunk->end_addr - chunk->start_addr + 1) >> order;
		unsigned long bit = algo(chunk->bits, end, 0, nbits, data, pool, chunk->start_addr);
		if (bit >= end)
			continue;
		bitmap_set(chunk->bits, (unsigned int)bit, nbits);
		addr = chunk->start_addr + ((unsigned long)bit << order);
		chunk->avail -= (size_t)nbits << order;
		break;
	}
	spin_unlock(&pool->lock);
	return addr;
}
EXPORT_SYMBOL(gen_pool_alloc_algo);

unsigned long gen_pool_alloc(struct gen_pool *pool, size_t size)
{
	return gen_pool_alloc_algo(pool, size, pool->algo, pool->data);
}
EXPORT_SYMBOL(gen_pool_alloc);

// The size must round to the same number of granules as at allocation, since it alone decides how
// many bits are cleared.
void gen_pool_free(struct gen_pool *pool, unsigned long addr, size_t size)
{
	int order = pool->min_alloc_order;
	struct gen_pool_chunk *chunk;
	unsigned int nbits = (unsigned int)((size + (1UL << order) - 1) >> order);

	spin_lock(&pool->lock);
	list_for_each_entry(chunk, &pool->chunks, next_chunk) {
		if (addr >= chunk->start_addr && addr <= chunk->end_addr) {
			BUG_ON(addr + size - 1 > chunk->end_addr);
			unsigned long start_bit = (addr - chunk->start_addr) >> order;
			// All bits are checked before any is cleared, so a double free stops before the bitmap
			// or avail changes.
			for (unsigned int i = 0; i < nbits; i++)
				BUG_ON(!test_bit(start_bit + i, chunk->bits));
			bitmap_clear(chunk->bits, (unsigned int)start_bit, nbits);
			chunk->avail += (size_t)nbits << order;
			spin_unlock(&pool->lock);
			return;
		}
	}
	spin_unlock(&pool->lock);
	BUG();
}
EXPORT_SYMBOL(gen_pool_free);

/* The pool's bytes summed over its chunks under its lock: only the free ones, or all. */
static size_t pool_bytes(struct gen_pool *pool, bool free_only)
{
	size_t bytes = 0;
	struct gen_pool_chunk *chunk;
	spin_lock(&pool->lock);
	list_for_each_entry(chunk, &pool->chunks, next_chunk)
		bytes += free_only ? chunk->avail : chunk->end_addr - chunk->start_addr + 1;
	spin_unlock(&pool->lock);
	return bytes;
}

// The sum can be spread over chunks and gaps, so an allocation of this size may still fail.
size_t gen_pool_avail(struct gen_pool *pool)
{
	return pool_bytes(pool, true);
}
EXPORT_SYMBOL(gen_pool_avail);

size_t gen_pool_size(struct gen_pool *pool)
{
	return pool_bytes(pool, false);
}
EXPORT_SYMBOL(gen_pool_size);

void gen_pool_set_algo(struct gen_pool *pool, genpool_algo_t algo, void *data)
{
	// A null algorithm restores first fit and drops data, which first fit does not read.
	pool->algo = algo ? algo : gen_pool_first_fit;
	pool->data = algo ? data : NULL;
}
EXPORT_SYMBOL(gen_pool_set_algo);
