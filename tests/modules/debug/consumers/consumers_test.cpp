/*
 * Loads debug modules on a simulated machine and checks what they log, how they depend on one
 * another and what they write to reserved memory. Tests reach module code through exported
 * symbols, through nodes or by advancing simulated time, then look for the expected records or
 * bytes. Clearing the log just before the step under test keeps earlier output out of the exact
 * record counts.
 */
#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <linux/sched.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/phys.h>
#include <sim/printk.h>
#include <sim/sched.h>
#include <sim/stack.h>
#include <sim/time.h>
#include <cstring>
#include <string>


namespace {

constexpr phys_addr_t REGION = 0xb0000000;
constexpr size_t REGION_SIZE = 0x100000;

// Boots without modules, so each test loads just those it names and their dependencies, and state
// a module keeps between calls starts fresh.
class DebugModules : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
	}

	/* Records since the last clear that contain @needle. */
	static std::vector<sim::log_record> records(const std::string &needle)
	{
		std::vector<sim::log_record> out;
		for (const sim::log_record &r : sim::log_records())
			if (r.text.find(needle) != std::string::npos)
				out.push_back(r);
		return out;
	}

	/* The module's exported function, resolved as another module would. */
	template <typename F> static F *symbol(const char *name)
	{
		// Nothing checks F against the real signature, so the caller must state it exactly.
		return (F *)const_cast<void *>(sim::module_symbol(name));
	}
};

TEST_F(DebugModules, first_call_trace_goes_out_in_class_c_later_ones_at_emergency)
{
	ASSERT_EQ(sim::module_modprobe("dov_debug_stacktrace"), 0);
	auto *show = symbol<int(struct task_struct *)>("dovdbg_stra_show_callstack_auto");
	ASSERT_NE(show, nullptr);
	EXPECT_EQ(records("dovdbg_stra_init: init").size(), 1u);
	sim::log_clear();
	show(nullptr);
	show(nullptr);
	auto headers = records("Call trace:");
	ASSERT_EQ(headers.size(), 2u);
	EXPECT_EQ(headers[0].cls, 'C');
	EXPECT_EQ(headers[1].cls, '\0');
	EXPECT_EQ(headers[1].level, 0);
	/* Each frame line: one blank, then the symbol with its offset. */
	auto log = sim::log_records();
	ASSERT_GE(log.size(), 2u);
	// Record 0 is the header, so record 1 is the first frame; rfind with position 0 is a
	// starts-with test.
	EXPECT_EQ(log[1].text.rfind(" ", 0), 0u);
	EXPECT_NE(log[1].text.find("+0x"), std::string::npos);
	EXPECT_EQ(log[1].cls, 'C');
}

/* The suspect of a softdog report, by which tasks exist. */
TEST_F(DebugModules, softdog_suspect_prefers_the_system_servers_watchdog_thread)
{
	ASSERT_EQ(sim::module_modprobe("dov_debug_softdog"), 0);
	auto *report = symbol<int(void)>("dovdbg_softdog_show_info");
	ASSERT_NE(report, nullptr);
	// Sleeps one second at a time, so after a short advance the task is found in state S.
	auto sleeper = sim::script().sleep(1000000000ULL).loop();

	/* No system server and no process 1 on this machine. */
	sim::log_clear();
	report();
	auto lines = records("[SOFTDOG]");
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].text, "[SOFTDOG] Init task not exist!");
	EXPECT_EQ(lines[0].cls, 'F');

	struct task_struct *ss = sim::spawn("system_server", sleeper);
	// No separate load is needed: loading the softdog module brought in the stack trace module as
	// its dependency.
	auto *stra = symbol<int(struct task_struct *)>("dovdbg_stra_show_callstack_auto");
	// Function start addresses stand in for the frames' code addresses, so a frame prints with
	// offset +0x0. The first names the report function and must be missing from the output; the
	// second must show.
	sim::set_task_frames(ss, {{0x100, (unsigned long)(uintptr_t)report}, {0x200, (unsigned long)(uintptr_t)stra}});
	sim::advance(1000000);
	sim::log_clear();
	report();
	lines = records("[SOFTDOG] system_server:" + std::to_string(ss->pid) + " S(1) exec:");
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].cls, 'F');
	/* A sleeping suspect's stack is printed here, its first frame skipped. */
	EXPECT_EQ(records("Call trace:").size(), 1u);
	EXPECT_EQ(records("dovdbg_stra_show_callstack_auto+0x0/").size(), 1u);
	EXPECT_EQ(records("dovdbg_softdog_show_info+0x0/").size(), 0u);
	sim::set_task_frames(ss, {});

	struct task_struct *wd = sim::spawn("watchdog", sleeper);
	// Sharing the thread group id makes this task a thread of system_server, and the report then
	// picks it over system_server itself.
	wd->tgid = ss->tgid;
	sim::advance(1000000);
	sim::log_clear();
	report();
	EXPECT_EQ(records("[SOFTDOG] watchdog:" + std::to_string(wd->pid) + " S(1)").size(), 1u);
}

