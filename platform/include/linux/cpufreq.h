/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * CPU frequency policies (5.4): one per coregroup, created by the platform's
 * cpufreq driver from each CPU's operating-point table. The policy notifier
 * chain (blocking, priority order) hears CPUFREQ_CREATE_POLICY for each new
 * policy; governors register by name and are started on the policies.
 */
#include <linux/cpumask.h>
#include <linux/kobject.h>
#include <linux/list.h>
#include <linux/notifier.h>
#include <linux/rwsem.h>
#include <linux/spinlock.h>
#include <linux/workqueue.h>
#include <linux/sched/cpufreq.h>

#define CPUFREQ_NAME_LEN 16
#define CPUFREQ_ETERNAL (-1)

#define CPUFREQ_ENTRY_INVALID ~0u
#define CPUFREQ_TABLE_END ~1u
#define CPUFREQ_BOOST_FREQ (1 << 0)

#define CPUFREQ_RELATION_L 0 /* lowest frequency at or above target */
#define CPUFREQ_RELATION_H 1 /* highest frequency below or at target */
#define CPUFREQ_RELATION_C 2 /* closest frequency to target */

#define CPUFREQ_TRANSITION_NOTIFIER (0)
#define CPUFREQ_POLICY_NOTIFIER (1)
#define CPUFREQ_PRECHANGE (0)
#define CPUFREQ_POSTCHANGE (1)
#define CPUFREQ_CREATE_POLICY (0)
#define CPUFREQ_REMOVE_POLICY (1)

struct cpufreq_governor;

struct cpufreq_frequency_table {
	unsigned int flags;
	unsigned int driver_data;
	unsigned int frequency; /* kHz */
};

struct cpufreq_cpuinfo {
	unsigned int max_freq;
	unsigned int min_freq;
	unsigned int transition_latency;
};

struct cpufreq_freqs {
	struct cpufreq_policy *policy;
	unsigned int old;
	unsigned int new_;
	u8 flags;
};

struct cpufreq_policy {
	cpumask_var_t cpus;          /* online CPUs of the policy */
	cpumask_var_t related_cpus;  /* every CPU of the policy */
	cpumask_var_t real_cpus;
	unsigned int cpu;            /* the CPU managing the policy */
	struct cpufreq_cpuinfo cpuinfo;
	unsigned int min;            /* kHz, limits in force */
	unsigned int max;
	unsigned int cur;
	struct cpufreq_governor *governor;
	void *governor_data;
	char last_governor[CPUFREQ_NAME_LEN];
	struct cpufreq_frequency_table *freq_table;
	struct list_head policy_list;
	struct kobject kobj;
	struct rw_semaphore rwsem;
	bool fast_switch_possible;
	bool fast_switch_enabled;
	unsigned int transition_delay_us;
	bool dvfs_possible_from_any_cpu;
	unsigned int cached_target_freq;
	int cached_resolved_idx;
	void *driver_data;
};

struct cpufreq_governor {
	char name[CPUFREQ_NAME_LEN];
	int (*init)(struct cpufreq_policy *policy);
	void (*exit)(struct cpufreq_policy *policy);
	int (*start)(struct cpufreq_policy *policy);
	void (*stop)(struct cpufreq_policy *policy);
	void (*limits)(struct cpufreq_policy *policy);
	ssize_t (*show_setspeed)(struct cpufreq_policy *policy, char *buf);
	int (*store_setspeed)(struct cpufreq_policy *policy, unsigned int freq);
	bool dynamic_switching;
	struct list_head governor_list;
	struct module *owner;
};

int cpufreq_register_notifier(struct notifier_block *nb, unsigned int list);
int cpufreq_unregister_notifier(struct notifier_block *nb, unsigned int list);

int cpufreq_register_governor(struct cpufreq_governor *governor);
void cpufreq_unregister_governor(struct cpufreq_governor *governor);
/* Switches policy to the named governor (exit, init, start, limits). */
int cpufreq_set_governor_by_name(struct cpufreq_policy *policy, const char *name);

/* Sets the frequency the relation picks from the table; caller holds policy->rwsem. */
int __cpufreq_driver_target(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation);
int cpufreq_driver_target(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation);
/* The table frequency target_freq resolves to (RELATION_L), within min..max. */
unsigned int cpufreq_driver_resolve_freq(struct cpufreq_policy *policy, unsigned int target_freq);

struct cpufreq_policy *cpufreq_cpu_get(unsigned int cpu);
void cpufreq_cpu_put(struct cpufreq_policy *policy);
struct cpufreq_policy *cpufreq_cpu_get_raw(unsigned int cpu);
unsigned int cpufreq_quick_get(unsigned int cpu);
unsigned int cpufreq_quick_get_max(unsigned int cpu);

/* Index of the table entry the relation picks for target_freq, within min..max; -EINVAL without one. */
int cpufreq_frequency_table_target(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation);

#define cpufreq_for_each_entry(pos, table) \
	for (pos = table; pos->frequency != CPUFREQ_TABLE_END; pos++)
#define cpufreq_for_each_valid_entry(pos, table)                      \
	for (pos = table; pos->frequency != CPUFREQ_TABLE_END; pos++)  \
		if (pos->frequency == CPUFREQ_ENTRY_INVALID)            \
			continue;                                       \
		else
