/*
 * Drives the active-ratio record directly with made-up times, without booting a tree. Each update
 * adds running time to the current 4 ms window, and each window that ends is pushed into a
 * ten-entry ring as a share of 1024. The record must be started with a non-zero time before it
 * takes events.
 */
#include <gtest/gtest.h>
#include "kernel/sched/tarn/part.h"

namespace {

constexpr u64 MS = 1000000ULL;
constexpr u64 T0 = 1000 * MS;

struct started_part : ::testing::Test {
	part pa{};
	void SetUp() override { part_start(&pa, T0); }
	// Ring entries from the newest backwards.
	u32 back(int k) const { return pa.hist[((pa.hist_idx - k) % 10 + 10) % 10]; }
};

} // namespace

TEST_F(started_part, busy_1ms_then_idle_10ms_stores_256_then_zeros)
{
	ASSERT_TRUE(part_update(&pa, T0, PART_ENQUEUE, 0));
	EXPECT_TRUE(pa.running);
	part_update(&pa, T0 + 1 * MS, PART_DEQUEUE, 1);
	EXPECT_FALSE(pa.running);
	// 1 ms of a 4 ms window: 1024 / 4 = 256.
	EXPECT_EQ(pa.active_ratio_recent, 256u);
	// At 11 ms two windows have ended: the first held 256, the second nothing. The third closes
	// only at 12 ms.
	part_update(&pa, T0 + 11 * MS, PART_UPDATE, 0);
	EXPECT_EQ(back(1), 256u);
	EXPECT_EQ(back(0), 0u);
	part_update(&pa, T0 + 12 * MS, PART_UPDATE, 0);
	EXPECT_EQ(back(0), 0u);
	EXPECT_EQ(back(1), 0u);
	EXPECT_EQ(back(2), 256u);
	EXPECT_EQ(pa.period_start, T0 + 12 * MS);
}

TEST_F(started_part, running_cpu_unseen_for_100ms_fills_ring_with_full_windows)
{
	part_update(&pa, T0 + 2 * MS, PART_ENQUEUE, 0);
	part_update(&pa, T0 + 102 * MS, PART_UPDATE, 1);
	// The closed window held 2 ms of 4 (512); 20 more full windows follow and
	// overwrite the whole ring.
	for (int k = 0; k < 10; k++)
		EXPECT_EQ(back(k), 1024u) << k;
	// By T0 + 100 ms 25 windows have ended, which would leave index 5. Index 1 shows that a long
	// gap pushes fewer entries, while period_start still moves all the way.
	EXPECT_EQ(pa.hist_idx, 1);  // 21 pushes from index 0
	EXPECT_EQ(pa.active_sum, 2 * MS);
	EXPECT_EQ(pa.active_ratio_recent, 512u);
	EXPECT_EQ(pa.period_start, T0 + 100 * MS);
}

TEST_F(started_part, hist_index_wraps_from_9_to_0)
{
	for (int i = 1; i <= 9; i++)
		part_update(&pa, T0 + i * 4 * MS, PART_UPDATE, 0);
	EXPECT_EQ(pa.hist_idx, 9);
	part_update(&pa, T0 + 40 * MS, PART_UPDATE, 0);
	EXPECT_EQ(pa.hist_idx, 0);
}

TEST_F(started_part, clock_behind_record_counts_no_time_and_ratio_stays_bounded)
{
	part_update(&pa, T0 + 3 * MS, PART_ENQUEUE, 0);
	// The times are unsigned, so a step back must not be subtracted as it stands: it would count
	// as a huge running time.
	part_update(&pa, T0 + 1 * MS, PART_UPDATE, 1);   // earlier than last update
	EXPECT_EQ(pa.active_sum, 0u);
	EXPECT_EQ(pa.period_start, T0);
	EXPECT_EQ(pa.last_updated, T0 + 3 * MS);
	part_update(&pa, T0 + 4 * MS - 1, PART_UPDATE, 1);
	EXPECT_LE(pa.active_ratio_recent, 1024u);
	part_update(&pa, T0 + 8 * MS, PART_UPDATE, 1);
	for (u32 v : pa.hist)
		EXPECT_LE(v, 1024u);
}

TEST(PartCalc, nothing_happens_before_start_or_for_unknown_event)
{
	part pa{};
	EXPECT_FALSE(part_update(&pa, 5 * MS, PART_ENQUEUE, 0));
	EXPECT_FALSE(pa.running);
	part_start(&pa, 0);   // a clock that is not running yet does not start it
	EXPECT_EQ(pa.period_start, 0u);
	part_start(&pa, T0);
	// Even on a started record, an unknown event leaves last_updated alone.
	EXPECT_FALSE(part_update(&pa, T0 + MS, 3, 0));
	EXPECT_FALSE(part_update(&pa, T0 + MS, 16, 0));
	EXPECT_EQ(pa.last_updated, T0);
}

TEST_F(started_part, enqueue_on_busy_queue_and_dequeue_of_one_of_many_keep_running)
{
	part_update(&pa, T0, PART_ENQUEUE, 0);
	part_update(&pa, T0 + MS, PART_ENQUEUE, 1);
	EXPECT_TRUE(pa.running);
	// The last argument is the queue length before the event: taking one of two leaves the CPU
	// running, taking one of one stops it.
	part_update(&pa, T0 + 2 * MS, PART_DEQUEUE, 2);
	EXPECT_TRUE(pa.running);
	part_update(&pa, T0 + 3 * MS, PART_NEW_TASK, 1);
	EXPECT_TRUE(pa.running);
	EXPECT_EQ(pa.active_ratio_recent, 768u);
}
