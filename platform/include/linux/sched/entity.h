/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Scheduling-entity records shared by task_struct and the scheduler core:
 * load weights, the PELT averages with their utilisation estimate, and the
 * fair, RT and deadline entities, laid out as 5.4 has them.
 */
#include <linux/types.h>

#define SCHED_FIXEDPOINT_SHIFT 10
#define SCHED_CAPACITY_SHIFT SCHED_FIXEDPOINT_SHIFT
#define SCHED_CAPACITY_SCALE (1L << SCHED_CAPACITY_SHIFT)

struct load_weight {
	unsigned long weight;
	u32 inv_weight;
};

/* Utilisation estimate of a task (and the sum of queued tasks' on a cfs_rq). */
struct util_est {
	unsigned int enqueued;
	unsigned int ewma;
#define UTIL_EST_WEIGHT_SHIFT 2
};

/*
 * PELT averages. Sums decay by y per 1024 us period (y^32 = 1/2); averages
 * are the sums divided by the maximum a continuously running entity reaches.
 */
struct sched_avg {
	u64 last_update_time;
	u64 load_sum;
	u64 runnable_load_sum;
	u32 util_sum;
	u32 period_contrib;
	unsigned long load_avg;
	unsigned long runnable_load_avg;
	unsigned long util_avg;
	struct util_est util_est;
};

struct cfs_rq;
struct rt_rq;

struct sched_entity {
	struct load_weight load;
	unsigned long runnable_weight;
	/* Link in the cfs_rq's vruntime-ordered timeline (run-queue lock). */
	struct list_head run_node;
	/* Link in the rq's cfs_tasks list while queued (run-queue lock). */
	struct list_head group_node;
	unsigned int on_rq;

	u64 exec_start;
	u64 sum_exec_runtime;
	u64 vruntime;
	u64 prev_sum_exec_runtime;
	u64 nr_migrations;

	int depth;
	struct sched_entity *parent;
	/* Queue this entity is (to be) queued on. */
	struct cfs_rq *cfs_rq;
	/* Queue owned by this entity: set for group entities only. */
	struct cfs_rq *my_q;

	struct sched_avg avg;
};

struct sched_rt_entity {
	struct list_head run_list;
	unsigned long timeout;
	unsigned int time_slice;
	unsigned short on_rq;
	unsigned short on_list;
	struct sched_rt_entity *back;
};

struct sched_dl_entity {
	u64 dl_runtime;
	u64 dl_deadline;
	u64 dl_period;
	u64 deadline;
	unsigned int flags;
};

static inline bool entity_is_task(const struct sched_entity *se) { return !se->my_q; }
