/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Scheduler-core internals (5.4 layout, as far as the system reads them):
 * per-CPU run queues with their fair, RT and deadline queues, scheduling
 * classes, the feature table, root domains and the run-queue lock helpers.
 *
 * Lock order: p->pi_lock -> rq->lock; two run queues are locked lower
 * address first (double_rq_lock). Run-queue fields are written under
 * rq->lock; other CPUs read the utilisation and count fields locklessly.
 */
#include <linux/sched.h>
#include <linux/sched/topology.h>
#include <linux/sched/clock.h>
#include <linux/cpumask.h>
#include <linux/spinlock.h>
#include <linux/list.h>
#include <linux/stop_machine.h>
#include <linux/cgroup.h>
#include <linux/sched/cpufreq.h>
#include <linux/bitmap.h>

#include "pelt.h"

struct rq;
struct rq_flags;

/* In ticks. The multiplication comes first because 100 / 1000 would be 0 in integers; HZ at 250
   gives 25 ticks. */
#define RR_TIMESLICE (100 * HZ / 1000)
#ifndef SINGLE_DEPTH_NESTING
#define SINGLE_DEPTH_NESTING 1
#endif

extern const unsigned int sysctl_sched_migration_cost;
extern unsigned int sysctl_sched_latency;
extern unsigned int sysctl_sched_min_granularity;
extern unsigned int sysctl_sched_wakeup_granularity;
extern const int sched_prio_to_weight[40];

/* A cpu cgroup: its css, the cgroup and the directory name. */
struct task_group {
	struct cgroup_subsys_state css;
	struct cgroup cgrp;
	struct kernfs_node kn;
	char name[64];
};
extern struct task_group root_task_group;

static inline int dl_prio(int prio) { return unlikely(prio < 0); }
static inline int dl_task(struct task_struct *p) { return dl_prio(p->prio); }
static inline int fair_policy(int policy) { return policy == SCHED_NORMAL || policy == SCHED_BATCH || policy == SCHED_IDLE; }
static inline int rt_policy(int policy) { return policy == SCHED_FIFO || policy == SCHED_RR; }

/* The priority a task's policy gives it (without priority inheritance). */
static inline int normal_prio(struct task_struct *p)
{
	/* The two scales run in opposite directions: a higher rt_priority is more urgent, but so is a
	   lower kernel priority. With MAX_RT_PRIO at 100, rt_priority 99 becomes 0 and 1 becomes 98. */
	if (rt_policy(p->policy))
		return MAX_RT_PRIO - 1 - p->rt_priority;
	return p->static_prio;
}

/* An uninterruptible sleeper counts as load unless it is frozen or has TASK_NOLOAD set. The
   argument appears three times, so it must have no side effects. */
#define task_contributes_to_load(task) \
	(((task)->state & TASK_UNINTERRUPTIBLE) != 0 && ((task)->flags & PF_FROZEN) == 0 && ((task)->state & TASK_NOLOAD) == 0)

static inline void __set_task_cpu(struct task_struct *p, unsigned int cpu)
{
	/* task_rq() finds the queue through this number, so the store redirects later lookups. It
	   moves nothing between queues; the caller has to do that. */
	WRITE_ONCE(p->cpu, cpu);
	p->wake_cpu = cpu;
}

void set_load_weight(struct task_struct *p);
int idle_cpu(int cpu);
int available_idle_cpu(int cpu);

/* Wake flags. */
#define WF_SYNC 0x01
#define WF_FORK 0x02
#define WF_MIGRATED 0x4

/* Enqueue/dequeue flags. */
#define DEQUEUE_SLEEP 0x01
/* SAVE/RESTORE, MOVE and NOCLOCK have the same values in both sets, so one flag word can serve a
   whole dequeue, change, enqueue sequence. Changing one side alone would break that. */
#define DEQUEUE_SAVE 0x02
#define DEQUEUE_MOVE 0x04
/* Says that the caller has already updated the clock; lb_idle_pull_tasks() calls update_rq_clock()
   just before passing it. */
