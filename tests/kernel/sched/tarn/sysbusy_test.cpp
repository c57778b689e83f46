// System-busy states, their uevent and statistics, placement while busy,
// somac rotation and the platform balancer's stop in state 3, on the
// sysbusy test tree (two coregroups 0-3 and 4-7, no sparing stages, no
// ontime domains). Detection joins 40 s after start.
#include <gtest/gtest.h>
#include <algorithm>
#include <sched.h>
#include <set>
#include <sim/mm.h>
#include <sim/trace.h>
#include "kernel/sched/tarn/tarn.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include "tarn_helpers.h"

using tarn_test::boot_tree;

/* The platform's stopper switch (as CPU hotplug uses it): a disabled stopper queues nothing. */
void cpu_stopper_set_enabled(int cpu, bool enabled);

namespace {

constexpr u64 MS = 1000000ULL;
constexpr u64 SEC = 1000 * MS;
// State 1 is evaluated at every tick, so the tests step by this length to get exactly one more
// evaluation.
constexpr u64 TICK = 4 * MS;

std::string node(const std::string &path)
{
	std::string v;
	EXPECT_EQ(sim::node_read(path, &v), 0) << path;
	return v;
}

/* The SYSBUSY values of the change uevents sent so far, in order. */
std::vector<std::string> sysbusy_uevents()
{
	// Order and repeats are kept, so a test can compare the whole sequence and notice a missing or
	// doubled state change.
	std::vector<std::string> out;
	for (const auto &u : sim::uevents()) {
		if (u.action != "change")
			continue;
		for (const auto &e : u.env)
			if (e.rfind("SYSBUSY=", 0) == 0)
				out.push_back(e);
	}
	return out;
}

// Common ground for the busy-state tests. A test starts detection, spawns tasks through heavy(),
// lets them run for a moment, then calls set_utils() and advances to the next evaluation. PELT
// stays frozen, so the load seen by detection is the one the test wrote.
class SysbusyTree : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_tree("tarn-sysbusy.dts");
		sim::sched_freeze_pelt(true);
	}

	/* Past the delayed start of detection. */
	void start_detection()
	{
		// The extra tick takes the clock past the 40 s mark itself. Reading the statistics node
		// then proves that detection has started, because the node does not exist before; its text
		// is kept for the test of the initial counts.
		sim::advance(40 * SEC + TICK);
		ASSERT_EQ(sim::node_read("/sys/kernel/tarn/sysbusy_stat", &stat_), 0);
	}

	/* A top-app task pinned to cpu (or allowed on mask) that runs for a long time. */
	struct task_struct *heavy(int cpu, unsigned long util, uint32_t mask = 0)
	{
		sim::spawn_opts o;
		o.cpu = cpu;
		o.cpus = 1u << cpu;
		o.group = "top-app";
		auto s = sim::script();
		// The task is always created pinned to one CPU, so it starts exactly there. A mask widens
		// its affinity as the first script step, after which balancing or somac may move it.
		if (mask)
			s.affinity(mask);
		struct task_struct *p = sim::spawn("heavy", s.run(1000 * SEC), o);
		// The utilisation is only remembered here; it reaches the task when set_utils() or the
		// test itself applies it.
		tasks_.push_back({p, util});
		return p;
	}

	/* Sets every task's util and every CPU's (busy: at capacity; else 0). */
	void set_utils(uint32_t busy_cpus)
	{
		for (auto &t : tasks_)
			sim::sched_set_task_util(t.first, t.second);
		for (int cpu = 0; cpu < 8; cpu++)
			sim::sched_set_cpu_util(cpu, busy_cpus & (1u << cpu) ? capacity_cpu(cpu) : 0);
	}

	std::vector<std::pair<struct task_struct *, unsigned long>> tasks_;
	std::string stat_;
};

} // namespace

/* ---- state decisions ---- */

struct CountRow {
	int tasks;
	int want;
};

class SysbusyCount : public SysbusyTree, public ::testing::WithParamInterface<CountRow> {};

