// The simulation's energy account: dynamic power at each CPU's current
// operating point while it is busy, static power of every CPU of a
// coregroup while any CPU of the coregroup is busy (the coregroup is up),
// and the idle cost of each idle -> busy wake-up. Power comes from each
// CPU's "sched-energy-data" coefficients and its operating point's voltage,
// with the energy table's formulas, so the account does not depend on the
// scheduler extension and is the same with its feature on or off.
#include "sched_sim.h"
#include <linux/arch_topology.h>
#include <linux/cpu.h>
#include <linux/cpufreq.h>
#include <linux/of.h>
#include <linux/pm_opp.h>
#include <linux/topology.h>
#include <sim/cpufreq.h>

namespace {

struct cpu_account {
	u64 dp, sp;          /* power at the current point (relaxed atomics) */
	u64 dyn;             /* rq->lock: dynamic power x ns */
	u64 last_dyn;        /* rq->lock */
	u64 stat;            /* group lock: static power x ns */
	u64 wakeups;         /* rq->lock */
	bool busy;           /* rq->lock and the group lock */
};

struct group_account {
	raw_spinlock_t lock; /* leaf, nested in rq->lock */
	u64 last;
	int nr_busy;
};

cpu_account energy_acct[NR_CPUS];
group_account groups[NR_CPUS];  /* by the coregroup's first CPU */
bool groups_ready;

void coeffs_of(int cpu, u32 *power, u32 *stat)
{
	struct device_node *np = of_get_cpu_node(cpu, NULL);
	struct device_node *sed = np ? of_parse_phandle(np, "sched-energy-data", 0) : NULL;

	*power = *stat = 0;
	if (sed) {
		of_property_read_u32(sed, "power-coefficient", power);
		of_property_read_u32(sed, "static-power-coefficient", stat);
	}
	of_node_put(sed);
	of_node_put(np);
}

void power_at(int cpu, unsigned int khz, u64 *dp, u64 *sp)
{
	struct device *dev = get_cpu_device(cpu);
	unsigned long hz = (unsigned long)khz * 1000, volt = 0;
	u32 pc, sc;

	coeffs_of(cpu, &pc, &sc);
	if (dev) {
		struct dev_pm_opp *opp = dev_pm_opp_find_freq_ceil(dev, &hz);
		if (!IS_ERR(opp)) {
			volt = dev_pm_opp_get_voltage(opp);
			dev_pm_opp_put(opp);
		}
	}
	u64 f = khz / 1000, v = volt / 1000;
	*dp = f * pc * v * v / 1000000000ULL;
	*sp = (u32)((u32)v * (u32)v * sc) / 1000000U;
}

/* Static power of the coregroup's CPUs up to now; group lock held. */
void group_sync_locked(group_account *g, int first, u64 now)
{
	int cpu;

	if (g->nr_busy > 0 && now > g->last) {
		for_each_cpu(cpu, cpu_coregroup_mask(first))
			energy_acct[cpu].stat += __atomic_load_n(&energy_acct[cpu].sp, __ATOMIC_RELAXED) * (now - g->last);
	}
	g->last = max(g->last, now);
}

void ensure_groups(void)
{
	if (__atomic_load_n(&groups_ready, __ATOMIC_ACQUIRE))
		return;
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		raw_spin_lock_init(&groups[cpu].lock);
	__atomic_store_n(&groups_ready, true, __ATOMIC_RELEASE);
}

} // namespace

/* Dynamic energy of the CPU up to now; rq->lock held. */
u64 sim_energy_dynamic_power(int cpu, unsigned int khz)
{
	u64 dp, sp;

	power_at(cpu, khz, &dp, &sp);
	return dp;
}

void sim_energy_sync_locked(int cpu, u64 now)
{
	cpu_account *a = &energy_acct[cpu];

	if (a->busy && now > a->last_dyn)
		a->dyn += __atomic_load_n(&a->dp, __ATOMIC_RELAXED) * (now - a->last_dyn);
	a->last_dyn = max(a->last_dyn, now);
}

/* The CPU starts or stops running tasks; rq->lock held. */
void sim_energy_busy_locked(int cpu, bool busy, u64 now)
{
	cpu_account *a = &energy_acct[cpu];
	unsigned long flags;

	ensure_groups();
	sim_energy_sync_locked(cpu, now);
	if (a->busy == busy)
		return;
	int first = cpumask_first(cpu_coregroup_mask(cpu));
	group_account *g = &groups[first];
	raw_spin_lock_irqsave(&g->lock, flags);
	group_sync_locked(g, first, now);
	g->nr_busy += busy ? 1 : -1;
	raw_spin_unlock_irqrestore(&g->lock, flags);
	a->busy = busy;
	if (busy)
		a->wakeups++;
}

/* Static energy up to now at the old point (before a frequency change). */
void sim_energy_group_sync(int cpu, u64 now)
{
	int first = cpumask_first(cpu_coregroup_mask(cpu));
	group_account *g = &groups[first];
	unsigned long flags;

	ensure_groups();
	raw_spin_lock_irqsave(&g->lock, flags);
	group_sync_locked(g, first, now);
	raw_spin_unlock_irqrestore(&g->lock, flags);
}

/* The CPUs' operating point changed (or was first set): new power values. */
void sim_energy_point_changed(const struct cpumask *cpus)
{
	int cpu;

	for_each_cpu(cpu, cpus) {
		struct cpufreq_policy *policy = cpufreq_cpu_get_raw(cpu);
		u64 dp, sp;
		if (!policy)
			continue;
		power_at(cpu, READ_ONCE(policy->cur), &dp, &sp);
		__atomic_store_n(&energy_acct[cpu].dp, dp, __ATOMIC_RELAXED);
		__atomic_store_n(&energy_acct[cpu].sp, sp, __ATOMIC_RELAXED);
	}
}

/* The energy table's idle cost: (capacity at the lowest point - 1) x its dynamic power / top capacity + 1. */
static u64 idle_cost_of(int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(cpu);
	u64 dp0, sp0;

	if (!policy || !policy->cpuinfo.max_freq)
		return 0;
	power_at(cpu, policy->cpuinfo.min_freq, &dp0, &sp0);
	u64 cap_top = arch_scale_cpu_capacity(cpu);
	u64 cap0 = cap_top * policy->cpuinfo.min_freq / policy->cpuinfo.max_freq;
	return cap_top && cap0 ? (cap0 - 1) * dp0 / cap_top + 1 : 1;
}

namespace sim {

std::vector<cpu_energy> energy_by_cpu()
{
	std::vector<cpu_energy> out;
	u64 now = sched_clock();
	int cpu;

	for_each_possible_cpu(cpu) {
		struct rq *rq = cpu_rq(cpu);
		unsigned long flags;
		raw_spin_lock_irqsave(&rq->lock, flags);
		sim_energy_sync_locked(cpu, now);
		sim_energy_group_sync(cpu, now);
		cpu_account a = energy_acct[cpu];
		raw_spin_unlock_irqrestore(&rq->lock, flags);
		cpu_energy e;
		e.busy_ns = sched_cpu_stats(cpu).busy_ns;
		e.dynamic = (double)a.dyn / 1e6;
		e.static_ = (double)a.stat / 1e6;
		e.wakeups = a.wakeups;
		e.wakeup = (double)(a.wakeups * idle_cost_of(cpu));
		out.push_back(e);
	}
	return out;
}

double energy_total()
{
	double sum = 0;
	for (const cpu_energy &e : energy_by_cpu())
		sum += e.dynamic + e.static_ + e.wakeup;
	return sum;
}

} // namespace sim