#define DEQUEUE_NOCLOCK 0x08
#define ENQUEUE_WAKEUP 0x01
#define ENQUEUE_RESTORE 0x02
#define ENQUEUE_MOVE 0x04
#define ENQUEUE_NOCLOCK 0x08
#define ENQUEUE_HEAD 0x10
#define ENQUEUE_REPLENISH 0x20
#define ENQUEUE_MIGRATED 0x40

/* p->on_rq */
#define TASK_ON_RQ_QUEUED 1
/* The task has left one queue and is not yet on the next. on_rq is then non-zero although
   task_on_rq_queued() is false, so a plain truth test of on_rq does not mean queued. */
#define TASK_ON_RQ_MIGRATING 2

#define NICE_0_LOAD_SHIFT (SCHED_FIXEDPOINT_SHIFT)
#define NICE_0_LOAD (1L << NICE_0_LOAD_SHIFT)
#define scale_load(w) (w)
#define scale_load_down(w) (w)

struct sched_class {
	/* Leads to the next lower class. for_each_class() follows it from the stop class until NULL,
	   so these links alone set the order of the walk. */
	const struct sched_class *next;
	void (*enqueue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*dequeue_task)(struct rq *rq, struct task_struct *p, int flags);
	void (*yield_task)(struct rq *rq);
	void (*check_preempt_curr)(struct rq *rq, struct task_struct *p, int flags);
	struct task_struct *(*pick_next_task)(struct rq *rq);
	void (*put_prev_task)(struct rq *rq, struct task_struct *p);
	void (*set_next_task)(struct rq *rq, struct task_struct *p);
	int (*balance)(struct rq *rq, struct task_struct *prev, struct rq_flags *rf);
	int (*select_task_rq)(struct task_struct *p, int task_cpu, int sd_flag, int flags);
	void (*migrate_task_rq)(struct task_struct *p, int new_cpu);
	void (*task_woken)(struct rq *this_rq, struct task_struct *task);
	void (*task_tick)(struct rq *rq, struct task_struct *p, int queued);
	void (*task_fork)(struct task_struct *p);
	void (*task_dead)(struct task_struct *p);
	void (*switched_from)(struct rq *this_rq, struct task_struct *task);
	void (*switched_to)(struct rq *this_rq, struct task_struct *task);
	void (*prio_changed)(struct rq *this_rq, struct task_struct *task, int oldprio);
	void (*update_curr)(struct rq *rq);
};

extern const struct sched_class stop_sched_class;
extern const struct sched_class dl_sched_class;
extern const struct sched_class rt_sched_class;
extern const struct sched_class fair_sched_class;
extern const struct sched_class idle_sched_class;

#define sched_class_highest (&stop_sched_class)
#define for_each_class(cls) for (cls = sched_class_highest; cls; cls = cls->next)

/* Root domain: overload and overutilised flags of all CPUs. */
struct root_domain {
	atomic_t refcount;
	struct cpumask span;
	struct cpumask online;
	int overload;      /* more than one runnable task on some CPU */
	int overutilized;  /* some CPU above 80 % of its capacity */
	unsigned long max_cpu_capacity;
};
extern struct root_domain def_root_domain;

/* The fair queue of a CPU (no task groups: every task sits on the root queue). */
struct cfs_rq {
	struct load_weight load;
	unsigned long runnable_weight;
	unsigned int nr_running;
	/* The balancer's measure of fair work: zero rules a CPU out as a source, and a difference from
	   rq->nr_running means that another class has tasks here. */
	unsigned int h_nr_running;
	unsigned int idle_h_nr_running;
	u64 exec_clock;
	u64 min_vruntime;
	/* Queued entities in vruntime order; curr is not on it while running. */
	struct list_head tasks_timeline;
	struct sched_entity *curr;
	struct sched_entity *next;
	struct sched_entity *last;
	struct sched_entity *skip;
	struct sched_avg avg;
	struct {
		raw_spinlock_t lock;
		int nr;
		unsigned long load_avg;
		unsigned long util_avg;
		unsigned long runnable_sum;
	} removed;
	struct rq *rq;
};

