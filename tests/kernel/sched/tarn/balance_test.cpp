// Migration veto, newidle balance and ontime migration on the balance test
// tree (ontime domains 0-3 and 4-6), core sparing on the same tree with
// stages A (0-3 at 300) and B (0-7 at 500).
#include <gtest/gtest.h>
#include <linux/rculist.h>
#include <sim/trace.h>
#include "kernel/sched/tarn/tarn.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include "tarn_helpers.h"

using tarn_test::boot_tree;

/* The platform's stopper switch (as CPU hotplug uses it): a disabled stopper queues nothing. */
void cpu_stopper_set_enabled(int cpu, bool enabled);

namespace {

// Nanoseconds in a millisecond, the unit used for script run times and sim::advance().
constexpr u64 MS = 1000000ULL;

// The task is created but not started, so a test can set its utilization first and then choose the
// queue order with enqueue_on().
struct task_struct *queued_task(const std::string &name, int cpu, uint32_t cpus = 0, bool kthread = false)
{
	sim::spawn_opts o;
	o.cpu = cpu;
	o.cpus = cpus;
	o.kthread = kthread;
	o.start = false;
	return sim::spawn(name, sim::script().run(1000 * MS), o);
}

/* Puts p on cpu's queue without a placement decision. */
void enqueue_on(struct task_struct *p, int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	// The runqueue lock covers all three steps. The CPU is set before activation so the task joins
	// the right queue, and the clock is updated by hand because ENQUEUE_NOCLOCK tells
	// activate_task() not to do it.
	raw_spin_lock_irqsave(&rq->lock, flags);
	set_task_cpu(p, cpu);
	update_rq_clock(rq);
	activate_task(rq, p, ENQUEUE_NOCLOCK);
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

std::string node(const std::string &path)
{
	std::string v;
	EXPECT_EQ(sim::node_read(path, &v), 0) << path;
	return v;
}

// 1024/1280 is 0.8, rounded down. For a capacity of 1024 this gives 819, and 820 is the first
// value above 80 percent, so tests can step over the limit by adding 1.
unsigned long util_at_80_percent(int cpu)
{
	return capacity_cpu(cpu) * 1024 / 1280;
}

} // namespace

class BalanceTree : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_tree("tarn-balance.dts");
		// Keeps the utilization a test sets from drifting while simulated time advances.
		sim::sched_freeze_pelt(true);
	}
};

/* ---- migration veto ---- */

TEST_F(BalanceTree, veto_keeps_tasks_on_a_cpu_at_or_below_80_percent)
{
	// Tracing has to be on before the calls, because the labels checked below come from their
	// records.
	ASSERT_EQ(sim::trace_enable("tarn", "tarn_can_migrate_task", true), 0);
	struct task_struct *p = queued_task("t", 1);
	sim::sched_set_task_util(p, 10);
	sim::sched_set_cpu_util(1, util_at_80_percent(1));
	EXPECT_EQ(tarn_can_migrate_task(p, 2), 0);
	// One unit more crosses the limit: exactly 80 percent still counts as underutilized.
	sim::sched_set_cpu_util(1, util_at_80_percent(1) + 1);
	EXPECT_EQ(tarn_can_migrate_task(p, 2), 1);
	auto recs = sim::trace_records("tarn", "tarn_can_migrate_task");
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].str("label"), "underutilized");
	EXPECT_EQ(recs[1].str("label"), "n/a");
}

