/*
 * Boots simulated device trees and checks the per-CPU energy tables that result: states,
 * normalised capacities, powers, idle costs and the sysfs report. A test has to boot its tree
 * before anything else, because get_energy_table() and the per-CPU lookups read what the boot
 * built. Trees with partial or no energy data cover the fallback, where CPUs without states keep a
 * capacity of 1024.
 */
#include <gtest/gtest.h>
#include <linux/arch_topology.h>
#include "kernel/sched/tarn/tarn.h"
#include "tarn_helpers.h"

using tarn_test::boot_tree;

namespace {

u64 top_cap(int cpu)
{
	const energy_table *t = get_energy_table(cpu);
	// States rise in capacity, so the last one is the top. The zero check keeps nr_states - 1 from
	// wrapping on a CPU without states.
	return t->nr_states ? t->states[t->nr_states - 1].capacity : 0;
}

} // namespace

TEST(EnergyTable, two_policies_normalise_capacities_to_the_fastest)
{
	boot_tree("tarn-energy.dts");
	// little: mips 100 at 2 GHz; big: mips 200 at 3 GHz (M = 6e8)
	for (int cpu = 0; cpu < 4; cpu++) {
		EXPECT_EQ(top_cap(cpu), 341u) << cpu;
		EXPECT_EQ(arch_scale_cpu_capacity(cpu), 341u) << cpu;
		EXPECT_EQ(capacity_cpu_orig(cpu), 341u) << cpu;
	}
	for (int cpu = 4; cpu < 8; cpu++) {
		EXPECT_EQ(top_cap(cpu), 1024u) << cpu;
		EXPECT_EQ(capacity_cpu_orig(cpu), 1024u) << cpu;
	}
	const energy_table *little = get_energy_table(0);
	ASSERT_EQ(little->nr_states, 4u);
	// Each value is 100 * frequency * 1024 / 6e8, cut: 500 MHz gives 85.3, 1 GHz 170.7 and 1.5 GHz
	// exactly 256.
	const u64 caps[] = {85, 170, 256, 341};
	for (int k = 0; k < 4; k++)
		EXPECT_EQ(little->states[k].capacity, caps[k]) << k;
}

TEST(EnergyTable, table_entries_beyond_policy_limits_get_no_state)
{
	boot_tree("tarn-energy.dts");
	// The big table's 3.2 GHz turbo point lies above cpuinfo max (3 GHz).
	const energy_table *big = get_energy_table(4);
	// Had the turbo point counted, M would be 6.4e8 and the little CPUs would top out at 320
	// instead of 341.
	ASSERT_EQ(big->nr_states, 3u);
	EXPECT_EQ(big->states[2].frequency, 3000000u);
}

TEST(EnergyTable, power_from_operating_point_voltages)
{
	boot_tree("tarn-energy.dts");
	const energy_table *little = get_energy_table(0);
	// 2000 MHz * 100 * 1000 mV^2 / 1e9; static 1000^2 * 20 / 1e6
	EXPECT_EQ(little->states[3].dynamic_power, 200u);
	EXPECT_EQ(little->states[3].static_power, 20u);
	// No second coefficient: the second static power equals the first.
	for (u32 k = 0; k < little->nr_states; k++)
		EXPECT_EQ(little->states[k].static_power_2nd, little->states[k].static_power) << k;
	// The big CPUs do have a second coefficient, so their two static powers differ at the same
	// voltage.
	const energy_table *big = get_energy_table(5);
	EXPECT_EQ(big->states[2].static_power, 60u);
	EXPECT_EQ(big->states[2].static_power_2nd, 90u);
}

TEST(EnergyTable, every_cpu_of_a_coregroup_has_the_same_idle_cost)
{
	boot_tree("tarn-energy.dts");
	for (int cpu = 1; cpu < 4; cpu++)
		EXPECT_EQ(get_energy_table(cpu)->idle_cost, get_energy_table(0)->idle_cost);
	for (int cpu = 5; cpu < 8; cpu++)
		EXPECT_EQ(get_energy_table(cpu)->idle_cost, get_energy_table(4)->idle_cost);
	EXPECT_EQ(get_energy_table(0)->idle_cost, et_idle_cost(get_energy_table(0)));
}

TEST(EnergyTable, sysfs_report_lists_each_coregroup_states)
{
	boot_tree("tarn-energy.dts");
	std::string text;
	ASSERT_EQ(sim::node_read("/sys/kernel/tarn/energy_table", &text), 0);
	const energy_table *little = get_energy_table(0);
	char line[96];
	snprintf(line, sizeof(line), "[Energy Table: cpu0]\ncap=85 dp=%lu | sp=%lu\n",
		 (unsigned long)little->states[0].dynamic_power, (unsigned long)little->states[0].static_power);
	// With position 0, rfind() matches only at the very start, so the report must open with cpu0's
	// lowest state.
	EXPECT_EQ(text.rfind(line, 0), 0u) << text;
	EXPECT_NE(text.find("\n\n[Energy Table: cpu4]\n"), std::string::npos) << text;
	EXPECT_EQ(text.find("cpu1]"), std::string::npos);
}

TEST(EnergyTable, cpu_without_energy_data_keeps_platform_capacity_and_no_node)
{
	boot_tree("tarn-noenergy.dts");
	EXPECT_TRUE(tarn_test::log_has("CPU device node has no sched-energy-data"));
	// The walk stopped at cpu4: CPUs 4-7 have no states, their scale stays 1024.
	for (int cpu = 4; cpu < 8; cpu++) {
		EXPECT_EQ(get_energy_table(cpu)->nr_states, 0u) << cpu;
		EXPECT_EQ(arch_scale_cpu_capacity(cpu), 1024u) << cpu;
	}
	// The little coregroup is then the fastest with states.
	EXPECT_EQ(top_cap(0), 1024u);
	// The report node is absent although CPUs 0-3 do have states: one coregroup without data is
	// enough to leave it out.
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat("/sys/kernel/tarn/energy_table", &e), -ENOENT);
	// Lookups on a CPU without states answer 0 instead of trapping.
	EXPECT_EQ(find_allowed_capacity(4, 1000000, 0), 0u);
	EXPECT_EQ(find_step_power(4, 4), 0u);
}

TEST(EnergyTable, tree_without_any_energy_data_boots_with_unit_capacities)
{
	boot_tree("tarn-bare.dts");
	for (int cpu = 0; cpu < 8; cpu++) {
		EXPECT_EQ(get_energy_table(cpu)->nr_states, 0u);
		EXPECT_EQ(arch_scale_cpu_capacity(cpu), 1024u);
	}
}

TEST(EnergyTable, allowed_capacity_and_levels_per_cpu)
{
	boot_tree("tarn-energy.dts");
	// 1.2 GHz lies between two states and is covered by the 1.5 GHz one, whose capacity is 256.
	EXPECT_EQ(find_allowed_capacity(0, 1200000, 0), 256u);
	EXPECT_EQ(get_diff_num_levels(0, 500000, 2000000), 3);
	EXPECT_EQ(get_diff_num_levels(0, 9000000, 1500000), 2);
	EXPECT_EQ(find_step_power(0, 0), 0u);
}
