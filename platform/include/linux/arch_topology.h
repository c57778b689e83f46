/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Per-CPU capacity and frequency scale (0..1024), as the arm64 topology code
 * keeps them: cpu_scale is the CPU's capacity at its top frequency, freq_scale
 * its current frequency relative to the top one.
 */
#include <linux/cpumask.h>
#include <linux/workqueue.h>

struct cpu_topology {
	int thread_id;
	int core_id;
	int package_id;   /* coregroup (cluster) index */
	int llc_id;
	struct cpumask thread_sibling;
	struct cpumask core_sibling;
	struct cpumask llc_sibling;
};

extern struct cpu_topology cpu_topology[NR_CPUS];

unsigned long topology_get_cpu_scale(int cpu);
void topology_set_cpu_scale(unsigned int cpu, unsigned long capacity);
unsigned long topology_get_freq_scale(int cpu);
/* Sets freq_scale of cpus to cur_freq / max_freq (the cpufreq core calls it). */
void arch_set_freq_scale(const struct cpumask *cpus, unsigned long cur_freq, unsigned long max_freq);

#define arch_scale_cpu_capacity topology_get_cpu_scale
#define arch_scale_freq_capacity topology_get_freq_scale

/* Recomputes the domains' asymmetric-capacity flags from cpu_scale. */
extern struct work_struct update_topology_flags_work;

/* Reads the coregroups from /cpus/cpu-map. */
void init_cpu_topology(void);
