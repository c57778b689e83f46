/*
 * Checks the text workload language from parsing to the final report. A description goes through
 * sim::workload_parse(), which fills a workload or an error string; workload_start() then creates
 * the tasks, sim::advance() moves virtual time and workload_collect() returns what happened. The
 * parser tests boot nothing, while the Workload fixture boots a test tree before each of its
 * tests. The bundled examples boot the default configuration and run once with tarn on and once
 * with it off.
 */
#include <gtest/gtest.h>
#include <sim/workload.h>
#include <fstream>
#include <sstream>
#include "kernel/sched/sched.h"
#include "sched_helpers.h"

using sched_test::boot_tree;
using sched_test::MS;

namespace {

// The error text is matched as a prefix of the parser's message, so a case may leave out whatever
// follows it.
struct bad_input {
	const char *text;
	const char *error;
};

const bad_input bad_inputs[] = {
	{"", "no tasks"},
	{"# only a comment\n", "no tasks"},
	{"run 5ms\n", "line 1: a step before the first task"},
	{"task\n", "line 1: task needs a name"},
	{"task averyveryverylongname\n", "line 1: task name longer than 15 characters"},
	{"task a\ntask a\n", "line 2: task a declared twice"},
	{"task a group=gamers\n", "line 1: unknown group \"gamers\""},
	{"task a policy=deadline\n", "line 1: unknown policy \"deadline\""},
	{"task a policy=fifo prio=100\n", "line 1: prio must be 1..99"},
	{"task a nice=20\n", "line 1: nice must be -20..19"},
	{"task a cpus=9-3\n", "line 1: bad CPU list \"9-3\""},
	{"task a cpu=32\n", "line 1: bad CPU \"32\""},
	{"task a start=later\n", "line 1: start must be now or fork"},
	{"task a colour=red\n", "line 1: unknown option \"colour\""},
	{"task a nice\n", "line 1: expected key=value, got \"nice\""},
	{"task a\n  run\n", "line 2: run needs a duration"},
	{"task a\n  sleep 5 ms\n", "line 2: sleep needs a duration"},
	{"task a\n  run 5parsecs\n", "line 2: run needs a duration"},
	{"task a\n  run -1ms\n", "line 2: run needs a duration"},
	{"task a\n  wait now\n", "line 2: wait takes no argument"},
	{"task a\n  wake\n", "line 2: wake needs a task name"},
	{"task a\n  affinity none\n", "line 2: affinity needs a CPU list"},
	{"task a\n  group gamers\n", "line 2: group needs root"},
	{"task a\n  loop forever\n", "line 2: loop takes an optional count"},
	{"task a\n  jump 3\n", "line 2: unknown step \"jump\""},
	{"task a\n  wake b\n", "task a: wake of unknown task b"},
	{"task a\n  fork b\ntask b\n  run 1ms\n", "task a: fork of b, which is not start=fork"},
};

TEST(WorkloadParse, refuses_bad_descriptions_with_the_line_and_reason)
{
	for (const bad_input &b : bad_inputs) {
		sim::workload w;
		std::string err;
		EXPECT_EQ(sim::workload_parse(b.text, &w, &err), -EINVAL) << b.text;
		// rfind() with position 0 can match only at the start of the string, which makes this a
		// starts-with test.
		EXPECT_EQ(err.rfind(b.error, 0), 0u) << b.text << " gave: " << err;
	}
}

// The ui task wakes render before render is declared, so this text also covers a forward reference
// that must be accepted.
TEST(WorkloadParse, reads_every_option_and_step)
{
	const char *text =
		"# comment line\n"
		"task ui group=top-app nice=-10 cpus=4-7 cpu=5   # trailing comment\n"
		"    run 4ms\n"
		"    wake render\n"
		"    sleep 1.5ms\n"
		"    iowait 250us\n"
		"    loop 9\n"
		"task render policy=fifo prio=20 group=root\n"
		"    wait\n"
		"    fork child\n"
		"    exec\n"
		"    affinity 0,2\n"
		"    group background\n"
		"    nice 5\n"
		"    loop\n"
		"task child start=fork\n"
		"    run 1s\n"
		"    exit\n";
	sim::workload w;
	std::string err;
	ASSERT_EQ(sim::workload_parse(text, &w, &err), 0) << err;
	ASSERT_EQ(w.tasks.size(), 3u);
	const sim::workload_task &ui = w.tasks[0];
	EXPECT_EQ(ui.group, "top-app");
	EXPECT_EQ(ui.nice, -10);
	// The range 4-7 sets bits 4 to 7, which is 0xf0.
	EXPECT_EQ(ui.cpus, 0xf0u);
	EXPECT_EQ(ui.cpu, 5);
	ASSERT_EQ(ui.steps.size(), 5u);
	EXPECT_EQ(ui.steps[0].ns, 4 * MS);
	EXPECT_EQ(ui.steps[1].name, "render");
	// Fractions survive the conversion to nanoseconds: 1.5 ms is 1500000.
	EXPECT_EQ(ui.steps[2].ns, 1500000u);
	EXPECT_EQ(ui.steps[3].ns, 250000u);
	// The count is the number of repeats after the first pass, so loop 9 means ten passes.
	EXPECT_EQ(ui.steps[4].value, 9);
	const sim::workload_task &render = w.tasks[1];
	EXPECT_EQ(render.policy, SCHED_FIFO);
	EXPECT_EQ(render.prio, 20);
	EXPECT_EQ(render.group, "");
	// CPUs 0 and 2 set bits 0 and 2: 1 + 4 = 5.
	EXPECT_EQ(render.steps[3].mask, 0x5u);
	EXPECT_EQ(render.steps[4].name, "background");
	EXPECT_EQ(render.steps[5].value, 5);
	// A loop without a count is stored as -1, the value has_fixed_work() takes as endless.
	EXPECT_EQ(render.steps[6].value, -1);
	EXPECT_TRUE(w.tasks[2].forked);
	EXPECT_EQ(w.tasks[2].steps[0].ns, 1000000000u);
}

class Workload : public ::testing::Test {
protected:
	void SetUp() override { boot_tree("tarn-energy.dts"); }

