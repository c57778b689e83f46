// Probes on the platform's bare PELT and overutilisation tracepoints: each
// re-emits the object's averages as a tarn_debug event. They run where the
// tracepoints fire, with the run-queue lock held, and take no lock.
#include "tarn.h"

#include <trace/events/sched.h>

static void ftrace_pelt_cfs_tp(void *data, struct cfs_rq *cfs_rq)
{
	trace_sched_load_cfs_rq(cpu_of(rq_of(cfs_rq)), cfs_rq->avg.load_avg, cfs_rq->avg.runnable_load_avg,
				cfs_rq->avg.util_avg);
}

static void ftrace_pelt_rt_tp(void *data, struct rq *rq)
{
	trace_sched_load_rt_rq(cpu_of(rq), rq->avg_rt.util_avg);
}

static void ftrace_pelt_dl_tp(void *data, struct rq *rq)
{
	trace_sched_load_dl_rq(cpu_of(rq), rq->avg_dl.util_avg);
}

static void ftrace_pelt_irq_tp(void *data, struct rq *rq)
{
	trace_sched_load_irq(cpu_of(rq), rq->avg_irq.util_avg);
}

/* A group entity has no task: its CPU is that of its own queue's run queue. */
static void ftrace_pelt_se_tp(void *data, struct sched_entity *se)
{
	struct cfs_rq *gcfs_rq = group_cfs_rq(se);
	const struct sched_avg *avg = &se->avg;

	if (gcfs_rq) {
		trace_sched_load_se(cpu_of(rq_of(gcfs_rq)), "(null)", -1, avg->load_avg, avg->runnable_load_avg,
				    avg->util_avg);
		return;
	}
	struct task_struct *p = task_of(se);
	trace_sched_load_se(task_cpu(p), p->comm, p->pid, avg->load_avg, avg->runnable_load_avg, avg->util_avg);
}

static void ftrace_sched_overutilized_tp(void *data, struct root_domain *rd, bool overutilized)
{
	trace_sched_overutilized(overutilized ? 1 : 0);
}

void hook_init(void)
{
	int ret;

	ret = tracepoint_probe_register(&__tracepoint_pelt_cfs_tp, (void *)ftrace_pelt_cfs_tp, NULL);
	WARN_ON(ret);
	ret = tracepoint_probe_register(&__tracepoint_pelt_rt_tp, (void *)ftrace_pelt_rt_tp, NULL);
	WARN_ON(ret);
	ret = tracepoint_probe_register(&__tracepoint_pelt_dl_tp, (void *)ftrace_pelt_dl_tp, NULL);
	WARN_ON(ret);
	ret = tracepoint_probe_register(&__tracepoint_pelt_irq_tp, (void *)ftrace_pelt_irq_tp, NULL);
	WARN_ON(ret);
	ret = tracepoint_probe_register(&__tracepoint_pelt_se_tp, (void *)ftrace_pelt_se_tp, NULL);
	WARN_ON(ret);
	ret = tracepoint_probe_register(&__tracepoint_sched_overutilized_tp, (void *)ftrace_sched_overutilized_tp,
					NULL);
	WARN_ON(ret);
}
