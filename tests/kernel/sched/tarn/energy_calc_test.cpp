/*
 * Checks the arithmetic of the energy model: capacity scaling, power formulas, lookups by
 * frequency and power, and idle cost. No kernel is booted; the lookups run on a four-state table
 * or an empty one, so the expected numbers can be worked out by hand. Divisions truncate, and
 * several expected values depend on that.
 */
#include <gtest/gtest.h>
#include "kernel/sched/tarn/energy.h"

namespace {

// A small table: four states with rising capacity and power.
struct table_fixture {
	energy_state st[4] = {
		{500000, 200, 10, 3, 4},
		{1000000, 400, 30, 5, 6},
		{1500000, 600, 70, 8, 9},
		{2000000, 800, 150, 12, 13},
	};
	energy_table t{};
	table_fixture()
	{
		// The table borrows the array, so a copied fixture would still point at the states of its
		// source.
		t.states = st;
		t.nr_states = 4;
	}
};

} // namespace

TEST(EnergyCalc, capacities_of_two_coregroups_normalise_to_fastest)
{
	// m is the largest product of frequency and coefficient, here 6e8. The slower pair gives 2e8 *
	// 1024 / 6e8 = 341.33, cut to 341.
	const u64 m = max((u64)2000000 * 100, (u64)3000000 * 200);
	EXPECT_EQ(et_capacity(100, 2000000, m), 341u);
	EXPECT_EQ(et_capacity(200, 3000000, m), 1024u);
}

TEST(EnergyCalc, capacity_without_any_performance_data_is_zero_not_a_trap)
{
	EXPECT_EQ(et_capacity(100, 2000000, 0), 0u);
}

TEST(EnergyCalc, power_formulas_truncate_units_and_wrap_static_product)
{
	struct row {
		u64 khz;
		u32 coeff;
		unsigned long uv;
		u64 dynamic;
	} rows[] = {
		{2000000, 100, 1000000, 200},        // 2000 MHz * 100 * 1000^2 / 1e9
		{1999999, 100, 1000999, 199},        // MHz and mV are truncated first
		{0, 100, 1000000, 0},
		{3000000, 500, 1200000, 2160},
	};
	// In the second row 1999 * 100 * 999^2 / 1e9 is 199.5, cut to 199; untruncated inputs would
	// give 200.
	for (const auto &r : rows)
		EXPECT_EQ(et_dynamic_power(r.khz, r.coeff, r.uv), r.dynamic) << r.khz << " " << r.uv;

	EXPECT_EQ(et_static_power(1000000, 200), 200u);
	// 1100 mV: 1100^2 * 4000 = 4,840,000,000 wraps modulo 2^32 before / 1e6.
	EXPECT_EQ(et_static_power(1100000, 4000), (u64)(u32)(1100u * 1100u * 4000u) / 1000000u);
	EXPECT_EQ(et_static_power(1100000, 4000), 545u);
}

TEST(EnergyCalc, allowed_capacity_follows_power_budget)
{
	table_fixture f;
	// No extra power: the state covering the frequency.
	EXPECT_EQ(et_find_allowed_capacity(&f.t, 900000, 0), 400u);
	EXPECT_EQ(et_find_allowed_capacity(&f.t, 1000000, 0), 400u);
	// One step of 40 from 30 reaches 70.
	EXPECT_EQ(et_find_allowed_capacity(&f.t, 1000000, 40), 600u);
	// 30 + 41 = 71 just misses the third state's 70, so the fourth is taken.
	EXPECT_EQ(et_find_allowed_capacity(&f.t, 1000000, 41), 800u);
	// Beyond the table: the top state.
	EXPECT_EQ(et_find_allowed_capacity(&f.t, 9000000, 0), 800u);
	EXPECT_EQ(et_find_allowed_capacity(&f.t, 500000, 100000), 800u);
	// A negative delta can only lower the target.
	EXPECT_EQ(et_find_allowed_capacity(&f.t, 2000000, -100), 600u);  // 150 - 100 = 50 -> 70
}

TEST(EnergyCalc, lookups_on_cpu_without_states_return_zero)
{
	energy_table empty{};
	EXPECT_EQ(et_find_allowed_capacity(&empty, 1000000, 0), 0u);
	EXPECT_EQ(et_find_step_power(&empty, 4), 0u);
	EXPECT_EQ(et_get_diff_num_levels(&empty, 1, 2000000), 0);
	EXPECT_EQ(et_state_index(&empty, 0), -1);
}

TEST(EnergyCalc, step_power_zero_step_gives_zero)
{
	table_fixture f;
	EXPECT_EQ(et_find_step_power(&f.t, 0), 0u);
	EXPECT_EQ(et_find_step_power(&f.t, 4), (150u - 10u) / 4);
}

TEST(EnergyCalc, diff_levels_counts_frequency_above_top_as_index_zero)
{
	table_fixture f;
	EXPECT_EQ(et_get_diff_num_levels(&f.t, 500000, 2000000), 3);
	EXPECT_EQ(et_get_diff_num_levels(&f.t, 2000000, 500000), 3);
	// 9 GHz has no covering state and counts as index 0, so its distance to 1.5 GHz (index 2) is
	// 2, not the 1 that the top state would give.
	EXPECT_EQ(et_get_diff_num_levels(&f.t, 9000000, 1500000), 2);
	EXPECT_EQ(et_get_diff_num_levels(&f.t, 1000001, 1500000), 0);
}

TEST(EnergyCalc, idle_cost_uses_lowest_and_top_state)
{
	table_fixture f;
	// (200 - 1) * 10 / 800 + 1
	EXPECT_EQ(et_idle_cost(&f.t), 199u * 10u / 800u + 1u);
	energy_table empty{};
	EXPECT_EQ(et_idle_cost(&empty), 1u);
}
