#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs a host shell command; its standard output.
std::string shell(const std::string &cmd)
{
	std::string out;
	FILE *f = popen(cmd.c_str(), "r");
	if (!f)
		return out;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		out.append(buf, n);
	pclose(f);
	return out;
}

// The CPUs the extension placed a task on, from tarn_select_task_rq lines of a trace.
unsigned int target_cpus(const std::string &trace, const std::string &comm)
{
	unsigned int mask = 0;
	const std::string key = "tarn_select_task_rq: comm=" + comm + " ";
	for (size_t at = trace.find(key); at != std::string::npos; at = trace.find(key, at + 1)) {
		size_t t = trace.find("target_cpu=", at);
		int cpu = t == std::string::npos ? -1 : std::atoi(trace.c_str() + t + 11);
		if (cpu >= 0 && cpu < 32)
			mask |= 1u << cpu;
	}
	return mask;
}

// Runs the phone's shell with the given arguments; its standard output.
std::string quarna8(const std::string &args)
{
	return shell(std::string(Q8_BINARY_DIR) + "/quarna8 --no-modules " + args + " 2>/dev/null");
}

const char *const both_nodes = "-c 'cat /sys/kernel/tarn/energy_table; cat /sys/kernel/tarn/sched_topology'";

} // namespace

TEST(TarnShell, phone_tree_prints_three_coregroups_and_their_domains)
{
	std::string out = quarna8(both_nodes);
	EXPECT_EQ(out.rfind("[Energy Table: cpu0]\ncap=", 0), 0u) << out;
	EXPECT_NE(out.find("[Energy Table: cpu4]\n"), std::string::npos);
	EXPECT_NE(out.find("[Energy Table: cpu7]\n"), std::string::npos);
	// The prime CPU is the fastest: its top state has capacity 1024.
	EXPECT_NE(out.find("cap=1024 dp="), std::string::npos);
	EXPECT_NE(out.find("[lv1] cpu0: flags="), std::string::npos);
	EXPECT_NE(out.find("[lv0] cpu4: flags="), std::string::npos);
	EXPECT_NE(out.find(" sd->span=0x70 sg->span=0x10\n"), std::string::npos) << out;
}

TEST(TarnShell, another_tree_changes_the_table)
{
	std::string out = quarna8(std::string("--dts ") + Q8_SOURCE_DIR + "/dts/test/tarn-energy.dts " + both_nodes);
	EXPECT_EQ(out.rfind("[Energy Table: cpu0]\ncap=85 dp=", 0), 0u) << out;
	EXPECT_NE(out.find("[Energy Table: cpu4]\n"), std::string::npos);
	EXPECT_EQ(out.find("[Energy Table: cpu7]"), std::string::npos);
	EXPECT_NE(out.find("[lv0] cpu4: flags="), std::string::npos);
	EXPECT_NE(out.find(" sd->span=0xf0 sg->span=0x10\n"), std::string::npos) << out;
}

TEST(TarnShell, phone_tree_has_fluid_rt_ratios_and_busy_nodes_after_40_seconds)
{
	std::string out = quarna8("-c 'cat /sys/kernel/tarn/frt/coregroup0/active_ratio; "
				  "cat /sys/kernel/tarn/frt/coregroup2/active_ratio; "
				  "echo 150 > /sys/kernel/tarn/frt/coregroup1/active_ratio; "
				  "cat /sys/kernel/tarn/frt/coregroup1/active_ratio; "
				  "sleep 41; cat /sys/kernel/tarn/sysbusy_stat; cat /sys/kernel/tarn/somac_interval'");
	EXPECT_EQ(out, "25\n100\n100\n"
		       "[state1] count:0 time_in_state=0ms\n"
		       "[state2] count:0 time_in_state=0ms\n"
		       "[state3] count:0 time_in_state=0ms\n"
		       "1\n");
}

// The tuning example against the same run without its edit: the edit of the
// set in force shows in cur_set and moves the level loader's placements.
TEST(TarnShell, aio_tuner_edit_changes_the_next_run_placements)
{
	const std::string trace = "echo 1 > /sys/kernel/tracing/events/tarn/tarn_select_task_rq/enable; ";
	std::string before = quarna8("-c '" + trace + "run " + Q8_SOURCE_DIR +
				     "/examples/game.wl --seconds 1 --brief; cat /sys/kernel/tracing/trace'");
	std::string after = shell(std::string("cd ") + Q8_SOURCE_DIR + "/examples && " + Q8_BINARY_DIR +
				  "/quarna8 --no-modules tarntune.q8 2>/dev/null");

	// Without the edit ontime moves the loader to a big CPU; with it top-app
	// keeps to CPUs 0-3: the report and the trace say so.
	EXPECT_NE(target_cpus(before, "level_load") & 0xf0u, 0u) << before;
	EXPECT_NE(after.find("\n root   fg   bg   ta\n 0xff 0xff  0xf  0xf\n"), std::string::npos) << after;
	unsigned int cpus = target_cpus(after, "level_load");
	EXPECT_NE(cpus, 0u) << after;
	EXPECT_EQ(cpus & 0xf0u, 0u) << after;
}
