/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Shrinkers: caches that give memory back under pressure. The page
 * allocator's direct reclaim runs every registered shrinker (count, then scan
 * in batches) before it retries a failed allocation.
 */
#include <linux/types.h>
#include <linux/list.h>

struct shrink_control {
	gfp_t gfp_mask;
	int nid;
	unsigned long nr_to_scan;
	unsigned long nr_scanned;
	void *memcg;
};

#define SHRINK_STOP (~0UL)
#define SHRINK_EMPTY (~0UL - 1)

struct shrinker {
	unsigned long (*count_objects)(struct shrinker *, struct shrink_control *sc);
	unsigned long (*scan_objects)(struct shrinker *, struct shrink_control *sc);
	long batch; /* objects per scan call; 0 means SHRINK_BATCH */
	int seeks;
	unsigned flags;
	struct list_head list; /* the shrinker registry (its lock) */
	int id;
	atomic_long_t *nr_deferred;
};
#define DEFAULT_SEEKS 2
#define SHRINK_BATCH 128
#define SHRINKER_NUMA_AWARE (1 << 0)
#define SHRINKER_MEMCG_AWARE (1 << 1)

int register_shrinker(struct shrinker *shrinker);
void unregister_shrinker(struct shrinker *shrinker);
/* Runs every shrinker once over what it counts, as direct reclaim does; returns the objects freed. */
unsigned long shrink_slab(gfp_t gfp_mask, int nid, void *memcg, int priority);
