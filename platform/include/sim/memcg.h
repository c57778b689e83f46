/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Control of the memory-cgroup model: groups, their LRU list sizes, pages'
 * groups and kswapd's recorded CPU binding. */
#include <linux/cpumask.h>
#include <linux/memcontrol.h>

#include <string>

namespace sim {

/* A child of the root group with its directory under /sys/fs/cgroup/memory. */
struct mem_cgroup *memcg_create(const std::string &name, int swappiness = 60);
void memcg_set_swappiness(struct mem_cgroup *memcg, int swappiness);
/* Pages on a list of the group (node 0), as the model counts them. */
void memcg_set_lru(struct mem_cgroup *memcg, enum lru_list lru, unsigned long pages);
unsigned long memcg_lru(struct mem_cgroup *memcg, enum lru_list lru);
/* Charges a page to a group (NULL: none). */
void page_set_memcg(struct page *page, struct mem_cgroup *memcg);
/* kswapd's CPUs as last bound, and how often it was bound. */
struct cpumask kswapd_cpus();
unsigned long kswapd_bind_count();

} // namespace sim
