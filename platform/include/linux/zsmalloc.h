/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * zsmalloc: a pool of small objects packed into "zspages" of 1 to 4 pages,
 * one size class per 16 bytes from 32 to 4096 (classes with the same page
 * count and objects per zspage merged), so pool page counts and
 * zs_huge_class_size match the 64-bit 4 KiB-page kernel. An object that
 * crosses a page boundary is mapped in place when the two pages are
 * consecutive (zspages are taken in runs of consecutive pages where the
 * allocator has them), through a per-thread copy otherwise.
 */
#include <linux/types.h>
#include <linux/gfp.h>
#include <linux/atomic.h>

enum zs_mapmode {
	ZS_MM_RW,
	ZS_MM_RO,
	ZS_MM_WO,
};

struct zs_pool_stats {
	atomic_long_t pages_compacted;
};

struct zs_pool;

struct zs_pool *zs_create_pool(const char *name);
void zs_destroy_pool(struct zs_pool *pool);
/* A handle (never 0) for size bytes (1..4096), 0 when out of memory. The
 * zspage pages come from the page allocator with gfp. */
unsigned long zs_malloc(struct zs_pool *pool, size_t size, gfp_t gfp);
void zs_free(struct zs_pool *pool, unsigned long handle);
void *zs_map_object(struct zs_pool *pool, unsigned long handle, enum zs_mapmode mm);
void zs_unmap_object(struct zs_pool *pool, unsigned long handle);
unsigned long zs_get_total_pages(struct zs_pool *pool);
/* Moves objects out of sparse zspages; returns the pages freed. */
unsigned long zs_compact(struct zs_pool *pool);
void zs_pool_stats(struct zs_pool *pool, struct zs_pool_stats *stats);
/* Objects of this size and up are stored one per page (uncompressed). */
size_t zs_huge_class_size(struct zs_pool *pool);
