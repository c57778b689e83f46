// PELT of entities and run queues (5.4): the PELT clock runs scaled by CPU
// capacity and frequency while the CPU is busy and catches up with the task
// clock when it idles, so averages are frequency- and capacity-invariant.
// While the simulation freezes PELT, averages only change when set.
#include "kernel/sched/sched.h"
#include <linux/arch_topology.h>
#include "sched_sim.h"

#define CREATE_TRACE_POINTS
#include <trace/events/sched.h>

static inline unsigned long cap_scale(u64 v, unsigned long s)
{
	return (unsigned long)((v * s) >> SCHED_CAPACITY_SHIFT);
}

/*
 * A run queue about to idle: once its utilisation is saturated the idle time
 * it would have had at full capacity is lost, not given back.
 */
void update_idle_rq_clock_pelt(struct rq *rq)
{
	u32 divider = ((LOAD_AVG_MAX - 1024) << SCHED_CAPACITY_SHIFT) - LOAD_AVG_MAX;
	u32 util_sum = rq->cfs.avg.util_sum;

	util_sum += rq->avg_rt.util_sum;
	util_sum += rq->avg_dl.util_sum;
	if (util_sum >= divider)
		rq->lost_idle_time += rq_clock_task(rq) - rq->clock_pelt;
}

void update_rq_clock_pelt(struct rq *rq, s64 delta)
{
	if (unlikely(rq->curr == rq->idle)) {
		rq->clock_pelt = rq_clock_task(rq);
		return;
	}
	delta = cap_scale(delta, arch_scale_cpu_capacity(cpu_of(rq)));
	delta = cap_scale(delta, arch_scale_freq_capacity(cpu_of(rq)));
	rq->clock_pelt += delta;
}

static inline unsigned long se_weight(struct sched_entity *se)
{
	return scale_load_down(se->load.weight);
}

static inline unsigned long se_runnable(struct sched_entity *se)
{
	return scale_load_down(se->runnable_weight);
}

/* A fresh average drops the "unchanged" mark of the task's estimate. */
static inline void cfs_se_util_change(struct sched_avg *avg)
{
	unsigned int enqueued;

	if (!sched_feat(UTIL_EST))
		return;
	enqueued = avg->util_est.enqueued;
	if (!(enqueued & UTIL_AVG_UNCHANGED))
		return;
	enqueued &= ~UTIL_AVG_UNCHANGED;
	WRITE_ONCE(avg->util_est.enqueued, enqueued);
}

int __update_load_avg_blocked_se(u64 now, struct sched_entity *se)
{
	if (sim_pelt_frozen())
		return 0;
	if (___update_load_sum(now, &se->avg, 0, 0, 0)) {
		___update_load_avg(&se->avg, se_weight(se), se_runnable(se));
		trace_pelt_se_tp(se);
		return 1;
	}
	return 0;
}

int __update_load_avg_se(u64 now, struct cfs_rq *cfs_rq, struct sched_entity *se)
{
	if (sim_pelt_frozen())
		return 0;
	if (___update_load_sum(now, &se->avg, !!se->on_rq, !!se->on_rq, cfs_rq->curr == se)) {
		___update_load_avg(&se->avg, se_weight(se), se_runnable(se));
		cfs_se_util_change(&se->avg);
		trace_pelt_se_tp(se);
		return 1;
	}
	return 0;
}

int __update_load_avg_cfs_rq(u64 now, struct cfs_rq *cfs_rq)
{
	if (sim_pelt_frozen())
		return 0;
	if (___update_load_sum(now, &cfs_rq->avg, scale_load_down(cfs_rq->load.weight),
			       scale_load_down(cfs_rq->runnable_weight), cfs_rq->curr != NULL)) {
		___update_load_avg(&cfs_rq->avg, 1, 1);
		trace_pelt_cfs_tp(cfs_rq);
		return 1;
	}
	return 0;
}

int update_rt_rq_load_avg(u64 now, struct rq *rq, int running)
{
	if (sim_pelt_frozen())
		return 0;
	if (___update_load_sum(now, &rq->avg_rt, running, running, running)) {
		___update_load_avg(&rq->avg_rt, 1, 1);
		trace_pelt_rt_tp(rq);
		return 1;
	}
	return 0;
}

int update_dl_rq_load_avg(u64 now, struct rq *rq, int running)
{
	if (sim_pelt_frozen())
		return 0;
	if (___update_load_sum(now, &rq->avg_dl, running, running, running)) {
		___update_load_avg(&rq->avg_dl, 1, 1);
		trace_pelt_dl_tp(rq);
		return 1;
	}
	return 0;
}

/* No interrupt time is simulated: the IRQ average only decays. */
int update_irq_load_avg(struct rq *rq, u64 running)
{
	if (sim_pelt_frozen())
		return 0;
	if (___update_load_sum(rq->clock, &rq->avg_irq, 0, 0, 0)) {
		___update_load_avg(&rq->avg_irq, 1, 1);
		trace_pelt_irq_tp(rq);
		return 1;
	}
	return 0;
}