struct rt_prio_array {
	/* One bit per priority list plus one more, which leaves room for a sentinel that stops a
	   find-first-bit search at MAX_RT_PRIO when the lists are empty. */
	DECLARE_BITMAP(bitmap, MAX_RT_PRIO + 1);
	struct list_head queue[MAX_RT_PRIO];
};

struct rt_rq {
	struct rt_prio_array active;
	unsigned int rt_nr_running;
	unsigned int rr_nr_running;
	struct {
		int curr;  /* highest queued RT priority (MAX_RT_PRIO when none) */
		int next;
	} highest_prio;
	unsigned long rt_nr_migratory;
	int overloaded;
	/* Queued RT tasks that may run elsewhere, by priority (pushable_tasks links). */
	struct list_head pushable_tasks;
	int rt_queued;
};

struct dl_rq {
	unsigned long dl_nr_running;
	struct list_head pushable_dl_tasks;
};

struct rq {
	raw_spinlock_t lock;
	unsigned int nr_running;
	unsigned long nr_load_updates;
	u64 nr_switches;

	struct cfs_rq cfs;
	struct rt_rq rt;
	struct dl_rq dl;

	/* A task may be added here when it blocks and subtracted on another CPU when it wakes, so one
	   queue's value can wrap; the sum over the CPUs is what counts. */
	unsigned long nr_uninterruptible;

	struct task_struct *curr;
	struct task_struct *idle;
	struct task_struct *stop;
	unsigned long next_balance;

	unsigned int clock_update_flags;
	u64 clock;
	u64 clock_task;
	u64 clock_pelt;
	unsigned long lost_idle_time;

	/* Atomic because a waiter can be woken by a CPU that does not hold this queue's lock.
	   lb_newidle_balance() skips its search when this is non-zero and idle periods are short. */
	atomic_t nr_iowait;

	struct root_domain *rd;
	struct sched_domain *sd;

	unsigned long cpu_capacity;
	/* Capacity before RT, deadline and interrupt time is taken off. That makes it steady enough
	   for the busiest search to tell slower CPUs from faster ones. */
	unsigned long cpu_capacity_orig;

	unsigned char idle_balance;
	unsigned long misfit_task_load;

	int active_balance;
	int push_cpu;
	struct cpu_stop_work active_balance_work;

	int cpu;
	int online;

	/* Queued fair tasks, most recently enqueued first (balance walks it). */
	struct list_head cfs_tasks;

	struct sched_avg avg_rt;
	struct sched_avg avg_dl;
	struct sched_avg avg_irq;

	/* Start of the idle period, or 0 once there is work. lb_newidle_balance() sets it before
	   searching and clears it when something can run. */
	u64 idle_stamp;
	u64 avg_idle;
	u64 max_idle_balance_cost;

	int need_resched;   /* the CPU's next scheduling point switches tasks */

	/* Simulation accounting (rq->lock). */
	u64 sim_busy_ns;
	u64 sim_last_switch;
};

/* One array indexed by CPU, so a lower address is a lower CPU number and double_rq_lock() in
   effect locks in CPU order. */
extern struct rq runqueues[NR_CPUS];

#define cpu_rq(cpu) (&runqueues[(cpu)])
#define this_rq() cpu_rq(smp_processor_id())
#define task_rq(p) cpu_rq(task_cpu(p))
#define cpu_curr(cpu) (cpu_rq(cpu)->curr)
#define raw_rq() this_rq()

static inline int cpu_of(struct rq *rq) { return rq->cpu; }
static inline struct rq *rq_of(struct cfs_rq *cfs_rq) { return cfs_rq->rq; }
static inline u64 rq_clock(struct rq *rq) { return rq->clock; }
static inline u64 rq_clock_task(struct rq *rq) { return rq->clock_task; }
/* Takes off the idle time that the PELT clock has to leave out: clock_pelt 5000 with
   lost_idle_time 800 gives 4200. The fields belong together, so read them under rq->lock. */
