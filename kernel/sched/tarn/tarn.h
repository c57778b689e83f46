/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Private header of the scheduler extension: what its parts share.
 *
 * Lock order:
 *   p->pi_lock -> rq->lock                 (platform; placement runs under pi_lock
 *                                           and takes no lock of its own)
 *   rq->lock -> part_lock[cpu]             (active-ratio history, raw, nested in
 *                                           enqueue/dequeue; alone from the tick)
 *   tarntune_mode_lock (raw, irqsave) -> mode-chain callbacks -> their own locks
 *                                           (callbacks must not sleep)
 *   tarntune_mode_lock -> jcs_gov_lock (raw) -> rq->lock
 *                                           (core sparing tests and sets a
 *                                           source's active_balance under its lock)
 *   sysbusy.lock (raw, irqsave, try-lock from the tick) -> rq->lock
 *                                           (one run queue at a time)
 *   somac_lock (raw, try-lock) -> sysbusy.lock (try-lock, the state read and
 *                                           dropped) ; somac_lock -> src rq->lock
 *   frt_lock (raw, irqsave, try-lock on CPU 0's tick) -> rq->lock
 *   aio_tuner_lock (mutex) -> tarn_list_edit_lock (mutex)
 *                                          (one editor of stored sets at a time;
 *                                           list edits under the inner lock)
 *   aio_tuner_lock -> tarntune_mode_lock   (an edit of the set in force re-applies it)
 *   tarn_list_edit_lock (mutex)            (edits of domain and stage lists;
 *                                           readers walk them under RCU only)
 *   CPU-stop moves: src rq->lock, then both rq locks in address order
 *   Hot paths (placement, tick, enqueue) never wait for a lock of the extension:
 *   they read cur_set and the history rings lock-free, and the tick parts use
 *   try-locks.
 *
 * Lock-free data: cur_set and the active-ratio rings are read without locks
 * from every CPU. Writers store them field by field with atomic stores
 * (tt_store), readers load with tt_load, so a reader sees each field either
 * old or new (a set may be seen half-switched, as the kernel's copy allowed).
 */
#include <linux/cpumask.h>
#include <linux/kobject.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/rcupdate.h>
#include <linux/notifier.h>
#include <linux/spinlock.h>
#include <linux/workqueue.h>

#include "../sched.h"
#include "energy.h"
#include "part.h"

/* The extension is built for CPUs 0..7; the platform indexes below NR_CPUS. */
#define TARN_NR_CPUS 8
#define STUNE_GROUP_COUNT 4
#define TARNTUNE_MAX_LEVEL 100
#define WF_CL_SYNC 0x1000

enum tarn_sched_policy {
	SCHED_POLICY_EFF = 0,
	SCHED_POLICY_ENERGY,
	SCHED_POLICY_PERF,
	SCHED_POLICY_EFF_TINY,
	SCHED_POLICY_EFF_ENRGY,
	SCHED_POLICY_ENERGY_ADV,
	NUM_OF_SCHED_POLICY,
};

/* Relaxed atomic access to data read lock-free from other CPUs. */
template <typename T> static inline T tt_load(const T &x)
{
	return std::atomic_ref<T>(const_cast<T &>(x)).load(std::memory_order_relaxed);
}
template <typename T> static inline void tt_store(T &x, T v)
{
	std::atomic_ref<T>(x).store(v, std::memory_order_relaxed);
}
/* Copies a mask word by word with atomic loads (the source may change meanwhile). */
static inline void tt_load_mask(struct cpumask *dst, const struct cpumask *src)
{
	for (size_t i = 0; i < ARRAY_SIZE(src->bits); i++)
		dst->bits[i] = tt_load(src->bits[i]);
}
static inline void tt_store_mask(struct cpumask *dst, const struct cpumask *src)
{
	for (size_t i = 0; i < ARRAY_SIZE(src->bits); i++)
		tt_store(dst->bits[i], src->bits[i]);
}
static inline void tt_clear_mask(struct cpumask *dst)
{
	for (size_t i = 0; i < ARRAY_SIZE(dst->bits); i++)
		tt_store(dst->bits[i], 0UL);
}

/* ---- core (core.cpp) ---- */

/* The record of one placement decision, on the caller's stack. */
struct placement_env {
	struct task_struct *p;
	int sched_policy;
	struct cpumask cpus_allowed;
	struct cpumask fit_cpus;
	struct cpumask ontime_fit_cpus;
	struct cpumask candidates;
	struct cpumask idle_candidates;
	unsigned long eff_weight[TARN_NR_CPUS];
	unsigned int task_util;
	unsigned long cpu_util_wo[TARN_NR_CPUS];
	unsigned long cpu_util_with[TARN_NR_CPUS];
	unsigned long cpu_util[TARN_NR_CPUS];
	unsigned long cpu_rt_util[TARN_NR_CPUS];
	unsigned long nr_running[TARN_NR_CPUS];
	int wake;
};

#define PE_LIST_MAX_MASKS 10
struct pe_list {
	struct cpumask *masks;
	int num;
};

extern struct kobject *tarn_kobj;       /* set once by tarn_init */
extern struct kobject *tarn_drv_kobj;   /* set once by the probe */
extern u8 tarn_initialized;             /* set once by tarn_init */
extern int tiny_threshold;              /* plain int, no lock */

/*
 * Reads a decimal int as sscanf("%d") does (leading blanks, sign, digits,
 * whatever follows ignored) but refuses a number that does not fit in an
 * int: 0 or -EINVAL.
 */
int tarn_parse_int(const char *buf, int *val);
/* The same for "%u": no sign accepted, a number above UINT_MAX refused. */
int tarn_parse_uint(const char *buf, unsigned int *val);

struct pe_list *get_pe_list(int idx);
int get_pe_list_size(void);

/* ---- energy table (energy_table.cpp) ---- */
int energy_table_init(void);
unsigned long capacity_cpu_orig(int cpu);
unsigned long capacity_cpu(int cpu);
u32 find_allowed_capacity(int cpu, unsigned long freq, long power_delta);
unsigned long find_step_power(int cpu, unsigned int step);
int get_diff_num_levels(int cpu, unsigned long freq_a, unsigned long freq_b);
int default_get_next_cap(int cpu, struct task_struct *p);
const struct energy_table *get_energy_table(int cpu);

/* ---- multi-load (multi_load.cpp) ---- */
unsigned long ml_task_util(struct task_struct *p);
unsigned long ml_task_util_est(struct task_struct *p);
int ml_task_hungry(struct task_struct *p);
unsigned long ml_cpu_util(int cpu);
unsigned long ml_cpu_util_without(int cpu, struct task_struct *p);
unsigned long ml_cpu_util_next(int cpu, struct task_struct *p, int dst_cpu);
unsigned long ml_boosted_cpu_util(int cpu);
int part_init(void);
int get_part_hist_idx(int cpu);
int get_part_hist_value(int cpu, int idx);
extern int sysctl_sched_util_est_clamp;

/* ---- tuning layer (tarntune.cpp) ---- */

/*
 * Domain and stage lists are walked lock-free (RCU list primitives); edits
 * take tarn_list_edit_lock and publish/unlink with the RCU list operations,
 * freeing after a grace period. Boundaries and thresholds are single
 * stores (tt_store) read with tt_load.
 */
struct ontime_dom {
	struct list_head node;
	unsigned long upper_boundary;
	unsigned long lower_boundary;
	struct cpumask cpus;
	struct rcu_head rcu;
};

struct sparing_stage {
	struct list_head list;
	struct rcu_head rcu;
	u32 id;
	u32 busy_threshold;
	u32 origin_threshold;
	struct cpumask cpus;
	struct cpumask monitor_cpus;
};

/*
 * A tuning set. Stored sets are written by the parse (start-up) and by the
 * aio_tuner editor (aio_tuner_lock, tt_store) and read by the set switch
 * under tarntune_mode_lock (tt_load); cur_set is written only by the set
 * switch (under the lock, with tt_store) and read lock-free (tt_load).
 */
struct tuning_set {
	u32 idx;
	const char *desc;
	u32 unique_id;

	struct {
		bool present;
		int policy[STUNE_GROUP_COUNT];
	} sched_policy;

	struct tune_ratio {
		bool present;
		int ratio[STUNE_GROUP_COUNT][TARN_NR_CPUS];
	} weight, idle_weight, freq_boost, wakeup_boost;

	struct {
		bool present;
		int step[TARN_NR_CPUS];
		int patient_mode[TARN_NR_CPUS];
		int pelt_margin[TARN_NR_CPUS];
		int pelt_boost[TARN_NR_CPUS];
		u32 up_rate_limit_ms;
		u32 down_rate_limit_ms;
		u32 rapid_scale_up;
		u32 rapid_scale_down;
	} esg;

	struct {
		bool present;
		int enabled[STUNE_GROUP_COUNT];
		/* Own list of a stored set; never used in cur_set. */
		struct list_head dom_list;
		/* The list in use: a stored set's own, copied into cur_set. */
		struct list_head *p_dom_list;
	} ontime;

	struct {
		bool present;
		struct cpumask mask;
		int enabled[STUNE_GROUP_COUNT];
		int prio;
	} prio_pinning;

	struct {
		bool present;
		u32 target_sched_class;
		struct cpumask mask[STUNE_GROUP_COUNT];
	} cpus_allowed;

	struct {
		bool present;
		int active_ratio[TARN_NR_CPUS];
	} frt;

	struct {
		bool present;
		struct list_head list;
		struct list_head *p_list;
	} jcs;

	struct {
		bool present;
		int enabled[STUNE_GROUP_COUNT];
	} tiny_cd_sched;
};

struct tuning_mode {
	int idx;
	const char *desc;
	struct tuning_set sets[TARNTUNE_MAX_LEVEL];
	u32 boost_level;
};

extern struct tuning_mode *tarntune_modes;  /* immutable layout after init */
extern int tarntune_mode_count;
extern int tarntune_level_count;
extern struct tuning_mode *cur_mode;        /* tarntune_mode_lock; read lock-free (tt_load) */
extern int tarntune_cur_level;              /* tarntune_mode_lock; read lock-free */
extern struct tuning_set cur_set;           /* tarntune_mode_lock; read lock-free */
extern bool tarntune_initialized;           /* set once */
extern struct cpumask prio_pinning_assigned_mask; /* atomic bit operations */
extern raw_spinlock_t tarntune_mode_lock;
extern struct raw_notifier_head tarntune_mode_chain;
extern struct kobject *tarntune_kobj;
extern const char *const stune_group_name[STUNE_GROUP_COUNT];

int tarntune_init(void);
int cpuctl_task_group_idx(struct task_struct *p);
int tarntune_sched_policy(struct task_struct *p);
unsigned long tarntune_eff_weight(struct task_struct *p, int cpu, int idle);
/* The same for a group index already taken (one name lookup per placement). */
unsigned long tarntune_group_eff_weight(int grp, int cpu, int idle);
int tarntune_group_sched_policy(int grp);
struct cpumask tarntune_group_cpus_allowed(struct task_struct *p, int grp);
bool need_group_prio_pinning(struct task_struct *p, int grp);
unsigned long tarntune_freq_boost(int cpu, unsigned long util);
void tarntune_cpu_update(int cpu, u64 now);
int tarntune_wakeup_boost(int group, int cpu);
int tarntune_ontime(struct task_struct *p);
int tarntune_tiny_cd_sched(struct task_struct *p);
struct cpumask tarntune_cpus_allowed(struct task_struct *p);
bool tarntune_can_migrate_task(struct task_struct *p, int dst_cpu);
bool need_prio_pinning(struct task_struct *p);
int prio_pinning_schedule(struct placement_env *env, int prev_cpu);
struct cpumask *get_prio_pinning_assigned_mask(void);
void prio_pinning_enqueue_task(struct task_struct *p, int cpu);
void prio_pinning_dequeue_task(struct task_struct *p, int cpu);
void tarntune_level_change(int level);
void __tarntune_mode_change(int mode);
/* Switches to the stored set again when cur_set was copied from it (takes tarntune_mode_lock). */
void tarntune_reapply_set(const struct tuning_set *set);
int tarntune_register_mode_update_notifier(struct notifier_block *nb);
int tarntune_unregister_mode_update_notifier(struct notifier_block *nb);
/* ---- tuning sysfs (tarntune_sysfs.cpp, aio_tuner.cpp) ---- */
extern int camera_sub_mode;                 /* plain int, no lock */
extern int plovix_sub_mode;                 /* plain int, no lock */
int tarntune_sysfs_init(struct kobject *kobj);
extern struct kobj_attribute aio_tuner_attr;
int parse_coregroup_field(struct device_node *dn, const char *name, int (&field)[TARN_NR_CPUS]);
/* util raised (ratio > 0) or lowered (ratio < 0) by a boost ratio; never below 0. */
unsigned long tarntune_boost_util(unsigned long util, unsigned long cap, int ratio);

/* ---- selection policies (policy.cpp) ---- */
int find_best_cpu(struct placement_env *env);
int find_best_eff_cpu(struct placement_env *env);
int __find_energy_cpu(struct placement_env *env, const struct cpumask *candidates);
unsigned long compute_efficiency(struct placement_env *env, int cpu, unsigned int eff_weight);

/* ---- migration veto and newidle balance (balance.cpp) ---- */
int tarn_can_migrate_task(struct task_struct *p, int dst_cpu);
typedef int (*lb_newidle_fn)(int dst_cpu, struct rq **busiest, int group, bool short_idle);
extern lb_newidle_fn lb_newidle_func[3];   /* set once by tarn_init */
int lb_newidle_slowest_find_busiest(int dst_cpu, struct rq **busiest, int group, bool short_idle);
int lb_newidle_mid_find_busiest(int dst_cpu, struct rq **busiest, int group, bool short_idle);
int lb_newidle_fastest_find_busiest(int dst_cpu, struct rq **busiest, int group, bool short_idle);
void __lb_find_busiest_queue(int dst_cpu, const struct cpumask *src_mask, struct rq **busiest, int *flag);
int lb_idle_pull_tasks(int dst_cpu, int src_cpu);

/* ---- ontime (ontime.cpp) ---- */
int ontime_init(void);
unsigned long get_upper_boundary(int cpu);
void ontime_select_fit_cpus(struct task_struct *p, struct cpumask *fit_cpus);
void ontime_migration(void);
int ontime_migration_cpu_stop(void *data);
bool tarn_move_queued_task(struct rq *src_rq, struct rq *dst_rq, struct task_struct *p);
int ontime_can_migrate_task(struct task_struct *p, int dst_cpu);
extern struct mutex tarn_list_edit_lock;
/* Edits of a tuning set's domain list (never the default list). */
int ontime_dom_add(struct list_head *list, const struct cpumask *cpus);
int ontime_dom_remove(struct list_head *list, int cpu);

/* ---- core sparing (jcs.cpp) ---- */
int jcs_init(void);
void jcs_update(void);
void update_jcs_cpus(void);
struct cpumask jcs_cpus_allowed(struct task_struct *p);

/* ---- frequency boost groups (freqboost.cpp) ---- */
int freqboost_init(void);
bool freqboost_cpu_boost_group_active(int group, int cpu, u64 now);
int freqboost_cpu_boost(int cpu);
long freqboost_margin(unsigned long cap, unsigned long util, int boost);
bool freqboost_wakeup_boost_pending(int cpu);
unsigned long freqboost_wakeup_boost(int cpu, unsigned long util);

/* ---- system-busy states and somac rotation (sysbusy.cpp) ---- */
#define SYSBUSY_STATE_NR 4
struct sysbusy {
	raw_spinlock_t lock;
	unsigned long last_update;      /* lock */
	unsigned long monitor_interval; /* lock */
	int release_count;              /* lock */
	int state;                      /* lock; read lock-free (tt_load) */
	struct cpumask fastest_cpus;    /* set once by sysbusy_init */
	struct work_struct work;
};
extern struct sysbusy sysbusy;
static inline int sysbusy_state(void) { return tt_load(sysbusy.state); }
int sysbusy_schedule(struct placement_env *env);
void monitor_sysbusy(void);
void somac_tasks(void);
int sysbusy_init(void);
void sysbusy_boost_fn(struct work_struct *work);
int somac_cpu_stop(void *data);

/* ---- energy_step (esgov.cpp, esgov_update.cpp) ---- */
int esgov_pre_init(void);
int get_gov_next_cap(int cpu, int dst_cpu, struct placement_env *env);

/* ---- fluid RT (frt.cpp) ---- */
int frt_init(void);
void frt_update_available_cpus(struct rq *rq);

/* ---- trace events and PELT probes ---- */
void hook_init(void);

#include "trace.h"
