// The fair class's wake-up placement as 5.4 has it on an asymmetric-capacity
// system with an energy model: select_task_rq_fair with wake_wide and
// wake_cap, energy-aware placement (find_energy_efficient_cpu over the
// perf domains), wake_affine, select_idle_sibling and the slow path
// find_idlest_cpu for fork, exec and wake-ups that do not fit.
//
// The energy model is built once, after cpufreq is up, from each policy's
// frequency table and the CPUs' energy coefficients (power = C x V^2 x f,
// cost = power x fmax / f, as the 5.4 model registers them). Placement
// reads it without locks; it never changes after it is built. Energy-aware
// placement is on while every policy runs schedutil, like 5.4's check.
#include "kernel/sched/sched.h"
#include "sched_sim.h"
#include <linux/arch_topology.h>
#include <linux/cpufreq.h>
#include <linux/init.h>
#include <linux/topology.h>

// Chooses the CPU a fair task will run on when it wakes, forks or execs. Wake-ups try the energy
// path first; a negative answer there drops into the domain walk, which ends in either the
// idle-sibling search or the group-by-group descent. The energy path prices each placement by
// simulating utilisation with the task moved, then looking up a frequency step in the per-policy
// tables. Those tables are filled by an initcall and published through a release store of their
// count, so readers load the count before they touch a table. Domain walks need the RCU read lock,
// which both the entry point and the energy search take for themselves.
#define EM_MAX_STATES 32

struct em_cap_state {
	unsigned long frequency; /* kHz */
	unsigned long power;     /* mW */
	unsigned long cost;
};

struct perf_domain {
	struct cpumask span;
	int nr_cap_states;
	struct em_cap_state table[EM_MAX_STATES];
};

static struct perf_domain perf_domains[NR_CPUS]; /* immutable once nr_perf_domains is set */
static int nr_perf_domains;                      /* written once (release), read with acquire */
static int sched_energy_present;                 /* relaxed atomic */

static int em_count(void)
{
	return __atomic_load_n(&nr_perf_domains, __ATOMIC_ACQUIRE);
}

static bool sched_energy_enabled(void)
{
	return __atomic_load_n(&sched_energy_present, __ATOMIC_RELAXED);
}

/* ---- energy model ---- */

static int em_build_pd(struct perf_domain *pd, struct cpufreq_policy *policy)
{
	struct cpufreq_frequency_table *pos;
	int cpu = cpumask_first(policy->related_cpus);
	int n = 0;

	cpumask_copy(&pd->span, policy->related_cpus);
	if (!policy->freq_table)
		return -EINVAL;
	/* The table is ascending; boost points lie above the policy's limit and are left out. */
	cpufreq_for_each_valid_entry(pos, policy->freq_table) {
		// The bound keeps writes inside table. Whatever entry is stored last becomes fmax below,
		// so cost is relative to the highest state kept.
		if (n >= EM_MAX_STATES || pos->frequency > policy->cpuinfo.max_freq)
			break;
		pd->table[n].frequency = pos->frequency;
		pd->table[n].power = (unsigned long)sim_energy_dynamic_power(cpu, pos->frequency);
		n++;
	}
	if (!n)
		return -EINVAL;
	// Relies on the ascending order. A state of 100 mW at 500000 kHz with fmax 1000000 gets cost
	// 1000000 * 100 / 500000 = 200, while the top state's cost equals its power.
	unsigned long fmax = pd->table[n - 1].frequency;
	for (int i = 0; i < n; i++)
		pd->table[i].cost = fmax * pd->table[i].power / pd->table[i].frequency;
	// At least 1 here, which em_pd_energy needs because it indexes nr_cap_states - 1.
	pd->nr_cap_states = n;
	return 0;
}

