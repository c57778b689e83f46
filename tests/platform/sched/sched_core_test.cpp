#include <gtest/gtest.h>
#include <sim/nodes.h>
#include <linux/stop_machine.h>
#include "kernel/sched/sched.h"
#include "sched_helpers.h"

using namespace sched_test;

namespace {

bool feature_text_has(const std::string &word)
{
	std::string text;
	if (sim::node_read("/sys/kernel/debug/sched_features", &text))
		return false;
	return (" " + text).find(" " + word + " ") != std::string::npos;
}

struct stop_record {
	int cpu = -1;
	std::string comm;
	int order = 0;
	unsigned int nr_running_seen = 0;
};
int stop_seq;

int record_stop(void *arg)
{
	auto *r = static_cast<stop_record *>(arg);
	r->cpu = smp_processor_id();
	r->comm = current->comm;
	r->order = ++stop_seq;
	return 0;
}

} // namespace

TEST(SchedFeatures, debugfs_switches_tarn_and_refuses_unknown_names)
{
	boot_tree("tarn-energy.dts");
	EXPECT_TRUE(feature_text_has("TARN"));
	EXPECT_TRUE(feature_text_has("QUARNA_FRT"));
	EXPECT_TRUE(feature_text_has("UTIL_EST"));
	EXPECT_EQ(sim::node_write("/sys/kernel/debug/sched_features", "NO_TARN"), 7);
	EXPECT_TRUE(feature_text_has("NO_TARN"));
	EXPECT_FALSE(sched_feat(TARN));
	EXPECT_EQ(sim::node_write("/sys/kernel/debug/sched_features", "BOGUS"), -EINVAL);
	EXPECT_EQ(sim::node_write("/sys/kernel/debug/sched_features", "TARN\n"), 5);
	EXPECT_TRUE(sched_feat(TARN));
}

TEST(SchedWakeup, platform_placement_without_the_extension)
{
	boot_tree("tarn-tune.dts");
	ASSERT_EQ(sim::node_write("/sys/kernel/debug/sched_features", "NO_TARN"), 7);
	// Background tasks are kept to CPUs 0-3 by the tuning layer, not by the platform.
	// Created on CPU 5 (its only CPU until its first step widens the mask).
	sim::spawn_opts o;
	o.cpu = 5;
	o.cpus = 1u << 5;
	o.group = "background";
	struct task_struct *p = sim::spawn("bg", sim::script().affinity(0xff).run(MS).sleep(10 * MS).loop(), o);
	sim::advance(30 * MS);
	EXPECT_EQ(sim::sched_task_stats(p).cpu, 5);  // previous CPU idle: it stays
	ASSERT_EQ(sim::node_write("/sys/kernel/debug/sched_features", "TARN"), 4);
	sim::advance(30 * MS);
	EXPECT_LT(sim::sched_task_stats(p).cpu, 4);
}

TEST(SchedWakeup, busy_previous_cpu_sends_the_task_to_an_idle_sibling)
{
	boot_tree("tarn-energy.dts");
	ASSERT_EQ(sim::node_write("/sys/kernel/debug/sched_features", "NO_TARN"), 7);
	spawn_on("hog", 5, 1u << 5, sim::script().run(10 * SEC));
	sim::spawn_opts o;
	o.cpu = 5;
	o.cpus = 1u << 5;
	struct task_struct *p = sim::spawn("waker", sim::script().affinity(0xff).run(MS).sleep(5 * MS).loop(), o);
	sim::advance(50 * MS);
	int cpu = sim::sched_task_stats(p).cpu;
	EXPECT_GE(cpu, 4);
	EXPECT_NE(cpu, 5);
}

