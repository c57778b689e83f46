// Frequency boost groups on the tuning test tree: level 1 has a per-group
// frequency boost (top-app 30/40), level 2 a wake-up boost (top-app 40/60).
#include <gtest/gtest.h>
#include <linux/sched/clock.h>
#include <sim/trace.h>
#include "kernel/sched/tarn/tarn.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include "tarn_helpers.h"

using tarn_test::boot_tree;
using tarn_test::idle_task_on;

namespace {

constexpr u64 MS = 1000000ULL;

// Boots the tuning tree afresh for each test and then freezes load tracking, so that a utilisation
// set by hand stays as set.
class FreqboostTree : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_tree("tarn-tune.dts");
		sim::sched_freeze_pelt(true);
	}
};

} // namespace

TEST(Freqboost, margin_raises_toward_capacity_or_lowers_the_util)
{
	struct {
		unsigned long cap, util;
		int boost;
		long want;
	} rows[] = {
		{1024, 400, 10, 62},
		{1024, 400, -10, -40},
		{300, 400, 10, 0},
		{1024, 1024, 50, 0},
	};
	// A positive boost adds its share of the headroom: (1024 - 400) * 10 / 100 = 62. A negative
	// one takes its share of the utilisation itself: 400 * 10 / 100 = 40. Without headroom a
	// positive boost gives 0, also when the utilisation already exceeds the capacity.
	for (const auto &r : rows)
		EXPECT_EQ(freqboost_margin(r.cap, r.util, r.boost), r.want) << r.cap << " " << r.util << " " << r.boost;
}

TEST_F(FreqboostTree, heavy_wakeup_marks_a_pending_boost_the_governor_consumes)
{
	tarntune_level_change(2);  // top-app wake-up boost 60 on CPUs 4-7
	ASSERT_EQ(sim::trace_enable("tarn_debug", "freqboost_wakeup_boost", true), 0);
	struct task_struct *p = idle_task_on(4, "top-app");
	sim::sched_set_task_util(p, 60);

	freqboost_enqueue_task(p, 4, 0);  // not a wake-up
	EXPECT_FALSE(freqboost_wakeup_boost_pending(4));
	freqboost_enqueue_task(p, 4, ENQUEUE_WAKEUP);
	EXPECT_TRUE(freqboost_wakeup_boost_pending(4));
	EXPECT_FALSE(freqboost_wakeup_boost_pending(5));

	unsigned long cap = capacity_cpu(4);
	// With less capacity than 200, the unsigned cap - 200 in the expected value below would wrap.
	ASSERT_GT(cap, 200u);
	EXPECT_EQ(freqboost_wakeup_boost(4, 200), 200 + (cap - 200) * 60 / 100);
	EXPECT_FALSE(freqboost_wakeup_boost_pending(4));  // consumed
	auto recs = sim::trace_records("tarn_debug", "freqboost_wakeup_boost");
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].field("ratio"), 60);

	// The task's utilisation of 60 is now under the threshold, so its wake-up marks nothing. The
	// earlier boost is already consumed, so a pending one could only come from this enqueue.
	EXPECT_EQ(sim::node_write("/sys/kernel/tarn/vip_threshold", "100"), 3);
	freqboost_enqueue_task(p, 4, ENQUEUE_WAKEUP);
	EXPECT_FALSE(freqboost_wakeup_boost_pending(4));
	EXPECT_EQ(sim::node_write("/sys/kernel/tarn/vip_threshold", "x"), -EINVAL);
}

TEST_F(FreqboostTree, rt_enqueue_keeps_its_group_active_for_50ms_and_fair_departure_stamps_nothing)
{
	sim::spawn_opts o;
	o.policy = SCHED_FIFO;
	o.rt_priority = 10;
	o.group = "top-app";
	// The task is not started, so the boost groups see it only through the explicit calls below.
	o.start = false;
	struct task_struct *rt = sim::spawn("rt", sim::script().sleep(1000 * MS), o);
	struct task_struct *fair = idle_task_on(2, "foreground");

	u64 t0 = sched_clock();
	freqboost_enqueue_task(rt, 2, ENQUEUE_WAKEUP);
	freqboost_dequeue_task(rt, 2, 0);
	EXPECT_TRUE(freqboost_cpu_boost_group_active(3, 2, t0 + 40 * MS));
	EXPECT_FALSE(freqboost_cpu_boost_group_active(3, 2, t0 + 51 * MS));

	freqboost_enqueue_task(fair, 2, ENQUEUE_WAKEUP);
	EXPECT_TRUE(freqboost_cpu_boost_group_active(1, 2, t0 + 200 * MS));
	freqboost_dequeue_task(fair, 2, 0);
	freqboost_dequeue_task(fair, 2, 0);  // nothing counted: stays at 0
	EXPECT_FALSE(freqboost_cpu_boost_group_active(1, 2, t0 + 200 * MS));
	// Had the extra dequeue taken the count to -1, this enqueue would only bring it back to 0 and
	// the group would stay inactive.
	freqboost_enqueue_task(fair, 2, 0);
	EXPECT_TRUE(freqboost_cpu_boost_group_active(1, 2, t0 + 200 * MS));
}

/* The tuning set's per-group boost reaches the governor once a group's task is queued. */
TEST_F(FreqboostTree, queued_top_app_task_turns_on_its_groups_frequency_boost)
{
	tarntune_level_change(1);  // root 10/10, top-app 30/40
	// Must be read before the enqueue, while no top-app task counts on CPU 5.
	unsigned long base = tarntune_freq_boost(5, 300);
	struct task_struct *p = idle_task_on(5, "top-app");
	freqboost_enqueue_task(p, 5, ENQUEUE_WAKEUP);
	unsigned long boosted = tarntune_freq_boost(5, 300);
	EXPECT_GT(boosted, base);
	// The result is the top-app boost of 40 alone; root's 10 is not added to it.
	EXPECT_EQ(boosted, tarntune_boost_util(300, capacity_cpu(5), 40));
}