TEST_F(BalanceTree, ontime_refuses_heavy_task_to_slower_unless_src_overutilized_and_task_small)
{
	ASSERT_EQ(sim::trace_enable("tarn_debug", "ontime_can_migrate_task", true), 0);
	struct task_struct *p = queued_task("heavy", 4);
	unsigned long cap = capacity_cpu(4);
	// The task fills 60 percent of CPU 4. At 70 percent load the CPU is not overutilized, so the
	// move to a slower CPU is refused.
	sim::sched_set_task_util(p, cap * 60 / 100);

	sim::sched_set_cpu_util(4, cap * 70 / 100);
	EXPECT_EQ(ontime_can_migrate_task(p, 1), 0);
	sim::sched_set_cpu_util(4, cap * 90 / 100);
	EXPECT_EQ(ontime_can_migrate_task(p, 1), 1);  // 60 % of a 90 % CPU: under 75 %
	// The CPU is still at 90 percent, but a task of 80 percent is over the 75 percent limit and
	// has to stay.
	sim::sched_set_task_util(p, cap * 80 / 100);
	EXPECT_EQ(ontime_can_migrate_task(p, 1), 0);
	EXPECT_EQ(ontime_can_migrate_task(p, 5), 1);  // same coregroup

	std::vector<std::string> labels;
	for (const auto &r : sim::trace_records("tarn_debug", "ontime_can_migrate_task"))
		labels.push_back(*r.str("label"));
	// One label per call, in call order; the allowed move within the coregroup reads "n/a".
	EXPECT_EQ(labels, (std::vector<std::string>{"migrate to slower", "src overutil", "migrate to slower", "n/a"}));
}

/* ---- newidle balance ---- */

TEST_F(BalanceTree, pull_skips_running_and_bound_kthread_and_moves_the_next)
{
	// Mask 0x02 allows CPU 1 alone, so this kthread can't go to CPU 2.
	struct task_struct *bound = queued_task("kbound", 1, 0x02, true);
	struct task_struct *mover = queued_task("mover", 1);
	struct task_struct *last = queued_task("last", 1);
	enqueue_on(last, 1);
	enqueue_on(mover, 1);
	enqueue_on(bound, 1);  // list head: most recent first
	// Full load gets past the veto, which would otherwise keep every task on CPU 1.
	sim::sched_set_cpu_util(1, capacity_cpu(1));
	// The walk meets bound, mover, last. It skips bound, moves mover and stops there, so the
	// result is 1 and last stays.
	EXPECT_EQ(lb_idle_pull_tasks(2, 1), 1);
	EXPECT_EQ(task_cpu(mover), 2);
	EXPECT_EQ(task_cpu(bound), 1);
	EXPECT_EQ(task_cpu(last), 1);
}

TEST_F(BalanceTree, pull_finds_nothing_when_the_veto_refuses_all)
{
	struct task_struct *a = queued_task("a", 1);
	enqueue_on(a, 1);
	sim::sched_set_cpu_util(1, 10);  // underutilized: the veto keeps it
	EXPECT_EQ(lb_idle_pull_tasks(2, 1), 0);
	EXPECT_EQ(task_cpu(a), 1);
}

TEST_F(BalanceTree, busiest_search_filters_each_case)
{
	/* Slower mask: a CPU with a single fair task is not a source. */
	struct task_struct *one = queued_task("one", 2);
	enqueue_on(one, 2);
	sim::sched_set_cpu_util(2, capacity_cpu(2));
	struct rq *busiest = NULL;
	int flag = 0;
	struct cpumask little;
	cpumask_clear(&little);
	cpumask_bits(&little)[0] = 0x0f;
	// CPU 5 is faster than CPUs 0-3, so the stricter rule for a slower mask applies. When nothing
	// qualifies, busiest keeps the NULL it was given.
	__lb_find_busiest_queue(5, &little, &busiest, &flag);
	EXPECT_EQ(busiest, nullptr);

	struct task_struct *two = queued_task("two", 2);
	enqueue_on(two, 2);
	__lb_find_busiest_queue(5, &little, &busiest, &flag);
	EXPECT_EQ(busiest, cpu_rq(2));

	/* Equal mask: more than one runnable task is enough. */
	busiest = NULL;
	// CPU 1 lies inside the mask, which makes it the equal case. busiest is cleared first so that
	// the earlier answer can't pass for a new one.
	__lb_find_busiest_queue(1, &little, &busiest, &flag);
	EXPECT_EQ(busiest, cpu_rq(2));
}

