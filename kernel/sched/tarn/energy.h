/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Energy table arithmetic: one table per CPU with a state per usable
 * frequency (capacity, dynamic and static power). The et_ functions are pure:
 * they work on one table or on plain numbers and touch no global state.
 */
#include <linux/kernel.h>

struct energy_state {
	u64 frequency;        /* kHz */
	u64 capacity;         /* platform scale: fastest CPU at top frequency = 1024 */
	u64 dynamic_power;
	u64 static_power;
	u64 static_power_2nd;
};

struct energy_table {
	u32 mips_per_mhz;
	u32 power_coeff;
	u32 static_power_coeff;
	u32 static_power_coeff_2nd;
	u32 idle_cost;
	/* Ascending frequency; allocated once by the policy callback, never freed. */
	struct energy_state *states;
	u32 nr_states;
};

/* f (kHz) * coeff * v^2 / 1e9, with f in MHz and v in mV, 64-bit. */
u64 et_dynamic_power(u64 freq_khz, u32 power_coeff, unsigned long volt_uv);
/* v^2 * coeff / 1e6, with v in mV and the product wrapping in 32 bits. */
u64 et_static_power(unsigned long volt_uv, u32 coeff);
/* mips * 1024 * freq / max_perf; 0 when max_perf is 0. */
u64 et_capacity(u32 mips_per_mhz, u64 freq_khz, u64 max_perf);
/* (cap0 - 1) * dp0 (32-bit product) / top capacity + 1. */
u32 et_idle_cost(const struct energy_table *t);

/* Index of the first state at or above freq, or -1 when there is none. */
int et_state_index(const struct energy_table *t, unsigned long freq);
u32 et_find_allowed_capacity(const struct energy_table *t, unsigned long freq, long power_delta);
unsigned long et_find_step_power(const struct energy_table *t, unsigned int step);
int et_get_diff_num_levels(const struct energy_table *t, unsigned long freq_a, unsigned long freq_b);

static inline const struct energy_state *et_top_state(const struct energy_table *t)
{
	return t->nr_states ? &t->states[t->nr_states - 1] : nullptr;
}
