/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Memory cgroups (version 1), only as reclaim and zram read them: a group's
 * swappiness, a page's group, per-node LRU list sizes of a group and the
 * reclaim entry used for forced shrinking. sim/memcg.h creates groups,
 * places pages and fills the lists.
 */
#include <linux/types.h>
#include <linux/mmzone.h>

struct page;
struct mem_cgroup;

extern struct mem_cgroup *root_mem_cgroup;

/* The group a page is charged to, or NULL. */
struct mem_cgroup *page_memcg(struct page *page);
int mem_cgroup_swappiness(struct mem_cgroup *memcg);
const char *mem_cgroup_name(struct mem_cgroup *memcg);

static inline bool mem_cgroup_is_root(struct mem_cgroup *memcg)
{
	return memcg == root_mem_cgroup;
}

enum lru_list {
	LRU_INACTIVE_ANON,
	LRU_ACTIVE_ANON,
	LRU_INACTIVE_FILE,
	LRU_ACTIVE_FILE,
	LRU_UNEVICTABLE,
	NR_LRU_LISTS,
};

/* Pages on one LRU list of a group on a node (all zones). */
unsigned long mem_cgroup_lru_size(struct mem_cgroup *memcg, pg_data_t *pgdat, enum lru_list lru);
/* Reclaims up to nr_to_scan pages from the tail of a group's list (the
 * model's shrink_inactive_list); returns pages reclaimed. */
unsigned long mem_cgroup_shrink_list(struct mem_cgroup *memcg, pg_data_t *pgdat, enum lru_list lru,
				     unsigned long nr_to_scan);
/* Moves up to nr pages from an active list to its inactive list. */
unsigned long mem_cgroup_deactivate(struct mem_cgroup *memcg, pg_data_t *pgdat, enum lru_list active,
				    unsigned long nr);
/* A write-only control file "memory.<name>" in every group's directory
 * (/sys/fs/cgroup/memory[/<group>]/), handled by write. */
int mem_cgroup_add_control(const char *name, ssize_t (*write)(struct mem_cgroup *memcg, char *buf, size_t nbytes));

struct cpumask;
/* kswapd of node nid is bound to mask (recorded; sim::kswapd_cpus). */
void kswapd_set_cpus_allowed(int nid, const struct cpumask *mask);

/* One reclaim pass over a group's lists on a node, with 5.4's scan
 * balance: anon and file in proportion to their sizes, or file only when
 * file plus free pages are above the zones' high watermarks, the caller is
 * kswapd and need_memory_boosting(pgdat) holds. At the end, unless
 * need_memory_boosting(NULL), up to 32 active anon pages are deactivated
 * when the inactive anon list is low. Returns pages reclaimed; *anon_scanned
 * and *file_scanned tell what was scanned. */
unsigned long shrink_node_memcg(pg_data_t *pgdat, struct mem_cgroup *memcg, bool kswapd, unsigned long nr_to_scan,
				unsigned long *anon_scanned, unsigned long *file_scanned);
/* The memory extensions' boost test, called by reclaim (false without them). */
bool need_memory_boosting(pg_data_t *pgdat);

/* The kernel's inactive_list_is_low for a group's anon or file lists. */
bool mem_cgroup_inactive_is_low(struct mem_cgroup *memcg, pg_data_t *pgdat, bool file);