TEST(SchedSim, two_hogs_on_one_cpu_share_it_fairly)
{
	boot_tree("tarn-energy.dts");
	struct task_struct *a = spawn_on("a", 6, 1u << 6, sim::script().run(100 * SEC));
	struct task_struct *b = spawn_on("b", 6, 1u << 6, sim::script().run(100 * SEC));
	sim::advance(SEC);
	auto sa = sim::sched_task_stats(a), sb = sim::sched_task_stats(b);
	EXPECT_NEAR((double)sa.run_ns, 0.5 * SEC, 0.05 * SEC);
	EXPECT_NEAR((double)sb.run_ns, 0.5 * SEC, 0.05 * SEC);
	EXPECT_NEAR((double)(sa.run_ns + sa.wait_ns), (double)SEC, 0.01 * SEC);
	EXPECT_NEAR((double)sim::sched_cpu_stats(6).busy_ns, (double)SEC, 0.01 * SEC);
	EXPECT_EQ(sim::sched_cpu_stats(7).busy_ns, 0u);
}

TEST(SchedSim, work_takes_longer_on_a_smaller_cpu)
{
	boot_tree("tarn-energy.dts");
	// At the top frequency, whatever the load.
	ASSERT_GT(sim::node_write("/sys/devices/system/cpu/cpufreq/policy0/scaling_governor", "performance"), 0);
	// 10 ms of full-capacity work on a little CPU (capacity 341 at top frequency).
	struct task_struct *p = spawn_on("w", 1, 1u << 1, sim::script().run(10 * MS).exit());
	sim::advance(29 * MS);
	EXPECT_FALSE(sim::sched_task_stats(p).exited);
	sim::advance(2 * MS);
	EXPECT_TRUE(sim::sched_task_stats(p).exited);
	EXPECT_NEAR((double)sim::sched_task_stats(p).run_ns, 30.03 * MS, 0.2 * MS);
}

TEST(SchedSim, utilisation_counts_work_not_time_on_a_smaller_cpu)
{
	boot_tree("tarn-energy.dts");
	// 2 ms of work then 14 ms asleep: a little CPU (341) needs 6 ms for it.
	struct task_struct *little = spawn_on("little", 2, 1u << 2, sim::script().run(2 * MS).sleep(14 * MS).loop());
	struct task_struct *big = spawn_on("big", 6, 1u << 6, sim::script().run(2 * MS).sleep(14 * MS).loop());
	sim::advance(SEC);
	// Invariant: 2 ms of full-capacity work per 20 ms (little) or 16 ms (big).
	EXPECT_NEAR((double)little->se.avg.util_avg, 1024.0 * 2 / 20, 25.0);
	EXPECT_NEAR((double)big->se.avg.util_avg, 1024.0 * 2 / 16, 25.0);
}

TEST(SchedSim, sleeping_task_learns_an_estimate_and_the_queue_sums_it)
{
	boot_tree("tarn-energy.dts");
	struct task_struct *p = spawn_on("periodic", 6, 1u << 6, sim::script().run(4 * MS).sleep(4 * MS).loop());
	sim::advance(500 * MS);
	EXPECT_GT(p->se.avg.util_est.ewma, 300u);
	EXPECT_LT(p->se.avg.util_est.ewma, 800u);
	// While it runs, the queue's estimate holds it.
	sim::advance(MS);
	if (task_on_rq_queued(p)) {
		EXPECT_GE(cpu_rq(6)->cfs.avg.util_est.enqueued, p->se.avg.util_est.ewma);
	}
}

TEST(SchedSim, forked_child_runs_and_exits)
{
	boot_tree("tarn-energy.dts");
	struct task_struct *parent =
		spawn_on("parent", 4, 0xff, sim::script().fork("child", sim::script().run(2 * MS).exit()).run(MS).exit());
	sim::advance(20 * MS);
	EXPECT_TRUE(sim::sched_task_stats(parent).exited);
	struct task_struct *child = nullptr;
	for (int pid = parent->pid + 1; pid < parent->pid + 64 && !child; pid++)
		child = sim::sched_task(pid);
	ASSERT_NE(child, nullptr);
	EXPECT_STREQ(child->comm, "child");
	EXPECT_TRUE(sim::sched_task_stats(child).exited);
}