TEST_P(SysbusyCount, heavy_top_app_task_count_decides_the_state_and_its_uevent)
{
	const CountRow &r = GetParam();
	start_detection();
	// Tasks beyond the eighth wrap round: with 12 tasks, CPUs 0 to 3 carry two each and the others
	// one.
	for (int i = 0; i < r.tasks; i++)
		heavy(i % 8, 850);
	// Every task must be on its run queue before the loads are written and evaluated.
	sim::advance(MS);
	set_utils(0xff);
	sim::advance(2 * TICK);
	EXPECT_EQ(sysbusy_state(), r.want);
	EXPECT_EQ(sysbusy_on_somac(), r.want == 3);
	EXPECT_EQ(is_sysbusy(), r.want != 0);
	// The uevent is sent from deferred work, so that work has to finish before the list is read.
	sim::quiesce();
	if (r.want)
		EXPECT_EQ(sysbusy_uevents(), std::vector<std::string>{"SYSBUSY=" + std::to_string(r.want)});
	else
		EXPECT_TRUE(sysbusy_uevents().empty());
}

INSTANTIATE_TEST_SUITE_P(Tasks, SysbusyCount,
			 ::testing::Values(CountRow{8, 3},    // 8 x 850 = 6800: 6..10 heavy tasks
					   CountRow{12, 2},   // 11..16 heavy tasks
					   CountRow{5, 0}),   // 4250 is below 6553.6: no decision
			 [](const auto &info) { return std::to_string(info.param.tasks) + "_tasks"; });

TEST_F(SysbusyTree, one_saturated_cpu_with_one_heavy_task_enters_state_1_and_places_it_on_the_fastest_cpus)
{
	start_detection();
	struct task_struct *p = heavy(2, 900, 0xff);
	sim::advance(MS);
	for (auto &t : tasks_)
		sim::sched_set_task_util(t.first, t.second, t.second, t.second);
	// One CPU at 90 % of its capacity is enough for state 1 here, with a single heavy task on it.
	sim::sched_set_cpu_util(2, capacity_cpu(2) * 90 / 100);
	sim::advance(TICK);
	ASSERT_EQ(sysbusy_state(), 1);
	sim::quiesce();
	EXPECT_EQ(sysbusy_uevents(), std::vector<std::string>{"SYSBUSY=1"});
	{
		sim::cpu_scope cs(2);
		// The task woke on little CPU 2; CPU 4 is the first of the faster coregroup 4-7.
		EXPECT_EQ(quarna_select_task_rq(p, 2, SD_BALANCE_WAKE, 0), 4);
	}
}

TEST_F(SysbusyTree, two_quiet_evaluations_in_a_row_release_the_state)
{
	start_detection();
	heavy(2, 900);
	sim::advance(MS);
	sim::sched_set_task_util(tasks_[0].first, 900);
	sim::sched_set_cpu_util(2, capacity_cpu(2));
	sim::advance(TICK);
	ASSERT_EQ(sysbusy_state(), 1);

	/* Quiet, busy, quiet: each quiet evaluation counts once, the busy one resets the count. */
	sim::sched_set_cpu_util(2, 0);
	sim::advance(TICK);
	EXPECT_EQ(sysbusy_state(), 1);
	// The busy evaluation clears the first quiet one. Without that reset, the next quiet tick
	// would be the second and would already release the state.
	sim::sched_set_cpu_util(2, capacity_cpu(2));
	sim::advance(TICK);
	sim::sched_set_cpu_util(2, 0);
	sim::advance(TICK);
	EXPECT_EQ(sysbusy_state(), 1);
	sim::advance(TICK);
	EXPECT_EQ(sysbusy_state(), 0);
	sim::quiesce();
	EXPECT_EQ(sysbusy_uevents(), (std::vector<std::string>{"SYSBUSY=1", "SYSBUSY=0"}));
}