static int em_init(void)
{
	struct cpumask covered;
	int cpu, n = 0;

	cpumask_clear(&covered);
	for_each_possible_cpu(cpu) {
		// CPUs of one policy share a perf domain, so only the first CPU met builds it.
		if (cpumask_test_cpu(cpu, &covered))
			continue;
		struct cpufreq_policy *policy = cpufreq_cpu_get(cpu);
		if (!policy)
			return 0;  /* no complete model: no energy-aware placement */
		int ret = em_build_pd(&perf_domains[n], policy);
		cpumask_or(&covered, &covered, policy->related_cpus);
		// Dropped before ret is tested so that the failure path releases the policy reference too.
		cpufreq_cpu_put(policy);
		if (ret)
			return 0;
		n++;
	}
	// Pairs with the acquire load in em_count: a reader that sees n also sees the n filled
	// domains. It has to precede the rebuild, which would otherwise read a count of 0 and leave
	// placement off.
	__atomic_store_n(&nr_perf_domains, n, __ATOMIC_RELEASE);
	sched_energy_rebuild();
	return 0;
}
late_initcall(em_init);

/* Energy-aware placement needs the model, asymmetric capacities and schedutil everywhere. */
void sched_energy_rebuild(void)
{
	bool on = em_count() > 0 && sched_asym_cpucapacity();
	int cpu;

	for_each_possible_cpu(cpu) {
		// The raw lookup takes no reference, so there is no matching put.
		struct cpufreq_policy *policy = cpufreq_cpu_get_raw(cpu);
		struct cpufreq_governor *gov = policy ? READ_ONCE(policy->governor) : NULL;
		// A single CPU without a policy or governor, or with another governor, switches
		// energy-aware placement off for the whole system.
		if (!gov || strcmp(gov->name, "schedutil"))
			on = false;
	}
	__atomic_store_n(&sched_energy_present, on ? 1 : 0, __ATOMIC_RELAXED);
}

/* ---- utilisation ---- */

static bool fits_capacity(unsigned long util, unsigned long cap)
{
	// Leaves about 20% headroom without dividing. For a cap of 1024, a util of 819 fits (1048320 <
	// 1048576) and 820 does not (1049600).
	return util * 1280 < cap * 1024;
}

/* A CPU's CFS utilisation (its util_est when larger), capped at its original capacity. */
unsigned long cpu_util(int cpu)
{
	struct cfs_rq *cfs_rq = &cpu_rq(cpu)->cfs;
	unsigned long util = READ_ONCE(cfs_rq->avg.util_avg);

	if (sched_feat(UTIL_EST))
		util = max(util, (unsigned long)READ_ONCE(cfs_rq->avg.util_est.enqueued));
	return min(util, capacity_orig_of(cpu));
}

/* Utilisation of cpu if p ran on dst_cpu. */
static unsigned long cpu_util_next(int cpu, struct task_struct *p, int dst_cpu)
{
	struct cfs_rq *cfs_rq = &cpu_rq(cpu)->cfs;
	unsigned long util = READ_ONCE(cfs_rq->avg.util_avg);

	// A sleeping task's utilisation still counts on the CPU it last ran on, so it is removed only
	// there and added only to a different destination. With p at 120, its old CPU at 300 drops to
	// 180 if p leaves, and another CPU at 200 rises to 320 if p arrives. The min stops the
	// unsigned value from wrapping below zero.
	if ((int)task_cpu(p) == cpu && dst_cpu != cpu)
		util -= min(util, task_util(p));
	else if ((int)task_cpu(p) != cpu && dst_cpu == cpu)
		util += task_util(p);
	if (sched_feat(UTIL_EST)) {
		unsigned long est = READ_ONCE(cfs_rq->avg.util_est.enqueued);
		if (dst_cpu == cpu)
			est += _task_util_est(p);
		util = max(util, est);
	}
	return min(util, capacity_orig_of(cpu));
}

static unsigned long cpu_util_without(int cpu, struct task_struct *p)
{
	// Nothing of p is in this CPU's average if p last belonged elsewhere or its load was never
	// attached, so the plain value is right. Otherwise a destination of -1 matches no CPU and
	// takes p out.
	if ((int)task_cpu(p) != cpu || !READ_ONCE(p->se.avg.last_update_time))
		return cpu_util(cpu);
	return cpu_util_next(cpu, p, -1);
}

