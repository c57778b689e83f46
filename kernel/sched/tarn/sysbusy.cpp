// System-busy detection, not yet started: the state stays 0, so placement
// never asks it, core sparing and the balancer see a quiet system, and the
// tick's evaluation and rotation do nothing.
#include "tarn.h"
#include "tarn_sched.h"

struct sysbusy sysbusy;

int sysbusy_init(void)
{
	return 0;
}

void monitor_sysbusy(void)
{
}

void somac_tasks(void)
{
}

int sysbusy_schedule(struct placement_env *env)
{
	/* Not started: the task stays where it is. */
	return task_cpu(env->p);
}

bool is_sysbusy(void)
{
	return sysbusy_state() != 0;
}

bool sysbusy_on_somac(void)
{
	return sysbusy_state() == 3;
}