TEST_F(BalanceTree, faster_mask_with_a_tiny_running_task_is_not_a_source)
{
	sim::spawn_opts o;
	o.cpu = 5;
	o.cpus = 0x20;
	struct task_struct *runner = sim::spawn("runner", sim::script().run(1000 * MS), o);
	// Lets runner become the current task of CPU 5; the search judges the running task, so a
	// merely queued one would not do.
	sim::advance(MS);
	ASSERT_EQ(cpu_rq(5)->curr, runner);
	struct task_struct *queued = queued_task("queued", 5);
	enqueue_on(queued, 5);
	// Loads all of CPUs 4-7, so that the size of the running task is the only thing that changes
	// between the two searches.
	for (int cpu = 4; cpu < 8; cpu++)
		sim::sched_set_cpu_util(cpu, capacity_cpu(cpu));
	struct cpumask big;
	cpumask_clear(&big);
	cpumask_bits(&big)[0] = 0x20;
	struct rq *busiest = NULL;
	int flag = 0;

	sim::sched_set_task_util(runner, 1);  // below an eighth of the mask's capacity
	__lb_find_busiest_queue(0, &big, &busiest, &flag);
	EXPECT_EQ(busiest, nullptr);
	// The same queue becomes a source once its running task is large; CPU 0 asks in both cases.
	sim::sched_set_task_util(runner, capacity_orig_of(5));
	__lb_find_busiest_queue(0, &big, &busiest, &flag);
	EXPECT_EQ(busiest, cpu_rq(5));
}

/* ---- ontime ---- */

TEST_F(BalanceTree, fit_cpus_follow_the_domain_boundaries)
{
	struct task_struct *p = queued_task("fit", 1);
	struct cpumask fit;
	struct {
		unsigned long util;
		// Expected mask. CPU 7 is in no ontime domain, so it appears only in 0xff: 0x7f is CPUs
		// 0-6 and 0x70 is CPUs 4-6.
		unsigned long want;
	} rows[] = {
		{10, 0xff},   // below the lower boundary: anywhere
		{100, 0x7f},  // own domain and the faster ones
		{300, 0x70},  // at the upper boundary: faster domains only
	};
	for (const auto &r : rows) {
		sim::sched_set_task_util(p, r.util);
		ontime_select_fit_cpus(p, &fit);
		EXPECT_EQ(cpumask_bits(&fit)[0], r.want) << r.util;
	}
	/* Above the fastest domain's upper boundary: nowhere fits. */
	struct task_struct *big = queued_task("big", 5);
	// 1024 reaches the upper boundary of domain 4-6, and there is no faster domain to go to.
	sim::sched_set_task_util(big, 1024);
	ontime_select_fit_cpus(big, &fit);
	EXPECT_TRUE(cpumask_empty(&fit));
}

TEST_F(BalanceTree, domain_node_edits_the_domain_of_a_cpu)
{
	const std::string path = "/sys/kernel/tarn/ontime/domain";
	// The fields are a CPU, the upper and the lower boundary. Naming CPU 2 changes the whole
	// domain 0-3, and the result is the 9 bytes written.
	EXPECT_EQ(sim::node_write(path, "2 900 300"), 9);
	EXPECT_EQ(get_upper_boundary(2), 900u);
	EXPECT_EQ(node(path), "-----------------------------\n"
			      " cpus           : 0-3\n"
			      " upper boundary : 900\n"
			      " lower boundary : 300\n"
			      "-----------------------------\n"
			      " cpus           : 4-6\n"
			      " upper boundary : 1024\n"
			      " lower boundary : 0\n"
			      "-----------------------------\n");
	struct {
		const char *text;
		// CPU 7 exists but has no domain, hence -ENODATA; malformed or out-of-range input gives
		// -EINVAL.
		long ret;
	} rows[] = {
		{"9 900 300", -EINVAL},
		{"-1 900 300", -EINVAL},
		{"2 -1 0", -EINVAL},
		{"x", -EINVAL},
		{"7 900 300", -ENODATA},
	};
	for (const auto &r : rows)
		EXPECT_EQ(sim::node_write(path, r.text), r.ret) << r.text;
	// Without a domain the boundary is the largest value, so no utilization goes above it.
	EXPECT_EQ(get_upper_boundary(7), ~0UL);
}