enum schedutil_type { FREQUENCY_UTIL, ENERGY_UTIL };

/* What schedutil would ask of cpu (frequency) or what it spends (energy). */
static unsigned long schedutil_cpu_util(int cpu, unsigned long util_cfs, unsigned long max, enum schedutil_type type)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long irq = cpu_util_irq(rq), util, dl_util;

	// Schedutil asks for the top frequency whenever a real-time task is runnable, however small
	// its utilisation.
	if (type == FREQUENCY_UTIL && READ_ONCE(rq->rt.rt_nr_running))
		return max;
	// Also guarantees that max - irq below cannot wrap.
	if (irq >= max)
		return max;
	util = util_cfs + cpu_util_rt(rq);
	dl_util = cpu_util_dl(rq);
	if (type == FREQUENCY_UTIL && util + dl_util >= max)
		return max;
	if (type == ENERGY_UTIL)
		util += dl_util;
	// The other classes only get the time interrupts leave, so their sum is scaled before irq is
	// added. With util 400, irq 256 and max 1024 this gives 400 * 768 / 1024 + 256 = 556.
	util = util * (max - irq) / max + irq;
	return min(max, util);
}

/* ---- energy-aware placement ---- */

static unsigned long em_pd_energy(const struct perf_domain *pd, unsigned long max_util, unsigned long sum_util)
{
	unsigned long scale_cpu = arch_scale_cpu_capacity(cpumask_first(&pd->span));
	const struct em_cap_state *cs = &pd->table[pd->nr_cap_states - 1];
	// Adds schedutil's 25% margin to the top frequency before scaling by the busiest CPU. With
	// 2000000 kHz, max_util 512 and scale 1024, freq is 1250000, and the first state at or above
	// it is used. If none is high enough, the loop leaves cs at the top state.
	unsigned long freq = (cs->frequency + (cs->frequency >> 2)) * max_util / scale_cpu;

	for (int i = 0; i < pd->nr_cap_states; i++) {
		cs = &pd->table[i];
		if (cs->frequency >= freq)
			break;
	}
	// A state's capacity is scale_cpu * f / fmax, and cost already holds the fmax / f factor, so
	// this equals power times the share of time the CPUs are busy.
	return cs->cost * sum_util / scale_cpu;
}

static unsigned long compute_energy(struct task_struct *p, int dst_cpu, const struct perf_domain *pd)
{
	unsigned long max_util = 0, sum_util = 0;
	int cpu;

	// The domain runs at one frequency, set by its busiest CPU, while the energy grows with the
	// busy time of all of them; hence a maximum and a sum. A dst_cpu outside the domain, or -1,
	// prices the domain without p.
	for_each_cpu_and(cpu, &pd->span, cpu_online_mask) {
		unsigned long util_cfs = cpu_util_next(cpu, p, dst_cpu);
		unsigned long cap = arch_scale_cpu_capacity(cpu);
		sum_util += schedutil_cpu_util(cpu, util_cfs, cap, ENERGY_UTIL);
		max_util = max(max_util, schedutil_cpu_util(cpu, util_cfs, cap, FREQUENCY_UTIL));
	}
	return em_pd_energy(pd, max_util, sum_util);
}

static struct sched_domain *sd_asym_cpucapacity(int cpu)
{
	struct sched_domain *sd;

	// Walks from the smallest domain upwards, so the result is the narrowest one with mixed
	// capacities. The caller holds the RCU read lock.
	for_each_domain(cpu, sd) {
		if (sd->flags & SD_ASYM_CPUCAPACITY)
			return sd;
	}
	return NULL;
}

/*
 * The CPU of lowest energy for p: per perf domain the CPU with the most
 * spare capacity, against prev_cpu; a move must save more than 1/16 of the
 * energy at prev. -1 when the system is overutilized or has no model.
 */
