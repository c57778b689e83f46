/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Trace points of the extension. Until the trace systems are defined they
 * record nothing; the emitters already pass what each event carries.
 */
struct task_struct;
struct cpumask;
struct part;

static inline void trace_tarn_select_task_rq(struct task_struct *p, int cpu, int wake, const char *state) { }
static inline void trace_tarn_select_fit_cpus(struct task_struct *p, int wake, const struct cpumask *fit,
					      const struct cpumask *allowed, const struct cpumask *ontime_fit,
					      const struct cpumask *overcap, const struct cpumask *busy) { }
static inline void trace_tarn_snapshot_cpu(int cpu, unsigned int task_util, unsigned long util_wo,
					   unsigned long util_with, unsigned long rt_util, unsigned long util,
					   unsigned long nr_running) { }
static inline void trace_tarn_candidates(struct task_struct *p, int policy, const struct cpumask *candidates,
					 const struct cpumask *idle_candidates) { }
static inline void trace_tarntune_mode(int mode, int level) { }
static inline void trace_tarntune_freq_boost(int cpu, int ratio, unsigned long util, unsigned long boosted) { }
static inline void trace_multi_load_update_cpu_active_ratio(int cpu, const struct part *pa, const char *event) { }
static inline void trace_tarn_can_migrate_task(struct task_struct *p, int dst_cpu, int migrate,
					       const char *label) { }
