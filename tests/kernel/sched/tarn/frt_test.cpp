// Fluid RT on the sysbusy test tree (coregroup0 at active ratio 50, no
// coregroup1 node): domains and their nodes, the available-CPU update of
// CPU 0's tick, the idle-first and recess choices, and the platform's RT
// placement through them.
#include <gtest/gtest.h>
#include <sched.h>
#include <sim/trace.h>
#include "kernel/sched/tarn/tarn.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include "tarn_helpers.h"

using tarn_test::boot_tree;

namespace {

constexpr u64 MS = 1000000ULL;

std::string node(const std::string &path)
{
	std::string v;
	EXPECT_EQ(sim::node_read(path, &v), 0) << path;
	return v;
}

const std::string FRT = "/sys/kernel/tarn/frt/";

/* An RT task (FIFO, priority value 89) allowed on cpus, not started. */
struct task_struct *rt_task_on(int cpu, uint32_t cpus)
{
	sim::spawn_opts o;
	o.cpu = cpu;
	o.cpus = cpus;
	o.policy = SCHED_FIFO;
	o.rt_priority = 10;
	o.start = false;
	return sim::spawn("rt", sim::script().run(10 * MS), o);
}

/* A fair task pinned to cpu that keeps it busy. */
struct task_struct *runner_on(int cpu)
{
	sim::spawn_opts o;
	o.cpu = cpu;
	o.cpus = 1u << cpu;
	return sim::spawn("runner", sim::script().run(1000 * 1000 * MS), o);
}

std::string last_label()
{
	auto recs = sim::trace_records("tarn", "frt_select_task_rq");
	return recs.empty() ? "" : *recs.back().str("selectby");
}

/* CPU 0's tick share of fluid RT, then the mask it published. */
u64 update_available(void)
{
	{
		sim::cpu_scope cs(0);
		frt_update_available_cpus(cpu_rq(0));
	}
	auto recs = sim::trace_records("tarn_debug", "frt_available_cpus");
	return recs.empty() ? ~0ULL : *recs.back().field("available_mask");
}

class FrtTree : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_tree("tarn-sysbusy.dts");
		sim::sched_freeze_pelt(true);
		ASSERT_EQ(sim::trace_enable("tarn", "frt_select_task_rq", true), 0);
		ASSERT_EQ(sim::trace_enable("tarn_debug", "frt_available_cpus", true), 0);
	}
	void set_cpu_utils(std::initializer_list<unsigned long> utils)
	{
		int cpu = 0;
		for (unsigned long u : utils)
			sim::sched_set_cpu_util(cpu++, u);
	}
};

} // namespace

/* ---- start-up and nodes ---- */

TEST_F(FrtTree, domains_take_their_ratio_and_a_missing_node_gives_100)
{
	EXPECT_EQ(node(FRT + "coregroup0/active_ratio"), "50\n");
	EXPECT_EQ(node(FRT + "coregroup1/active_ratio"), "100\n");
	EXPECT_EQ(node(FRT + "disable_cpufreq"), "0\n");
	EXPECT_TRUE(tarn_test::log_has("FRT(frt_parse_dt): failed to parse frt node"));
	EXPECT_TRUE(tarn_test::log_has("frt_init: frt initialized complete!"));
}

TEST_F(FrtTree, stores_cap_the_ratio_and_refuse_numbers_that_do_not_fit)
{
	struct {
		const char *file, *text;
		long ret;
		const char *shown;
	} rows[] = {
		{"coregroup0/active_ratio", "150", 3, "100\n"},
		{"coregroup0/active_ratio", "30", 2, "30\n"},
		{"coregroup0/active_ratio", "x", -EINVAL, "30\n"},
		{"coregroup0/active_ratio", "-1", -EINVAL, "30\n"},
		{"coregroup0/active_ratio", "4294967296", -EINVAL, "30\n"},
		{"disable_cpufreq", "4294967295", 10, "4294967295\n"},
		{"disable_cpufreq", "4294967296", -EINVAL, "4294967295\n"},
		{"disable_cpufreq", "", -EINVAL, "4294967295\n"},
		{"disable_cpufreq", "1", 1, "1\n"},
	};
	for (const auto &r : rows) {
		if (!*r.text)
			continue;  // an empty write never reaches the store
		EXPECT_EQ(sim::node_write(FRT + r.file, r.text), r.ret) << r.file << " " << r.text;
		EXPECT_EQ(node(FRT + r.file), r.shown) << r.file << " " << r.text;
	}
}