TEST(SchedSim, newidle_balance_pulls_queued_work)
{
	boot_tree("tarn-energy.dts");
	ASSERT_EQ(sim::node_write("/sys/kernel/debug/sched_features", "NO_TARN"), 7);
	// Three hogs start on CPU 4, then may run anywhere in the big coregroup.
	for (int i = 0; i < 3; i++)
		spawn_on("hog", 4, 1u << 4, sim::script().affinity(0xf0).run(10 * SEC));
	sim::advance(500 * MS);
	int busy = 0;
	for (int cpu = 4; cpu < 8; cpu++)
		busy += sim::sched_cpu_stats(cpu).nr_running > 0;
	EXPECT_GE(busy, 2);
}

TEST(CpuStop, work_counts_as_runnable_and_runs_at_the_next_scheduling_point)
{
	boot_tree("tarn-energy.dts");
	stop_record first, second;
	cpu_stop_work w1, w2;
	stop_seq = 0;
	ASSERT_TRUE(stop_one_cpu_nowait(3, record_stop, &first, &w1));
	ASSERT_TRUE(stop_one_cpu_nowait(3, record_stop, &second, &w2));
	EXPECT_EQ(cpu_rq(3)->nr_running, 1u);
	EXPECT_EQ(first.cpu, -1);
	sim::run_pending();
	EXPECT_EQ(first.cpu, 3);
	EXPECT_EQ(first.comm, "migration/3");
	EXPECT_EQ(first.order, 1);
	EXPECT_EQ(second.order, 2);
	EXPECT_EQ(cpu_rq(3)->nr_running, 0u);
	EXPECT_FALSE(stop_one_cpu_nowait(40, record_stop, &first, &w1));
}

TEST(RunQueues, double_lock_takes_both_and_task_rq_lock_follows_the_task)
{
	boot_tree("tarn-energy.dts");
	unsigned long flags;
	local_irq_save(flags);
	double_rq_lock(cpu_rq(5), cpu_rq(2));
	EXPECT_TRUE(raw_spin_is_locked(&cpu_rq(5)->lock));
	EXPECT_TRUE(raw_spin_is_locked(&cpu_rq(2)->lock));
	double_rq_unlock(cpu_rq(5), cpu_rq(2));
	local_irq_restore(flags);

	struct task_struct *p = spawn_on("t", 6, 1u << 6, sim::script().run(SEC));
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	EXPECT_EQ(rq, cpu_rq(6));
	task_rq_unlock(rq, p, &rf);
	EXPECT_EQ(idle_cpu(6), 0);
	EXPECT_EQ(idle_cpu(7), 1);
}

/*
 * The platform's own balance (the extension off): a lone task that
 * outgrows its little CPU is a misfit, and the idle-balance kick and misfit
 * active balance move it to a big CPU within a few ticks of becoming one.
 */
TEST(SchedBalance, lone_misfit_task_is_pulled_up_within_a_few_ticks)
{
	boot_tree("tarn-energy.dts");
	ASSERT_EQ(sim::node_write("/sys/kernel/debug/sched_features", "NO_TARN"), 7);
	sim::advance(100 * MS);  // a clocked run queue: PELT time 0 reads as "never attached"
	sim::spawn_opts o;
	o.cpu = 1;
	o.cpus = 1u << 1;
	struct task_struct *p = sim::spawn("heavy", sim::script().affinity(0xff).run(10 * SEC), o);
	u64 misfit_at = 0, moved_at = 0;
	for (int ms = 0; ms < 2000 && !moved_at; ms++) {
		sim::advance(MS);
		/* It stops fitting once its estimate passes 80 % of the CPU's capacity. */
		if (!misfit_at && task_util_est(p) * 1280 >= capacity_of(1) * 1024)
			misfit_at = sim::now_ns();
		if (sim::sched_task_stats(p).cpu >= 4)
			moved_at = sim::now_ns();
	}
	ASSERT_NE(misfit_at, 0u);
	ASSERT_NE(moved_at, 0u);
	EXPECT_LE(moved_at - misfit_at, 5 * 4 * MS);
	EXPECT_GE(sim::sched_migrations()[sim::MIGRATE_CPU_STOP], 1u);
}
