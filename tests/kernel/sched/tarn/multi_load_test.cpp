/*
 * Checks the load figures that task placement builds on: CPU and task utilisation, the sysctl that
 * scales the estimate, and the per-CPU history of active ratios. Most tests set utilisation by
 * hand on a frozen clock of load tracking and compare exact numbers. The history test lets
 * tracking run again and accepts a range.
 */
#include <gtest/gtest.h>
#include "kernel/sched/tarn/tarn.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include "tarn_helpers.h"

using tarn_test::boot_tree;
using tarn_test::idle_task_on;

namespace {

constexpr u64 MS = 1000000ULL;
const char *const clamp_node = "/proc/sys/kernel/sched_util_est_clamp";

} // namespace

class MultiLoad : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_tree("tarn-energy.dts");
		// With PELT frozen, values set by a test do not decay, so exact comparisons hold.
		sim::sched_freeze_pelt(true);
	}
};

TEST_F(MultiLoad, clamp_scales_the_estimate_in_cpu_util_only)
{
	// CPU 5 gets utilisation 100 and estimate 600, and the larger one counts. A clamp of 50 makes
	// it 600 x 50 / 100 = 300, still above 100.
	sim::sched_set_cpu_util(5, 100, 600);
	struct task_struct *p = idle_task_on(0);
	sim::sched_set_task_util(p, 0);
	EXPECT_EQ(ml_cpu_util(5), 600u);
	ASSERT_EQ(sim::node_write(clamp_node, "50"), 2);
	EXPECT_EQ(ml_cpu_util(5), 300u);
	// The next-placement estimate is not clamped: 600 + the task's 1.
	EXPECT_EQ(ml_cpu_util_next(5, p, 5), 601u);
	EXPECT_EQ(ml_cpu_util_next(5, p, 4), 600u);
}

TEST_F(MultiLoad, clamp_refuses_values_outside_0_to_100)
{
	std::string v;
	struct row {
		const char *text;
		long ret;
		const char *after;
	} rows[] = {
		{"101", -EINVAL, "100\n"}, {"-1", -EINVAL, "100\n"}, {"abc", -EINVAL, "100\n"},
		{"0", 1, "0\n"},           {"100", 3, "100\n"},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(sim::node_write(clamp_node, r.text), r.ret) << r.text;
		ASSERT_EQ(sim::node_read(clamp_node, &v), 0);
		EXPECT_EQ(v, r.after) << r.text;
	}
}

TEST_F(MultiLoad, fresh_task_estimate_is_at_least_one)
{
	struct task_struct *p = idle_task_on(0);
	sim::sched_set_task_util(p, 0, 0, 0);
	EXPECT_EQ(ml_task_util_est(p), 1u);
	// The larger of 70 and 30 counts, plus one: 71. The plain utilisation stays 40.
	sim::sched_set_task_util(p, 40, 70, 30);
	EXPECT_EQ(ml_task_util_est(p), 71u);
	EXPECT_EQ(ml_task_util(p), 40u);
	EXPECT_EQ(ml_task_hungry(p), 0);
}

TEST_F(MultiLoad, util_without_and_next_move_the_task_between_cpus)
{
	struct task_struct *p = idle_task_on(2);
	sim::sched_set_task_util(p, 100);
	sim::sched_set_cpu_util(2, 300);
	sim::sched_set_cpu_util(4, 200);
	// CPU 2's 300 includes the task's 100. Placing the task on CPU 4 leaves 200 here and makes 200
	// + 100 = 300 there.
	EXPECT_EQ(ml_cpu_util_without(2, p), 200u);
	EXPECT_EQ(ml_cpu_util_without(4, p), 200u);  // not the task's CPU
	EXPECT_EQ(ml_cpu_util_next(2, p, 4), 200u);
	EXPECT_EQ(ml_cpu_util_next(4, p, 4), 300u);
	// Never above the CPU's full capacity (341 for the little coregroup).
	sim::sched_set_cpu_util(3, 900);
	EXPECT_EQ(ml_cpu_util(3), 341u);
}

TEST_F(MultiLoad, history_of_a_cpu_busy_a_quarter_of_each_window)
{
	sim::sched_freeze_pelt(false);
	sim::spawn_opts o;
	o.cpu = 5;
	o.cpus = 1u << 5;
	// 1 ms of work at full capacity on a big CPU at its top frequency is 1 ms.
	sim::spawn("quarter", sim::script().run(MS).sleep(3 * MS).loop(), o);
	sim::advance(100 * MS);
	int idx = get_part_hist_idx(5);
	int ratio = get_part_hist_value(5, idx);
	// 1 ms of every 4 is 256 of 1024; the range leaves room for where the window edges fall.
	EXPECT_GE(ratio, 200);
	EXPECT_LE(ratio, 310);
	EXPECT_EQ(get_part_hist_value(1, get_part_hist_idx(1)), 0);
	// Index 10 is just past the ten-entry ring and reads as 0.
	EXPECT_EQ(get_part_hist_value(5, 10), 0);
}
