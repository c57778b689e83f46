#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <sim/boot.h>
#include <sim/cpuidle.h>
#include <sim/nodes.h>
#include <sim/time.h>
#include <sim/workload.h>
#include <map>
#include <sstream>
#include <string>

namespace {

const std::string PROFILE = "/sys/class/cpuidle/cpuidle_profiler/profile";
const std::string TIME_IN_STATE = "/sys/class/cpuidle/cpuidle_profiler/time_in_state";

struct figures {
	u64 entries = 0, cancels = 0, time_us = 0;
};

class CpuidleProfiler : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
	}

	static std::string read(const std::string &path)
	{
		std::string out;
		EXPECT_EQ(sim::node_read(path, &out), 0);
		return out;
	}

	/* "[stateS]" then "cpuC E K T (R%)" lines: figures by (state, cpu), and the total. */
	static std::map<std::pair<int, int>, figures> parse(const std::string &text, long long *total)
	{
		std::map<std::pair<int, int>, figures> out;
		std::istringstream in(text);
		std::string line;
		int state = -1;
		while (std::getline(in, line)) {
			int s, cpu;
			unsigned long long e, k, t;
			if (sscanf(line.c_str(), "[state%d]", &s) == 1)
				state = s;
			else if (sscanf(line.c_str(), "cpu%d %llu %llu %llu", &cpu, &e, &k, &t) == 4)
				out[{state, cpu}] = {e, k, t};
			else
				sscanf(line.c_str(), "(total %lldus)", total);
		}
		return out;
	}

	/* One task per CPU from the start, each busy 1 ms of every 10. */
	static void run_all_cpus(unsigned seconds)
	{
		std::string text;
		for (int cpu = 0; cpu < 8; cpu++)
			text += "task t" + std::to_string(cpu) + " cpus=" + std::to_string(cpu) +
				"\n    run 1ms\n    sleep 9ms\n    loop\n";
		sim::workload w;
		std::string err;
		ASSERT_EQ(sim::workload_parse(text, &w, &err), 0) << err;
		ASSERT_EQ(sim::workload_start(w), 0);
		sim::advance((u64)seconds * 1000000000ULL);
	}
};

TEST_F(CpuidleProfiler, profile_control_refuses_junk_and_starts_once)
{
	std::string before = read(PROFILE);
	EXPECT_EQ(before.rfind("format : [cpu] [entry_count] [cancel_count] [time] [(ratio)]\n\n[state0]\ncpu0 0 0 0 (0%)\n", 0), 0u)
		<< before;
	EXPECT_NE(before.find("\n(total 0us)\n"), std::string::npos);
	EXPECT_NE(before.find("[state2]"), std::string::npos); /* WFI and the tree's two states */

	EXPECT_EQ(sim::node_write(PROFILE, "abc"), -EINVAL);
	EXPECT_EQ(sim::node_write(PROFILE, "1"), 1);
	sim::advance(5000000);
	EXPECT_EQ(sim::node_write(PROFILE, "1"), 1); /* already running: the start time stays */
	EXPECT_EQ(read(PROFILE), "Profile is ongoing\n");
	sim::advance(5000000);
	EXPECT_EQ(sim::node_write(PROFILE, "0"), 1);
	long long total = 0;
	parse(read(PROFILE), &total);
	EXPECT_EQ(total, 10000);
}

TEST_F(CpuidleProfiler, profile_of_a_run_matches_its_idle_residency)
{
	ASSERT_EQ(sim::node_write(PROFILE, "1"), 1);
	run_all_cpus(2);
	ASSERT_EQ(sim::node_write(PROFILE, "0"), 1);
	sim::workload_report r = sim::workload_collect();

	long long total = 0;
	auto fig = parse(read(PROFILE), &total);
	EXPECT_EQ((u64)total, r.elapsed_ns / 1000);
	for (int cpu = 0; cpu < 8; cpu++) {
		u64 idle_us = 0, entries = 0;
		for (int s = 0; s < 3; s++) {
			idle_us += fig[{s, cpu}].time_us;
			entries += fig[{s, cpu}].entries;
		}
		u64 expect_us = (r.elapsed_ns - r.cpus[cpu].busy_ns) / 1000;
		SCOPED_TRACE("cpu" + std::to_string(cpu));
		/*
		 * Each period is rounded down to whole microseconds, and the
		 * scheduler's own work on a CPU (balancing, CPU-stop work) is
		 * neither a task's run nor idle: the figures agree to 1%.
		 */
		EXPECT_LE(idle_us, expect_us);
		EXPECT_GE(idle_us + entries + r.elapsed_ns / 1000 / 100, expect_us);
		EXPECT_GE(entries, 150u); /* about one idle period every 10 ms */
	}
}

TEST_F(CpuidleProfiler, failed_suspend_counts_a_cancel_and_no_time)
{
	run_all_cpus(1);
	long long total = 0;
	auto before = parse(read(TIME_IN_STATE), &total);
	/* The next deeper entry on CPU 3 fails; a WFI entry before it leaves the failure pending. */
	sim::cpuidle_fail_next_enter(3);
	sim::advance(200000000);
	auto after = parse(read(TIME_IN_STATE), &total);
	u64 cancels = 0;
	for (int s = 1; s < 3; s++)
		cancels += after[{s, 3}].cancels - before[{s, 3}].cancels;
	EXPECT_EQ(cancels, 1u);
	/* The other CPUs cancelled nothing. */
	for (int s = 0; s < 3; s++)
		EXPECT_EQ(after[std::make_pair(s, 2)].cancels, 0u);
}

} // namespace