static int find_energy_efficient_cpu(struct task_struct *p, int prev_cpu)
{
	// ULONG_MAX in prev_delta marks that prev_cpu was never priced, because it was not allowed,
	// not active or too small for p.
	unsigned long prev_delta = ULONG_MAX, best_delta = ULONG_MAX, base_energy = 0;
	struct root_domain *rd = cpu_rq(smp_processor_id())->rd;
	int best_energy_cpu = prev_cpu, n = em_count();
	struct sched_domain *sd;
	int ret = -1;

	if (!n || !rd || READ_ONCE(rd->overutilized))
		return -1;
	rcu_read_lock();
	sd = sd_asym_cpucapacity(smp_processor_id());
	// Widens the domain until it covers prev_cpu, since the comparison is made against staying
	// there.
	while (sd && !cpumask_test_cpu(prev_cpu, sched_domain_span(sd)))
		sd = sd->parent;
	if (!sd)
		goto unlock;
	// Decays p's average over its sleep; this must come before its utilisation is read.
	sync_entity_load_avg(&p->se);
	// A task with no utilisation changes no estimate, so there is nothing to compare and it stays
	// put.
	if (!task_util_est(p)) {
		ret = best_energy_cpu;
		goto unlock;
	}

	for (int i = 0; i < n; i++) {
		const struct perf_domain *pd = &perf_domains[i];
		unsigned long base_energy_pd = compute_energy(p, -1, pd), max_spare_cap = 0;
		int max_spare_cap_cpu = -1, cpu;

		// Sums the energy of all domains without p, which the final threshold is measured against.
		base_energy += base_energy_pd;
		for_each_cpu_and(cpu, &pd->span, sched_domain_span(sd)) {
			if (!cpumask_test_cpu(cpu, p->cpus_ptr) || !cpu_active(cpu))
				continue;
			unsigned long util = cpu_util_next(cpu, p, cpu), cpu_cap = capacity_of(cpu);
			if (!fits_capacity(util, cpu_cap))
				continue;
			if (cpu == prev_cpu) {
				prev_delta = compute_energy(p, prev_cpu, pd) - base_energy_pd;
				best_delta = min(best_delta, prev_delta);
			}
			// One candidate per domain is enough: its CPUs share a cost table, and the emptiest
			// one raises the domain's peak utilisation least. The subtraction cannot wrap because
			// the CPU passed fits_capacity.
			if (cpu_cap - util > max_spare_cap) {
				max_spare_cap = cpu_cap - util;
				max_spare_cap_cpu = cpu;
			}
		}
		if (max_spare_cap_cpu >= 0 && max_spare_cap_cpu != prev_cpu) {
			unsigned long cur_delta = compute_energy(p, max_spare_cap_cpu, pd) - base_energy_pd;
			if (cur_delta < best_delta) {
				best_delta = cur_delta;
				best_energy_cpu = max_spare_cap_cpu;
			}
		}
	}
	// With prev_delta 200 and base_energy 1400 the threshold is 1600 >> 4 = 100: a best_delta of
	// 90 saves 110 and moves p, one of 120 saves 80 and does not. If prev_cpu was never priced the
	// best candidate wins outright, and with no candidate that is still prev_cpu.
	if (prev_delta == ULONG_MAX || prev_delta - best_delta > ((prev_delta + base_energy) >> 4))
		ret = best_energy_cpu;
	else
		ret = prev_cpu;
unlock:
	rcu_read_unlock();
	return ret;
}

/* ---- wake-affine ---- */

static void record_wakee(struct task_struct *p)
{
	struct task_struct *curr = current;

	// Halves the count at most once per call, when more than a second has passed since the last
	// halving, so old switching between wakees fades.
	if (time_after(jiffies, curr->wakee_flip_decay_ts + HZ)) {
		curr->wakee_flips >>= 1;
		curr->wakee_flip_decay_ts = jiffies;
	}
	if (curr->last_wakee != p) {
		curr->last_wakee = p;
		curr->wakee_flips++;
	}
}

