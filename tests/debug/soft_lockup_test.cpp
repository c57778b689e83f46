#include <gtest/gtest.h>
#include "debug_fixture.h"
#include <linux/dov_debug_built.h>
#include <linux/sched.h>
#include <sim/sched.h>
#include <sim/machine.h>
#include <sim/time.h>

namespace {

void log_hook(const char *, size_t, int)
{
}

constexpr u64 SEC = 1000000000ULL;

/* Booted with an explicit command line so the panic switch is the test's to set. */
class SoftLockup : public DebugBoot {
protected:
	void boot_with(const std::string &cmdline)
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.cmdline = cmdline;
		ASSERT_EQ(sim::boot(cfg), 0);
		load_dov_debug();
		register_hook_logbuf(log_hook);
	}

	void SetUp() override {}

	/* A task pinned to @cpu that keeps preemption off for @ns. */
	static struct task_struct *spinner(int cpu, u64 ns)
	{
		sim::spawn_opts o;
		o.cpu = cpu;
		o.cpus = 1u << cpu;
		return sim::spawn("spinner", sim::script().spin(ns).exit(), o);
	}

	static int lockup_reports()
	{
		int n = 0;
		for (const sim::log_record &r : sim::log_records())
			n += r.text.find("BUG: soft lockup - CPU#") != std::string::npos;
		return n;
	}
};

/* A CPU that keeps scheduling (a long but preemptible run) never trips the detector. */
TEST_F(SoftLockup, preemptible_busy_cpu_is_not_a_lockup)
{
	boot_with("console=ttySAC0 softlockup_detector");
	sim::spawn_opts o;
	o.cpu = 2;
	o.cpus = 1u << 2;
	sim::spawn("busy", sim::script().run(60 * SEC).exit(), o);
	sim::advance(70 * SEC);
	EXPECT_EQ(lockup_reports(), 0);
	EXPECT_EQ(word(0x700), 0u);
}

/* A spin shorter than the threshold (20 s) is not reported either. */
TEST_F(SoftLockup, spin_below_threshold_is_not_reported)
{
	boot_with("console=ttySAC0 softlockup_detector");
	spinner(3, 15 * SEC);
	sim::advance(40 * SEC);
	EXPECT_EQ(lockup_reports(), 0);
}

/* Past the threshold: one report for the stuck task, the node rows, no panic without the switch. */
TEST_F(SoftLockup, long_spin_is_reported_once_and_recorded_in_the_node)
{
	boot_with("console=ttySAC0 softlockup_detector");
	struct task_struct *p = spinner(3, 120 * SEC);
	sim::advance(130 * SEC);
	EXPECT_EQ(lockup_reports(), 1);
	EXPECT_TRUE(logged("BUG: soft lockup - CPU#3 stuck for 2"));
	EXPECT_TRUE(logged("! [spinner:" + std::to_string(p->pid) + "]"));
	EXPECT_EQ(word(0x700), (u64)(uintptr_t)p);
	EXPECT_EQ(word(0x708), 3u);
	/* Reported in class "J"; without the panic the call trace is not a class "C" capture. */
	EXPECT_NE(word32(0x818 + 0x04) & (1u << 9), 0u);
	bool classed = false;
	for (const sim::log_record &r : sim::log_records())
		if (r.text.find("BUG: soft lockup") != std::string::npos)
			classed = r.cls == 'J';
	EXPECT_TRUE(classed);
	EXPECT_EQ(word32(0x818 + 0x04) & (1u << 2), 0u);
	/* The spin ends and the task runs to its end. */
	EXPECT_TRUE(sim::sched_task_stats(p).exited);
}

using SoftLockupDeathTest = SoftLockup;

/* With softlockup_panic the report records WATCH with a call trace, then panics. */
TEST_F(SoftLockupDeathTest, lockup_with_panic_records_watch_and_panics)
{
	EXPECT_EXIT(
		{
			boot_with("console=ttySAC0 softlockup_panic=1");
			sim::set_console(true);
			spinner(5, 60 * SEC);
			sim::advance(70 * SEC);
		},
		::testing::ExitedWithCode(sim::EXIT_PANIC),
		"BUG: soft lockup - CPU#5 stuck for 2[0-9]s! \\[spinner:.*dovdbg_exin_set_fault = WATCH / 0x[0-9a-f]+.*"
		"Kernel panic - not syncing: softlockup: hung tasks");
}

} // namespace
