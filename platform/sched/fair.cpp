// The fair class (5.4 semantics without task groups): a vruntime-ordered
// queue per CPU, PELT attach/detach and utilisation estimates, tick and
// wake-up preemption, misfit status, and the extension's hooks at enqueue
// and dequeue (placement is in fair_select.cpp).
#include "kernel/sched/sched.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include "sched_sim.h"
#include <linux/cpufreq.h>
#include <trace/events/sched.h>

/* Tunables of 5.4 at eight CPUs (scaled by 1 + log2(ncpus) = 4). */
unsigned int sysctl_sched_latency = 24000000U;
// Used twice: __sched_period multiplies it by the task count once a queue is crowded, and
// check_preempt_tick lets a task run at least this long before comparing vruntimes.
unsigned int sysctl_sched_min_granularity = 3000000U;
unsigned int sysctl_sched_wakeup_granularity = 4000000U;
// Equals latency over minimum granularity, 24 ms / 3 ms = 8, so the period passes smoothly from
// the fixed to the stretched form. Change it together with those two values.
static unsigned int sched_nr_latency = 8;
// In nanoseconds, 0.5 ms. sched_balance_newidle skips its domain walk when the CPU's average idle
// time is shorter than this.
const unsigned int sysctl_sched_migration_cost = 500000U;

/* ---- weights ---- */

const int sched_prio_to_weight[40] = {
	/* -20 */ 88761, 71755, 56483, 46273, 36291,
	/* -15 */ 29154, 23254, 18705, 14949, 11916,
	/* -10 */ 9548, 7620, 6100, 4904, 3906,
	/*  -5 */ 3121, 2501, 1991, 1586, 1277,
	/*   0 */ 1024, 820, 655, 526, 423,
	/*   5 */ 335, 272, 215, 172, 137,
	/*  10 */ 110, 87, 70, 56, 45,
	/*  15 */ 36, 29, 23, 18, 15,
};

// Changes only the entity. The queue's load.weight is a running sum of entity weights, so a queued
// task must be dequeued first, or account_entity_dequeue later subtracts a weight that was never
// added.
void set_load_weight(struct task_struct *p)
{
	int prio = p->static_prio - MAX_RT_PRIO;

	if (p->policy == SCHED_IDLE) {
		p->se.load.weight = 3;
		p->se.load.inv_weight = (u32)(0xffffffffULL / 3);
		p->se.runnable_weight = 3;
		return;
	}
	prio = clamp(prio, 0, 39);
	p->se.load.weight = scale_load(sched_prio_to_weight[prio]);
	// A 32-bit fixed-point reciprocal of the unscaled table weight: 1024 gives 0xffffffff / 1024 =
	// 4194303.
	p->se.load.inv_weight = (u32)(0xffffffffULL / sched_prio_to_weight[prio]);
	p->se.runnable_weight = p->se.load.weight;
}

// Converts wall time to virtual time, which passes more slowly for heavier tasks. For 1 ms of
// running, weight 1024 is charged 1 ms, weight 335 about 3.06 ms and weight 3121 about 0.33 ms.
static u64 calc_delta_fair(u64 delta, struct sched_entity *se)
{
	if (unlikely(se->load.weight != NICE_0_LOAD))
		delta = delta * NICE_0_LOAD / se->load.weight;
	return delta;
}

/* ---- timeline ---- */

static void update_min_vruntime(struct cfs_rq *cfs_rq)
{
	// The running entity is kept out of the timeline, so the smallest vruntime has to be sought in
	// both places. An entity being dequeued already has on_rq clear and no longer counts.
	struct sched_entity *curr = cfs_rq->curr;
	struct sched_entity *leftmost = __pick_first_entity(cfs_rq);
	u64 vruntime = cfs_rq->min_vruntime;

	if (curr) {
		if (curr->on_rq)
			vruntime = curr->vruntime;
		else
			curr = NULL;
	}
	if (leftmost) {
		if (!curr)
			vruntime = leftmost->vruntime;
		else
			vruntime = min(vruntime, leftmost->vruntime);
	}
	// min_vruntime only moves forward. With curr at 130, leftmost at 120 and the minimum at 110 it
	// becomes 120; with a woken sleeper at 105 it stays 110. The signed difference keeps the order
	// right when the counter wraps.
	if ((s64)(vruntime - cfs_rq->min_vruntime) > 0)
		cfs_rq->min_vruntime = vruntime;
}