TEST_F(BalanceTree, heavy_task_on_a_little_cpu_is_moved_up_by_the_tick)
{
	ASSERT_EQ(sim::trace_enable("tarn", "ontime_migration", true), 0);
	sim::spawn_opts o;
	o.cpu = 1;
	o.cpus = 0x02;
	// The task starts pinned to CPU 1, then its own script widens the mask to all CPUs. It
	// therefore begins on a little CPU but is free to be moved.
	struct task_struct *p = sim::spawn("heavy", sim::script().affinity(0xff).run(2000 * MS), o);
	sim::sched_set_task_util(p, 250);  // fits the little CPU: no misfit either
	sim::sched_set_cpu_util(1, 250);
	sim::advance(3 * 4 * MS);
	ASSERT_EQ(task_cpu(p), 1);  // below the boundary nothing moves
	EXPECT_TRUE(sim::trace_records("tarn", "ontime_migration").empty());
	sim::sched_set_task_util(p, 330);  // above dom0's upper boundary of 300
	sim::sched_set_cpu_util(1, 330);
	sim::advance(3 * 4 * MS);          // three ticks
	auto recs = sim::trace_records("tarn", "ontime_migration");
	ASSERT_FALSE(recs.empty());
	// The move must go from the little domain, CPUs 0-3, to a faster CPU.
	EXPECT_LT(*recs[0].field("src_cpu"), 4);
	EXPECT_GE(*recs[0].field("dst_cpu"), 4);
	EXPECT_GE(task_cpu(p), 4);
	// A flag left set on a CPU would make it look as if a push were still under way.
	for (int cpu = 0; cpu < 8; cpu++)
		EXPECT_EQ(cpu_rq(cpu)->active_balance, 0) << cpu;
}

TEST_F(BalanceTree, refused_cpu_stop_work_clears_active_balance_and_drops_the_reference)
{
	sim::spawn_opts o;
	o.cpu = 1;
	o.cpus = 0x02;
	struct task_struct *p = sim::spawn("heavy", sim::script().affinity(0xff).run(2000 * MS), o);
	sim::advance(MS);
	ASSERT_EQ(cpu_rq(1)->curr, p);
	// Baseline for the check below: the migration takes a reference on the task, and a refused
	// stopper must not leak it.
	unsigned int refs = refcount_read(&p->usage);
	sim::sched_set_task_util(p, 330);
	sim::sched_set_cpu_util(1, 330);
	cpu_stopper_set_enabled(1, false);
	{
		// ontime_migration() works on the CPU it runs on, so the call is made as CPU 1.
		sim::cpu_scope cs(1);
		ontime_migration();
	}
	EXPECT_EQ(cpu_rq(1)->active_balance, 0);
	EXPECT_EQ(refcount_read(&p->usage), refs);
	EXPECT_EQ(task_cpu(p), 1);
	// Restores the stopper, which the test had switched off.
	cpu_stopper_set_enabled(1, true);
}

TEST_F(BalanceTree, list_edits_publish_and_unlink_domains)
{
	// A private list, so these edits leave the domains of the booted tree alone.
	LIST_HEAD(list);
	struct cpumask m;
	cpumask_clear(&m);
	cpumask_bits(&m)[0] = 0x0f;
	EXPECT_EQ(ontime_dom_add(&list, &m), 0);
	// 0x18 is CPUs 3 and 4. CPU 3 is already in the first domain, so the add is refused and the
	// list keeps one entry.
	cpumask_bits(&m)[0] = 0x18;
	EXPECT_EQ(ontime_dom_add(&list, &m), -EINVAL);
	EXPECT_TRUE(tarn_test::log_has("domains with overlapping cpu already exist"));
	EXPECT_EQ(ontime_dom_remove(&list, 6), -ENODATA);
	// Any member CPU names the domain: 2 removes 0-3, whereas 6 above is in no listed domain.
	EXPECT_EQ(ontime_dom_remove(&list, 2), 0);
	EXPECT_TRUE(list_empty(&list));
	// Waits for RCU callbacks still queued before the test and its list go away.
	rcu_barrier();
}