static struct sched_domain *sd_llc(int cpu)
{
	struct sched_domain *sd, *llc = NULL;

	// Keeps the widest domain of the unbroken run of cache-sharing levels from the bottom. The
	// result is NULL when even the lowest level shares none, and callers then treat the CPU as
	// alone in its cache.
	for_each_domain(cpu, sd) {
		if (!(sd->flags & SD_SHARE_PKG_RESOURCES))
			break;
		llc = sd;
	}
	return llc;
}

static unsigned int sd_llc_size(int cpu)
{
	struct sched_domain *sd = sd_llc(cpu);

	return sd ? cpumask_weight(sched_domain_span(sd)) : 1;
}

static bool cpus_share_cache(int a, int b)
{
	struct sched_domain *sd = sd_llc(a);

	return a == b || (sd && cpumask_test_cpu(b, sched_domain_span(sd)));
}

/* Many-to-many wake-ups spread; one waker feeding many stays affine. */
static int wake_wide(struct task_struct *p)
{
	unsigned int master = current->wakee_flips, slave = p->wakee_flips;
	unsigned int factor = sd_llc_size(smp_processor_id());

	if (master < slave)
		swap(master, slave);
	// With a factor of 4, flips of 20 and 5 count as wide (5 >= 4 and 20 >= 20), but 20 and 3 do
	// not. The swap above only orders the local copies.
	if (slave < factor || master < slave * factor)
		return 0;
	return 1;
}

static bool task_fits_capacity(struct task_struct *p, unsigned long capacity)
{
	return fits_capacity(task_util_est(p), capacity);
}

/* Whether p does not fit the smaller of the two CPUs (so the affine path is skipped). */
static int wake_cap(struct task_struct *p, int cpu, int prev_cpu)
{
	long min_cap, max_cap;

	if (!sched_asym_cpucapacity())
		return 0;
	min_cap = min(capacity_orig_of(prev_cpu), capacity_orig_of(cpu));
	max_cap = cpu_rq(cpu)->rd ? cpu_rq(cpu)->rd->max_cpu_capacity : SCHED_CAPACITY_SCALE;
	// A gap under one eighth of the largest capacity is ignored. With a maximum of 1024 the limit
	// is 128, so a CPU of 900 skips the fit test and one of 446 goes on to it.
	if (max_cap - min_cap < max_cap >> 3)
		return 0;
	sync_entity_load_avg(&p->se);
	return !task_fits_capacity(p, min_cap);
}

static unsigned long cpu_runnable_load(struct rq *rq)
{
	return READ_ONCE(rq->cfs.avg.runnable_load_avg);
}

static int wake_affine_idle(int this_cpu, int prev_cpu, int sync)
{
	// The cache is shared either way, so an idle prev_cpu is preferred over moving the task.
	if (idle_cpu(this_cpu) && cpus_share_cache(this_cpu, prev_cpu))
		return idle_cpu(prev_cpu) ? prev_cpu : this_cpu;
	// The one runnable task is the waker, and a sync wake-up says it is about to sleep, so this
	// CPU will soon be free.
	if (sync && READ_ONCE(cpu_rq(this_cpu)->nr_running) == 1)
		return this_cpu;
	// An out-of-range CPU number means undecided; wake_affine then tries the weight comparison and
	// finally falls back to prev_cpu.
	return nr_cpumask_bits;
}