// A linear walk to the first entity with a larger key. If there is none, pos ends as the list head
// and list_add_tail appends. The vruntime of a listed entity must not change, since nothing
// re-sorts it.
static void __enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	struct list_head *pos;

	/* Equal keys go after the existing ones, like the rbtree's insertion. */
	list_for_each(pos, &cfs_rq->tasks_timeline) {
		struct sched_entity *e = list_entry(pos, struct sched_entity, run_node);
		if ((s64)(se->vruntime - e->vruntime) < 0)
			break;
	}
	list_add_tail(&se->run_node, pos);
}

static void __dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	// The init form leaves run_node pointing at itself, which __pick_next_entity relies on to
	// recognise an entity that is not in the timeline.
	list_del_init(&se->run_node);
}

struct sched_entity *__pick_first_entity(struct cfs_rq *cfs_rq)
{
	if (list_empty(&cfs_rq->tasks_timeline))
		return NULL;
	return list_first_entry(&cfs_rq->tasks_timeline, struct sched_entity, run_node);
}

struct sched_entity *__pick_next_entity(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = se->cfs_rq;

	if (list_empty(&se->run_node) || se->run_node.next == &cfs_rq->tasks_timeline)
		return NULL;
	return list_entry(se->run_node.next, struct sched_entity, run_node);
}

// Up to 8 tasks share 24 ms; beyond that the period grows so that the average share stays at 3 ms,
// for example 30 ms for 10 tasks.
static u64 __sched_period(unsigned long nr_running)
{
	if (unlikely(nr_running > sched_nr_latency))
		return nr_running * sysctl_sched_min_granularity;
	return sysctl_sched_latency;
}

// The entity's part of the period by weight. Weights 1024 and 335 split 24 ms into about 18.1 ms
// and 5.9 ms. An entity not yet queued is added to both the count and the total, so a new task is
// measured as if it had already joined.
static u64 sched_slice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	u64 slice = __sched_period(cfs_rq->nr_running + !se->on_rq);
	unsigned long total = cfs_rq->load.weight + (se->on_rq ? 0 : se->load.weight);

	if (!total)
		return slice;
	return slice * se->load.weight / total;
}

static u64 sched_vslice(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	return calc_delta_fair(sched_slice(cfs_rq, se), se);
}

/* ---- PELT of entities ---- */

#define UPDATE_TG 0x1
#define SKIP_AGE_LOAD 0x2
// Lets update_load_avg attach an entity whose last_update_time is 0. Without it such an entity
// stays detached from the queue's averages.
#define DO_ATTACH 0x4

// Saturates at zero. Queue and entity averages are rounded separately, so an entity's part can
// slightly exceed what the queue still holds, and plain unsigned subtraction would wrap to a huge
// load.
static inline void sub_positive(unsigned long *ptr, unsigned long val)
{
	*ptr = *ptr > val ? *ptr - val : 0;
}

static void cfs_rq_util_change(struct cfs_rq *cfs_rq, int flags)
{
	struct rq *rq = rq_of(cfs_rq);

	if (&rq->cfs == cfs_rq)
		cpufreq_update_util(rq, flags);
}

static void attach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	u32 divider = get_pelt_divider(&cfs_rq->avg);

	// Entity and queue must share one time base and one position within the PELT period, or they
	// would decay out of step and a later detach would subtract the wrong amount.
	se->avg.last_update_time = cfs_rq->avg.last_update_time;
	se->avg.period_contrib = cfs_rq->avg.period_contrib;
	// The sums are rebuilt from the averages with the queue's divider, because the old sums belong
	// to a different position in the period.
	se->avg.util_sum = (u32)(se->avg.util_avg * divider);
	se->avg.load_sum = se->load.weight ? se->avg.load_avg * divider / se->load.weight : 0;
	se->avg.runnable_load_sum = se->avg.load_sum;

	cfs_rq->avg.load_avg += se->avg.load_avg;
	cfs_rq->avg.load_sum += se->load.weight * se->avg.load_sum;
	cfs_rq->avg.util_avg += se->avg.util_avg;
	cfs_rq->avg.util_sum += se->avg.util_sum;
	cfs_rq_util_change(cfs_rq, 0);
	trace_pelt_cfs_tp(cfs_rq);
}

