/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Utilisation-change hooks: a governor installs one per CPU; the scheduler
 * calls it (run-queue lock held, interrupts off) when the CPU's utilisation
 * changes. Installed and removed under the governor's control; read under
 * RCU by the caller.
 */
#include <linux/types.h>

#define SCHED_CPUFREQ_IOWAIT (1U << 0)
#define SCHED_CPUFREQ_MIGRATION (1U << 1)

struct cpufreq_policy;

struct update_util_data {
	void (*func)(struct update_util_data *data, u64 time, unsigned int flags);
};

void cpufreq_add_update_util_hook(int cpu, struct update_util_data *data,
				  void (*func)(struct update_util_data *data, u64 time, unsigned int flags));
void cpufreq_remove_update_util_hook(int cpu);
/* True when the calling CPU may change policy's frequency (it belongs to it). */
bool cpufreq_this_cpu_can_update(struct cpufreq_policy *policy);