TEST(FrtMode, mode_change_takes_the_sets_ratio_at_each_domains_first_cpu)
{
	boot_tree("tarn-tune.dts");
	tarntune_level_change(0);  // set n0: active ratios 20 (0-3) and 50 (4-7)
	EXPECT_EQ(node(FRT + "coregroup0/active_ratio"), "20\n");
	EXPECT_EQ(node(FRT + "coregroup1/active_ratio"), "50\n");
}

TEST_F(FrtTree, set_without_an_frt_category_keeps_the_ratios)
{
	tarntune_level_change(1);  // the tree's one set has no frt category
	EXPECT_EQ(node(FRT + "coregroup0/active_ratio"), "50\n");
}

/* ---- available CPUs ---- */

TEST_F(FrtTree, slower_domain_with_room_drops_the_faster_one)
{
	unsigned long little = capacity_cpu(0);
	/* Little's threshold at ratio 50: 4 x capacity x 500 / 1024. */
	unsigned long busy = little * 500 / 1024 + 1;
	struct {
		unsigned long little_util;
		const char *little_ratio;
		u64 want;
	} rows[] = {
		{0, "50", 0x0f},      // both have room: little only
		{busy, "50", 0xff},   // a busy little coregroup keeps the big one
		{0, "0", 0xff},       // ratio 0 never has room
	};
	for (const auto &r : rows) {
		ASSERT_GT(sim::node_write(FRT + "coregroup0/active_ratio", r.little_ratio), 0);
		set_cpu_utils({r.little_util, r.little_util, r.little_util, r.little_util, 0, 0, 0, 0});
		EXPECT_EQ(update_available(), r.want) << r.little_util << " " << r.little_ratio;
	}
}

/* ---- RT choice ---- */

TEST_F(FrtTree, pinned_and_fair_tasks_get_no_choice)
{
	struct task_struct *pinned = rt_task_on(2, 1u << 2);
	struct task_struct *fair = tarn_test::idle_task_on(2);
	ASSERT_EQ(fair->prio, 120);
	EXPECT_EQ(frt_find_lowest_rq(pinned), -1);
	EXPECT_EQ(last_label(), "NA ALLOWED");
	EXPECT_EQ(frt_find_lowest_rq(fair), -1);
	EXPECT_EQ(last_label(), "NOT RT TASK");
}

TEST_F(FrtTree, idle_little_cpu_wins_over_an_idle_big_one)
{
	struct task_struct *p = rt_task_on(5, (1u << 2) | (1u << 5));
	update_available();
	EXPECT_EQ(frt_find_lowest_rq(p), 2);
	EXPECT_EQ(last_label(), "IDLE-FIRST");
}

TEST_F(FrtTree, without_an_idle_cpu_the_least_utilised_slowest_cpu_is_taken)
{
	for (int cpu = 0; cpu < 8; cpu++)
		runner_on(cpu);
	sim::advance(MS);
	set_cpu_utils({200, 100, 50, 200, 10, 10, 10, 10});
	ASSERT_EQ(update_available(), 0x0fu);  // little has room: big is dropped
	struct task_struct *p = rt_task_on(0, 0xff);
	EXPECT_EQ(frt_find_lowest_rq(p), 2);
	EXPECT_EQ(last_label(), "FAIR-RECESS");
}