static void detach_entity_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	sub_positive(&cfs_rq->avg.load_avg, se->avg.load_avg);
	cfs_rq->avg.load_sum = cfs_rq->avg.load_sum > se->load.weight * se->avg.load_sum
				       ? cfs_rq->avg.load_sum - se->load.weight * se->avg.load_sum
				       : 0;
	sub_positive(&cfs_rq->avg.util_avg, se->avg.util_avg);
	cfs_rq->avg.util_sum = cfs_rq->avg.util_sum > se->avg.util_sum ? cfs_rq->avg.util_sum - se->avg.util_sum : 0;
	cfs_rq_util_change(cfs_rq, 0);
	trace_pelt_cfs_tp(cfs_rq);
}

static int update_cfs_rq_load_avg(u64 now, struct cfs_rq *cfs_rq)
{
	int decayed = 0;

	// Tested without the lock to keep the usual case cheap. Removals noted by
	// remove_entity_load_avg are collected and zeroed under removed.lock, then applied after it is
	// released.
	if (cfs_rq->removed.nr) {
		unsigned long removed_load, removed_util;
		u32 divider = get_pelt_divider(&cfs_rq->avg);

		raw_spin_lock(&cfs_rq->removed.lock);
		removed_load = cfs_rq->removed.load_avg;
		removed_util = cfs_rq->removed.util_avg;
		cfs_rq->removed.load_avg = 0;
		cfs_rq->removed.util_avg = 0;
		cfs_rq->removed.runnable_sum = 0;
		cfs_rq->removed.nr = 0;
		raw_spin_unlock(&cfs_rq->removed.lock);

		sub_positive(&cfs_rq->avg.load_avg, removed_load);
		// The sum is derived again from the reduced average, so that the next PELT update does not
		// bring the removed load back.
		cfs_rq->avg.load_sum = (u64)cfs_rq->avg.load_avg * divider;
		sub_positive(&cfs_rq->avg.util_avg, removed_util);
		cfs_rq->avg.util_sum = (u32)(cfs_rq->avg.util_avg * divider);
		// Reports a change even if no PELT period has passed, so that update_load_avg tells
		// cpufreq about the lower utilisation.
		decayed = 1;
	}
	decayed |= __update_load_avg_cfs_rq(now, cfs_rq);
	return decayed;
}

// A last_update_time of 0 marks an entity attached to no queue, as migrate_task_rq_fair leaves it.
// Such an entity is not aged, and the queue is brought up to date before the entity is added.
static void update_load_avg(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	u64 now = cfs_rq_clock_pelt(cfs_rq);
	int decayed;

	if (se->avg.last_update_time && !(flags & SKIP_AGE_LOAD))
		__update_load_avg_se(now, cfs_rq, se);
	decayed = update_cfs_rq_load_avg(now, cfs_rq);
	if (!se->avg.last_update_time && (flags & DO_ATTACH))
		attach_entity_load_avg(cfs_rq, se);
	else if (decayed)
		cfs_rq_util_change(cfs_rq, 0);
}

static u64 cfs_rq_last_update_time(struct cfs_rq *cfs_rq)
{
	return cfs_rq->avg.last_update_time;
}

void sync_entity_load_avg(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = cfs_rq_of(se);

	if (!cfs_rq)
		return;
	__update_load_avg_blocked_se(cfs_rq_last_update_time(cfs_rq), se);
}

// Removes load without the queue's own lock: the entity is aged to the queue's last update, then
// its averages are put in the removed fields, and the next update_cfs_rq_load_avg subtracts them.
static void remove_entity_load_avg(struct sched_entity *se)
{
	struct cfs_rq *cfs_rq = cfs_rq_of(se);
	unsigned long flags;

	sync_entity_load_avg(se);
	raw_spin_lock_irqsave(&cfs_rq->removed.lock, flags);
	cfs_rq->removed.nr++;
	cfs_rq->removed.util_avg += se->avg.util_avg;
	cfs_rq->removed.load_avg += se->avg.load_avg;
	raw_spin_unlock_irqrestore(&cfs_rq->removed.lock, flags);
}