/* ---- core sparing ---- */

class JcsTree : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_tree("tarn-jcs.dts");
		sim::sched_freeze_pelt(true);
		/* A busy CPU 0 keeps the tick, and with it the stage update, going. */
		sim::spawn_opts o;
		o.cpu = 0;
		// Pinned, so that the balancer can't take the ticker off CPU 0.
		o.cpus = 0x01;
		sim::spawn("ticker", sim::script().run(10000 * MS), o);
	}
	void set_little_sum(unsigned long sum)
	{
		// Clears all eight CPUs first, because the later stage also sums CPUs 4-7. The remainder
		// goes to the lowest CPUs so the total is exact: 301 becomes 76, 75, 75, 75.
		for (int cpu = 0; cpu < 8; cpu++)
			sim::sched_set_cpu_util(cpu, 0);
		for (int cpu = 0; cpu < 4; cpu++)
			sim::sched_set_cpu_util(cpu, sum / 4 + (cpu < (int)(sum % 4) ? 1 : 0));
	}
	std::string cpus() { return node("/sys/kernel/tarn/jcs/cpus"); }
};

TEST_F(JcsTree, sum_above_threshold_steps_forward_and_half_steps_back)
{
	EXPECT_EQ(cpus(), "cpus : 0xf\n");
	// One above stage A's threshold of 300 opens all eight CPUs.
	set_little_sum(301);
	sim::advance(40 * MS);
	EXPECT_EQ(cpus(), "cpus : 0xff\n");
	/* Stage B watches 0-7: 301 is not below 250. */
	sim::advance(40 * MS);
	EXPECT_EQ(cpus(), "cpus : 0xff\n");
	// One below 250, half of stage B's threshold of 500, steps back. The gap between 300 and 250
	// keeps the stage from flapping.
	set_little_sum(249);
	sim::advance(40 * MS);
	EXPECT_EQ(cpus(), "cpus : 0xf\n");
}

TEST_F(JcsTree, forward_step_undone_in_the_same_update)
{
	ASSERT_EQ(sim::trace_enable("tarn_debug", "jcs_update_stage", true), 0);
	// With stage B at 1000, its step-back point is 500. A sum of 301 is above 300 and below 500,
	// so one update goes forward and then back.
	ASSERT_EQ(sim::node_write("/sys/kernel/tarn/jcs/stage", "1 1000"), 6);
	set_little_sum(301);
	sim::advance(20 * MS);
	EXPECT_EQ(cpus(), "cpus : 0xf\n");
	auto recs = sim::trace_records("tarn_debug", "jcs_update_stage");
	ASSERT_GE(recs.size(), 2u);
	EXPECT_EQ(recs[0].str("move"), "forward");
	EXPECT_EQ(recs[1].str("move"), "backward");
}