TEST_F(SysbusyTree, undecided_evaluation_neither_counts_nor_resets_the_release)
{
	start_detection();
	for (int i = 0; i < 8; i++)
		heavy(i, 850);
	sim::advance(MS);
	set_utils(0xff);
	sim::advance(TICK);
	ASSERT_EQ(sysbusy_state(), 3);

	/* States 2 and 3 are evaluated once a second: quiet, exactly 5 heavy tasks, quiet. */
	set_utils(0);
	sim::advance(SEC + TICK);
	EXPECT_EQ(sysbusy_state(), 3);
	// Tasks 0 to 4 keep 850 and the other three drop to 100: 5 x 850 + 3 x 100 = 4550. This
	// evaluation is neither busy enough for a state nor quiet. Had it counted as quiet, state 3
	// would end here; had it reset the count, the last quiet evaluation would not release it.
	for (size_t i = 5; i < tasks_.size(); i++)
		tasks_[i].second = 100;
	set_utils(0xff);
	sim::advance(SEC + TICK);
	EXPECT_EQ(sysbusy_state(), 3);
	set_utils(0);
	sim::advance(SEC + TICK);
	EXPECT_EQ(sysbusy_state(), 0);
}

TEST_F(SysbusyTree, stat_reports_each_left_state_count_and_time)
{
	ASSERT_EQ(sim::trace_enable("tarn_debug", "tarn_sysbusy_boost", true), 0);
	start_detection();
	EXPECT_EQ(stat_, "[state1] count:0 time_in_state=0ms\n"
			 "[state2] count:0 time_in_state=0ms\n"
			 "[state3] count:0 time_in_state=0ms\n");
	for (int i = 0; i < 8; i++)
		heavy(i, 850);
	sim::advance(MS);
	set_utils(0xff);
	sim::advance(2 * SEC);
	ASSERT_EQ(sysbusy_state(), 3);
	set_utils(0);
	// Release needs two quiet evaluations, which are a second apart in state 3, so 3 s is enough
	// for both.
	sim::advance(3 * SEC);
	ASSERT_EQ(sysbusy_state(), 0);

	/* The stay, from the decision that entered state 3 to the one that left it. */
	u64 entered = 0, left = 0;
	// Only the first entry into state 3 and the first return to 0 after it are taken, which is the
	// one stay the node should report.
	for (const auto &r : sim::trace_records("tarn_debug", "tarn_sysbusy_boost")) {
		if (*r.field("boost") == 3 && !entered)
			entered = r.ts_ns;
		if (*r.field("boost") == 0 && entered && !left)
			left = r.ts_ns;
	}
	ASSERT_GT(left, entered);
	// The reported time counts whole 4 ms ticks, so each end is rounded down on its own before
	// subtracting. Entering at 7 ms and leaving at 17 ms gives (4 - 1) x 4 = 12 ms, not 10.
	u64 ms = (left / TICK - entered / TICK) * 4;
	EXPECT_GE(ms, 2000u);
	EXPECT_EQ(node("/sys/kernel/tarn/sysbusy_stat"),
		  "[state1] count:0 time_in_state=0ms\n"
		  "[state2] count:0 time_in_state=0ms\n"
		  "[state3] count:1 time_in_state=" + std::to_string(ms) + "ms\n");
}

TEST_F(SysbusyTree, somac_interval_node_takes_one_int_and_refuses_overflow)
{
	start_detection();
	const std::string path = "/sys/kernel/tarn/somac_interval";
	EXPECT_EQ(node(path), "1\n");
	struct {
		const char *text;
		long ret;
	} rows[] = {
		{"25", 2},
		{"x", -EINVAL},
		{"2147483648", -EINVAL},
		{"99999999999", -EINVAL},
		{"-3", 2},
	};
	for (const auto &r : rows)
		EXPECT_EQ(sim::node_write(path, r.text), r.ret) << r.text;
	EXPECT_EQ(node(path), "-3\n");
	EXPECT_EQ(sim::node_write("/sys/kernel/tarn/sysbusy_stat", "1"), -EIO);
}

TEST_F(SysbusyTree, nodes_appear_only_when_detection_starts)
{
	std::string v;
	// This read has to come before start_detection(), while the node is still absent.
	EXPECT_NE(sim::node_read("/sys/kernel/tarn/somac_interval", &v), 0);
	start_detection();
	EXPECT_EQ(node("/sys/kernel/tarn/somac_interval"), "1\n");
}