static int wake_affine_weight(struct sched_domain *sd, struct task_struct *p, int this_cpu, int prev_cpu, int sync)
{
	s64 this_eff_load, prev_eff_load;
	unsigned long task_load;

	// Signed, because taking loads away can go below zero.
	this_eff_load = cpu_runnable_load(cpu_rq(this_cpu));
	if (sync) {
		unsigned long current_load = READ_ONCE(current->se.avg.load_avg);
		if ((s64)current_load > this_eff_load)
			return this_cpu;
		this_eff_load -= current_load;
	}
	task_load = READ_ONCE(p->se.avg.load_avg);
	this_eff_load += task_load;
	if (sched_feat(WA_BIAS))
		this_eff_load *= 100;
	// Each load is multiplied by the other CPU's capacity, which compares load / capacity without
	// dividing. With imbalance_pct 117 the previous side is weighted 108 to 100: at equal
	// capacities, 500 here against 480 there is 50000 < 51840, so this CPU wins.
	this_eff_load *= capacity_of(prev_cpu);

	prev_eff_load = cpu_runnable_load(cpu_rq(prev_cpu));
	prev_eff_load -= task_load;
	if (sched_feat(WA_BIAS))
		prev_eff_load *= 100 + (sd->imbalance_pct - 100) / 2;
	prev_eff_load *= capacity_of(this_cpu);
	// The final comparison is strict, so the extra 1 turns a tie into a win for the waker's CPU on
	// a sync wake-up.
	if (sync)
		prev_eff_load += 1;
	return this_eff_load < prev_eff_load ? this_cpu : nr_cpumask_bits;
}

static int wake_affine(struct sched_domain *sd, struct task_struct *p, int this_cpu, int prev_cpu, int sync)
{
	int target = nr_cpumask_bits;

	if (sched_feat(WA_IDLE))
		target = wake_affine_idle(this_cpu, prev_cpu, sync);
	if (sched_feat(WA_WEIGHT) && target == (int)nr_cpumask_bits)
		target = wake_affine_weight(sd, p, this_cpu, prev_cpu, sync);
	return target == (int)nr_cpumask_bits ? prev_cpu : target;
}

/* ---- idle sibling ---- */

static bool usable_idle(struct task_struct *p, int cpu)
{
	return cpu_active(cpu) && cpumask_test_cpu(cpu, p->cpus_ptr) && idle_cpu(cpu);
}

/* An idle CPU sharing the cache with target, target itself first. */
static int select_idle_sibling(struct task_struct *p, int prev, int target)
{
	struct sched_domain *sd;
	int cpu, recent = p->recent_used_cpu;

	if (usable_idle(p, target))
		return target;
	if (prev != target && cpus_share_cache(prev, target) && usable_idle(p, prev))
		return prev;
	if (recent != prev && recent != target && recent >= 0 && cpus_share_cache(recent, target) &&
	    usable_idle(p, recent)) {
		// Swapping in prev keeps it as a candidate for the task's next wake-up.
		p->recent_used_cpu = prev;
		return recent;
	}
	sd = sd_llc(target);
	if (!sd)
		return target;
	/* No SMT here: the scan of the cache domain from target is the whole search. */
	for_each_cpu_wrap(cpu, sched_domain_span(sd), target) {
		if (usable_idle(p, cpu))
			return cpu;
	}
	return target;
}

/* ---- slow path ---- */

static unsigned long capacity_spare_without(int cpu, struct task_struct *p)
{
	unsigned long util = cpu_util_without(cpu, p), cap = capacity_of(cpu);

	return cap > util ? cap - util : 0;
}