TEST_F(FrtTree, level_2_takes_the_most_spare_capacity_unless_it_carries_the_heaviest_task)
{
	ASSERT_EQ(sim::trace_enable("tarn", "frt_find_heavy_cpu", true), 0);
	struct task_struct *runners[8];
	for (int cpu = 0; cpu < 8; cpu++)
		runners[cpu] = runner_on(cpu);
	sim::advance(MS);
	tarntune_level_change(2);
	unsigned long full = capacity_cpu(0);
	struct {
		unsigned long cpu4_task_util;
		int want;
	} rows[] = {
		{100, 4},  // CPU 4 has the most spare capacity
		{700, 0},  // it carries the heaviest fair task: the CPU taken before it
	};
	for (const auto &r : rows) {
		sim::sched_set_task_util(runners[4], r.cpu4_task_util);
		set_cpu_utils({full, full, full, full, 100, 200, 300, 400});
		ASSERT_EQ(update_available(), 0xffu);  // busy little keeps big
		struct task_struct *p = rt_task_on(0, 0xff);
		EXPECT_EQ(frt_find_lowest_rq(p), r.want) << r.cpu4_task_util;
	}
	EXPECT_FALSE(sim::trace_records("tarn", "frt_find_heavy_cpu").empty());
}

TEST_F(FrtTree, platform_places_a_waking_rt_task_on_an_idle_little_cpu)
{
	sim::spawn_opts o;
	o.cpu = 6;
	o.policy = SCHED_FIFO;
	o.rt_priority = 10;
	struct task_struct *p = sim::spawn("rt", sim::script().run(10 * MS), o);
	EXPECT_LT(task_cpu(p), 4u);
	EXPECT_EQ(last_label(), "IDLE-FIRST");
}

TEST(FrtBare, without_domains_an_rt_task_keeps_its_active_cpu)
{
	boot_tree("tarn-bare.dts");
	ASSERT_EQ(sim::trace_enable("tarn", "frt_select_task_rq", true), 0);
	struct task_struct *p = rt_task_on(3, 0xff);
	EXPECT_EQ(frt_find_lowest_rq(p), 3);
	EXPECT_EQ(last_label(), "fail_recess");
	std::string v;
	EXPECT_NE(sim::node_read(FRT + "disable_cpufreq", &v), 0);
}

/* CPUs 8 and 9 have domains of their own but no slot in the extension's per-CPU arrays. */
TEST(FrtWideTree, cpus_past_the_eighth_are_searched_but_never_indexed)
{
	sim::boot_config cfg;
	cfg.dts_path = std::string(Q8_SOURCE_DIR) + "/dts/test/quarna8-10cpus.dts";
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	ASSERT_EQ(nr_cpu_ids, 10u);
	sim::sched_freeze_pelt(true);
	sim::advance(41 * 1000 * MS);  // system-busy detection runs from here
	for (int cpu = 0; cpu < 10; cpu++) {  // no idle CPU: the RT choice recesses
		sim::spawn_opts o;
		o.cpu = cpu;
		o.cpus = 1u << cpu;
		o.group = "top-app";
		struct task_struct *p = sim::spawn("wide", sim::script().run(1000 * 1000 * MS), o);
		sim::sched_set_task_util(p, 900);
		sim::sched_set_cpu_util(cpu, capacity_orig_of(cpu));
	}
	struct task_struct *rt = rt_task_on(8, 0x3ff);
	struct task_struct *fair = tarn_test::idle_task_on(9, "top-app");
	sim::sched_set_task_util(fair, 100);
	for (int round = 0; round < 4; round++) {
		tt_store(sysbusy.state, round);
		sim::advance(4 * MS);
		for (int cpu = 0; cpu < 10; cpu++) {
			sim::cpu_scope cs(cpu);
			int r = frt_find_lowest_rq(rt);
			EXPECT_TRUE(r == -1 || (r >= 0 && r < 10)) << r;
			quarna_select_task_rq(fair, 9, SD_BALANCE_WAKE, 0);
		}
	}
	tarntune_level_change(2);  // the recess walk that reads heavy-task slots
	for (int cpu = 0; cpu < 10; cpu++) {
		sim::cpu_scope cs(cpu);
		int r = frt_find_lowest_rq(rt);
		EXPECT_TRUE(r >= 0 && r < 10) << r;
	}
}
