// Migration veto of the load balancer, and the newidle balance, which leaves
// the work to the platform until its finders walk the CPU-mask lists.
#include "tarn.h"
#include "tarn_sched.h"

static bool cpu_overutilized(int cpu)
{
	return ml_cpu_util(cpu) * 1280 > capacity_cpu(cpu) * 1024;
}

int tarn_can_migrate_task(struct task_struct *p, int dst_cpu)
{
	int src_cpu = task_cpu(p);
	const char *reason = "n/a";
	int ret = 0;

	if (!cpu_overutilized(src_cpu))
		reason = "underutilized";
	else if (!ontime_can_migrate_task(p, dst_cpu))
		reason = "ontime";
	else if (!tarntune_can_migrate_task(p, dst_cpu))
		reason = "tarntune";
	else if (need_prio_pinning(p))
		reason = "prio pinning";
	else
		ret = 1;
	trace_tarn_can_migrate_task(p, dst_cpu, ret, reason);
	return ret;
}

void lb_newidle_balance(struct rq *dst_rq, struct rq_flags *rf, int *pulled_task, int *done)
{
	*done = 0;
}

int lb_newidle_slowest_find_busiest(int dst_cpu, struct rq **busiest, int group, bool short_idle)
{
	return 0;
}

int lb_newidle_mid_find_busiest(int dst_cpu, struct rq **busiest, int group, bool short_idle)
{
	return 0;
}

int lb_newidle_fastest_find_busiest(int dst_cpu, struct rq **busiest, int group, bool short_idle)
{
	return 0;
}
