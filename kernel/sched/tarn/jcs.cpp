// Core sparing, uninitialised: every CPU is available and the tick's stage
// update does nothing until the stages are parsed.
#include "tarn.h"
#include "tarn_sched.h"

int jcs_init(void)
{
	return 0;
}

void jcs_update(void)
{
}

int jcs_cpu_available(int cpu, struct task_struct *p)
{
	return 1;
}

struct cpumask jcs_cpus_allowed(struct task_struct *p)
{
	struct cpumask mask;

	cpumask_copy(&mask, cpu_active_mask);
	return mask;
}