static inline u64 rq_clock_pelt(struct rq *rq) { return rq->clock_pelt - rq->lost_idle_time; }
static inline u64 cfs_rq_clock_pelt(struct cfs_rq *cfs_rq) { return rq_clock_pelt(rq_of(cfs_rq)); }

#define for_each_domain(cpu, __sd) \
	for (__sd = cpu_rq(cpu)->sd; __sd; __sd = __sd->parent)

static inline struct task_struct *task_of(struct sched_entity *se)
{
	return container_of(se, struct task_struct, se);
}
static inline struct cfs_rq *task_cfs_rq(struct task_struct *p) { return &task_rq(p)->cfs; }
static inline struct cfs_rq *cfs_rq_of(struct sched_entity *se) { return se->cfs_rq; }
static inline struct cfs_rq *group_cfs_rq(struct sched_entity *se) { return se->my_q; }

static inline int task_on_rq_queued(struct task_struct *p) { return p->on_rq == TASK_ON_RQ_QUEUED; }
static inline int task_on_rq_migrating(struct task_struct *p) { return READ_ONCE(p->on_rq) == TASK_ON_RQ_MIGRATING; }
/* on_cpu can still be set while the switch away from p is finishing, after rq->curr has moved on,
   so this is not the same test as task_current(). rq is unused. */
static inline int task_running(struct rq *rq, struct task_struct *p) { return p->on_cpu; }
static inline int task_current(struct rq *rq, struct task_struct *p) { return rq->curr == p; }

/* ---- locking ---- */

struct rq_flags {
	unsigned long flags;
	unsigned int clock_update_flags;
};

void update_rq_clock(struct rq *rq);

/* Leaves interrupts as they are. They must already be off, or an interrupt taking the same lock on
   this CPU would deadlock. */
static inline void rq_lock(struct rq *rq, struct rq_flags *rf) { raw_spin_lock(&rq->lock); }
static inline void rq_unlock(struct rq *rq, struct rq_flags *rf) { raw_spin_unlock(&rq->lock); }
static inline void rq_lock_irq(struct rq *rq, struct rq_flags *rf) { raw_spin_lock_irq(&rq->lock); }
/* Turns interrupts on unconditionally, so a caller that may have entered with them off needs the
   irqsave pair. */
static inline void rq_unlock_irq(struct rq *rq, struct rq_flags *rf) { raw_spin_unlock_irq(&rq->lock); }
static inline void rq_lock_irqsave(struct rq *rq, struct rq_flags *rf) { raw_spin_lock_irqsave(&rq->lock, rf->flags); }
static inline void rq_unlock_irqrestore(struct rq *rq, struct rq_flags *rf)
{
	raw_spin_unlock_irqrestore(&rq->lock, rf->flags);
}
/* The pin helpers do nothing here, but calls to them still mark where a held lock is about to be
   released and where it is held again. */
static inline void rq_pin_lock(struct rq *rq, struct rq_flags *rf) { }
static inline void rq_unpin_lock(struct rq *rq, struct rq_flags *rf) { }
static inline void rq_repin_lock(struct rq *rq, struct rq_flags *rf) { }

/* Locks the run queue p is on, following it while it migrates. */
struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf);
/* Also takes p->pi_lock, first as the lock order demands, which is why task_rq_unlock() needs p.
   __task_rq_lock() expects the caller to hold pi_lock. */
struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf);
static inline void __task_rq_unlock(struct rq *rq, struct rq_flags *rf) { raw_spin_unlock(&rq->lock); }
void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf);