	// Takes a description through parse, start, advance and collect. The checks are EXPECT because
	// gtest's fatal assertions need a function returning void; a failed step is therefore recorded
	// and the remaining steps still run.
	sim::workload_report run(const std::string &text, u64 ns)
	{
		sim::workload w;
		std::string err;
		EXPECT_EQ(sim::workload_parse(text, &w, &err), 0) << err;
		EXPECT_EQ(sim::workload_start(w), 0);
		sim::advance(ns);
		return sim::workload_collect();
	}

	// Returns the first row with that name, or null. The pointer refers into r, so the report must
	// outlive it. Forked copies share one name, so a test that needs them all has to walk the rows
	// itself.
	static const sim::workload_report::task_row *row(const sim::workload_report &r, const std::string &name)
	{
		for (const auto &t : r.tasks)
			if (t.name == name)
				return &t;
		return nullptr;
	}
};

/*
 * A wake-up that finds its target running is kept for the target's next
 * wait: the chain loses no hand-off, so the consumer runs once per
 * producer round.
 */
TEST_F(Workload, wake_chain_hands_off_every_round_even_when_the_target_is_busy)
{
	// The producer offers a wake-up per 1 ms of work while the consumer needs 3 ms for each, so
	// several can be pending at once. They have to add up: if some were dropped, the consumer
	// would stay in a wait and its done_ns would remain -1.
	sim::workload_report r = run("task producer cpus=0\n"
				     "  run 1ms\n"
				     "  wake consumer\n"
				     "  loop 9\n"
				     "task consumer cpus=1\n"
				     "  wait\n"
				     "  run 3ms\n"
				     "  loop 9\n",
				     500 * MS);
	const auto *producer = row(r, "producer"), *consumer = row(r, "consumer");
	ASSERT_NE(producer, nullptr);
	ASSERT_NE(consumer, nullptr);
	EXPECT_GE(producer->done_ns, 0);
	/* Ten rounds of 3 ms work each (at least; slower CPUs take longer), and then it ends. */
	EXPECT_GE(consumer->done_ns, 0);
	EXPECT_GE(consumer->run_ns, 30 * MS);
}

TEST_F(Workload, fork_runs_the_declared_child_and_completion_counts_from_creation)
{
	// Each fork step creates another task from the same declaration, so two rows named kid are
	// expected. The sleeper asks for 1 s in a 200 ms run and must show up as unfinished, with no
	// CPU time used.
	sim::workload_report r = run("task parent cpus=7\n"
				     "  sleep 10ms\n"
				     "  fork kid\n"
				     "  fork kid\n"
				     "  exit\n"
				     "task kid start=fork\n"
				     "  run 5ms\n"
				     "task idle_one\n"
				     "  sleep 1s\n",
				     200 * MS);
	int kids = 0;
	for (const auto &t : r.tasks) {
		if (t.name != "kid")
			continue;
		kids++;
		// done_ns is signed because -1 marks an unfinished task, hence the cast. Both bounds are
		// floors: 5 ms of work takes longer on a smaller CPU.
		EXPECT_GE(t.done_ns, (int64_t)(5 * MS));
		EXPECT_GE(t.run_ns, 5 * MS);
	}
	EXPECT_EQ(kids, 2);
	EXPECT_GE(row(r, "parent")->done_ns, (int64_t)(10 * MS));
	EXPECT_EQ(row(r, "idle_one")->done_ns, -1);
	EXPECT_EQ(row(r, "idle_one")->run_ns, 0u);
}

/* The report counts from the start of the run, not from boot. */
TEST_F(Workload, report_counts_only_the_run)
{
	// Gives CPU 2 some busy time that is over before run() starts. The zero expected for CPU 2 and
	// the single task row below show that neither leaks into the report.
	sim::spawn("before", sim::script().run(2 * MS).exit(), {.cpu = 2, .cpus = 1u << 2});
	sim::advance(100 * MS);
	sim::workload_report r = run("task during cpus=3\n  run 20ms\n  exit\n", 100 * MS);
	EXPECT_EQ(r.elapsed_ns, 100 * MS);
	ASSERT_EQ(r.tasks.size(), 1u);
	EXPECT_EQ(r.tasks[0].name, "during");
	EXPECT_EQ(r.cpus[2].busy_ns, 0u);
	EXPECT_GE(r.cpus[3].busy_ns, 20 * MS);
	// The residency entries of policy 0 must cover the run exactly: a larger sum would include
	// time before the start, a smaller one would leave a gap.
	uint64_t total = 0;
	for (const auto &f : r.residency)
		if (f.policy == 0)
			total += f.ns;
	EXPECT_EQ(total, 100 * MS);
}

TEST_F(Workload, migrations_are_counted_by_cause)
{
	/* An affinity change away from the task's CPU moves it by CPU-stop work. */
	sim::workload_report r = run("task mover cpus=1\n"
				     "  run 2ms\n"
				     "  affinity 2\n"
				     "  run 2ms\n"
				     "  exit\n",
				     50 * MS);
	// The vector is indexed by cause, so its size is checked before the lookup. The same single
	// move must appear both in this total and in the task's own row.
	ASSERT_EQ(r.migrations.size(), (size_t)sim::MIGRATE_NR_CAUSES);
	EXPECT_EQ(r.migrations[sim::MIGRATE_CPU_STOP], 1u);
	EXPECT_EQ(row(r, "mover")->migrations, 1u);
}

/* A CPU list naming only CPUs the machine lacks would leave a task nowhere to run. */
TEST_F(Workload, cpu_lists_outside_the_machine_are_refused_before_anything_starts)
{
	// Both texts parse, since the parser accepts CPU numbers up to 31 whatever the machine has;
	// workload_start() compares them with the real CPUs. In the second text task a is valid and
	// comes first, so an unchanged task count shows that the masks inside steps are checked before
	// the first task is created.
	for (const char *text : {"task a cpus=20-23\n  run 1ms\n", "task a\n  run 1ms\ntask b\n  affinity 31\n"}) {
		sim::workload w;
		std::string err;
		ASSERT_EQ(sim::workload_parse(text, &w, &err), 0) << err;
		size_t before = sim::sched_tasks().size();
		EXPECT_EQ(sim::workload_start(w), -EINVAL) << text;
		EXPECT_EQ(sim::sched_tasks().size(), before) << text;
	}
}

TEST_F(Workload, report_survives_its_line_form)
{
	sim::workload_report r = run("task a cpus=0-3\n  run 3ms\n  sleep 2ms\n  loop 4\ntask b\n  run 1ms\n", 60 * MS);
	// These fields are filled by hand so that the dump has known values to carry. The two sparing
	// times add up to the 60 ms of the run.
	r.tuning = "mode 1 (game) level 2";
	r.ontime_up = 3;
	r.ontime_down = 1;
	r.ontime_level = 2;
	r.sparing = {{0x7f, 40 * MS}, {0xff, 20 * MS}};
	sim::workload_report back;
	ASSERT_EQ(sim::workload_report_load(sim::workload_report_dump(r), &back), 0);
	EXPECT_EQ(sim::workload_report_text(back, "x"), sim::workload_report_text(r, "x"));
	// Comparing r with itself gives the reference text; the reloaded report must produce the same
	// when it takes the first place.
	EXPECT_EQ(sim::workload_compare_text(back, r, "on", "off"), sim::workload_compare_text(r, r, "on", "off"));
	EXPECT_EQ(sim::workload_report_load("task broken\n", &back), -EINVAL);
}

} // namespace

