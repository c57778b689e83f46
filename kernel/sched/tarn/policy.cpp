// CPU selection policies: efficiency, energy and performance searches and
// their mixes, over the placement record's snapshot and the energy table.
#include <linux/arch_topology.h>
#include "tarn.h"

// Chooses a CPU for the task in a placement record, with find_best_cpu selecting the search by the
// record's sched_policy. The efficiency search scores CPUs one at a time and leaves the previous
// CPU only for a clear gain. The energy search narrows the CPUs to one per coregroup, then
// compares the summed energy of the candidate coregroups for each placement. The performance
// search reads utilisation afresh and takes the most spare capacity, idle CPUs first. The record's
// masks and utilisation arrays must be filled before the call, and the code here writes nothing
// back to them.
static const struct energy_state *state_for(const struct energy_table *t, unsigned long util)
{
	// The first state that is large enough wins, so it is the smallest sufficient one only while
	// states are stored in ascending capacity.
	for (u32 i = 0; i < t->nr_states; i++)
		if (t->states[i].capacity >= util)
			return &t->states[i];
	return et_top_state(t);
}

static u64 static_power_of(const struct energy_state *s)
{
	return tt_load(tarntune_cur_level) == 0 ? s->static_power : s->static_power_2nd;
}

// The record's per-CPU arrays have TARN_NR_CPUS entries, so a CPU taken from a mask must pass this
// test before it indexes them.
static bool in_model(int cpu)
{
	return cpu >= 0 && cpu < TARN_NR_CPUS;
}

/* ---- efficiency ---- */

unsigned long compute_efficiency(struct placement_env *env, int cpu, unsigned int eff_weight)
{
	const struct energy_table *t = get_energy_table(cpu);

	// A result of 0 makes the CPU unselectable, because eff_examine accepts only values above its
	// initial 0.
	if (!t->nr_states)
		return 0;
	// A negative answer from the governor means no prediction, and the default estimate replaces
	// it.
	long needed = get_gov_next_cap(cpu, cpu, env);
	if (needed < 0)
		needed = default_get_next_cap(cpu, env->p);
	const struct energy_state *s = state_for(t, (unsigned long)needed);
	u64 cap = s->capacity;
	if (!cap)
		return 0;
	u64 util = ml_cpu_util_next(cpu, env->p, cpu);
	// With util 256, cap 512, dynamic power 100 and static power 10 this gives 51200 + 10240 + 1 =
	// 61441. The scaling by 1024 keeps precision in the integer division.
	u32 energy = (u32)(util * s->dynamic_power * 1024 / cap + static_power_of(s) * 1024 + 1);
	if (idle_cpu(cpu))
		energy += t->idle_cost;
	if (!energy)
		return 0;
	// Continuing that example on a CPU that is not idle, (512 << 20) / 61441 = 8737, which weight
	// 100 keeps and weight 150 raises to 13105.
	unsigned long eff = (unsigned long)((cap << 20) / energy * eff_weight / 100);
	trace_tarn_compute_eff(env->p, cpu, env->task_util, util, eff_weight, (unsigned long)cap, energy,
			       (unsigned int)eff);
	return eff;
}

// Running result of one efficiency search: the best CPU inside and outside prev's coregroup. It
// may be carried across several eff_examine calls to search a union of masks.
struct eff_pick {
	int prev;
	const struct cpumask *prev_group;
	int in_cpu = -1, out_cpu = -1;
	unsigned long in_eff = 0, out_eff = 0, prev_eff = 0;
};

static void eff_examine(struct placement_env *env, struct eff_pick *pk, const struct cpumask *mask)
{
	int cpu;

	for_each_cpu(cpu, mask) {
		if (!in_model(cpu))
			continue;
		unsigned long e = compute_efficiency(env, cpu, (unsigned int)env->eff_weight[cpu]);
		// prev_eff stays 0 when prev is in none of the examined masks, and then any positive
		// efficiency passes the threshold in eff_result.
		if (cpu == pk->prev)
			pk->prev_eff = e;
		if (cpumask_test_cpu(cpu, pk->prev_group)) {
			if (e > pk->in_eff) {
				pk->in_eff = e;
				pk->in_cpu = cpu;
			}
		} else if (e > pk->out_eff) {
			pk->out_eff = e;
			pk->out_cpu = cpu;
		}
	}
}

