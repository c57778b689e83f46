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

/* Selection policies. */
static inline void trace_tarn_find_best_idle(struct task_struct *p, int task_util, unsigned int idle_candidates,
					     unsigned int active_candidates, int bind, int best_cpu) { }
static inline void trace_tarn_cap_difference(struct task_struct *p, int cpu, int cur_cap, int next_cap) { }
static inline void trace_tarn_compute_eff(struct task_struct *p, int cpu, unsigned long task_util,
					  unsigned long cpu_util_with, unsigned int eff_weight, unsigned long capacity,
					  unsigned long energy, unsigned int eff) { }
static inline void trace_tarn_task_blocked(struct task_struct *p, int grp, int thr, int nr, int idle_cpu) { }
static inline void trace_tarn_energy_candidates(struct task_struct *p, const struct cpumask *candidates) { }
static inline void trace_tarn_tiny_task_select(struct task_struct *p, int energy_cpu, int idle_cpu) { }
static inline void trace_tarn_compute_energy(struct task_struct *p, unsigned long tsk_util, int weight, int src,
					     int dst, int cpu, unsigned int util, unsigned int cap, unsigned int power,
					     unsigned int st_power, unsigned int energy) { }
/* energy_step. */
static inline void trace_esg_update_limit(int cpu, int min, int max) { }
static inline void trace_esg_req_freq(int cpu, int util, int freq, int rapid_scale) { }
static inline void trace_esg_cpu_step_util(int cpu, int allowed_cap, int active_ratio, int max, int util) { }
static inline void trace_esg_cpu_util(int cpu, int nr_diff, int org_io_util, int io_util, int org_step_util,
				      int step_util, int org_pelt_util, int pelt_util, int pelt_margin,
				      int pelt_boost, int max, int util) { }
static inline void trace_esgov_slack_func(int cpu) { }
static inline void trace_esgov_slack(int cpu, unsigned long util, unsigned long min, unsigned long action,
				     int ret) { }
