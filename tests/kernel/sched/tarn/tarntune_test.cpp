/*
 * Tests how scheduler tuning values read from a device tree reach their users. Nearly every test
 * boots the same tree through the TuneTree fixture, picks a mode or level, then reads the outcome
 * from cur_set or through the query functions. Boot leaves level 1 in force for a while, so tests
 * that need level 0 ask for it first. The last two tests boot other trees, to show what the
 * queries answer when no mode map was accepted.
 */
#include <gtest/gtest.h>
#include <linux/irqflags.h>
#include <linux/notifier.h>
#include "kernel/sched/tarn/tarn.h"
#include "tarn_helpers.h"

using tarn_test::boot_tree;
using tarn_test::chain_probe;
using tarn_test::idle_task_on;

namespace {

constexpr u64 SEC = 1000000000ULL;

// Adds up matches over the whole recorded uevent list, so callers compare with an earlier reading
// rather than with a fixed number. rfind() with position 0 can match only at the start of the
// string, which makes it a prefix test.
int noti_mode_uevents()
{
	int n = 0;
	for (const auto &u : sim::uevents())
		for (const auto &e : u.env)
			n += e.rfind("NOTI_MODE=", 0) == 0;
	return n;
}

} // namespace

class TuneTree : public ::testing::Test {
protected:
	// Runs before each test, so a mode or level set in one test is replaced by a fresh boot in the
	// next.
	void SetUp() override { boot_tree("tarn-tune.dts"); }
};

TEST_F(TuneTree, parse_gives_modes_levels_and_start_up_boost_level)
{
	ASSERT_TRUE(tarntune_initialized);
	EXPECT_EQ(tarntune_mode_count, 2);
	EXPECT_EQ(tarntune_level_count, 3);
	EXPECT_EQ(cur_mode->idx, 0);
	// Mode 0's boost_level applies for the first 40 s.
	EXPECT_EQ(tarntune_cur_level, 1);
	EXPECT_EQ(cur_set.idx, 1u);
	EXPECT_EQ(cur_set.unique_id, 1u);
	// Passes the 40 s mark with no level call in between: the drop from level 1 to 0 has to come
	// from the expiry itself.
	sim::advance(41 * SEC);
	EXPECT_EQ(tarntune_cur_level, 0);
	EXPECT_STREQ(cur_set.desc, "normal");
}

TEST_F(TuneTree, missing_category_falls_back_to_level_zero_not_previous_set)
{
	struct task_struct *fg = idle_task_on(4, "foreground");
	tarntune_level_change(1);
	EXPECT_EQ(tarntune_eff_weight(fg, 5, 0), 210u);  // n1's own weight
	EXPECT_EQ(tarntune_eff_weight(fg, 5, 1), 115u);  // n1 lacks idle_weight: level 0's
	tarntune_level_change(2);
	// n2's weight is partial, so not present: level 0's, not n1's.
	EXPECT_EQ(tarntune_eff_weight(fg, 5, 0), 110u);
	// Level 0 weights differ by CPU: the same group reads 110 on CPU 5 and 100 on CPU 1.
	EXPECT_EQ(tarntune_eff_weight(fg, 1, 0), 100u);
}

TEST_F(TuneTree, level_zero_without_category_yields_zeros_and_empty_lists)
{
	tarntune_level_change(0);
	// Level 0 is itself the fallback, so a category it lacks has nowhere else to come from and
	// stays marked as not present.
	EXPECT_FALSE(cur_set.freq_boost.present);
	for (int cpu = 0; cpu < 8; cpu++)
		EXPECT_EQ(tarntune_wakeup_boost(3, cpu), 0);
	struct task_struct *ta = idle_task_on(0, "top-app");
	EXPECT_EQ(tarntune_tiny_cd_sched(ta), 0);
	// Level 2 (n2) has wakeup_boost of its own.
	tarntune_level_change(2);
	EXPECT_EQ(tarntune_wakeup_boost(3, 0), 40);
	EXPECT_EQ(tarntune_wakeup_boost(3, 7), 60);
}

TEST_F(TuneTree, per_coregroup_values_fill_every_cpu_of_the_coregroup)
{
	tarntune_level_change(0);
	struct task_struct *bg = idle_task_on(0, "background");
	for (int cpu = 0; cpu < 4; cpu++)
		EXPECT_EQ(tarntune_eff_weight(bg, cpu, 0), 90u) << cpu;
	for (int cpu = 4; cpu < 8; cpu++)
		EXPECT_EQ(tarntune_eff_weight(bg, cpu, 0), 80u) << cpu;
	// CPUs 3 and 4 sit on either side of the coregroup border, so a fill that ran one CPU too far
	// or stopped one short would show here.
	EXPECT_EQ(cur_set.esg.step[3], 4);
	EXPECT_EQ(cur_set.esg.step[4], 6);
	EXPECT_EQ(cur_set.esg.up_rate_limit_ms, 4u);
}

