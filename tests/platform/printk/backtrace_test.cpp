/*
 * Gives the current task a made-up chain of frames, each a frame pointer and a return address, and
 * compares the log lines of dump_backtrace with the symbols expected for them.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <sim/printk.h>
#include <sim/stack.h>

using ::testing::ElementsAre;

namespace {

std::vector<std::string> trace_lines()
{
	std::vector<std::string> out;
	for (const sim::log_record &r : sim::log_records())
		out.push_back(r.text);
	return out;
}

// Formats with the same %pS and leading space as the trace lines, so expectations hold whatever
// offsets and sizes the symbols have.
std::string sym(const void *p)
{
	char buf[128];
	snprintf(buf, sizeof(buf), " %pS", p);
	return buf;
}

} // namespace

TEST(Backtrace, registers_skip_frames_up_to_the_saved_frame_pointer_and_print_the_saved_pc)
{
	sim::set_task_frames(current, {{0x100, (unsigned long)&printk},
				       {0x200, (unsigned long)&vprintk},
				       {0x300, (unsigned long)&vprintk_emit}});
	struct pt_regs regs = {};
	regs.pstate = PSR_MODE_EL1h;
	// Matches the second frame: 0x100 is skipped, the saved pc is printed in place of 0x200's own
	// address, and 0x300 follows as usual.
	regs.regs[29] = 0x200;
	regs.pc = (unsigned long)&dump_stack;

	sim::log_clear();
	dump_backtrace(&regs, NULL);
	EXPECT_THAT(trace_lines(), ElementsAre("Call trace:", sym((void *)&dump_stack),
					       sym((void *)&vprintk_emit)));

	sim::log_clear();
	dump_backtrace(NULL, current);
	EXPECT_THAT(trace_lines(), ElementsAre("Call trace:", sym((void *)&printk), sym((void *)&vprintk),
					       sym((void *)&vprintk_emit)));
}

TEST(Backtrace, user_mode_registers_have_no_kernel_trace)
{
	struct pt_regs regs = {};
	regs.pstate = PSR_MODE_EL0t;
	sim::log_clear();
	// Not even the "Call trace:" heading may appear.
	dump_backtrace(&regs, NULL);
	EXPECT_TRUE(trace_lines().empty());
}