TEST_F(JcsTree, spared_cpu_is_emptied_onto_cpu0)
{
	// Zero thresholds hold the tree in stage B: 301 is above 0, and no sum is below half of 0. CPU
	// 6 then stays open until the request node closes it.
	ASSERT_EQ(sim::node_write("/sys/kernel/tarn/jcs/stage", "0 0"), 3);
	ASSERT_EQ(sim::node_write("/sys/kernel/tarn/jcs/stage", "1 0"), 3);
	set_little_sum(301);
	sim::advance(20 * MS);
	ASSERT_EQ(cpus(), "cpus : 0xff\n");
	sim::spawn_opts o;
	o.cpu = 6;
	o.cpus = 0x40;
	struct task_struct *pinned = sim::spawn("pinned", sim::script().run(1000 * MS), o);
	struct task_struct *waiting = queued_task("waiting", 6, 0x40);
	sim::advance(MS);
	// Queued behind the running pinned task, so CPU 6 has both a running and a waiting task to
	// give up.
	enqueue_on(waiting, 6);
	ASSERT_EQ(task_cpu(pinned), 6);
	// Limits the allowed CPUs to 0-3, which spares CPU 6 whatever the stage says.
	ASSERT_EQ(sim::node_write("/sys/kernel/tarn/jcs/req_cpus", "0x0f"), 4);
	sim::advance(MS);
	EXPECT_EQ(cpus(), "cpus : 0xf\n");
	EXPECT_EQ(task_cpu(waiting), 0);  // user task pinned to a spared CPU
	EXPECT_EQ(cpu_rq(6)->active_balance, 0);
}

TEST_F(JcsTree, nodes_refuse_bad_input)
{
	const std::string dir = "/sys/kernel/tarn/jcs/";
	struct {
		const char *file, *text;
		// Expected result: the byte count when accepted, else an error. The rows run in order, and
		// the reads after the loop show the last accepted values.
		long ret;
	} rows[] = {
		{"req_cpus", "0x0f", 4},
		{"req_cpus", "0x000f", -EINVAL},
		{"req_cpus", "zz", -EINVAL},
		{"ratio", "1 50", 4},
		{"ratio", "8 50", -EINVAL},
		{"ratio", "-1 50", -EINVAL},
		{"ratio", "1", -EINVAL},
		{"stage", "-1 5", -EINVAL},
		{"stage", "9 5", 3},
		{"update_period", "99999999999", -EINVAL},
		{"update_period", "32", 2},
	};
	for (const auto &r : rows)
		EXPECT_EQ(sim::node_write(dir + r.file, r.text), r.ret) << r.file << " " << r.text;
	EXPECT_EQ(node(dir + "req_cpus"), "request : 0xf\n");
	// Stage 1 has 500 * 50 / 100 = 250 after the accepted ratio write, and the refused ratio
	// writes changed nothing.
	EXPECT_EQ(node(dir + "ratio"), "id=0 ratio=100 busy-threshold=300 origin-busy-threshold=300\n"
				      "id=1 ratio=50 busy-threshold=250 origin-busy-threshold=500\n");
	EXPECT_EQ(node(dir + "update_period"), "32\n");
	EXPECT_EQ(node(dir + "stage").rfind("-----------------------------\n id             : 0\n", 0), 0u);
}

TEST_F(JcsTree, newidle_balance_replaces_the_platform_and_spared_cpu_pulls_nothing)
{
	struct rq *rq = cpu_rq(6);  // spared: stage A uses 0-3
	struct rq_flags rf;
	// 7 and 0 are start values that show which outputs the call writes.
	int pulled = 7, done = 0;

	ASSERT_FALSE(jcs_cpu_available(6, NULL));
	raw_spin_lock_irq(&rq->lock);
	lb_newidle_balance(rq, &rf, &pulled, &done);
	raw_spin_unlock_irq(&rq->lock);
	// done tells the platform to skip its own newidle balance, even though this CPU may not pull.
	EXPECT_EQ(done, 1);
	EXPECT_EQ(pulled, 7);  // untouched: nothing searched

	tarn_initialized = 0;
	// Set to 1 so that the 0 expected below must come from the call: before start-up is complete,
	// the platform does its own balancing.
	done = 1;
	raw_spin_lock_irq(&rq->lock);
	lb_newidle_balance(rq, &rf, &pulled, &done);
	raw_spin_unlock_irq(&rq->lock);
	// This flag is global, so it is restored before the check.
	tarn_initialized = 1;
	EXPECT_EQ(done, 0);
}
