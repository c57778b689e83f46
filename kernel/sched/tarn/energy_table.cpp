// Energy table: per-CPU coefficients from the device tree, states built from
// each cpufreq policy's operating points when the policy is created, and the
// platform's CPU capacity scale set from them.
#include <linux/arch_topology.h>
#include <linux/cpu.h>
#include <linux/cpufreq.h>
#include <linux/of.h>
#include <linux/pm_opp.h>
#include <linux/slab.h>
#include <linux/sysfs.h>
#include "tarn.h"

/* Coefficients immutable after energy_table_init; states frozen once every
 * possible CPU's policy was seen (written by the policy notifier before). */
static struct energy_table energy_table[NR_CPUS];
// Possible CPUs whose cpufreq policy has not been seen yet. Once it is empty, the policy notifier
// is taken off its chain.
static struct cpumask cpus_to_visit;

const struct energy_table *get_energy_table(int cpu)
{
	return &energy_table[cpu];
}

unsigned long capacity_cpu_orig(int cpu)
{
	return READ_ONCE(cpu_rq(cpu)->cpu_capacity_orig);
}

unsigned long capacity_cpu(int cpu)
{
	return READ_ONCE(cpu_rq(cpu)->cpu_capacity);
}

u32 find_allowed_capacity(int cpu, unsigned long freq, long power_delta)
{
	return et_find_allowed_capacity(&energy_table[cpu], freq, power_delta);
}

unsigned long find_step_power(int cpu, unsigned int step)
{
	return et_find_step_power(&energy_table[cpu], step);
}

int get_diff_num_levels(int cpu, unsigned long freq_a, unsigned long freq_b)
{
	return et_get_diff_num_levels(&energy_table[cpu], freq_a, freq_b);
}

// Returns the highest utilisation in cpu's core group, counting p on cpu and leaving it out of the
// others. With 200 on cpu including p and 300 on a neighbour the answer is 300. Returns 0 when cpu
// has no states or p would push it past its top capacity.
int default_get_next_cap(int cpu, struct task_struct *p)
{
	const struct energy_state *top = et_top_state(&energy_table[cpu]);
	unsigned long next = 0;
	int c;

	for_each_cpu(c, cpu_coregroup_mask(cpu)) {
		unsigned long util = c == cpu ? ml_cpu_util_next(cpu, p, cpu) : ml_cpu_util_without(c, p);
		next = max(next, util);
	}
	if (!top || ml_cpu_util_next(cpu, p, cpu) > top->capacity)
		return 0;
	return (int)next;
}

/* ---- policy notifier ---- */

static int in_limits(const struct cpufreq_policy *policy, unsigned int freq)
{
	return freq != CPUFREQ_ENTRY_INVALID && freq >= policy->cpuinfo.min_freq &&
	       freq <= policy->cpuinfo.max_freq;
}

// Gives the array size for alloc_states, which must filter with the same in_limits test; a looser
// filter there would write past the end of the states.
static int count_states(const struct cpufreq_policy *policy)
{
	const struct cpufreq_frequency_table *pos;
	int n = 0;

	if (!policy->freq_table)
		return 0;
	for (pos = policy->freq_table; pos->frequency != CPUFREQ_TABLE_END; pos++)
		n += in_limits(policy, pos->frequency);
	return n;
}

/* A CPU without coefficients gets no states: its capacity stays as it was. */
static bool has_coefficients(int cpu)
{
	return energy_table[cpu].mips_per_mhz != 0;
}

static int alloc_states(const struct cpufreq_policy *policy, int n)
{
	int cpu;

	for_each_cpu(cpu, policy->related_cpus) {
		struct energy_table *t = &energy_table[cpu];
		if (!has_coefficients(cpu))
			continue;
		// An array of the right size is reused. A new one is zeroed, so power and capacity read 0
		// until fill_power and normalise_capacities have run.
		if (!t->states || t->nr_states != (u32)n) {
			auto *states = (struct energy_state *)kcalloc(n, sizeof(struct energy_state), GFP_KERNEL);
			if (!states)
				return -ENOMEM;
			kfree(t->states);
			t->states = states;
		}
		t->nr_states = n;
		int k = 0;
		for (const struct cpufreq_frequency_table *pos = policy->freq_table;
		     pos->frequency != CPUFREQ_TABLE_END; pos++) {
			// States keep the order of the policy's table, and et_top_state takes the last one as
			// the fastest, so the table has to ascend.
			if (in_limits(policy, pos->frequency))
				t->states[k++].frequency = pos->frequency;
		}
	}
	return 0;
}