/* A winner must beat prev by more than 1/16; inside prev's coregroup wins ties. */
static int eff_result(const struct eff_pick *pk)
{
	// For prev_eff 1600 the threshold is 1700, so 1700 stays on prev and 1701 moves.
	unsigned long threshold = pk->prev_eff + pk->prev_eff / 16;
	bool in_ok = pk->in_cpu >= 0 && pk->in_eff > threshold;
	bool out_ok = pk->out_cpu >= 0 && pk->out_eff > threshold;

	if (in_ok && out_ok)
		return pk->out_eff > pk->in_eff ? pk->out_cpu : pk->in_cpu;
	if (in_ok)
		return pk->in_cpu;
	if (out_ok)
		return pk->out_cpu;
	return pk->prev;
}

/* The coregroup's OPP capacity for its largest utilisation. */
static u64 group_opp_cap(struct placement_env *env, int c, bool with_task)
{
	unsigned long u = 0;
	int d;

	for_each_cpu(d, cpu_coregroup_mask(c)) {
		if (!in_model(d))
			continue;
		// Only c itself is counted with the task; its siblings keep their utilisation without it.
		u = max(u, with_task && d == c ? env->cpu_util_with[d] : env->cpu_util_wo[d]);
	}
	return state_for(get_energy_table(c), u)->capacity;
}

int find_best_eff_cpu(struct placement_env *env)
{
	struct task_struct *p = env->p;
	int prev = (int)task_cpu(p);
	const struct cpumask *prev_group = cpu_coregroup_mask(prev);

	// A small task first tries CPUs where it would not raise the coregroup's operating point. With
	// capacities 200 and 400 and a current peak of 150, a CPU reaching 190 with the task
	// qualifies, while one reaching 230 does not.
	if (tarntune_tiny_cd_sched(p) && task_util(p) <= 64) {
		struct cpumask tiny;
		int c;
		cpumask_clear(&tiny);
		for_each_cpu(c, &env->fit_cpus) {
			if (!in_model(c) || !get_energy_table(c)->nr_states)
				continue;
			u64 now = group_opp_cap(env, c, false), with = group_opp_cap(env, c, true);
			trace_tarn_cap_difference(p, c, (int)now, (int)with);
			if (now == with)
				cpumask_set_cpu(c, &tiny);
		}
		if (!cpumask_empty(&tiny)) {
			struct eff_pick pk{prev, prev_group};
			eff_examine(env, &pk, &tiny);
			// If no CPU in the tiny set scored above 0, control falls through to the full search
			// below.
			if (pk.in_cpu >= 0 || pk.out_cpu >= 0)
				return eff_result(&pk);
		}
	}

	struct eff_pick pk{prev, prev_group};
	eff_examine(env, &pk, &env->idle_candidates);
	eff_examine(env, &pk, &env->candidates);
	return eff_result(&pk);
}

/* ---- energy ---- */

static bool group_all_idle(const struct cpumask *cg)
{
	int d;

	for_each_cpu(d, cg)
		if (!idle_cpu(d))
			return false;
	return true;
}

/* Energy of one coregroup (first CPU g) with the task on c. */
static u32 group_energy(struct placement_env *env, int c, int g)
{
	const struct energy_table *t = get_energy_table(g);
	const struct cpumask *cg = cpu_coregroup_mask(g);
	int prev = (int)task_cpu(env->p);
	unsigned long u_max = 0, u_wo_sum = 0;
	u32 u_sum = 0;
	int d, n = 0;

	for_each_cpu(d, cg) {
		if (!in_model(d))
			continue;
		// The busiest CPU sets the state for the whole coregroup, while u_sum measures the work
		// done at that state.
		u_max = max(u_max, d == c ? env->cpu_util_with[d] : env->cpu_util_wo[d]);
		u_sum += (u32)env->cpu_util_wo[d];
		u_wo_sum += env->cpu_util_wo[d];
		n++;
		if (d == c) {
			u_sum += env->task_util;
			// Staying on prev is favoured by charging three quarters of the task: a utilisation of
			// 200 adds 150. The peak in u_max is not discounted.
			if (d == prev)
				u_sum -= env->task_util / 4;
		}
	}
	const struct energy_state *s = state_for(t, u_max);
	unsigned long w = env->eff_weight[g];
	u32 power = w ? (u32)(s->dynamic_power * 100 / w) : 0;
	u32 e = s->capacity ? (u32)((u64)power * u_sum * 1024 / s->capacity + 1) : 1;
	// Static power is charged only when the task would wake a wholly idle coregroup other than CPU
	// 0's, whose average load is at most 1/32 of capacity, for example 32 of 1024.
	u32 st_term = 0;
	/* The static term is guarded like the power term: no weight, no term. */
	if (g != 0 && cpumask_test_cpu(c, cg) && group_all_idle(cg) && n &&
	    u_wo_sum / n <= capacity_cpu(g) / 32 && w)
		st_term = (u32)(static_power_of(s) * 100 / w) * 1024;
	e += st_term;
	trace_tarn_compute_energy(env->p, env->task_util, (int)w, prev, c, g, u_sum, (unsigned int)s->capacity, power,
				  st_term, e);
	return e;
}

