/*
 * Boots a simulated machine for each test, writes mem to /sys/power/state and checks how the
 * suspend path reports what happened: in the log, in 64-bit debug words and in the debug driver's
 * own string. boot() must come first, since it sets the pointer that word() reads through. The
 * cases cover a suspend that completes, one that a stuck task makes fail, and one that ends in a
 * panic and therefore runs in a child process.
 */
#include <gtest/gtest.h>
#include "debug_fixture.h"
#include <linux/dov_debug_built.h>
#include <linux/regulator/consumer.h>
#include <linux/sched.h>
#include <sim/machine.h>
#include <sim/nodes.h>
#include <sim/sched.h>
#include <sim/time.h>

namespace {

class Suspend : public ::testing::Test {
protected:
	void boot(const char *dts = nullptr)
	{
		sim::boot_config cfg;
		if (dts)
			cfg.dts_path = std::string(Q8_SOURCE_DIR) + "/dts/test/" + dts;
		ASSERT_EQ(sim::boot(cfg), 0);
		node = (u8 *)sim::phys_to_host(0xb0000000, 0x100000);
		ASSERT_NE(node, nullptr);
	}

	static std::vector<sim::log_record> records(const std::string &needle)
	{
		std::vector<sim::log_record> out;
		for (const sim::log_record &r : sim::log_records())
			if (r.text.find(needle) != std::string::npos)
				out.push_back(r);
		return out;
	}

	u64 word(size_t off) const
	{
		// Copying the eight bytes keeps the read valid at offsets with no particular alignment.
		u64 v;
		memcpy(&v, node + off, 8);
		return v;
	}

	u8 *node = nullptr;
};

TEST_F(Suspend, enabled_regulators_are_dumped_and_the_suspend_marker_is_cleared)
{
	boot();
	struct regulator *cam = regulator_get(NULL, "vdd_cam");
	ASSERT_FALSE(IS_ERR_OR_NULL(cam));
	ASSERT_EQ(regulator_enable(cam), 0);
	// Boot messages are dropped first, because the checks below count matching records exactly.
	sim::log_clear();
	EXPECT_EQ(sim::node_write("/sys/power/state", "mem"), 3);
	EXPECT_EQ(records("PM: suspend entry (deep)").size(), 1u);
	EXPECT_EQ(records(" regulator                      use mode     min     max").size(), 1u);
	/* One blank, the name in 30 columns, use count, mode, then the voltage window. */
	auto cam_lines = records(" vdd_cam                          1    0  1050mV  1300mV");
	EXPECT_EQ(cam_lines.size(), 1u);
	/* Always-on regulators are never listed. */
	EXPECT_EQ(records(" vdd_mif ").size(), 0u);
	EXPECT_EQ(records("PM: suspend exit").size(), 1u);
	EXPECT_EQ(word(0x6d8), 0u);
	regulator_disable(cam);
	regulator_put(cam);
}

TEST_F(Suspend, a_task_that_will_not_freeze_fails_the_suspend_and_is_recorded)
{
	boot();
	// The wait of 60 seconds outlasts the freezer, which gives up after a little over 20, so the
	// task is still blocked when the attempt ends.
	struct task_struct *p = sim::spawn("stuck_io", sim::script().iowait(60ULL * 1000000000ULL));
	sim::advance(1000000);
	sim::log_clear();
	EXPECT_EQ(sim::node_write("/sys/power/state", "mem"), -EBUSY);
	auto fail = records("Freezing of tasks failed after 20.");
	ASSERT_EQ(fail.size(), 1u);
	EXPECT_EQ(fail[0].cls, 'B');
	EXPECT_NE(fail[0].text.find("(1 tasks refusing to freeze, wq_busy=0):"), std::string::npos);
	EXPECT_EQ(records("stuck_io").size() >= 1, true);
	/* The freeze words are cleared again once the attempt is over. */
	EXPECT_EQ(word(0x720), 0u);
	EXPECT_EQ(word(0x728), 0u);
	EXPECT_EQ(word(0x6d8), 0u);
	/* UNFZ names the task, then the system state. */
	const char *unfz = dovdbg_exin_get_unfz();
	ASSERT_NE(unfz, nullptr);
	EXPECT_EQ(std::string(unfz), "SUSPEND/stuck_io:" + std::to_string(p->pid) + "/");
}

using SuspendDeathTest = Suspend;

TEST_F(SuspendDeathTest, a_device_stuck_in_suspend_trips_the_dpm_watchdog)
{
	boot("quarna8-slow-suspend.dts");
	// The panic ends the process, so the statement runs in a child. The console is switched on
	// there because the pattern is matched against the child's stderr.
	EXPECT_EXIT(
		{
			sim::set_console(true);
			sim::node_write("/sys/power/state", "mem");
		},
		::testing::ExitedWithCode(sim::EXIT_PANIC),
		"slow-suspend: \\*\\*\\*\\* DPM device timeout \\*\\*\\*\\*(.|\n)*Kernel panic - not syncing: slow-suspend slow-suspend: unrecoverable failure");
}

} // namespace
