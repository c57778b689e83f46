/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * App-launch signal and memory boost: what other components may call.
 * am_app_launch_notifier callbacks run in atomic context (RCU read side)
 * and must not sleep; action 1 = launch started, 0 = finished.
 */
#include <linux/mmzone.h>
#include <linux/notifier.h>

struct mem_cgroup;

int am_app_launch_notifier_register(struct notifier_block *nb);
int am_app_launch_notifier_unregister(struct notifier_block *nb);
void notify_app_launch_started(void);
void notify_app_launch_finished(void);
/* True while the memory-boost window is open and reclaim should prefer
 * file pages; NULL means node 0. */
bool need_memory_boosting(pg_data_t *pgdat);
/* Reclaims up to nr_pages of one type (1 anonymous, 2 file) from memcg's
 * lists on pgdat; returns the pages reclaimed. May sleep. */
unsigned long forced_shrink_node_memcg(pg_data_t *pgdat, struct mem_cgroup *memcg, int type,
				       unsigned long nr_pages);
/* The memory-cgroup control file "force_shrink": "TYPE,BYTES". */
ssize_t mem_cgroup_force_shrink_write(struct mem_cgroup *memcg, char *buf, size_t nbytes);
/* The pre-reclaim wake-up of the rbin heap; does nothing without it. */
void wake_ion_rbin_heap_prereclaim(void);
