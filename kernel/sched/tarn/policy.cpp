// CPU selection by policy, reduced to its cheapest answer until the
// efficiency, energy and performance searches exist: an idle candidate in
// the previous CPU's coregroup, else any idle candidate, else no choice (the
// placement then keeps the previous CPU).
#include "tarn.h"

int find_best_cpu(struct placement_env *env)
{
	int prev = task_cpu(env->p);
	struct cpumask near;

	if (env->sched_policy < 0 || env->sched_policy >= NUM_OF_SCHED_POLICY)
		return -1;
	cpumask_and(&near, &env->idle_candidates, cpu_coregroup_mask(prev));
	if (!cpumask_empty(&near))
		return cpumask_first(&near);
	if (!cpumask_empty(&env->idle_candidates))
		return cpumask_first(&env->idle_candidates);
	return -1;
}