void init_entity_runnable_average(struct sched_entity *se)
{
	struct sched_avg *sa = &se->avg;

	memset(sa, 0, sizeof(*sa));
	// A new task starts with the full load of its weight, so it counts as busy until its own
	// history builds up. Its utilisation stays zero until post_init_entity_util_avg.
	if (entity_is_task(se))
		sa->runnable_load_avg = sa->load_avg = scale_load_down(se->load.weight);
}

void post_init_entity_util_avg(struct task_struct *p)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = &task_rq(p)->cfs;
	struct sched_avg *sa = &se->avg;
	long cpu_scale = arch_scale_cpu_capacity(cpu_of(rq_of(cfs_rq)));
	// Half the CPU's spare capacity is the ceiling for a new task's guess. An empty CPU of
	// capacity 1024 gives 512; with 600 in use the ceiling is 212. With no spare capacity the
	// guess stays 0.
	long cap = (long)(cpu_scale - cfs_rq->avg.util_avg) / 2;

	se->cfs_rq = cfs_rq;
	if (cap > 0) {
		if (cfs_rq->avg.util_avg != 0) {
			sa->util_avg = cfs_rq->avg.util_avg * se->load.weight / (cfs_rq->avg.load_avg + 1);
			if (sa->util_avg > (unsigned long)cap)
				sa->util_avg = cap;
		} else {
			sa->util_avg = cap;
		}
	}
	if (p->sched_class != &fair_sched_class) {
		se->avg.last_update_time = cfs_rq_clock_pelt(cfs_rq);
		return;
	}
	update_load_avg(cfs_rq, se, 0);
	attach_entity_load_avg(cfs_rq, se);
}

/* ---- utilisation estimates ---- */

static void util_est_enqueue(struct cfs_rq *cfs_rq, struct task_struct *p)
{
	if (!sched_feat(UTIL_EST))
		return;
	unsigned int enqueued = cfs_rq->avg.util_est.enqueued + (unsigned int)_task_util_est(p);
	WRITE_ONCE(cfs_rq->avg.util_est.enqueued, enqueued);
}

static void util_est_dequeue(struct cfs_rq *cfs_rq, struct task_struct *p, bool task_sleep)
{
	if (!sched_feat(UTIL_EST))
		return;

	unsigned int enqueued = cfs_rq->avg.util_est.enqueued;
	// The estimate is written only at sleep, after this subtraction, so the amount removed matches
	// the amount added at enqueue. The min guards against wrapping below zero.
	enqueued -= min(enqueued, (unsigned int)_task_util_est(p));
	WRITE_ONCE(cfs_rq->avg.util_est.enqueued, enqueued);
	if (!task_sleep)
		return;

	/* A sleeping task updates its estimate from its current average. */
	struct util_est ue = p->se.avg.util_est;
	// The flag is set with each sample stored below. While it is still set, the average has not
	// changed since then and there is no new sample to take.
	if (ue.enqueued & UTIL_AVG_UNCHANGED)
		return;
	ue.enqueued = (unsigned int)(task_util(p) | UTIL_AVG_UNCHANGED);
	// With this feature a rise is adopted at once, and only falls go through the slower averaging
	// below.
	if (sched_feat(UTIL_EST_FASTUP) && ue.ewma < ue.enqueued) {
		ue.ewma = ue.enqueued;
		util_est_write(&p->se.avg.util_est, ue);
		return;
	}
	int last_ewma_diff = (int)ue.enqueued - (int)ue.ewma;
	// Changes of less than 10 (1024 / 100, rounded down) either way are not worth a write.
	if (last_ewma_diff > -(int)(SCHED_CAPACITY_SCALE / 100) && last_ewma_diff < (int)(SCHED_CAPACITY_SCALE / 100))
		return;
	if (task_util(p) > capacity_orig_of(cpu_of(rq_of(cfs_rq))))
		return;
	// A moving average in integers: ewma += diff / 2^shift. With a shift of 2, an ewma of 400 and
	// an enqueued value of 301 give (1600 - 99) >> 2 = 375.
	int ewma = (int)ue.ewma;
	ewma <<= UTIL_EST_WEIGHT_SHIFT;
	ewma += last_ewma_diff;
	ewma >>= UTIL_EST_WEIGHT_SHIFT;
	ue.ewma = (unsigned int)ewma;
	util_est_write(&p->se.avg.util_est, ue);
}