TEST_F(TuneTree, group_index_follows_cgroup_name)
{
	// An empty group name and a name outside the known three both give index 0.
	struct row {
		const char *group;
		int idx;
	} rows[] = {{"", 0}, {"foreground", 1}, {"background", 2}, {"top-app", 3}, {"system", 0}};
	for (const auto &r : rows)
		EXPECT_EQ(cpuctl_task_group_idx(idle_task_on(0, r.group)), r.idx) << r.group;
}

TEST_F(TuneTree, prio_pinning_applies_to_top_app_fair_tasks_up_to_its_prio)
{
	tarntune_level_change(0);
	// A fair task's prio is 120 plus its nice value: -10 gives 110, the last one pinned, and -9
	// gives 111, just past the limit.
	EXPECT_TRUE(need_prio_pinning(idle_task_on(0, "top-app", -10)));  // prio 110
	EXPECT_FALSE(need_prio_pinning(idle_task_on(0, "top-app", -9)));  // prio 111
	EXPECT_FALSE(need_prio_pinning(idle_task_on(0, "foreground", -10)));
	sim::spawn_opts rt;
	rt.policy = SCHED_FIFO;
	rt.rt_priority = 50;
	rt.group = "top-app";
	// The task is only inspected for its class, group and prio, so it need not run.
	rt.start = false;
	EXPECT_FALSE(need_prio_pinning(sim::spawn("rt", sim::script().run(1), rt)));
}

TEST_F(TuneTree, prio_pinning_schedule_takes_highest_unassigned_cpu)
{
	tarntune_level_change(0);
	struct task_struct *p = idle_task_on(0, "top-app", -10);
	placement_env env{};
	env.p = p;
	cpumask_copy(&env.cpus_allowed, cpu_active_mask);
	// The level 0 pinning mask is CPUs 4-7. With 7 and 6 taken the pick is 5; once 5 is disallowed
	// it is 4; once 4 is assigned too the answer is -1, although CPUs 0-3 are still allowed.
	cpumask_set_cpu(7, &prio_pinning_assigned_mask);
	cpumask_set_cpu(6, &prio_pinning_assigned_mask);
	EXPECT_EQ(prio_pinning_schedule(&env, 0), 5);
	cpumask_clear_cpu(5, &env.cpus_allowed);
	EXPECT_EQ(prio_pinning_schedule(&env, 0), 4);
	cpumask_set_cpu(4, &prio_pinning_assigned_mask);
	EXPECT_EQ(prio_pinning_schedule(&env, 0), -1);
	// A set switch clears the assignments.
	tarntune_level_change(1);
	EXPECT_TRUE(cpumask_empty(&prio_pinning_assigned_mask));
}

TEST_F(TuneTree, cpus_allowed_by_class_and_group)
{
	tarntune_level_change(0);
	struct cpumask m = tarntune_cpus_allowed(idle_task_on(0, "background"));
	EXPECT_EQ(cpumask_bits(&m)[0], 0x0fUL);
	// RT tasks are outside target-sched-class 0x8: every active CPU.
	sim::spawn_opts rt;
	rt.policy = SCHED_FIFO;
	rt.rt_priority = 10;
	rt.group = "background";
	rt.start = false;
	m = tarntune_cpus_allowed(sim::spawn("rt", sim::script().run(1), rt));
	EXPECT_TRUE(cpumask_equal(&m, cpu_active_mask));
	// A pinned top-app task gets the pinning mask.
	m = tarntune_cpus_allowed(idle_task_on(0, "top-app", -10));
	EXPECT_EQ(cpumask_bits(&m)[0], 0xf0UL);
	// Migration follows the same 0x0f mask as above: CPU 5 is outside it and CPU 3 inside.
	EXPECT_FALSE(tarntune_can_migrate_task(idle_task_on(0, "background"), 5));
	EXPECT_TRUE(tarntune_can_migrate_task(idle_task_on(0, "background"), 3));
}

TEST_F(TuneTree, empty_pinning_mask_falls_back_to_group_mask_as_fair_task)
{
	// The mode is set before the level, so that level 1 is taken from mode 1's table.
	__tarntune_mode_change(1);
	tarntune_level_change(1);  // g1: pinning for all groups, empty mask
	// game level 0 (g0) restricts top-app to 4-7 only for RT (0x4): fair keeps all.
	struct cpumask m = tarntune_cpus_allowed(idle_task_on(0, "top-app"));
	EXPECT_TRUE(cpumask_equal(&m, cpu_active_mask));
}