/* ---- placement while busy ---- */

TEST_F(SysbusyTree, state_3_keeps_heavy_tasks_and_sends_light_ones_to_the_least_loaded_cpu)
{
	struct task_struct *p = tarn_test::idle_task_on(1, "top-app");
	struct placement_env env = {};
	env.p = p;
	env.wake = 1;
	cpumask_clear(&env.cpus_allowed);
	for (int cpu : {0, 2, 5, 6})
		cpumask_set_cpu(cpu, &env.cpus_allowed);
	// CPUs 1, 3, 4 and 7 have the lowest load but are not allowed, so they must not win. Among the
	// allowed ones CPUs 5 and 6 share the lowest value, 100.
	unsigned long wo[8] = {300, 0, 200, 0, 0, 100, 100, 0};
	unsigned long rt[8] = {0, 0, 0, 0, 0, 0, 0, 0};
	std::copy(std::begin(wo), std::end(wo), env.cpu_util_wo);
	std::copy(std::begin(rt), std::end(rt), env.cpu_rt_util);

	start_detection();
	// The state is written directly and the clock is not advanced afterwards, so no evaluation can
	// replace it before the calls below.
	tt_store(sysbusy.state, 3);
	sim::sched_set_task_util(p, 500);
	// CPU 1 is outside the allowed mask, so this result can only come from leaving the task where
	// it is.
	EXPECT_EQ(sysbusy_schedule(&env), 1);  // heavy: stays on its CPU
	sim::sched_set_task_util(p, 100);
	EXPECT_EQ(sysbusy_schedule(&env), 6);  // 5 and 6 tie at 100: the later wins
	tt_store(sysbusy.state, 2);
	sim::sched_set_task_util(p, 500);
	// Keeping heavy tasks belongs to state 3: in state 2 the same utilisation of 500 goes to the
	// least loaded CPU.
	EXPECT_EQ(sysbusy_schedule(&env), 6);
	tt_store(sysbusy.state, 0);
	EXPECT_EQ(sysbusy_schedule(&env), -1);
}

TEST_F(SysbusyTree, own_idle_looking_cpu_is_measured_again_from_its_queue)
{
	start_detection();
	sim::spawn_opts o;
	o.cpu = 3;
	o.cpus = 1u << 3;
	struct task_struct *runner = sim::spawn("runner", sim::script().run(1000 * SEC), o);
	sim::advance(MS);
	ASSERT_EQ(cpu_rq(3)->curr, runner);
	sim::sched_set_task_util(runner, 250);

	struct task_struct *p = tarn_test::idle_task_on(3, "");
	sim::sched_set_task_util(p, 10);
	// The zeroed record gives CPU 3 a load of 0, although a runner is on it. Taken at face value
	// it would beat CPU 6's 200 both times; with the runner's 250 it loses, with 150 it wins.
	struct placement_env env = {};
	env.p = p;
	env.wake = 1;
	cpumask_clear(&env.cpus_allowed);
	cpumask_set_cpu(3, &env.cpus_allowed);
	cpumask_set_cpu(6, &env.cpus_allowed);
	env.cpu_util_wo[6] = 200;

	tt_store(sysbusy.state, 2);
	EXPECT_EQ(sysbusy_schedule(&env), 6);  // CPU 3 reads as 250, its runner's util
	sim::sched_set_task_util(runner, 150);
	EXPECT_EQ(sysbusy_schedule(&env), 3);
}

/* ---- somac ---- */

