/*
 * Tests which CPU quarna_select_task_rq() picks on a simulated tree of little CPUs 0-3 and big
 * CPUs 4-7, plus the start-up state and two sysfs nodes. Most placement tests build an unstarted
 * task with task_allowed(), set its utilization and call place(), which acts as the waking CPU. A
 * result of -1 leaves the choice to the platform. Several tests switch to tune level 0 first,
 * because the level active after boot keeps small tasks off CPU 7.
 */
#include <gtest/gtest.h>
#include <linux/spinlock.h>
#include <sim/mm.h>
#include "kernel/sched/tarn/tarn.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include "tarn_helpers.h"

using tarn_test::boot_tree;
using tarn_test::idle_task_on;

namespace {

constexpr u64 MS = 1000000ULL;

// The task is never started, so placement sees only its mask, group, nice value and the
// utilization a test gives it.
struct task_struct *task_allowed(uint32_t cpus, const std::string &group = "", int nice = 0, int cpu = 0)
{
	sim::spawn_opts o;
	o.cpu = cpu;
	o.cpus = cpus;
	o.group = group;
	o.nice = nice;
	o.start = false;
	return sim::spawn("t", sim::script().sleep(1000 * MS), o);
}

int place(struct task_struct *p, int prev, int wake_flags = 0, int waker_cpu = 0)
{
	// The waker's CPU matters for sync wakeups, so the call has to run as that CPU.
	sim::cpu_scope cs(waker_cpu);
	return quarna_select_task_rq(p, prev, SD_BALANCE_WAKE, wake_flags);
}

} // namespace

class CoreTree : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_tree("tarn-tune.dts");
		sim::sched_freeze_pelt(true);
	}
};

TEST_F(CoreTree, start_up_sets_initialized_lists_and_device)
{
	EXPECT_TRUE(tarn_initialized);
	ASSERT_EQ(get_pe_list_size(), 2);
	struct pe_list *l = get_pe_list(0);
	ASSERT_EQ(l->num, 2);
	EXPECT_EQ(cpumask_bits(&l->masks[0])[0], 0x0fUL);
	EXPECT_EQ(cpumask_bits(&l->masks[1])[0], 0xf0UL);
	// Valid indexes are 0 and 1; one past the end and a negative index both give null.
	EXPECT_EQ(get_pe_list(2), nullptr);
	EXPECT_EQ(get_pe_list(-1), nullptr);
	EXPECT_NE(tarn_drv_kobj, nullptr);
}

TEST_F(CoreTree, rt_task_is_left_to_the_platform)
{
	sim::spawn_opts o;
	o.policy = SCHED_FIFO;
	o.rt_priority = 20;
	o.start = false;
	struct task_struct *rt = sim::spawn("rt", sim::script().run(MS), o);
	EXPECT_EQ(place(rt, 0), -1);
}

TEST_F(CoreTree, level_one_keeps_tasks_below_100_off_cpu7)
{
	ASSERT_EQ(tarntune_cur_level, 1);
	sim::sched_set_cpu_util(6, 1000);  // CPU 6 cannot take the task
	struct task_struct *p = task_allowed(0xc0);
	sim::sched_set_task_util(p, 99);
	EXPECT_EQ(place(p, 0), 6);  // no fit CPU: the first allowed one
	// 100 is the first utilization that may use CPU 7; 99 was still kept off it.
	sim::sched_set_task_util(p, 100);
	EXPECT_EQ(place(p, 0), 7);
}

TEST_F(CoreTree, empty_fit_mask_keeps_prev_unless_a_live_waker_syncs)
{
	tarntune_level_change(0);
	struct task_struct *p = task_allowed(0xff);
	sim::sched_set_task_util(p, 1100);  // over capacity everywhere
	EXPECT_EQ(place(p, 3), 3);
	// With a sync wakeup the waker's CPU, 6, replaces prev, 3, when no CPU fits.
	EXPECT_EQ(place(p, 3, WF_SYNC, 6), 6);
	struct task_struct *waker = idle_task_on(6);
	// A waker that is exiting no longer counts, so both kinds of sync wakeup fall back to prev.
	waker->flags |= PF_EXITING;
	{
		sim::task_scope ts(waker);
		EXPECT_EQ(place(p, 3, WF_SYNC, 6), 3);
		EXPECT_EQ(place(p, 3, WF_CL_SYNC, 6), 3);
	}
}

TEST_F(CoreTree, result_outside_task_affinity_becomes_minus_one)
{
	tarntune_level_change(0);
	// Background may use CPUs 0-3 only; the task may use CPU 5 only.
	struct task_struct *p = task_allowed(0x20, "background");
	// The group allows 0-3 and the task only 5, so no CPU fits and prev is the candidate. 6 is
	// outside the task's mask and becomes -1; 5 is inside it and is kept.
	EXPECT_EQ(place(p, 6), -1);
	EXPECT_EQ(place(p, 5), 5);
}

TEST_F(CoreTree, bound_kthread_never_gets_another_cpu)
{
	tarntune_level_change(0);
	sim::spawn_opts o;
	o.cpus = 0x20;
	o.group = "background";
	o.kthread = true;
	o.start = false;
	struct task_struct *k = sim::spawn("kworker", sim::script().sleep(MS), o);
	// Tries each CPU as the waker, since a sync wakeup is what could draw the thread away from CPU
	// 5.
	for (int waker = 0; waker < 8; waker++) {
		int cpu = place(k, 5, WF_SYNC, waker);
		EXPECT_TRUE(cpu == 5 || cpu == -1) << waker << " " << cpu;
	}
}