TEST_F(TuneTree, freq_boost_arithmetic)
{
	// A positive ratio adds a share of the headroom: 400 + (1024 - 400) * 10 / 100 = 462. A
	// negative one takes a share of the utilization itself: 400 - 400 * 50 / 100 = 200. A value
	// already above the capacity, such as 1100, comes back unchanged.
	struct row {
		unsigned long util, cap;
		int ratio;
		unsigned long want;
	} rows[] = {
		{1100, 1024, 10, 1100},
		{400, 1024, -50, 200},
		{400, 1024, 0, 400},
		{400, 1024, 10, 462},
		{400, 1024, -100, 0},
		{400, 1024, -150, 0},  // below -100: 0, not a wrapped value
	};
	for (const auto &r : rows)
		EXPECT_EQ(tarntune_boost_util(r.util, r.cap, r.ratio), r.want) << r.ratio;
}

TEST_F(TuneTree, same_level_again_notifies_nobody_same_mode_again_does)
{
	tarntune_level_change(0);
	// Created after the first level change, so that change is not counted.
	chain_probe probe;
	int uevents = noti_mode_uevents();
	tarntune_level_change(0);
	EXPECT_EQ(probe.calls, 0);
	__tarntune_mode_change(0);
	EXPECT_EQ(probe.calls, 1);
	EXPECT_TRUE(probe.irqs_were_off);
	EXPECT_EQ(probe.data, &cur_set);
	EXPECT_EQ(noti_mode_uevents(), uevents + 1);
	// A real level change calls the chain but sends no mode uevent, so only the first counter
	// moves.
	tarntune_level_change(2);
	EXPECT_EQ(probe.calls, 2);
	EXPECT_EQ(noti_mode_uevents(), uevents + 1);
}

TEST_F(TuneTree, mode_change_sends_new_mode_index)
{
	// Drops what boot sent, so the search below sees only the uevents of this mode change.
	sim::uevents_clear();
	__tarntune_mode_change(1);
	bool found = false;
	for (const auto &u : sim::uevents())
		for (const auto &e : u.env)
			found |= e == "NOTI_MODE=1";
	EXPECT_TRUE(found);
	EXPECT_EQ(cur_set.idx, 11u);  // game, still at the boost level 1
	EXPECT_EQ(cur_set.unique_id, 101u);
}

TEST_F(TuneTree, ontime_and_jcs_lists_are_shared_with_the_stored_set)
{
	tarntune_level_change(0);
	struct list_head *doms = cur_set.ontime.p_dom_list;
	ASSERT_NE(doms, nullptr);
	// cur_set points at the stored set's list head instead of holding a copy. The nodes link back
	// to the original head, so a walk from a copied head would never meet its end.
	EXPECT_EQ(doms, &tarntune_modes[0].sets[0].ontime.dom_list);
	int n = 0;
	struct ontime_dom *dom;
	list_for_each_entry(dom, doms, node) {
		if (n == 0) {
			// The two domains overlap: the lower one reaches up to 400 while the upper one starts
			// at 200.
			EXPECT_EQ(dom->upper_boundary, 400u);
			EXPECT_EQ(dom->lower_boundary, 0u);
		} else {
			EXPECT_EQ(dom->upper_boundary, 1024u);
			EXPECT_EQ(dom->lower_boundary, 200u);
		}
		n++;
	}
	EXPECT_EQ(n, 2);
	struct sparing_stage *st;
	n = 0;
	list_for_each_entry(st, cur_set.jcs.p_list, list) {
		EXPECT_EQ(st->id, (u32)n);
		EXPECT_EQ(st->origin_threshold, n ? 0xffffffffu : 300u);
		n++;
	}
	EXPECT_EQ(n, 2);
}

TEST(Tarntune, queries_give_defaults_without_a_mode_map)
{
	boot_tree("tarn-energy.dts");
	EXPECT_FALSE(tarntune_initialized);
	EXPECT_TRUE(tarn_test::log_has("failed to initialize tarntune mode with err=-22"));
	struct task_struct *p = idle_task_on(0, "top-app");
	// Without a map the answers are neutral: weight 100, policy 0, no pinning, utilization
	// unchanged and all active CPUs allowed.
	EXPECT_EQ(tarntune_eff_weight(p, 3, 0), 100u);
	EXPECT_EQ(tarntune_sched_policy(p), 0);
	EXPECT_FALSE(need_prio_pinning(p));
	EXPECT_EQ(tarntune_freq_boost(0, 300), 300u);
	struct cpumask m = tarntune_cpus_allowed(p);
	EXPECT_TRUE(cpumask_equal(&m, cpu_active_mask));
}

TEST(Tarntune, mode_without_desc_refuses_the_map)
{
	boot_tree("tarn-tune-bad.dts");
	EXPECT_FALSE(tarntune_initialized);
	EXPECT_TRUE(tarn_test::log_has("failed to initialize tarntune mode with err=-22"));
	// A refused map leaves no current mode, so cur_mode must not be dereferenced before checking
	// that initialization succeeded.
	EXPECT_EQ(cur_mode, nullptr);
}