/* Both run-queue locks, lower address first (interrupts must be off). */
void double_rq_lock(struct rq *rq1, struct rq *rq2);
void double_rq_unlock(struct rq *rq1, struct rq *rq2);
/* With this_rq held: takes busiest too, dropping this_rq first if needed. */
int double_lock_balance(struct rq *this_rq, struct rq *busiest);
/* Releases busiest and keeps this_rq. Since double_lock_balance() may have dropped this_rq,
   whatever was read from it earlier must be checked again. */
void double_unlock_balance(struct rq *this_rq, struct rq *busiest);

/* ---- core operations ---- */

void activate_task(struct rq *rq, struct task_struct *p, int flags);
/* A move runs deactivate_task() under the old queue's lock, then set_task_cpu(), then
   activate_task() under the new one's. The CPU must change while the task is on neither queue. */
void deactivate_task(struct rq *rq, struct task_struct *p, int flags);
void set_task_cpu(struct task_struct *p, unsigned int new_cpu);
void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags);
void resched_curr(struct rq *rq);
void resched_cpu(int cpu);
void add_nr_running(struct rq *rq, unsigned count);
void sub_nr_running(struct rq *rq, unsigned count);
int select_fallback_rq(int cpu, struct task_struct *p);
bool is_cpu_allowed(struct task_struct *p, int cpu);

/* ---- feature table ---- */

enum {
	/* An entry's position is its bit number in sysctl_sched_features, so inserting one shifts
	   those after it, and sched_feat_names must follow the same order. */
	__SCHED_FEAT_GENTLE_FAIR_SLEEPERS,
	__SCHED_FEAT_START_DEBIT,
	__SCHED_FEAT_NEXT_BUDDY,
	__SCHED_FEAT_LAST_BUDDY,
	__SCHED_FEAT_CACHE_HOT_BUDDY,
	__SCHED_FEAT_WAKEUP_PREEMPTION,
	__SCHED_FEAT_HRTICK,
	__SCHED_FEAT_DOUBLE_TICK,
	__SCHED_FEAT_NONTASK_CAPACITY,
	__SCHED_FEAT_TTWU_QUEUE,
	__SCHED_FEAT_SIS_AVG_CPU,
	__SCHED_FEAT_SIS_PROP,
	__SCHED_FEAT_WARN_DOUBLE_CLOCK,
	__SCHED_FEAT_RT_PUSH_IPI,
	__SCHED_FEAT_RT_RUNTIME_SHARE,
	__SCHED_FEAT_LB_MIN,
	__SCHED_FEAT_ATTACH_AGE_LOAD,
	__SCHED_FEAT_WA_IDLE,
	__SCHED_FEAT_WA_WEIGHT,
	__SCHED_FEAT_WA_BIAS,
	__SCHED_FEAT_UTIL_EST,
	__SCHED_FEAT_UTIL_EST_FASTUP,
	__SCHED_FEAT_TARN,
	__SCHED_FEAT_QUARNA_FRT,
	__SCHED_FEAT_NR,
};
/* Fixes two bit numbers at build time: an entry added or removed above them stops the build
   instead of silently changing what a mask means. */
static_assert(__SCHED_FEAT_TARN == 22 && __SCHED_FEAT_QUARNA_FRT == 23);

extern unsigned int sysctl_sched_features;
/* One relaxed load, so a concurrent change shows either the old or the new mask but orders no
   other data. TARN, at 22, tests 0x400000. */
#define sched_feat(x) (!!(__atomic_load_n(&sysctl_sched_features, __ATOMIC_RELAXED) & (1UL << __SCHED_FEAT_##x)))
extern const char *const sched_feat_names[__SCHED_FEAT_NR];

/* ---- utilisation helpers ---- */