namespace {

/* A task without an endless loop has fixed work. */
bool has_fixed_work(const sim::workload_task &t)
{
	for (const auto &s : t.steps)
		if (s.op == "loop" && s.value < 0)
			return false;
	return true;
}

// The parameters are an example's file name without its extension, and whether tarn is on.
class BundledWorkload : public ::testing::TestWithParam<std::tuple<const char *, bool>> {};

} // namespace

/*
 * Every example, run after the boot boost for 10 s with the extension on
 * and with the platform's own placement, finishes the work of each task
 * that has an end: the two columns of --compare measure the same work.
 */
TEST_P(BundledWorkload, completes_its_fixed_work)
{
	auto [name, tarn] = GetParam();
	sim::boot_config cfg;
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	std::ifstream in(std::string(Q8_SOURCE_DIR) + "/examples/" + name + ".wl");
	std::stringstream ss;
	// If the file cannot be opened, ss stays empty and the parse below fails for want of tasks.
	ss << in.rdbuf();
	sim::workload w;
	std::string err;
	ASSERT_EQ(sim::workload_parse(ss.str(), &w, &err), 0) << err;
	// The boost is skipped and the placement mode chosen before the tasks exist, so both hold from
	// each task's first wake-up.
	sim::workload_skip_boot_boost();
	ASSERT_EQ(sim::workload_set_tarn(tarn), 0);
	ASSERT_EQ(sim::workload_start(w), 0);
	sim::advance(10 * sched_test::SEC);
	sim::workload_report r = sim::workload_collect();
	EXPECT_NE(r.tuning.find("level 0"), std::string::npos) << r.tuning;
	for (const auto &t : w.tasks) {
		// A forked task exists only if some parent reaches its fork step, and an endless one has
		// no completion to check.
		if (t.forked || !has_fixed_work(t))
			continue;
		// Without this flag a task missing from the report would pass, because the inner loop
		// would check nothing.
		bool found = false;
		for (const auto &row : r.tasks) {
			if (row.name != t.name)
				continue;
			found = true;
			EXPECT_GE(row.done_ns, 0) << name << " " << t.name << (tarn ? " on" : " off");
		}
		EXPECT_TRUE(found) << t.name;
	}
}

// Four examples times two modes give eight tests.
INSTANTIATE_TEST_SUITE_P(Examples, BundledWorkload,
			 ::testing::Combine(::testing::Values("idle_sync", "app_launch", "game", "video_call"),
					    ::testing::Bool()),
			 [](const auto &info) {
				 // gtest allows only letters, digits and underscores in these names, giving for
				 // example game_tarn_off.
				 return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_tarn_on" : "_tarn_off");
			 });