static void fill_power(int cpu)
{
	struct energy_table *t = &energy_table[cpu];
	struct device *dev = get_cpu_device(cpu);

	if (!dev)
		return;
	for (u32 k = 0; k < t->nr_states; k++) {
		struct energy_state *s = &t->states[k];
		unsigned long freq_hz = (unsigned long)s->frequency * 1000;
		unsigned long volt = 0;
		// The lookup takes Hz while the table holds kHz, and it overwrites freq_hz with the
		// operating point it finds. Without a match volt stays 0, and so do all three powers.
		struct dev_pm_opp *opp = dev_pm_opp_find_freq_ceil(dev, &freq_hz);

		if (!IS_ERR(opp)) {
			volt = dev_pm_opp_get_voltage(opp);
			dev_pm_opp_put(opp);
		}
		s->dynamic_power = et_dynamic_power(s->frequency, t->power_coeff, volt);
		s->static_power = et_static_power(volt, t->static_power_coeff);
		s->static_power_2nd = et_static_power(volt, t->static_power_coeff_2nd);
	}
}

// Finds the fastest top state of all CPUs, then scales every state against it. With mips 2 at
// 2000000 kHz and mips 4 at 3000000 kHz, max_perf is 12000000 and the top capacities are 341 and
// 1024. It covers all possible CPUs on each call, because a newly created policy can raise
// max_perf and so lower capacities set earlier.
static void normalise_capacities(void)
{
	u64 max_perf = 0;
	int cpu;

	for_each_possible_cpu(cpu) {
		const struct energy_state *top = et_top_state(&energy_table[cpu]);
		if (top)
			max_perf = max(max_perf, top->frequency * energy_table[cpu].mips_per_mhz);
	}
	if (!max_perf)
		return;

	for_each_possible_cpu(cpu) {
		struct energy_table *t = &energy_table[cpu];
		if (!t->nr_states)
			continue;
		for (u32 k = 0; k < t->nr_states; k++)
			t->states[k].capacity = et_capacity(t->mips_per_mhz, t->states[k].frequency, max_perf);
		topology_set_cpu_scale(cpu, (unsigned long)et_top_state(t)->capacity);

		struct sched_domain *sd;
		rcu_read_lock();
		for_each_domain(cpu, sd)
			update_group_capacity(sd, cpu);
		rcu_read_unlock();
	}
}

// Works out the cost on the first CPU of each core group and copies it to the whole group,
// including members that have no states.
static void update_idle_costs(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		const struct cpumask *cg = cpu_coregroup_mask(cpu);
		if (cpumask_first(cg) != (unsigned int)cpu || !energy_table[cpu].nr_states)
			continue;
		u32 cost = et_idle_cost(&energy_table[cpu]);
		int c;
		for_each_cpu(c, cg)
			energy_table[c].idle_cost = cost;
	}
}

static void parsing_done_workfn(struct work_struct *work);
static DECLARE_WORK(parsing_done_work, parsing_done_workfn);

static int init_energy_table_callback(struct notifier_block *nb, unsigned long event, void *data)
{
	struct cpufreq_policy *policy = (struct cpufreq_policy *)data;
	int cpu;

	if (event != CPUFREQ_CREATE_POLICY)
		return 0;

	// Done before the states are counted, so a policy without usable frequencies still counts as
	// seen and cannot hold up the unregistering below.
	cpumask_andnot(&cpus_to_visit, &cpus_to_visit, policy->related_cpus);

	int n = count_states(policy);
	if (n > 0 && !alloc_states(policy, n)) {
		for_each_possible_cpu(cpu) {
			if (energy_table[cpu].nr_states && cpumask_test_cpu(cpu, policy->related_cpus))
				fill_power(cpu);
		}
		// Must come before update_idle_costs, which divides by the top capacity set here;
		// fill_power has to be done by then too, as the cost also uses dynamic power.
		normalise_capacities();
		update_idle_costs();
		schedule_work(&update_topology_flags_work);
	}

	if (cpumask_empty(&cpus_to_visit))
		schedule_work(&parsing_done_work);
	return 0;
}