/* ---- accounting ---- */

static void update_curr(struct cfs_rq *cfs_rq)
{
	struct sched_entity *curr = cfs_rq->curr;
	u64 now = rq_clock_task(rq_of(cfs_rq));

	if (unlikely(!curr))
		return;
	s64 delta_exec = (s64)(now - curr->exec_start);
	if (unlikely(delta_exec <= 0))
		return;
	curr->exec_start = now;
	curr->sum_exec_runtime += delta_exec;
	curr->vruntime += calc_delta_fair(delta_exec, curr);
	update_min_vruntime(cfs_rq);
}

static void update_curr_fair(struct rq *rq)
{
	update_curr(&rq->cfs);
}

static void account_entity_enqueue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	// The running entity stays in these totals although it leaves the timeline, so nr_running and
	// load.weight cover it too.
	cfs_rq->load.weight += se->load.weight;
	cfs_rq->runnable_weight += se->runnable_weight;
	struct rq *rq = rq_of(cfs_rq);
	list_add(&se->group_node, &rq->cfs_tasks);
	cfs_rq->nr_running++;
}

static void account_entity_dequeue(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	cfs_rq->load.weight -= se->load.weight;
	cfs_rq->runnable_weight -= se->runnable_weight;
	list_del_init(&se->group_node);
	cfs_rq->nr_running--;
}

// A new task starts one virtual slice after min_vruntime, so forking gains no time. A woken one
// gets up to 12 ms of credit with GENTLE_FAIR_SLEEPERS: at a minimum of 100 ms, a sleeper at 50
// moves to 88, while one at 95 stays there.
static void place_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int initial)
{
	u64 vruntime = cfs_rq->min_vruntime;

	if (initial && sched_feat(START_DEBIT))
		vruntime += sched_vslice(cfs_rq, se);
	if (!initial) {
		u64 thresh = sysctl_sched_latency;
		if (sched_feat(GENTLE_FAIR_SLEEPERS))
			thresh >>= 1;
		vruntime -= thresh;
	}
	/* Never gain time by being placed backwards. */
	if ((s64)(vruntime - se->vruntime) > 0)
		se->vruntime = vruntime;
}

static void enqueue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	// Entities that were moved, forked or requeued carry a vruntime relative to min_vruntime and
	// need it added back. A plain wake-up on the same CPU kept its absolute value, and adding the
	// minimum again would push it far back.
	bool renorm = !(flags & ENQUEUE_WAKEUP) || (flags & ENQUEUE_MIGRATED);
	bool curr = cfs_rq->curr == se;

	// The running entity must be absolute before update_curr, which charges it and derives
	// min_vruntime from it. Another entity waits until afterwards, so that it gets the newest
	// minimum.
	if (renorm && curr)
		se->vruntime += cfs_rq->min_vruntime;
	update_curr(cfs_rq);
	if (renorm && !curr)
		se->vruntime += cfs_rq->min_vruntime;
	update_load_avg(cfs_rq, se, UPDATE_TG | DO_ATTACH);
	account_entity_enqueue(cfs_rq, se);
	if (flags & ENQUEUE_WAKEUP)
		place_entity(cfs_rq, se, 0);
	if (!curr)
		__enqueue_entity(cfs_rq, se);
	se->on_rq = 1;
}

static void dequeue_entity(struct cfs_rq *cfs_rq, struct sched_entity *se, int flags)
{
	update_curr(cfs_rq);
	update_load_avg(cfs_rq, se, UPDATE_TG);
	if (se != cfs_rq->curr)
		__dequeue_entity(cfs_rq, se);
	se->on_rq = 0;
	account_entity_dequeue(cfs_rq, se);
	// Makes the vruntime relative, so it can be added to another queue's minimum. This comes
	// before the final update_min_vruntime, which may advance once this entity is gone and would
	// cost it that difference.
	if (!(flags & DEQUEUE_SLEEP))
		se->vruntime -= cfs_rq->min_vruntime;
	// With DEQUEUE_SAVE alone the task is about to return to the same place, so the minimum must
	// not move past it meanwhile.
	if ((flags & (DEQUEUE_SAVE | DEQUEUE_MOVE)) != DEQUEUE_SAVE)
		update_min_vruntime(cfs_rq);
}

