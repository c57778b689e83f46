#include <gtest/gtest.h>
#include <cstdio>
#include <string>

namespace {

// Runs the phone's shell with the given arguments; its standard output.
std::string quarna8(const std::string &args)
{
	std::string cmd = std::string(Q8_BINARY_DIR) + "/quarna8 --no-modules " + args + " 2>/dev/null";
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