// Notifiers run from high to low priority, so INT_MIN puts this one behind the others on the
// chain.
static struct notifier_block init_energy_table_notifier = {
	.notifier_call = init_energy_table_callback,
	.priority = INT_MIN,
};

// Runs from a work item because the callback executes with the notifier chain's lock held for
// reading, and unregistering takes the same lock for writing; calling it from the callback would
// deadlock.
static void parsing_done_workfn(struct work_struct *work)
{
	cpufreq_unregister_notifier(&init_energy_table_notifier, CPUFREQ_POLICY_NOTIFIER);
}

/* ---- sysfs ---- */

static ssize_t show_energy_table(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	ssize_t len = 0;
	int cpu;

	for_each_possible_cpu(cpu) {
		const struct energy_table *t = &energy_table[cpu];
		if (cpumask_first(cpu_coregroup_mask(cpu)) != (unsigned int)cpu)
			continue;
		len += scnprintf(buf + len, PAGE_SIZE - len, "[Energy Table: cpu%d]\n", cpu);
		for (u32 k = 0; k < t->nr_states; k++)
			len += scnprintf(buf + len, PAGE_SIZE - len, "cap=%lu dp=%lu | sp=%lu\n",
					 (unsigned long)t->states[k].capacity, (unsigned long)t->states[k].dynamic_power,
					 (unsigned long)t->states[k].static_power);
		len += scnprintf(buf + len, PAGE_SIZE - len, "\n");
	}
	return len;
}

static struct kobj_attribute energy_table_attr = __ATTR(energy_table, 0444, show_energy_table, NULL);

/* ---- start-up ---- */

static int init_sched_energy_data(int cpu)
{
	struct energy_table *t = &energy_table[cpu];
	struct device_node *cpu_node = of_get_cpu_node(cpu, NULL);
	struct device_node *sed;
	int ret = -EINVAL;

	if (!cpu_node) {
		pr_warn("CPU device node missing for CPU %d\n", cpu);
		return -ENODEV;
	}
	sed = of_parse_phandle(cpu_node, "sched-energy-data", 0);
	of_node_put(cpu_node);
	if (!sed) {
		pr_warn("CPU device node has no sched-energy-data\n");
		return -EINVAL;
	}
	if (of_property_read_u32(sed, "mips-per-mhz", &t->mips_per_mhz))
		pr_warn("No mips-per-mhz data\n");
	else if (of_property_read_u32(sed, "power-coefficient", &t->power_coeff))
		pr_warn("No power-coefficient data\n");
	else if (of_property_read_u32(sed, "static-power-coefficient", &t->static_power_coeff))
		pr_warn("No static-power-coefficient data\n");
	else
		ret = 0;
	// The second coefficient is optional and falls back to the first, without affecting ret.
	if (of_property_read_u32(sed, "static-power-coefficient-2nd", &t->static_power_coeff_2nd))
		t->static_power_coeff_2nd = t->static_power_coeff;
	of_node_put(sed);
	if (ret)
		t->mips_per_mhz = 0;  /* an incomplete record is no record */
	return ret;
}

int energy_table_init(void)
{
	int cpu;
	bool complete = true;

	// Stops at the first CPU without a full record. That CPU and the ones after it keep
	// mips_per_mhz at 0 and so get no states, and the sysfs file is not created, but the notifier
	// is still registered for the CPUs already read.
	for_each_possible_cpu(cpu) {
		if (init_sched_energy_data(cpu)) {
			complete = false;
			break;
		}
	}
	if (complete && (!tarn_kobj || sysfs_create_file(tarn_kobj, &energy_table_attr.attr)))
		pr_warn("%s: failed to create sysfs\n", "init_sched_energy_data");

	// Has to be filled before registering: a callback that found the mask empty would schedule the
	// unregistering after the first policy.
	cpumask_copy(&cpus_to_visit, cpu_possible_mask);
	return cpufreq_register_notifier(&init_energy_table_notifier, CPUFREQ_POLICY_NOTIFIER);
}
