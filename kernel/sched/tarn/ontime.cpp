// Ontime migration, off: until its domains are parsed, every active CPU
// fits every task, no migration starts and every move is allowed.
#include "tarn.h"

int ontime_init(void)
{
	return 0;
}

unsigned long get_upper_boundary(int cpu)
{
	return ~0UL;
}

void ontime_select_fit_cpus(struct task_struct *p, struct cpumask *fit_cpus)
{
	cpumask_copy(fit_cpus, cpu_active_mask);
}

void ontime_migration(void)
{
}

int ontime_can_migrate_task(struct task_struct *p, int dst_cpu)
{
	return 1;
}
