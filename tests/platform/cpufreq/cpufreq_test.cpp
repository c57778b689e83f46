/*
 * Boots a device tree with two four-CPU coregroups and checks cpufreq policies, OPP lookups,
 * governors, energy accounting and the utilisation and CPU PM hooks. Callbacks record what they
 * see in namespace-scope vectors and counters, which the tests read after boot or after moving
 * simulated time with sim::advance. Policy notifiers and the custom governor must be registered
 * before boot_energy_tree, since policies are created during boot, while the utilisation hook and
 * the PM notifier are added after it.
 */
#include <gtest/gtest.h>
#include <linux/arch_topology.h>
#include <linux/cpu.h>
#include <linux/cpu_pm.h>
#include <linux/cpufreq.h>
#include <linux/irqflags.h>
#include <linux/pm_opp.h>
#include <sim/boot.h>
#include <sim/cpufreq.h>
#include <sim/sched.h>
#include <sim/time.h>
#include "kernel/sched/sched.h"
#include "kernel/sched/tarn/tarn.h"

namespace {

// Has to return void because it uses ASSERT_EQ; a failed boot ends this helper, not the test that
// called it.
void boot_energy_tree()
{
	sim::boot_config cfg;
	cfg.dts_path = std::string(Q8_SOURCE_DIR) + "/dts/test/tarn-energy.dts";
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
}

std::vector<unsigned int> table_of(struct cpufreq_policy *policy)
{
	std::vector<unsigned int> v;
	// Walks up to the end marker without looking at entry flags, so a turbo point such as 3200000
	// is listed too.
	for (const cpufreq_frequency_table *pos = policy->freq_table; pos->frequency != CPUFREQ_TABLE_END; pos++)
		v.push_back(pos->frequency);
	return v;
}

struct seen_policy {
	unsigned long event;
	unsigned int cpu;
	u32 states_when_seen;  // energy states of the policy's CPU when this callback ran
};
std::vector<seen_policy> seen_high, seen_low;

int on_policy_high(struct notifier_block *nb, unsigned long event, void *data)
{
	auto *policy = static_cast<cpufreq_policy *>(data);
	// Samples nr_states during the callback, because the energy table is already filled by the
	// time the test can look.
	seen_high.push_back({event, policy->cpu, get_energy_table(policy->cpu)->nr_states});
	return 0;
}

int on_policy_low(struct notifier_block *nb, unsigned long event, void *data)
{
	auto *policy = static_cast<cpufreq_policy *>(data);
	seen_low.push_back({event, policy->cpu, get_energy_table(policy->cpu)->nr_states});
	return 0;
}

// One bit per callback: 1 for init, 2 for start, 4 for limits. A value of 7 means each ran at
// least once; it says nothing about order or repeats.
int gov_calls;
int gov_init(struct cpufreq_policy *policy)
{
	gov_calls |= 1;
	return 0;
}
int gov_start(struct cpufreq_policy *policy)
{
	gov_calls |= 2;
	return 0;
}
void gov_limits(struct cpufreq_policy *policy)
{
	gov_calls |= 4;
	// Relation L takes the lowest table frequency at or above the target, so the policy settles at
	// its minimum, 1000000 for the big CPUs.
	__cpufreq_driver_target(policy, policy->min, CPUFREQ_RELATION_L);
}

} // namespace

TEST(Cpufreq, one_policy_per_coregroup_with_the_opp_table)
{
	boot_energy_tree();
	struct cpufreq_policy *little = cpufreq_cpu_get_raw(0), *big = cpufreq_cpu_get_raw(4);
	ASSERT_NE(little, nullptr);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(cpufreq_cpu_get_raw(3), little);
	EXPECT_EQ(cpufreq_cpu_get_raw(7), big);
	// Bits 0 to 3 are the little CPUs and bits 4 to 7 the big ones; CPUs of one group share a
	// single policy object.
	EXPECT_EQ(cpumask_bits(little->related_cpus)[0], 0x0fUL);
	EXPECT_EQ(cpumask_bits(big->related_cpus)[0], 0xf0UL);
	EXPECT_EQ(table_of(little), (std::vector<unsigned int>{500000, 1000000, 1500000, 2000000}));
	EXPECT_EQ(table_of(big), (std::vector<unsigned int>{1000000, 2000000, 3000000, 3200000}));
	EXPECT_EQ(little->cpuinfo.min_freq, 500000u);
	EXPECT_EQ(little->cpuinfo.max_freq, 2000000u);
	// The turbo point stays in the table but above the hardware limit.
	EXPECT_EQ(big->cpuinfo.max_freq, 3000000u);
	EXPECT_EQ(cpufreq_cpu_get_raw(8), nullptr);
}