static inline unsigned long capacity_orig_of(int cpu) { return cpu_rq(cpu)->cpu_capacity_orig; }
static inline unsigned long capacity_of(int cpu) { return cpu_rq(cpu)->cpu_capacity; }
static inline unsigned long cpu_util_rt(struct rq *rq) { return READ_ONCE(rq->avg_rt.util_avg); }
static inline unsigned long cpu_util_dl(struct rq *rq) { return READ_ONCE(rq->avg_dl.util_avg); }
static inline unsigned long cpu_util_irq(struct rq *rq) { return READ_ONCE(rq->avg_irq.util_avg); }
static inline unsigned long task_util(struct task_struct *p) { return READ_ONCE(p->se.avg.util_avg); }
#define UTIL_AVG_UNCHANGED 0x1
/* The estimate's fields are each stored whole; read them one by one. */
static inline struct util_est util_est_read(const struct util_est *ue)
{
	struct util_est v;

	/* A writer can come between the two reads, so v may pair a new enqueued with an old ewma. */
	v.enqueued = READ_ONCE(ue->enqueued);
	v.ewma = READ_ONCE(ue->ewma);
	return v;
}
static inline void util_est_write(struct util_est *ue, struct util_est v)
{
	WRITE_ONCE(ue->enqueued, v.enqueued);
	WRITE_ONCE(ue->ewma, v.ewma);
}
static inline unsigned long _task_util_est(struct task_struct *p)
{
	struct util_est ue = util_est_read(&p->se.avg.util_est);
	/* The larger value lets a recent jump show while the average still lags. The low bit is then
	   set: ewma 200 and enqueued 180 give 201, and the result is at least 1. */
	return (max(ue.ewma, ue.enqueued) | UTIL_AVG_UNCHANGED);
}
static inline unsigned long task_util_est(struct task_struct *p)
{
	/* util_avg decays while a task sleeps, so after a long sleep the estimate wins: 50 against 301
	   gives 301. */
	return max(task_util(p), _task_util_est(p));
}

/* ---- PELT of a run queue ---- */
void update_rq_clock_pelt(struct rq *rq, s64 delta);
void update_idle_rq_clock_pelt(struct rq *rq);
int update_rt_rq_load_avg(u64 now, struct rq *rq, int running);
int update_dl_rq_load_avg(u64 now, struct rq *rq, int running);
int update_irq_load_avg(struct rq *rq, u64 running);
int __update_load_avg_blocked_se(u64 now, struct sched_entity *se);
int __update_load_avg_se(u64 now, struct cfs_rq *cfs_rq, struct sched_entity *se);
int __update_load_avg_cfs_rq(u64 now, struct cfs_rq *cfs_rq);

/* ---- fair class ---- */
void init_cfs_rq(struct cfs_rq *cfs_rq);
void init_entity_runnable_average(struct sched_entity *se);
void post_init_entity_util_avg(struct task_struct *p);
void sync_entity_load_avg(struct sched_entity *se);
struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq);
struct sched_entity *__pick_next_entity(struct sched_entity *se);
void update_group_capacity(struct sched_domain *sd, int cpu);
void trigger_load_balance(struct rq *rq);
int sched_balance_newidle(struct rq *this_rq, struct rq_flags *rf);
void update_max_interval(void);

/* ---- RT class ---- */
void init_rt_rq(struct rt_rq *rt_rq);
int cpupri_find(struct task_struct *p, struct cpumask *lowest_mask);
/* The RT class's per-CPU scratch mask of the lowest-queue search. */
extern struct cpumask local_cpu_mask[NR_CPUS];
void push_rt_tasks(struct rq *rq);

/* ---- cpufreq ---- */
struct update_util_data *cpufreq_update_util_hook(int cpu);
/* Tells the CPU's governor that its utilisation changed; rq->lock held. */
static inline void cpufreq_update_util(struct rq *rq, unsigned int flags)
{
	lockdep_assert_held(&rq->lock);
	/* The governor gets the stored clock, so the caller must have updated it. NULL means that
	   nothing is hooked to this CPU, and the call has no effect. */
	struct update_util_data *data = cpufreq_update_util_hook(cpu_of(rq));

	if (data)
		data->func(data, rq_clock(rq), flags);
}

/* ---- stop class ---- */
void sched_set_stop_task(int cpu, struct task_struct *stop);