int __find_energy_cpu(struct placement_env *env, const struct cpumask *candidates)
{
	int prev = (int)task_cpu(env->p);
	int best = -1, c, g;
	u32 best_e = 0;

	if (cpumask_empty(candidates))
		return prev;
	if (cpumask_weight(candidates) == 1)
		return (int)cpumask_first(candidates);

	for_each_cpu(c, candidates) {
		if (!in_model(c))
			continue;
		u32 e = 0;
		// Each coregroup is counted once, through its first CPU. Those without a candidate are
		// left out.
		for_each_possible_cpu(g) {
			const struct cpumask *cg = cpu_coregroup_mask(g);
			if (cpumask_first(cg) != (unsigned int)g || !cpumask_intersects(cg, candidates) ||
			    !cpumask_test_cpu(g, cpu_active_mask))
				continue;
			// This test does not depend on c, so a missing table gives every candidate energy 0
			// and the utilisation tie-break decides.
			if (!get_energy_table(g)->nr_states) {
				e = 0;
				break;
			}
			e += group_energy(env, c, g);
		}
		unsigned long with = env->cpu_util_with[c];
		// Equal energy goes to the lower utilisation with the task. If that is equal too, the
		// later CPU replaces the earlier one only when the value is even.
		if (best < 0 || e < best_e ||
		    (e == best_e && (with < env->cpu_util_with[best] ||
				     (with == env->cpu_util_with[best] && !(with & 1))))) {
			best = c;
			best_e = e;
		}
	}
	return best < 0 ? prev : best;
}

/* A coregroup is blocked when its runnable tasks exceed 1.5 per CPU + 1 and none of its CPUs idles. */
static void remove_blocked_groups(struct placement_env *env, struct cpumask *cand)
{
	struct cpumask left;
	int g;

	cpumask_copy(&left, cand);
	for_each_possible_cpu(g) {
		const struct cpumask *cg = cpu_coregroup_mask(g);
		if (cpumask_first(cg) != (unsigned int)g)
			continue;
		// Integer division rounds the limit down: 4 CPUs give 7, so 8 runnable tasks block the
		// group, and 3 CPUs give 5.
		int n = (int)cpumask_weight(cg), thr = n + n / 2 + 1, sum = 0, d;
		bool idle = false;
		for_each_cpu(d, cg) {
			if (in_model(d))
				sum += (int)env->nr_running[d];
			idle |= idle_cpu(d);
		}
		if (sum <= thr || idle)
			continue;
		trace_tarn_task_blocked(env->p, g, thr, sum, 0);
		cpumask_andnot(&left, &left, cg);
	}
	// If every candidate is blocked, the original set is kept so that the search still has a
	// choice.
	if (!cpumask_empty(&left))
		cpumask_copy(cand, &left);
}

static int find_energy_cpu(struct placement_env *env)
{
	struct task_struct *p = env->p;
	int prev = (int)task_cpu(p);
	bool adv = env->sched_policy == SCHED_POLICY_ENERGY_ADV;
	struct cpumask cand, fit, energy_cands, done;
	int c, tiny_idle = -1;

	cpumask_copy(&cand, &env->cpus_allowed);
	for_each_cpu(c, cpu_active_mask) {
		if (in_model(c) && capacity_cpu(c) < env->cpu_util_with[c])
			cpumask_clear_cpu(c, &cand);
	}
	if (cpumask_empty(&cand))
		return __find_energy_cpu(env, &cand);
	// The ontime mask is a preference: when it leaves nothing, the CPUs with enough capacity
	// remain.
	cpumask_and(&fit, &cand, &env->ontime_fit_cpus);
	if (!cpumask_empty(&fit)) {
		cpumask_copy(&cand, &fit);
		if (adv)
			remove_blocked_groups(env, &cand);
	}

	cpumask_clear(&energy_cands);
	cpumask_clear(&done);
	for_each_cpu(c, &cand) {
		if (cpumask_test_cpu(c, &done))
			continue;
		const struct cpumask *cg = cpu_coregroup_mask(c);
		// Marking the whole coregroup makes the outer loop visit it once and contribute at most
		// one pick.
		cpumask_or(&done, &done, cg);
		bool tiny = adv && cpumask_test_cpu(0, cg) && env->task_util < capacity_cpu(0) / 8;
		int pick = -1, d;
		unsigned long pick_u = 0, tiny_u = 0;
		for_each_cpu_and(d, cg, &cand) {
			if (!in_model(d))
				continue;
			// Priority 116 is nice -4; tasks at that level or more urgent avoid a CPU that is
			// running a real-time task.
			if (p->prio <= 116 && rt_task(READ_ONCE(cpu_rq(d)->curr)))
				continue;
			unsigned long u = env->cpu_util_with[d] + env->cpu_rt_util[d];
			if (d == prev)
				u -= min(u, (unsigned long)env->task_util / 4);
			// The <= lets the higher-numbered CPU win a tie.
			if (pick < 0 || u <= pick_u) {
				pick = d;
				pick_u = u;
			}
			if (tiny && idle_cpu(d) && (tiny_idle < 0 || u <= tiny_u)) {
				tiny_idle = d;
				tiny_u = u;
			}
		}
		if (pick >= 0)
			cpumask_set_cpu(pick, &energy_cands);
	}
	// When no CPU was picked, prev becomes the sole candidate and is returned without an energy
	// comparison.
	if (cpumask_empty(&energy_cands))
		cpumask_set_cpu(prev, &energy_cands);
	trace_tarn_energy_candidates(p, &energy_cands);

	int energy_cpu = __find_energy_cpu(env, &energy_cands);
	// The idle CPU replaces the result only if the energy search already chose CPU 0's coregroup.
	if (tiny_idle >= 0 && cpumask_test_cpu(energy_cpu, cpu_coregroup_mask(0)) && energy_cpu != tiny_idle) {
		trace_tarn_tiny_task_select(p, energy_cpu, tiny_idle);
		return tiny_idle;
	}
	return energy_cpu;
}