static struct sched_group *find_idlest_group(struct sched_domain *sd, struct task_struct *p, int this_cpu,
					     int sd_flag)
{
	struct sched_group *idlest = NULL, *group = sd->groups, *most_spare_sg = NULL;
	unsigned long min_runnable_load = ULONG_MAX, this_runnable_load = ULONG_MAX;
	unsigned long min_avg_load = ULONG_MAX, this_avg_load = ULONG_MAX;
	unsigned long most_spare = 0, this_spare = 0;
	int imbalance_scale = 100 + (sd->imbalance_pct - 100) / 2;
	// With imbalance_pct 117 this is 1024 * 17 / 100 = 174, the gap in runnable load that counts
	// as a real difference, and imbalance_scale is 108.
	unsigned long imbalance = scale_load_down(NICE_0_LOAD) * (sd->imbalance_pct - 100) / 100;

	do {
		unsigned long load, avg_load = 0, runnable_load = 0, spare_cap, max_spare_cap = 0;
		int local_group, i;

		// In a do-while, continue still evaluates the condition, which is where group advances, so
		// skipping a group cannot stall the loop.
		if (!cpumask_intersects(sched_group_span(group), p->cpus_ptr))
			continue;
		local_group = cpumask_test_cpu(this_cpu, sched_group_span(group));
		for_each_cpu(i, sched_group_span(group)) {
			load = cpu_runnable_load(cpu_rq(i));
			runnable_load += load;
			avg_load += READ_ONCE(cpu_rq(i)->cfs.avg.load_avg);
			spare_cap = capacity_spare_without(i, p);
			max_spare_cap = max(max_spare_cap, spare_cap);
		}
		// Avoids dividing by zero. Scaling by capacity makes groups comparable: a load of 1024
		// over capacity 2048 becomes 512.
		unsigned long gcap = group->sgc->capacity ? group->sgc->capacity : SCHED_CAPACITY_SCALE;
		avg_load = avg_load * SCHED_CAPACITY_SCALE / gcap;
		runnable_load = runnable_load * SCHED_CAPACITY_SCALE / gcap;

		if (local_group) {
			this_runnable_load = runnable_load;
			this_avg_load = avg_load;
			this_spare = max_spare_cap;
		} else {
			if (min_runnable_load > runnable_load + imbalance) {
				min_runnable_load = runnable_load;
				min_avg_load = avg_load;
				idlest = group;
			} else if (runnable_load < min_runnable_load + imbalance &&
				   100 * min_avg_load > (unsigned long)imbalance_scale * avg_load) {
				// Average load breaks near ties in runnable load. min_runnable_load stays
				// unchanged, so a run of near ties cannot shift the reference step by step.
				min_avg_load = avg_load;
				idlest = group;
			}
			if (most_spare < max_spare_cap) {
				most_spare = max_spare_cap;
				most_spare_sg = group;
			}
		}
	} while (group = group->next, group != sd->groups);

	// A new task has no meaningful utilisation yet, so spare capacity is consulted only for the
	// other cases.
	if (!(sd_flag & SD_BALANCE_FORK)) {
		// NULL tells find_idlest_cpu to stay on the local side. At a scale of 108, local spare 500
		// against 530 elsewhere gives 54000 > 53000 and stays.
		if (this_spare > task_util(p) / 2 && imbalance_scale * this_spare > 100 * most_spare)
			return NULL;
		if (most_spare > task_util(p) / 2)
			return most_spare_sg;
	}
	if (!idlest)
		return NULL;
	if (min_runnable_load > this_runnable_load + imbalance)
		return NULL;
	if (this_runnable_load < min_runnable_load + imbalance && 100 * this_avg_load < imbalance_scale * min_avg_load)
		return NULL;
	return idlest;
}

/* The most recently idled idle CPU of the group, else its least loaded one. */
static int find_idlest_group_cpu(struct sched_group *group, struct task_struct *p, int this_cpu)
{
	unsigned long min_load = ULONG_MAX;
	u64 latest_idle = 0;
	int least_loaded_cpu = this_cpu, idlest_cpu = -1, i;

	// No affinity test is needed: find_idlest_group only returns groups that overlap p's mask.
	if (group->group_weight == 1)
		return cpumask_first(sched_group_span(group));
	for_each_cpu_and(i, sched_group_span(group), p->cpus_ptr) {
		if (!cpu_active(i))
			continue;
		if (idle_cpu(i)) {
			u64 stamp = READ_ONCE(cpu_rq(i)->idle_stamp);
			// The CPU that went idle last is the likeliest to have warm caches. Once an idle CPU
			// is found, busy ones are no longer weighed.
			if (idlest_cpu < 0 || stamp > latest_idle) {
				latest_idle = stamp;
				idlest_cpu = i;
			}
		} else if (idlest_cpu < 0) {
			unsigned long load = cpu_runnable_load(cpu_rq(i));
			if (load < min_load) {
				min_load = load;
				least_loaded_cpu = i;
			}
		}
	}
	return idlest_cpu >= 0 ? idlest_cpu : least_loaded_cpu;
}

