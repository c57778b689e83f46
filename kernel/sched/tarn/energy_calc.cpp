// Energy table arithmetic: power and capacity of a state, and the lookups
// the governor and the selection policies make on one CPU's table.
#include "energy.h"

// Turns frequency, voltage and coefficients into the power and capacity figures of a state, and
// answers lookups on one finished table. The lookups scan the states upward from index 0 and rely
// on ascending order, with the last state as the top. Divisions truncate, so small inputs can come
// out as 0.
u64 et_dynamic_power(u64 freq_khz, u32 power_coeff, unsigned long volt_uv)
{
	u64 f = freq_khz / 1000;
	u64 v = volt_uv / 1000;

	return f * power_coeff * v * v / 1000000000ULL;
}

u64 et_static_power(unsigned long volt_uv, u32 coeff)
{
	u32 v = (u32)(volt_uv / 1000);

	return (u32)(v * v * coeff) / 1000000U;
}

u64 et_capacity(u32 mips_per_mhz, u64 freq_khz, u64 max_perf)
{
	if (!max_perf)
		return 0;
	return (u64)mips_per_mhz * 1024 * freq_khz / max_perf;
}

u32 et_idle_cost(const struct energy_table *t)
{
	const struct energy_state *top = et_top_state(t);

	if (!top || !top->capacity)
		return 1;
	u32 prod = (u32)(t->states[0].capacity - 1) * (u32)t->states[0].dynamic_power;
	return (u32)(prod / top->capacity) + 1;
}

int et_state_index(const struct energy_table *t, unsigned long freq)
{
	for (u32 i = 0; i < t->nr_states; i++)
		if (t->states[i].frequency >= freq)
			return (int)i;
	return -1;
}

u32 et_find_allowed_capacity(const struct energy_table *t, unsigned long freq, long power_delta)
{
	if (!t->nr_states)
		return 0;
	int idx = et_state_index(t, freq);
	if (idx < 0)
		idx = (int)t->nr_states - 1;
	// With dynamic powers 100, 200 and 400 and freq at the second state, a delta of 50 gives
	// target 250 and returns the third state's capacity; a delta of -150 gives 50 and returns the
	// first's. A target above 400 returns the top capacity.
	s64 target = (s64)t->states[idx].dynamic_power + power_delta;
	for (u32 i = 0; i < t->nr_states; i++)
		if ((s64)t->states[i].dynamic_power >= target)
			return (u32)t->states[i].capacity;
	return (u32)et_top_state(t)->capacity;
}

unsigned long et_find_step_power(const struct energy_table *t, unsigned int step)
{
	if (!step || !t->nr_states)
		return 0;
	// Powers from 100 to 900 in 4 steps give 200 per step.
	u64 span = et_top_state(t)->dynamic_power - t->states[0].dynamic_power;
	return (unsigned long)(span / step);
}

int et_get_diff_num_levels(const struct energy_table *t, unsigned long freq_a, unsigned long freq_b)
{
	int i = et_state_index(t, freq_a);
	int j = et_state_index(t, freq_b);

	if (i < 0)
		i = 0;
	if (j < 0)
		j = 0;
	return i > j ? i - j : j - i;
}
