#include <gtest/gtest.h>
#include "kernel/sched/pelt.h"

namespace {

constexpr u64 PERIOD_NS = 1024 * 1024;  // one PELT period: 1024 units of 1024 ns

// Runs (or sleeps) an entity for `periods` whole periods in steps of one period.
void step(sched_avg *sa, u64 *now, u64 periods, bool running)
{
	for (u64 i = 0; i < periods; i++) {
		*now += PERIOD_NS;
		if (___update_load_sum(*now, sa, running, running, running))
			___update_load_avg(sa, 1, 1);
	}
}

} // namespace

TEST(PeltMath, decay_halves_every_32_periods)
{
	EXPECT_EQ(decay_load(1024, 0), 1023u);  // y^0 is just below 2^32 in the table
	EXPECT_EQ(decay_load(1 << 20, 32), (1u << 19) - 1);
	EXPECT_EQ(decay_load(1 << 20, 64), (1u << 18) - 1);
	// 2^32 * y^n, truncated: the factors every PELT implementation shares.
	EXPECT_EQ(decay_load(1ULL << 32, 1), 0xfa83b2daULL);
	EXPECT_EQ(decay_load(1ULL << 32, 16), 0xb504f333ULL);
	EXPECT_EQ(decay_load(1ULL << 32, 31), 0x82cd8698ULL);
	EXPECT_EQ(decay_load(~0ULL, 32 * 64), 0u);
}

TEST(PeltMath, continuously_running_entity_saturates_near_full_scale)
{
	sched_avg sa{};
	u64 now = 0;
	step(&sa, &now, 2000, true);
	EXPECT_GE(sa.util_avg, 1000u);
	EXPECT_LE(sa.util_avg, 1024u);
	EXPECT_LE(sa.load_sum, (u64)LOAD_AVG_MAX);
}

TEST(PeltMath, utilisation_halves_after_32_periods_asleep)
{
	sched_avg sa{};
	u64 now = 0;
	step(&sa, &now, 2000, true);
	unsigned long full = sa.util_avg;
	step(&sa, &now, 32, false);
	EXPECT_NEAR((double)sa.util_avg, full / 2.0, 12.0);
}

TEST(PeltMath, clock_going_backwards_restarts_without_decay)
{
	sched_avg sa{};
	u64 now = 0;
	step(&sa, &now, 100, true);
	unsigned long before = sa.util_avg;
	EXPECT_EQ(___update_load_sum(now - 5 * PERIOD_NS, &sa, 1, 1, 1), 0);
	EXPECT_EQ(sa.last_update_time, now - 5 * PERIOD_NS);
	EXPECT_EQ(sa.util_avg, before);
}

TEST(PeltMath, sub_microsecond_deltas_accumulate_nothing)
{
	sched_avg sa{};
	sa.last_update_time = 4096;
	EXPECT_EQ(___update_load_sum(4096 + 1023, &sa, 1, 1, 1), 0);
	EXPECT_EQ(sa.util_sum, 0u);
	EXPECT_EQ(sa.last_update_time, 4096u);
}
