/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The energy_step governor's records, shared by its frame (esgov.cpp) and
 * its frequency decision (esgov_update.cpp), and the decision's pure
 * arithmetic (esgov_calc.cpp).
 *
 * Lock order: policy->rwsem (the cpufreq core, and the governor thread) ->
 * work_lock; rq->lock -> update_lock (the utilisation hook, try-lock only).
 * Tunables (step, margins, uclamp, slack) are plain 32-bit values written by
 * sysfs and the mode-change callback and read by the hook without a lock.
 */
#include <linux/cpufreq.h>
#include <linux/irq_work.h>
#include <linux/kthread.h>
#include <linux/mutex.h>
#include <linux/rwsem.h>
#include <linux/timer.h>
#include "tarn.h"

#define ESG_DEFAULT_STEP 4
#define ESG_DEFAULT_PELT_MARGIN 25
#define ESG_DEFAULT_RATE_LIMIT_MS 4
#define ESG_FREQ_UPDATE_DELAY_NS 4000000ULL
#define ESG_IOWAIT_TIMEOUT_NS 4000000ULL
#define ESG_IOWAIT_BOOST_MAX 1024U
#define ESG_BUSY_WINDOW_RATIO 950
#define ESG_MAX_LEVEL_CHECK 5
#define ESG_NR_AND_FLAG_BIT (1U << 31)

/* Per coregroup, from /tarn/esg; immutable layout, values changed by mode changes. */
struct esgov_param {
	struct cpumask cpus;
	unsigned int step;
	int patient_mode;
	int pelt_margin;
	int pelt_boost;
	int up_rate_limit_ms;
	int down_rate_limit_ms;
	int rapid_scale_up;
	int rapid_scale_down;
};

/* Per cpufreq policy; created by the first init, never freed. */
struct esgov_policy {
	struct cpufreq_policy *policy;   /* set by every init */
	struct cpumask cpus;             /* immutable */
	struct kobject kobj;             /* coregroup%d */
	raw_spinlock_t update_lock;      /* the request fields below */
	struct rw_semaphore rwsem;       /* enabled and the policy's governor data */
	int enabled;                     /* in use: init .. exit */
	int running;                     /* start .. stop (update_lock for the worker's check) */

	int last_caller;                 /* update_lock */
	unsigned int next_freq;          /* update_lock */
	unsigned long util;              /* update_lock */
	u64 last_freq_update_time;       /* update_lock */
	bool work_in_progress;           /* update_lock */

	/* Tunables: plain values (see the header comment). */
	unsigned int step;
	unsigned long step_power;
	int patient_mode;
	int pelt_margin;
	int pelt_boost;
	u64 freq_update_delay_ns;
	u64 up_rate_limit_ns;
	u64 down_rate_limit_ns;
	int rapid_scale_up;
	int rapid_scale_down;
	int uclamp_min;
	int uclamp_max;
	int uclamp_monitor_len;
	int uclamp_busy_ratio;
	int slack_expired_time_ms;
	int no_work_press_ratio;

	unsigned long min_cap, max_cap;  /* work_lock (limits) / rwsem (init) */
	unsigned int min_freq, max_freq;

	struct irq_work irq_work;
	struct kthread_work work;
	struct mutex work_lock;
	struct kthread_worker worker;
	struct task_struct *thread;
};

/* Per CPU: the hook record; written under the policy's update_lock. */
struct esgov_cpu {
	struct update_util_data update_util;  /* first member */
	struct esgov_policy *esg_policy;
	unsigned int cpu;
	int util;                 /* last target utilisation */
	unsigned int pelt_util;
	unsigned int step_util;
	unsigned int io_util;
	int active_ratio;         /* busy flag: 1024 or 0 */
	unsigned int allowed_cap;
	int last_idx;
	bool iowait_boost_pending;  /* the hook CPU's own record, before update_lock */
	unsigned int iowait_boost;
	u64 last_update;
	unsigned long min;        /* iowait minimum */
	bool no_boost;            /* quiet flag */
};

/* Per CPU slack timer. */
struct esgov_timer {
	unsigned long threshold;  /* slack threshold */
	struct timer_list timer;
};

struct esgov_policy *esgov_policy_of(int cpu);
struct esgov_cpu *esgov_cpu_of(int cpu);
struct esgov_timer *esgov_timer_of(int cpu);
void esgov_update(struct update_util_data *hook, u64 time, unsigned int flags);
int esgov_calc_cpu_target_util(struct esgov_cpu *esg_cpu, int max_util, int util, int extra, unsigned int nr_and_flag);
/* The frequency the policy would run at now (limits' recomputation); flags set as the hook does. */
unsigned int esgov_policy_target_freq(struct esgov_policy *esg_policy);

/* ---- pure arithmetic (esgov_calc.cpp) ---- */

/* PELT part: util plus margin, boost toward (or away from) capacity, at most max; 0 below 1. */
int esg_pelt_util(int util, int pelt_margin, int pelt_boost, int capacity, int max_util);
/* The iowait bookkeeping of the hook CPU at an update (before the update lock). */
void esg_iowait_update(struct esgov_cpu *esg_cpu, u64 time, unsigned int flags);
/* The decay of a CPU's boost at a decision; returns its iowait utilisation for capacity cap. */
unsigned int esg_iowait_apply(struct esgov_cpu *esg_cpu, u64 time, unsigned long cap);
/* Whether a change of diff_levels may be requested delta_ns after the last request. */
bool esg_level_check(u64 delta_ns, u64 delay_ns, int diff_levels);
/* Busy flag: the newest n windows (latest first) all above the busy ratio; at most the ring's size. */
int esg_busy_flag(const u32 *hist, int latest, int patient_mode);
