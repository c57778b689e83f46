// Frequency boost groups before their counters start: every entry point is a
// no-op, no group is active and the CPU boost is 0.
#include "tarn.h"
#include "tarn_sched.h"

int freqboost_init(void)
{
	return 0;
}

void freqboost_enqueue_task(struct task_struct *p, int cpu, int flags)
{
}

void freqboost_dequeue_task(struct task_struct *p, int cpu, int flags)
{
}

int freqboost_can_attach(struct cgroup_taskset *tset)
{
	return 0;
}

bool freqboost_cpu_boost_group_active(int group, int cpu, u64 now)
{
	return false;
}

int freqboost_cpu_boost(int cpu)
{
	return 0;
}

long freqboost_margin(unsigned long cap, unsigned long util, int boost)
{
	if (cap < util)
		return 0;
	if (boost >= 0)
		return (long)((cap - util) * (unsigned long)boost / 100);
	return -(long)(util * (unsigned long)-boost / 100);
}

bool freqboost_wakeup_boost_pending(int cpu)
{
	return false;
}

unsigned long freqboost_wakeup_boost(int cpu, unsigned long util)
{
	return util;
}
