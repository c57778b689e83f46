// Fluid RT without domains: the tick update does nothing, and the RT choice
// finds neither an idle nor a recess CPU, so an RT task that is not pinned
// gets its current CPU back when that CPU is active.
#include "tarn.h"
#include "tarn_sched.h"

int frt_init(void)
{
	return 0;
}

void frt_update_available_cpus(struct rq *rq)
{
}

int frt_find_lowest_rq(struct task_struct *task)
{
	if (task->nr_cpus_allowed == 1)
		return -1;
	if (task->prio >= MAX_RT_PRIO)
		return -1;
	int cpu = task_cpu(task);
	return cpumask_test_cpu(cpu, cpu_active_mask) ? cpu : -1;
}