static void update_overutilized_status(struct rq *rq)
{
	unsigned long util = READ_ONCE(rq->cfs.avg.util_avg);

	// Over 80% of capacity counts as overutilised: at capacity 1024, 819 passes and 820 sets the
	// flag. This function only raises it; find_busiest_group clears it at the top domain.
	if (!rq->rd || READ_ONCE(rq->rd->overutilized) || util * 1280 <= capacity_of(cpu_of(rq)) * 1024)
		return;
	WRITE_ONCE(rq->rd->overutilized, 1);
	trace_sched_overutilized_tp(rq->rd, true);
}

static void enqueue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = &rq->cfs;

	// Done before the cpufreq call below, so that a frequency chosen there can already see the
	// task's estimate.
	util_est_enqueue(cfs_rq, p);
	freqboost_enqueue_task(p, cpu_of(rq), flags);
	prio_pinning_enqueue_task(p, cpu_of(rq));
	if (p->in_iowait)
		cpufreq_update_util(rq, SCHED_CPUFREQ_IOWAIT);

	se->cfs_rq = cfs_rq;
	if (!se->on_rq) {
		enqueue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running++;
		if (p->policy == SCHED_IDLE)
			cfs_rq->idle_h_nr_running++;
	}
	add_nr_running(rq, 1);
	if (!(flags & ENQUEUE_WAKEUP))
		update_overutilized_status(rq);
}

static void dequeue_task_fair(struct rq *rq, struct task_struct *p, int flags)
{
	struct sched_entity *se = &p->se;
	struct cfs_rq *cfs_rq = &rq->cfs;
	bool task_sleep = flags & DEQUEUE_SLEEP;

	freqboost_dequeue_task(p, cpu_of(rq), flags);
	prio_pinning_dequeue_task(p, cpu_of(rq));
	if (se->on_rq) {
		dequeue_entity(cfs_rq, se, flags);
		cfs_rq->h_nr_running--;
		if (p->policy == SCHED_IDLE)
			cfs_rq->idle_h_nr_running--;
	}
	sub_nr_running(rq, 1);
	// Comes after dequeue_entity, which has just aged the task's average, so a sleeping task's
	// sample is current.
	util_est_dequeue(cfs_rq, p, task_sleep);
}

static void yield_task_fair(struct rq *rq)
{
	struct cfs_rq *cfs_rq = &rq->cfs;

	if (unlikely(rq->nr_running == 1))
		return;
	update_rq_clock(rq);
	update_curr(cfs_rq);
	// Only a hint for the next pick: the task keeps its vruntime, and pick_next_task_fair passes
	// over it once if another entity follows.
	cfs_rq->skip = &rq->curr->se;
}

static void check_preempt_wakeup(struct rq *rq, struct task_struct *p, int wake_flags)
{
	struct task_struct *curr = rq->curr;
	struct sched_entity *se = &curr->se, *pse = &p->se;

	if (unlikely(se == pse))
		return;
	if (curr->policy == SCHED_IDLE && p->policy != SCHED_IDLE) {
		resched_curr(rq);
		return;
	}
	if (unlikely(p->policy != SCHED_NORMAL) || !sched_feat(WAKEUP_PREEMPTION))
		return;
	update_curr(&rq->cfs);
	s64 vdiff = (s64)(se->vruntime - pse->vruntime);
	// The granularity is scaled by the woken task's weight. It needs a lead of 4 ms at weight
	// 1024, about 12.2 ms at 335 and about 1.3 ms at 3121, so light tasks preempt less readily.
	if (vdiff > (s64)calc_delta_fair(sysctl_sched_wakeup_granularity, pse))
		resched_curr(rq);
}