TEST_F(CoreTree, cl_sync_takes_the_waker_coregroup_or_falls_through)
{
	tarntune_level_change(0);
	struct task_struct *p = task_allowed(0xff);
	// Waker CPU 5 belongs to coregroup 4-7, and the answer is that group's first CPU.
	EXPECT_EQ(place(p, 0, WF_CL_SYNC, 5), 4);
	// This mask shares no CPU with the waker's coregroup, so normal placement must choose one of
	// 0-3.
	struct task_struct *little = task_allowed(0x0f);
	int cpu = place(little, 0, WF_CL_SYNC, 5);
	EXPECT_GE(cpu, 0);
	EXPECT_LT(cpu, 4);
}

TEST_F(CoreTree, exec_excludes_cpus_busier_than_an_eighth)
{
	tarntune_level_change(0);
	for (int cpu = 0; cpu < 8; cpu++)
		sim::sched_set_cpu_util(cpu, cpu < 4 ? 50 : 200);
	// Only CPU 5 is left under an eighth of its capacity, so the answer has a single possible
	// value.
	sim::sched_set_cpu_util(5, 10);
	sim::spawn_opts o;
	o.cpu = 0;
	o.cpus = 0x01;
	struct task_struct *p = sim::spawn("exec", sim::script().run(1000 * MS), o);
	sim::advance(MS);
	ASSERT_TRUE(task_on_rq_queued(p));
	// The task had to start pinned to be queued on CPU 0. Mask and count are then widened
	// together, as they must agree.
	p->cpus_mask.bits[0] = 0xff;
	p->nr_cpus_allowed = 8;
	sim::cpu_scope cs(0);
	sim::task_scope ts(p);
	EXPECT_EQ(quarna_select_task_rq(p, 0, SD_BALANCE_EXEC, 0), 5);
}

TEST_F(CoreTree, tiny_threshold_node_takes_any_int_and_refuses_what_does_not_fit)
{
	std::string v;
	ASSERT_EQ(sim::node_read("/sys/kernel/tarn/tiny_threshold", &v), 0);
	EXPECT_EQ(v, "16\n");
	EXPECT_EQ(sim::node_write("/sys/kernel/tarn/tiny_threshold", "abc"), -EINVAL);
	ASSERT_EQ(sim::node_read("/sys/kernel/tarn/tiny_threshold", &v), 0);
	EXPECT_EQ(v, "16\n");
	EXPECT_EQ(sim::node_write("/sys/kernel/tarn/tiny_threshold", "-5"), 2);
	ASSERT_EQ(sim::node_read("/sys/kernel/tarn/tiny_threshold", &v), 0);
	EXPECT_EQ(v, "-5\n");
	// 2^32 would become 0 if cut to 32 bits, and 2147483648 is one above the largest int. Both are
	// refused and -5 stays.
	EXPECT_EQ(sim::node_write("/sys/kernel/tarn/tiny_threshold", "4294967296"), -EINVAL);
	EXPECT_EQ(sim::node_write("/sys/kernel/tarn/tiny_threshold", "2147483648"), -EINVAL);
	ASSERT_EQ(sim::node_read("/sys/kernel/tarn/tiny_threshold", &v), 0);
	EXPECT_EQ(v, "-5\n");
	EXPECT_EQ(sim::node_write("/sys/kernel/tarn/tiny_threshold", "-2147483648"), 11);
}

TEST_F(CoreTree, sched_topology_lists_domains_top_down_per_cpu)
{
	sim::quiesce();
	std::string text;
	ASSERT_EQ(sim::node_read("/sys/kernel/tarn/sched_topology", &text), 0);
	// The runqueue points to the lowest domain and parent leads upward, while the node prints the
	// highest level first.
	struct sched_domain *mc = cpu_rq(0)->sd, *die = mc->parent;
	ASSERT_NE(die, nullptr);
	char want[200];
	snprintf(want, sizeof(want),
		 "[lv1] cpu0: flags=%#x sd->span=0xff sg->span=0xf\n"
		 "[lv0] cpu0: flags=%#x sd->span=0xf sg->span=0x1\n"
		 "----------------------------------------\n",
		 die->flags, mc->flags);
	EXPECT_EQ(text.rfind(want, 0), 0u) << text;
	EXPECT_NE(text.find("[lv0] cpu7: flags="), std::string::npos);
	EXPECT_TRUE(die->flags & SD_ASYM_CPUCAPACITY);
}

TEST_F(CoreTree, placement_and_tick_allocate_nothing_and_never_sleep)
{
	struct task_struct *tasks[] = {idle_task_on(0, "top-app", -10), idle_task_on(1, "background"),
				       task_allowed(0x30, "foreground")};
	DEFINE_RAW_SPINLOCK(atomic_ctx);
	unsigned long flags;

	// Holding a raw spinlock with interrupts off makes this an atomic context, where sleeping is
	// forbidden.
	raw_spin_lock_irqsave(&atomic_ctx, flags);
	u64 before = sim::alloc_count();
	// Eight rounds over the eight CPUs. Odd CPUs use WF_SYNC and even ones WF_CL_SYNC, which gives
	// 64 * 3 = 192 placements and 64 ticks.
	for (int i = 0; i < 64; i++) {
		sim::cpu_scope cs(i % 8);
		for (struct task_struct *p : tasks)
			quarna_select_task_rq(p, i % 8, SD_BALANCE_WAKE, i & 1 ? WF_SYNC : WF_CL_SYNC);
		tarn_tick(cpu_rq(i % 8));
	}
	EXPECT_EQ(sim::alloc_count(), before);
	raw_spin_unlock_irqrestore(&atomic_ctx, flags);
}