/* ---- performance ---- */

static int find_perf_cpu(struct placement_env *env)
{
	struct task_struct *p = env->p;
	int prev = (int)task_cpu(p);
	unsigned long u_t = ml_task_util_est(p);
	unsigned long u[TARN_NR_CPUS] = {};
	struct cpumask allowed = tarntune_cpus_allowed(p), idle, busy;
	bool bound = !cpumask_equal(&allowed, cpu_possible_mask);
	int c;

	for_each_cpu(c, cpu_active_mask) {
		if (!in_model(c))
			continue;
		u[c] = ml_cpu_util(c);
		// The task's own share is removed from prev so that it is not counted twice; min keeps the
		// unsigned value from wrapping.
		if (c == prev)
			u[c] -= min(u[c], u_t);
	}
	cpumask_clear(&idle);
	cpumask_clear(&busy);
	cpumask_and(&allowed, &allowed, cpu_active_mask);
	cpumask_and(&allowed, &allowed, p->cpus_ptr);
	for_each_cpu(c, &allowed) {
		if (!in_model(c))
			continue;
		// The capacity check is skipped for a task restricted by the tuning layer, so its few CPUs
		// are not all rejected.
		if (!bound && capacity_cpu(c) < u[c] + u_t)
			continue;
		cpumask_set_cpu(c, READ_ONCE(cpu_rq(c)->nr_running) ? &busy : &idle);
	}

	int best = -1;
	for (const struct cpumask *set : {&idle, &busy}) {
		// Starting at 0 demands positive spare capacity. At frequency scale 512, capacity 1000 and
		// utilisation 100 the spare is 400. Busy CPUs are tried only if no idle one qualifies.
		long best_spare = 0;
		for_each_cpu(c, set) {
			long spare = (long)(arch_scale_freq_capacity(c) * capacity_cpu(c) / 1024) - (long)u[c];
			if (spare > best_spare) {
				best_spare = spare;
				best = c;
			}
		}
		if (best >= 0)
			break;
	}
	if (best < 0)
		best = prev;
	trace_tarn_find_best_idle(p, (int)u_t, (unsigned int)cpumask_bits(&idle)[0],
				  (unsigned int)cpumask_bits(&busy)[0], bound, best);
	return best;
}

/* ---- dispatch ---- */

int find_best_cpu(struct placement_env *env)
{
	switch (env->sched_policy) {
	case SCHED_POLICY_EFF:
	case SCHED_POLICY_EFF_TINY:
		return find_best_eff_cpu(env);
	case SCHED_POLICY_ENERGY:
	case SCHED_POLICY_ENERGY_ADV:
		return find_energy_cpu(env);
	case SCHED_POLICY_PERF:
		return find_perf_cpu(env);
	case SCHED_POLICY_EFF_ENRGY: {
		// Efficiency chooses the coregroup, then energy chooses among its fitting CPUs; if none
		// fits, c is the only candidate and is returned.
		int c = find_best_eff_cpu(env);
		struct cpumask mask;
		cpumask_and(&mask, cpu_coregroup_mask(c), &env->fit_cpus);
		if (cpumask_empty(&mask))
			cpumask_set_cpu(c, &mask);
		return __find_energy_cpu(env, &mask);
	}
	}
	return -1;
}