static void set_next_entity(struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (se->on_rq) {
		// The running entity's vruntime keeps growing, which would break the timeline's order if
		// it stayed listed. put_prev_task_fair inserts it again.
		__dequeue_entity(cfs_rq, se);
		update_load_avg(cfs_rq, se, UPDATE_TG);
	}
	se->exec_start = rq_clock_task(rq_of(cfs_rq));
	cfs_rq->curr = se;
	// Marks the start of this turn; check_preempt_tick subtracts it to get the time run since the
	// pick.
	se->prev_sum_exec_runtime = se->sum_exec_runtime;
}

static struct task_struct *pick_next_task_fair(struct rq *rq)
{
	struct cfs_rq *cfs_rq = &rq->cfs;

	if (!cfs_rq->nr_running)
		return NULL;
	struct sched_entity *se = __pick_first_entity(cfs_rq);
	if (se && cfs_rq->skip == se) {
		struct sched_entity *second = __pick_next_entity(se);
		if (second)
			se = second;
	}
	cfs_rq->skip = NULL;
	if (!se)
		return NULL;
	set_next_entity(cfs_rq, se);
	return task_of(se);
}

static void put_prev_task_fair(struct rq *rq, struct task_struct *prev)
{
	struct cfs_rq *cfs_rq = &rq->cfs;
	struct sched_entity *se = &prev->se;

	if (se->on_rq) {
		// The last stretch is charged before insertion because vruntime is the sort key, and
		// before curr is cleared because update_curr does nothing without it.
		update_curr(cfs_rq);
		__enqueue_entity(cfs_rq, se);
		update_load_avg(cfs_rq, se, 0);
	}
	cfs_rq->curr = NULL;
}

static void set_next_task_fair(struct rq *rq, struct task_struct *p)
{
	set_next_entity(&rq->cfs, &p->se);
}

static bool task_fits_capacity(struct task_struct *p, long capacity)
{
	// Asks for the same 80% margin: on a capacity of 512 an estimate of 409 fits and 410 does not.
	return capacity * 1024 > (long)task_util_est(p) * 1280;
}

static void update_misfit_status(struct task_struct *p, struct rq *rq)
{
	if (!sched_asym_cpucapacity())
		return;
	// A task pinned to one CPU is never reported, since no balancing could help it.
	if (!p || p->nr_cpus_allowed == 1 || task_fits_capacity(p, capacity_of(cpu_of(rq)))) {
		rq->misfit_task_load = 0;
		return;
	}
	// Zero means no misfit task to the balancer, so a task whose load has decayed to 0 is reported
	// as 1.
	rq->misfit_task_load = max(p->se.avg.load_avg, 1UL);
}

static void check_preempt_tick(struct cfs_rq *cfs_rq, struct sched_entity *curr)
{
	u64 ideal_runtime = sched_slice(cfs_rq, curr);
	u64 delta_exec = curr->sum_exec_runtime - curr->prev_sum_exec_runtime;

	// Two tasks of equal weight get 12 ms each, and the tick after that asks for a reschedule.
	// Below the slice, a task that has run its minimum still yields if it leads the leftmost one
	// by more than a slice.
	if (delta_exec > ideal_runtime) {
		resched_curr(rq_of(cfs_rq));
		return;
	}
	if (delta_exec < sysctl_sched_min_granularity)
		return;
	struct sched_entity *se = __pick_first_entity(cfs_rq);
	if (!se)
		return;
	s64 delta = (s64)(curr->vruntime - se->vruntime);
	if (delta > 0 && (u64)delta > ideal_runtime)
		resched_curr(rq_of(cfs_rq));
}

static void task_tick_fair(struct rq *rq, struct task_struct *curr, int queued)
{
	struct cfs_rq *cfs_rq = &rq->cfs;
	struct sched_entity *se = &curr->se;

	update_curr(cfs_rq);
	update_load_avg(cfs_rq, se, UPDATE_TG);
	if (cfs_rq->nr_running > 1)
		check_preempt_tick(cfs_rq, se);
	update_misfit_status(curr, rq);
	update_overutilized_status(rq);
}

