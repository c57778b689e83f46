/*
 * Checks the built-in debug markers against the raw memory of the debug node. A test calls a
 * setter and then reads the 64-bit word at a fixed offset from the node's base, so the offsets
 * here mirror the node's layout and must change with it. The node exists only once
 * load_dov_debug() has run; the first and last tests look at what happens without it.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include "debug_fixture.h"
#include <linux/dov_debug_built.h>
#include <linux/irqdesc.h>
#include <linux/sched.h>
#include <sim/arch.h>

TEST_F(DebugBoot, markers_before_the_node_is_published_leave_no_trace)
{
	dovdbg_base_built_set_task_in_sys_reboot(current);
	dovdbg_base_built_set_cpu_in_soft_lockup(3);
	// With no node yet, the address lookup yields 0 and logs that, while the setters above simply
	// return.
	EXPECT_EQ(dovdbg_base_built_get_buf_base(1), 0u);
	EXPECT_TRUE(logged("dovdbg_base_built_get_buf_base: return 0"));
	EXPECT_TRUE(logged("dovdbg_base_built_probe: not ready ..."));

	load_dov_debug();
	EXPECT_TRUE(logged("dovdbg_base_built_probe: done"));
	// These are the words the two early setters would have filled; zero shows that their values
	// were not kept back and stored later.
	EXPECT_EQ(word(0x6e0), 0u);
	EXPECT_EQ(word(0x708), 0u);
}

TEST_F(DebugBoot, markers_land_at_the_node_offsets_with_their_widths)
{
	load_dov_debug();
	dovdbg_base_built_set_task_in_pm_suspend(current);
	dovdbg_base_built_set_task_in_sys_reboot(current);
	dovdbg_base_built_set_task_in_sys_shutdown(current);
	dovdbg_base_built_set_task_in_dev_shutdown(current);
	dovdbg_base_built_set_task_in_soft_lockup(current);
	dovdbg_base_built_set_cpu_in_soft_lockup(-1);
	dovdbg_base_built_set_unfrozen_task(current);
	dovdbg_base_built_set_unfrozen_task_count(-1);

	const u64 task = (u64)current;
	// One offset for each of the six setters given a task pointer; the CPU and count setters are
	// checked below.
	for (size_t off : {0x6d8, 0x6e0, 0x6e8, 0x6f0, 0x700, 0x720})
		EXPECT_EQ(word(off), task) << std::hex << off;
	EXPECT_EQ(word(0x708), 0xffffffffffffffffULL); /* sign-extended CPU */
	EXPECT_EQ(word(0x728), 0xffffffffULL);         /* zero-extended count */
}

TEST_F(DebugBoot, sync_irq_marker_stores_thread_only_for_an_action_of_the_same_irq)
{
	load_dov_debug();
	struct task_struct *thread = current;
	struct irqaction action = {};
	action.irq = 40;
	action.thread = thread;
	action.name = "touch";
	struct irq_desc desc = {};
	desc.action = &action;
	atomic_set(&desc.threads_active, 2);

	// With irq 40 on both sides the thread is taken from the action; name, descriptor and active
	// count come from the descriptor passed in.
	dovdbg_base_built_set_task_in_sync_irq(current, 40, &desc);
	EXPECT_EQ(word(0x738), 40u);
	EXPECT_EQ(word(0x740), (u64)action.name);
	EXPECT_EQ(word(0x748), (u64)&desc);
	EXPECT_EQ(word(0x750), (u64)thread);
	EXPECT_EQ(word(0x758), 2u);

	action.irq = 41; /* a shared action of another number */
	dovdbg_base_built_set_task_in_sync_irq(current, 40, &desc);
	EXPECT_EQ(word(0x750), 0u);

	// 5 differs from the 2 stored first, so the last check can tell that the clearing call kept
	// the newest count.
	atomic_set(&desc.threads_active, 5);
	action.irq = 40;
	dovdbg_base_built_set_task_in_sync_irq(current, 40, &desc);
	dovdbg_base_built_set_task_in_sync_irq(NULL, 0, NULL);
	EXPECT_EQ(word(0x730), 0u);
	EXPECT_EQ(word(0x738), 0u);
	EXPECT_EQ(word(0x740), 0u);
	EXPECT_EQ(word(0x748), 0u);
	EXPECT_EQ(word(0x750), (u64)thread); /* the clearing call leaves these */
	EXPECT_EQ(word(0x758), 5u);
}

TEST_F(DebugBoot, unknown_area_id_returns_null_and_logs_its_name)
{
	load_dov_debug();
	// The returned pointers equal node plus an offset because the fixture's node is the host view
	// of the same physical region.
	EXPECT_EQ(dovdbg_base_built_get_debug_base(1), node + 0x818);
	EXPECT_EQ(dovdbg_base_built_get_debug_base(2), node + 0xa900);
	sim::log_clear();
	EXPECT_EQ(dovdbg_base_built_get_debug_base(3), nullptr);
	EXPECT_TRUE(logged("dovdbg_base_built_get_debug_base: return NULL"));
}

TEST_F(DebugBoot, kernel_text_is_reported_to_the_secure_monitor_once_with_level_one)
{
	int n = 0;
	// No module is loaded here, so the call must come from boot itself. Other monitor calls may be
	// in the list; only those with this function number count, and the range they pass must not be
	// empty.
	for (const sim::smc_call &c : sim::smc_calls()) {
		if (c.args[0] != 0xFFFFFFFFFFFFFF82UL)
			continue;
		n++;
		EXPECT_LT(c.args[1], c.args[2]);
		EXPECT_EQ(c.args[3], 1u);
		for (int i = 4; i < 8; i++)
			EXPECT_EQ(c.args[i], 0u);
	}
	EXPECT_EQ(n, 1);
	EXPECT_TRUE(logged("quarna_kernel_text_info: Kernel text start VA("));
}