TEST(Cpufreq, opp_lookups_and_voltage_of_a_bad_point)
{
	boot_energy_tree();
	struct device *dev = get_cpu_device(0);
	ASSERT_NE(dev, nullptr);
	// The lookup rounds up and writes the rate it found back to hz: there is no 1.2 GHz point, so
	// 1.5 GHz comes back. OPP rates are in Hz, while the cpufreq table uses kHz.
	unsigned long hz = 1200000000;
	struct dev_pm_opp *opp = dev_pm_opp_find_freq_ceil(dev, &hz);
	ASSERT_FALSE(IS_ERR(opp));
	EXPECT_EQ(hz, 1500000000u);
	EXPECT_EQ(dev_pm_opp_get_voltage(opp), 800000u);
	dev_pm_opp_put(opp);
	// Nothing lies above the 2 GHz top point, so the result is an error pointer, which the voltage
	// getter must accept and report as 0.
	hz = 2100000000;
	opp = dev_pm_opp_find_freq_ceil(dev, &hz);
	EXPECT_EQ(PTR_ERR(opp), -ERANGE);
	EXPECT_EQ(dev_pm_opp_get_voltage(opp), 0u);
	EXPECT_EQ(get_cpu_device(8), nullptr);
	EXPECT_EQ(get_cpu_device(31), nullptr);
}

TEST(Cpufreq, policy_notifiers_run_in_priority_order_with_create_event)
{
	static notifier_block high = {on_policy_high, nullptr, 100};
	static notifier_block low = {on_policy_low, nullptr, -100};
	ASSERT_EQ(cpufreq_register_notifier(&low, CPUFREQ_POLICY_NOTIFIER), 0);
	ASSERT_EQ(cpufreq_register_notifier(&high, CPUFREQ_POLICY_NOTIFIER), 0);
	boot_energy_tree();
	ASSERT_EQ(seen_high.size(), 2u);
	ASSERT_EQ(seen_low.size(), 2u);
	EXPECT_EQ(seen_high[0].event, (unsigned long)CPUFREQ_CREATE_POLICY);
	EXPECT_EQ(seen_high[0].cpu, 0u);
	EXPECT_EQ(seen_high[1].cpu, 4u);
	// The energy table's notifier (lowest priority) runs after both.
	EXPECT_EQ(seen_high[0].states_when_seen, 0u);
	// Even at priority -100, and for the second policy, the callback still finds the table empty.
	// The three states read next exist only once the whole chain has run.
	EXPECT_EQ(seen_low[1].states_when_seen, 0u);
	EXPECT_EQ(get_energy_table(4)->nr_states, 3u);
}

TEST(Cpufreq, targets_follow_relations_and_set_the_frequency_scale)
{
	boot_energy_tree();
	struct cpufreq_policy *little = cpufreq_cpu_get_raw(0);
	ASSERT_EQ(cpufreq_set_governor_by_name(little, "performance"), 0);
	EXPECT_EQ(little->cur, 2000000u);  // the stand-in governor runs at max
	// L rounds up, H rounds down and C takes the nearest: 1200000 is 200000 away from 1000000 but
	// 300000 away from 1500000. Targets outside the table end up at its lowest or highest entry.
	struct row {
		unsigned int target, relation, want;
	} rows[] = {
		{1200000, CPUFREQ_RELATION_L, 1500000},
		{1200000, CPUFREQ_RELATION_H, 1000000},
		{1200000, CPUFREQ_RELATION_C, 1000000},
		{100, CPUFREQ_RELATION_L, 500000},
		{9000000, CPUFREQ_RELATION_H, 2000000},
	};
	for (const auto &r : rows) {
		// __cpufreq_driver_target expects its caller to hold the policy's rwsem for writing.
		down_write(&little->rwsem);
		EXPECT_EQ(__cpufreq_driver_target(little, r.target, r.relation), 0);
		up_write(&little->rwsem);
		EXPECT_EQ(little->cur, r.want) << r.target << "/" << r.relation;
		// The scale is relative to the 2000000 maximum, with 1024 as full speed: 1500000 gives 768
		// and 1000000 gives 512. CPU 2 is read to show that the change reaches another CPU of the
		// policy.
		EXPECT_EQ(arch_scale_freq_capacity(2), (unsigned long)r.want * 1024 / 2000000);
	}
	EXPECT_EQ(cpufreq_driver_resolve_freq(little, 1200000), 1500000u);
}

TEST(Cpufreq, governor_names_are_unique_and_a_registered_default_starts_policies)
{
	// Static because the governor is never unregistered and so must outlive this test body.
	static cpufreq_governor gov = {};
	strcpy(gov.name, "energy_step");
	gov.init = gov_init;
	gov.start = gov_start;
	gov.limits = gov_limits;
	ASSERT_EQ(cpufreq_register_governor(&gov), 0);
	EXPECT_EQ(cpufreq_register_governor(&gov), -EEXIST);
	boot_energy_tree();
	EXPECT_EQ(gov_calls, 7);
	EXPECT_EQ(cpufreq_cpu_get_raw(5)->governor, &gov);
	EXPECT_EQ(cpufreq_cpu_get_raw(5)->cur, 1000000u);
	EXPECT_EQ(cpufreq_set_governor_by_name(cpufreq_cpu_get_raw(5), "performance"), 0);
	EXPECT_EQ(cpufreq_cpu_get_raw(5)->cur, 3000000u);
	EXPECT_EQ(cpufreq_set_governor_by_name(cpufreq_cpu_get_raw(5), "nope"), -EINVAL);
}