static int find_idlest_cpu(struct sched_domain *sd, struct task_struct *p, int cpu, int prev_cpu, int sd_flag)
{
	int new_cpu = cpu;

	if (!cpumask_intersects(sched_domain_span(sd), p->cpus_ptr))
		return prev_cpu;
	if (!(sd_flag & SD_BALANCE_FORK))
		sync_entity_load_avg(&p->se);

	// Each pass moves to a child or to a strictly narrower domain, so the loop ends.
	while (sd) {
		struct sched_domain *tmp;
		unsigned int weight;

		if (!(sd->flags & sd_flag)) {
			sd = sd->child;
			continue;
		}
		struct sched_group *group = find_idlest_group(sd, p, cpu, sd_flag);
		if (!group) {
			sd = sd->child;
			continue;
		}
		new_cpu = find_idlest_group_cpu(group, p, cpu);
		if (new_cpu == cpu) {
			sd = sd->child;
			continue;
		}
		/* Go down a level from the chosen CPU's side. */
		cpu = new_cpu;
		weight = cpumask_weight(sched_domain_span(sd));
		sd = NULL;
		// Picks the widest flagged domain of the new CPU that is narrower than the one just
		// searched. After a span of 8, a CPU with domains of 4 and 8 continues at 4; with none
		// narrower, sd stays NULL and the search is over.
		for_each_domain(cpu, tmp) {
			if (weight <= cpumask_weight(sched_domain_span(tmp)))
				break;
			if (tmp->flags & sd_flag)
				sd = tmp;
		}
	}
	return new_cpu;
}

/* ---- entry ---- */

int select_task_rq_fair(struct task_struct *p, int prev_cpu, int sd_flag, int wake_flags)
{
	struct sched_domain *tmp, *sd = NULL;
	int cpu = smp_processor_id();
	int new_cpu = prev_cpu;
	int want_affine = 0;
	int sync = (wake_flags & WF_SYNC) && !(current->flags & PF_EXITING);

	if (sd_flag & SD_BALANCE_WAKE) {
		// Runs before wake_wide, which reads the flip count updated here.
		record_wakee(p);
		if (sched_energy_enabled()) {
			new_cpu = find_energy_efficient_cpu(p, prev_cpu);
			if (new_cpu >= 0)
				return new_cpu;
			// Undoes the -1 so that the paths below start from prev_cpu again.
			new_cpu = prev_cpu;
		}
		want_affine = !wake_wide(p) && !wake_cap(p, cpu, prev_cpu) && cpumask_test_cpu(cpu, p->cpus_ptr);
	}

	rcu_read_lock();
	for_each_domain(cpu, tmp) {
		if (!(tmp->flags & SD_LOAD_BALANCE))
			break;
		if (want_affine && (tmp->flags & SD_WAKE_AFFINE) && cpumask_test_cpu(prev_cpu, sched_domain_span(tmp))) {
			if (cpu != prev_cpu)
				new_cpu = wake_affine(tmp, p, cpu, prev_cpu, sync);
			// Drops any slow-path domain noted lower down, so an affine wake-up goes to
			// select_idle_sibling.
			sd = NULL;
			break;
		}
		// Remembers the widest domain so far that balances for this event. Without an affine
		// wake-up to look for, the first domain lacking the flag ends the walk.
		if (tmp->flags & sd_flag)
			sd = tmp;
		else if (!want_affine)
			break;
	}
	if (unlikely(sd))
		new_cpu = find_idlest_cpu(sd, p, cpu, prev_cpu, sd_flag);
	else if (sd_flag & SD_BALANCE_WAKE)
		new_cpu = select_idle_sibling(p, prev_cpu, new_cpu);
	rcu_read_unlock();
	// Recorded on the waker, not on p: select_idle_sibling reads it when the waker is itself woken
	// later.
	if (want_affine)
		current->recent_used_cpu = cpu;
	return new_cpu;
}
