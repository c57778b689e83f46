/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * PELT arithmetic of the scheduler core: geometric decay with y^32 = 1/2 over
 * 1024 us periods (time in ns shifted right by 10). The pure functions here
 * work on one sched_avg and know nothing of run queues.
 */
#include <linux/sched/entity.h>

#define LOAD_AVG_PERIOD 32
#define LOAD_AVG_MAX 47742

/* val * y^n */
u64 decay_load(u64 val, u64 n);

/*
 * Contribution of a segment spanning `periods` period boundaries: d1 (the
 * rest of the first period), the full periods in between, and d3 (the part
 * of the current one), each decayed to now.
 */
u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3);

/*
 * Advances the sums of sa to now (ns). Returns 1 when at least one period
 * boundary was crossed, so that the averages must be recomputed.
 */
int ___update_load_sum(u64 now, struct sched_avg *sa, unsigned long load,
		       unsigned long runnable, int running);

/* Recomputes the averages from the sums. */
void ___update_load_avg(struct sched_avg *sa, unsigned long load, unsigned long runnable);

/* Maximum sum reachable at the current position in the period. */
static inline u32 get_pelt_divider(const struct sched_avg *sa)
{
	return LOAD_AVG_MAX - 1024 + sa->period_contrib;
}