TEST(CpufreqEnergy, busy_time_costs_dynamic_power_and_the_coregroup_static_power)
{
	boot_energy_tree();
	struct cpufreq_policy *big = cpufreq_cpu_get_raw(4);
	ASSERT_EQ(cpufreq_set_governor_by_name(big, "performance"), 0);  // 3 GHz, 1000 mV
	auto before = sim::energy_by_cpu();
	// The mask pins the task to CPU 4. It is busy for half of the 200 ms window, so each expected
	// energy is power times 100 ms, with a 2% tolerance.
	sim::spawn_opts o;
	o.cpu = 4;
	o.cpus = 1u << 4;
	sim::spawn("hog", sim::script().run(100 * 1000000ULL).exit(), o);
	sim::advance(200 * 1000000ULL);
	auto after = sim::energy_by_cpu();
	// 100 ms busy at dynamic power 1200 (3000 MHz x 400 x 1000^2 / 1e9).
	EXPECT_NEAR(after[4].dynamic - before[4].dynamic, 1200.0 * 100, 1200.0 * 2);
	// Every CPU of the coregroup leaks (static power 60) while CPU 4 is busy; CPU 0's group stays down.
	for (int cpu = 4; cpu < 8; cpu++)
		EXPECT_NEAR(after[cpu].static_ - before[cpu].static_, 60.0 * 100, 60.0 * 2) << cpu;
	// Static power is shared by the group but dynamic power is not: idle CPU 5 adds none.
	EXPECT_EQ(after[5].dynamic, before[5].dynamic);
	EXPECT_GE(after[4].wakeups - before[4].wakeups, 1u);
	EXPECT_GT(after[4].wakeup, 0.0);
	// The residency shows the time at 3 GHz.
	u64 at_top = 0;
	for (const auto &r : sim::cpufreq_residencies())
		if (r.policy == 4 && r.freq == 3000000)
			at_top = r.ns;
	// Residency counts wall time at a frequency, not busy time, so it covers the full 200 ms
	// although the task ran for 100 ms.
	EXPECT_GE(at_top, 200 * 1000000ULL);
}

namespace {

std::vector<unsigned int> hook_flags;
void record_hook(struct update_util_data *data, u64 time, unsigned int flags)
{
	hook_flags.push_back(flags);
}

int pm_enters[8], pm_exits[8], pm_depth_bad;
int on_cpu_pm(struct notifier_block *nb, unsigned long action, void *data)
{
	int cpu = smp_processor_id();
	if (!irqs_disabled())
		pm_depth_bad++;
	if (action == CPU_PM_ENTER)
		pm_enters[cpu]++;
	else if (action == CPU_PM_EXIT)
		pm_exits[cpu]++;
	// Enters may lead exits by at most one on each CPU. Two enters in a row, or an exit without an
	// enter, count as bad.
	if (pm_enters[cpu] - pm_exits[cpu] > 1 || pm_exits[cpu] > pm_enters[cpu])
		pm_depth_bad++;
	return NOTIFY_OK;
}

} // namespace

TEST(CpufreqHooks, iowait_wakeups_reach_the_utilisation_hook_with_their_flag)
{
	boot_energy_tree();
	ASSERT_EQ(cpufreq_set_governor_by_name(cpufreq_cpu_get_raw(0), "performance"), 0);  // frees the hooks
	static update_util_data hook;
	cpufreq_add_update_util_hook(3, &hook, record_hook);
	sim::spawn_opts o;
	o.cpu = 3;
	o.cpus = 1u << 3;
	// One cycle is 1 ms of running and 2 ms of I/O wait, so 20 ms holds about six wakeups; the
	// check below asks for only three.
	sim::spawn("io", sim::script().run(1000000).iowait(2000000).loop(), o);
	sim::advance(20 * 1000000ULL);
	cpufreq_remove_update_util_hook(3);
	size_t iowait = 0;
	// Comparing with 0 adds exactly one per flagged call, whatever the flag's bit value is.
	for (unsigned int f : hook_flags)
		iowait += (f & SCHED_CPUFREQ_IOWAIT) != 0;
	EXPECT_GE(iowait, 3u);
	EXPECT_GT(hook_flags.size(), iowait);  // PELT updates call it too, without the flag
}

TEST(CpufreqHooks, idle_cpus_enter_and_leave_their_idle_state_through_the_pm_chain)
{
	static notifier_block nb = {on_cpu_pm};
	boot_energy_tree();
	ASSERT_EQ(cpu_pm_register_notifier(&nb), 0);
	sim::spawn_opts o;
	o.cpu = 2;
	o.cpus = 1u << 2;
	// The period is 10 ms, so 100 ms gives about ten idle cycles; expecting nine leaves room for a
	// partial one at the edges.
	sim::spawn("periodic", sim::script().run(1000000).sleep(9000000).loop(), o);
	sim::advance(100 * 1000000ULL);
	EXPECT_GE(pm_enters[2], 9);
	EXPECT_GE(pm_exits[2], 9);
	EXPECT_EQ(pm_depth_bad, 0);  // alternating, interrupts off
	cpu_pm_unregister_notifier(&nb);
}
