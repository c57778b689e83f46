/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Entry points of the scheduler extension, called at fixed hook sites of the
 * platform scheduler (wake-up, fork, exec, enqueue/dequeue, tick, balance,
 * RT placement, cgroup attach). Everything else of the extension is private
 * (tarn.h). Each returns promptly and never sleeps: most run with run-queue
 * locks held and interrupts off.
 */
#include <linux/types.h>

struct task_struct;
struct rq;
struct rq_flags;
struct cgroup_taskset;
struct wait_queue_head;

/* Placement of a fair task; -1 leaves the choice to the platform. */
int quarna_select_task_rq(struct task_struct *p, int prev_cpu, int sd_flag, int wake_flags);
/* The extension's share of the tick, after the run-queue lock is dropped. */
void tarn_tick(struct rq *rq);

/* Active-ratio history: events 1 enqueue, 2 dequeue, 4 update, 8 new task. */
void update_cpu_active_ratio(struct rq *rq, struct task_struct *p, int event);
void set_part_period_start(struct rq *rq);

void freqboost_enqueue_task(struct task_struct *p, int cpu, int flags);
void freqboost_dequeue_task(struct task_struct *p, int cpu, int flags);
int freqboost_can_attach(struct cgroup_taskset *tset);
void prio_pinning_enqueue_task(struct task_struct *p, int cpu);
void prio_pinning_dequeue_task(struct task_struct *p, int cpu);

/* Load balance: 0 forbids moving p to dst_cpu. */
int tarn_can_migrate_task(struct task_struct *p, int dst_cpu);
void lb_newidle_balance(struct rq *dst_rq, struct rq_flags *rf, int *pulled_task, int *done);
/* 0 when core sparing keeps cpu out of use (task may be NULL). */
int jcs_cpu_available(int cpu, struct task_struct *p);
/* System-busy state 3: the platform's balancer stands aside. */
bool sysbusy_on_somac(void);
bool is_sysbusy(void);

/* RT lowest-queue search after the platform's vendor hook found nothing. */
int frt_find_lowest_rq(struct task_struct *task);

/* The tuning mode (index, description) and level in force, for the platform's
 * reports; -ENODEV before the tuning layer has started. */
int tarntune_current(int *mode, const char **desc, int *level);

/* cl-sync wake-up of one exclusive waiter. */
void __wake_up_sync_cl_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