TEST_F(DebugModules, softdog_state_letters_follow_the_highest_state_bit)
{
	ASSERT_EQ(sim::module_modprobe("dov_debug_softdog"), 0);
	auto *report = symbol<int(void)>("dovdbg_softdog_show_info");
	struct task_struct *ss = sim::spawn("system_server", sim::script().sleep(1000000000ULL).loop());
	sim::advance(1000000);
	const long saved = ss->state;
	// The letter follows the highest bit set, while the number is the raw state: 0x402 prints
	// I(1026), since 0x400 outweighs 2. An exit state gives its own letter and the number stays 0,
	// as in Z(0).
	struct row {
		long state;
		int exit_state;
		const char *text;
	} rows[] = {
		{0, 0, " R(0)"}, {1, 0, " S(1)"}, {2, 0, " D(2)"}, {4, 0, " T(4)"}, {8, 0, " t(8)"},
		{0, 16, " X(0)"}, {0, 32, " Z(0)"}, {0x80, 0, " x(128)"}, {0x402, 0, " I(1026)"}, {0x800, 0, " N(2048)"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		// Both fields are set by hand and no time is advanced between rows, so the report sees
		// these values.
		ss->state = r.state;
		ss->exit_state = r.exit_state;
		sim::log_clear();
		report();
		EXPECT_EQ(records(std::string("[SOFTDOG] system_server:") + std::to_string(ss->pid) + r.text).size(), 1u);
	}
	ss->state = saved;
	ss->exit_state = 0;
}

TEST_F(DebugModules, modules_load_with_their_dependencies_and_unload_in_order)
{
	ASSERT_EQ(sim::module_modprobe("dov_debug_softdog"), 0);
	EXPECT_NE(sim::module_lsmod().find("dov_debug_stacktrace"), std::string::npos);
	EXPECT_LT(sim::module_rmmod("dov_debug_stacktrace"), 0); /* still used */
	EXPECT_EQ(sim::module_rmmod("dov_debug_softdog"), 0);
	EXPECT_EQ(sim::module_rmmod("dov_debug_stacktrace"), 0);

	for (const char *m : {"dov_debug_hist", "dov_debug_summary", "dov_debug_wdd_info"})
		ASSERT_EQ(sim::module_modprobe(m), 0) << m;
	std::string mods = sim::module_lsmod();
	// The trailing space keeps names such as dov_debug_hist from matching.
	EXPECT_NE(mods.find("dov_debug "), std::string::npos) << mods;
	EXPECT_NE(mods.find("vqc7700_wdt"), std::string::npos) << mods;
	/* Built without an exit, the three consumers stay once loaded. */
	for (const char *m : {"dov_debug_hist", "dov_debug_summary", "dov_debug_wdd_info"})
		EXPECT_LT(sim::module_rmmod(m), 0) << m;
	for (const char *m : {"dov_debug_hist", "dov_debug_summary", "dov_debug_wdd_info"}) {
		std::string v;
		EXPECT_EQ(sim::node_read(std::string("/sys/module/") + m + "/reboot_multicmd", &v), 0) << m;
	}
}

TEST_F(DebugModules, watchdog_ping_fills_the_48_byte_record_and_summary_reads_to_the_end)
{
	ASSERT_EQ(sim::module_modprobe("dov_debug_wdd_info"), 0);
	ASSERT_EQ(sim::module_modprobe("dov_debug_summary"), 0);
	const u8 *node = (const u8 *)sim::phys_to_host(REGION, REGION_SIZE);
	ASSERT_NE(node, nullptr);
	// Layout as read below: four 8-byte values at 0, 8, 16 and 24, the 4-byte cpu at 32 and the
	// init_done byte at 36.
	const u8 *rec = node + 0x7c0;
	EXPECT_EQ(rec[36], 0); /* init_done cleared at load */
	sim::log_clear();
	sim::advance(10ULL * 1000000000ULL);
	u64 tsk, tsk2, tm, when;
	u32 cpu;
	memcpy(&tsk, rec, 8);
	memcpy(&tsk2, rec + 8, 8);
	memcpy(&tm, rec + 16, 8);
	memcpy(&when, rec + 24, 8);
	memcpy(&cpu, rec + 32, 4);
	EXPECT_EQ(rec[36], 1);
	EXPECT_NE(tsk, 0u);
	EXPECT_EQ(tsk, tsk2);
	EXPECT_NE(tm, 0u);
	EXPECT_GE(when, 10ULL * 1000000000ULL);
	EXPECT_LT(cpu, 8u);
	// One record is expected for the whole 10 seconds, as the message shows the flag before the
	// first ping sets it.
	EXPECT_EQ(records("dovdbg_wdd_ping_handler: wdd_info->init_done: false").size(), 1u);
	EXPECT_EQ(records("Watchdog: dovdbg_wdd_ping_handler RTC ").size(), 1u);

	std::string text;
	ASSERT_EQ(sim::node_read("/proc/reset_summary", &text), 0);
	EXPECT_EQ(text.size(), 0x10000u);
	// The log prints hex without a prefix: 10000 is 0x10000, or 65536 bytes, so this record
	// belongs to the read that starts at the end.
	EXPECT_EQ(records("dovdbg_summ_read: pos 10000 , summ_size: 10000").size(), 1u);
}

} // namespace