TEST_F(SysbusyTree, somac_moves_a_task_from_a_crowded_cpu_to_an_idle_one)
{
	ASSERT_EQ(sim::trace_enable("tarn_debug", "somac", true), 0);
	start_detection();
	for (int i = 0; i < 7; i++)
		heavy(i, 850);
	// The eighth heavy task brings the count to 8 and so state 3. It shares CPU 6 and may also use
	// CPU 7, which has no task, so it is the only one that can be moved.
	struct task_struct *mover = heavy(6, 900, 0xc0);
	sim::advance(MS);
	set_utils(0xff);  // CPU 7 counts as busy with nothing queued
	sim::advance(TICK);
	ASSERT_EQ(sysbusy_state(), 3);
	sim::advance(TICK);
	auto recs = sim::trace_records("tarn_debug", "somac");
	ASSERT_FALSE(recs.empty());
	EXPECT_EQ(*recs[0].field("src_cpu"), 6);
	EXPECT_EQ(*recs[0].field("dst_cpu"), 7);
	EXPECT_EQ(*recs[0].field("pid"), mover->pid);
	EXPECT_EQ(task_cpu(mover), 7);
	// The flag marks a move in progress and must be clear on both ends once the move is done.
	for (int cpu = 0; cpu < 8; cpu++)
		EXPECT_EQ(cpu_rq(cpu)->active_balance, 0) << cpu;
}

TEST_F(SysbusyTree, rotation_sends_little_to_big_and_big_to_the_previous_little_cpu)
{
	ASSERT_EQ(sim::trace_enable("tarn_debug", "somac", true), 0);
	start_detection();
	for (int i = 0; i < 8; i++)
		heavy(i, 850, 0xff);
	sim::advance(MS);
	set_utils(0xff);
	sim::advance(TICK);
	ASSERT_EQ(sysbusy_state(), 3);
	sim::advance(MS);

	std::set<std::pair<int, int>> moves;
	for (const auto &r : sim::trace_records("tarn_debug", "somac")) {
		// Stopping at eight distinct moves keeps the comparison to the first round.
		if (moves.size() == 8)
			break;
		moves.insert({(int)*r.field("src_cpu"), (int)*r.field("dst_cpu")});
	}
	/* CPU 0's big partner hands its task to CPU 3: (0 - 1) mod 4. */
	std::set<std::pair<int, int>> want = {{0, 4}, {4, 3}, {1, 5}, {5, 0}, {2, 6}, {6, 1}, {3, 7}, {7, 2}};
	EXPECT_EQ(moves, want);
}

TEST_F(SysbusyTree, refused_cpu_stop_work_clears_active_balance_and_drops_the_reference)
{
	start_detection();
	for (int i = 0; i < 8; i++)
		heavy(i, 850, 0xff);
	sim::advance(MS);
	// Counts are taken before state 3 begins, so a reference that a refused move failed to drop
	// would show as a difference below.
	std::vector<unsigned int> refs;
	for (auto &t : tasks_)
		refs.push_back(refcount_read(&t.first->usage));
	set_utils(0xff);
	for (int cpu = 0; cpu < 8; cpu++)
		cpu_stopper_set_enabled(cpu, false);
	sim::advance(TICK);
	ASSERT_EQ(sysbusy_state(), 3);
	for (int cpu = 0; cpu < 8; cpu++) {
		EXPECT_EQ(cpu_rq(cpu)->active_balance, 0) << cpu;
		// The stoppers are shared by later work, so each is switched on again as soon as its queue
		// has been checked.
		cpu_stopper_set_enabled(cpu, true);
	}
	for (size_t i = 0; i < tasks_.size(); i++) {
		EXPECT_EQ(refcount_read(&tasks_[i].first->usage), refs[i]) << i;
		EXPECT_EQ(task_cpu(tasks_[i].first), (int)i);
	}
}

TEST_F(SysbusyTree, somac_does_nothing_while_a_cpu_is_spared)
{
	ASSERT_EQ(sim::trace_enable("tarn_debug", "somac", true), 0);
	start_detection();
	for (int i = 0; i < 8; i++)
		heavy(i, 850, 0xff);
	sim::advance(MS);
	// The mask 0x7f asks for CPUs 0 to 6 only, which spares CPU 7.
	ASSERT_EQ(sim::node_write("/sys/kernel/tarn/jcs/req_cpus", "0x7f"), 4);
	sim::advance(TICK);  // CPU 7's task leaves it
	ASSERT_NE(task_cpu(tasks_[7].first), 7);
	// Loads are written after the move, so state 3 is still reached with eight heavy tasks and the
	// empty trace is due to the spared CPU alone.
	set_utils(0xff);
	sim::advance(3 * TICK);
	ASSERT_EQ(sysbusy_state(), 3);
	EXPECT_TRUE(sim::trace_records("tarn_debug", "somac").empty());
}