// The child starts from the parent's vruntime or one slice past the minimum, whichever is later,
// and is stored relative to this queue because it may first run on another CPU. With a minimum of
// 100 ms and a placement at 112, 12 ms is stored.
static void task_fork_fair(struct task_struct *p)
{
	struct rq *rq = this_rq();
	struct cfs_rq *cfs_rq = &rq->cfs;
	struct sched_entity *se = &p->se, *curr;
	struct rq_flags rf;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	curr = cfs_rq->curr;
	if (curr) {
		update_curr(cfs_rq);
		se->vruntime = curr->vruntime;
	}
	place_entity(cfs_rq, se, 1);
	se->vruntime -= cfs_rq->min_vruntime;
	se->cfs_rq = cfs_rq;
	rq_unlock(rq, &rf);
}

static void migrate_task_rq_fair(struct task_struct *p, int new_cpu)
{
	struct sched_entity *se = &p->se;

	// A sleeper kept its absolute vruntime at dequeue, so it is made relative here; a task moved
	// while queued was already converted by dequeue_entity.
	if (p->state == TASK_WAKING && se->cfs_rq)
		se->vruntime -= se->cfs_rq->min_vruntime;
	if (p->on_rq == TASK_ON_RQ_MIGRATING) {
		/* Its load left the old queue at dequeue; it attaches at enqueue. */
		if (se->cfs_rq && se->avg.last_update_time)
			detach_entity_load_avg(se->cfs_rq, se);
	} else if (se->cfs_rq && se->avg.last_update_time) {
		// A waking task may be moved without the old queue's lock, so its load goes through the
		// removed fields rather than being subtracted directly.
		remove_entity_load_avg(se);
	}
	// Marks the entity as detached, so that the enqueue on the new CPU attaches its load there.
	se->avg.last_update_time = 0;
	se->exec_start = 0;
}

static void task_dead_fair(struct task_struct *p)
{
	if (p->se.cfs_rq && p->se.avg.last_update_time)
		remove_entity_load_avg(&p->se);
}

static void switched_from_fair(struct rq *rq, struct task_struct *p)
{
	if (p->se.avg.last_update_time)
		detach_entity_load_avg(&rq->cfs, &p->se);
}

static void switched_to_fair(struct rq *rq, struct task_struct *p)
{
	p->se.cfs_rq = &rq->cfs;
	if (!p->se.avg.last_update_time)
		attach_entity_load_avg(&rq->cfs, &p->se);
	if (task_on_rq_queued(p) && rq->curr != p)
		check_preempt_curr(rq, p, 0);
}

static void prio_changed_fair(struct rq *rq, struct task_struct *p, int oldprio)
{
	if (!task_on_rq_queued(p))
		return;
	if (rq->curr == p) {
		// A larger prio number means lower priority, so the running task gives way only when it
		// was demoted. A queued task goes through the normal preemption check instead.
		if (p->prio > oldprio)
			resched_curr(rq);
	} else {
		check_preempt_curr(rq, p, 0);
	}
}

// The idle class comes next, so the CPU idles when pick_next_task_fair finds nothing. No balance
// hook is set; pulling work for a CPU running dry is done by sched_balance_newidle.
const struct sched_class fair_sched_class = {
	.next = &idle_sched_class,
	.enqueue_task = enqueue_task_fair,
	.dequeue_task = dequeue_task_fair,
	.yield_task = yield_task_fair,
	.check_preempt_curr = check_preempt_wakeup,
	.pick_next_task = pick_next_task_fair,
	.put_prev_task = put_prev_task_fair,
	.set_next_task = set_next_task_fair,
	.balance = NULL,
	.select_task_rq = select_task_rq_fair,
	.migrate_task_rq = migrate_task_rq_fair,
	.task_woken = NULL,
	.task_tick = task_tick_fair,
	.task_fork = task_fork_fair,
	.task_dead = task_dead_fair,
	.switched_from = switched_from_fair,
	.switched_to = switched_to_fair,
	.prio_changed = prio_changed_fair,
	.update_curr = update_curr_fair,
};

void init_cfs_rq(struct cfs_rq *cfs_rq)
{
	INIT_LIST_HEAD(&cfs_rq->tasks_timeline);
	// Starts about 1 ms (2^20 ns) below the wrap of the unsigned counter, so it wraps soon after
	// start. Vruntimes must therefore be compared by signed difference, not directly.
	cfs_rq->min_vruntime = (u64)(-(1LL << 20));
	raw_spin_lock_init(&cfs_rq->removed.lock);
}