/* ---- the platform's balancer ---- */

TEST_F(SysbusyTree, load_balance_stands_aside_in_state_3_and_resumes_after)
{
	// This test needs utilisation to grow by itself: the pinned start puts the task on a little
	// CPU, which it then outgrows.
	sim::sched_freeze_pelt(false);
	sim::advance(100 * MS);  // a clocked run queue: PELT time 0 reads as "never attached"
	sim::spawn_opts o;
	o.cpu = 1;
	o.cpus = 1u << 1;
	struct task_struct *p = sim::spawn("misfit", sim::script().affinity(0xff).run(100 * SEC), o);

	/* Detection has not started: the state set here stays. */
	tt_store(sysbusy.state, 3);
	sim::advance(2 * SEC);
	// The same as utilisation above 80 % of capacity: 1024 / 1280 = 0.8. The task therefore wants
	// a faster CPU and stays only because balancing is held back.
	EXPECT_GT(task_util_est(p) * 1280, capacity_of(1) * 1024);  // long a misfit
	EXPECT_EQ(task_cpu(p), 1);
	EXPECT_EQ(sim::sched_migrations()[sim::MIGRATE_CPU_STOP], 0u);

	tt_store(sysbusy.state, 0);
	sim::advance(5 * TICK);
	EXPECT_GE(task_cpu(p), 4);
	EXPECT_GE(sim::sched_migrations()[sim::MIGRATE_CPU_STOP], 1u);
}

TEST_F(SysbusyTree, uevent_is_skipped_and_logged_without_the_platform_device)
{
	start_detection();
	struct kobject *kobj = tarn_drv_kobj;
	tt_store(tarn_drv_kobj, (struct kobject *)NULL);
	sysbusy_boost_fn(&sysbusy.work);
	// The real object is put back before the checks, so nothing later runs with a null pointer
	// here.
	tt_store(tarn_drv_kobj, kobj);
	EXPECT_TRUE(sysbusy_uevents().empty());
	EXPECT_TRUE(tarn_test::log_has("sysbusy_boost_fn: no tarn device"));
}

/* ---- hot paths ---- */

TEST_F(SysbusyTree, busy_placement_tick_and_rt_choice_allocate_nothing)
{
	start_detection();
	for (int i = 0; i < 8; i++)
		heavy(i, 850, 0xff);
	sim::advance(MS);
	set_utils(0xff);
	sim::advance(TICK);
	ASSERT_EQ(sysbusy_state(), 3);
	sim::spawn_opts o;
	o.policy = SCHED_FIFO;
	o.rt_priority = 10;
	o.start = false;
	struct task_struct *rt = sim::spawn("rt", sim::script().run(MS), o);
	struct task_struct *light = tarn_test::idle_task_on(1, "top-app");
	sim::sched_set_task_util(light, 100);
	DEFINE_RAW_SPINLOCK(atomic_ctx);
	unsigned long flags;

	// Interrupts are off and a raw lock is held, as on the scheduler's own paths, where code must
	// not sleep. The count is read inside the lock so that only the loop is measured.
	raw_spin_lock_irqsave(&atomic_ctx, flags);
	u64 before = sim::alloc_count();
	for (int i = 0; i < 64; i++) {
		sim::cpu_scope cs(i % 8);
		// Each state takes its own placement path, so all three are tried on every CPU, with both
		// a light and a heavy task.
		for (int state : {1, 2, 3}) {
			tt_store(sysbusy.state, state);
			quarna_select_task_rq(light, 1, SD_BALANCE_WAKE, 0);
			quarna_select_task_rq(tasks_[i % 8].first, i % 8, SD_BALANCE_WAKE, 0);
		}
		frt_find_lowest_rq(rt);
		tarn_tick(cpu_rq(i % 8));
	}
	EXPECT_EQ(sim::alloc_count(), before);
	raw_spin_unlock_irqrestore(&atomic_ctx, flags);
}
