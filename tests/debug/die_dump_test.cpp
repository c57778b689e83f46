/*
 * Feeds made-up register sets to the die notifier and checks which memory windows it dumps around
 * them. The fixture maps a 4096-byte array at a kernel address and gives the registers harmless
 * values; a test then points a few registers into or past that mapping, and run_die() turns the
 * resulting log into blocks keyed by register name. The last test takes another route and expects
 * a panic in a child process.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <array>
#include <map>
#include "debug_fixture.h"
#include <linux/kdebug.h>
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <sim/machine.h>
#include <sim/stack.h>

namespace {

constexpr unsigned long KVA = 0xffffff8010000000UL;
extern "C" unsigned long sea_incorrect_addr;

class DieDump : public DebugBoot {
protected:
	void SetUp() override
	{
		DebugBoot::SetUp();
		// Each word holds its own index, so a dumped value tells where it was read: 0x111100C0 is
		// word 0xc0, byte offset 0x300.
		for (size_t i = 0; i < mem.size(); i++)
			mem[i] = 0x11110000u + (u32)i;
		ASSERT_TRUE(sim::kernel_va_map(KVA, mem.size() * 4, mem.data()));
		regs = {};
		regs.pstate = PSR_MODE_EL1h;
		for (int i = 0; i < 31; i++)
			regs.regs[i] = 5; /* small values: never dumped */
		regs.pc = regs.sp = 5;
	}
	// mem is part of the fixture object, so its mapping must go before the object is destroyed.
	void TearDown() override { sim::kernel_va_unmap(KVA); }

	/* The blocks of the dump: name -> its lines. */
	std::map<std::string, std::vector<std::string>> run_die()
	{
		sim::log_clear();
		notify_die(DIE_OOPS, "Oops", &regs, 0, 0, 11);
		std::map<std::string, std::vector<std::string>> blocks;
		std::string cur;
		for (const sim::log_record &r : sim::log_records()) {
			// A header looks like "\nPC: 0x...": the colon is at index 3, and substr(1, 2) gives
			// "PC".
			size_t colon = r.text.find(": 0x");
			if (!r.text.empty() && r.text[0] == '\n' && colon != std::string::npos) {
				cur = r.text.substr(1, colon - 1);
				// Creates the entry even if no line follows, so a bare header still counts as a
				// dumped register.
				blocks[cur];
			} else if (!cur.empty() && r.text.size() > 6 && r.text[4] == ' ' && r.text[5] == ':') {
				blocks[cur].push_back(r.text);
			}
		}
		return blocks;
	}

	std::array<u32, 1024> mem;
	struct pt_regs regs;
};

} // namespace

TEST_F(DieDump, kernel_mode_oops_dumps_only_registers_inside_the_kernel_half)
{
	regs.pc = KVA + 0x400;         /* aligned: 16 lines */
	// The window 0x502 to 0x701 touches the 32-byte rows from 0x500 to 0x700, which makes 17; the
	// aligned one covers 0x300 to 0x4ff in 16.
	regs.regs[30] = KVA + 0x602;   /* unaligned: 17 lines */
	regs.regs[0] = (u64)-EINVAL;   /* tiny negative: the window would wrap */
	regs.regs[1] = 0x0000007fffff0000UL; /* user address */
	regs.regs[2] = 0xffffffffffffff80UL; /* top 256 bytes */
	auto blocks = run_die();

	// Checked before the lookups below, because operator[] would add a missing name and change the
	// size.
	EXPECT_EQ(blocks.size(), 2u);
	ASSERT_EQ(blocks["PC"].size(), 16u);
	ASSERT_EQ(blocks["LR"].size(), 17u);
	EXPECT_EQ(blocks.count("X0"), 0u);
	EXPECT_EQ(blocks.count("X1"), 0u);
	EXPECT_EQ(blocks.count("X2"), 0u);
	/* PC - 256 = KVA + 0x300: word index 0xc0 */
	EXPECT_EQ(blocks["PC"][0], "0300 : 111100C0 111100C1 111100C2 111100C3 111100C4 111100C5 111100C6 111100C7");
}

TEST_F(DieDump, unreadable_and_abort_adjacent_words_print_as_stars)
{
	regs.pc = KVA + 0x100;          /* window starts at KVA: readable */
	// The window reaches 256 bytes to each side of the end, so the first 8 lines are readable and
	// the last 8 are not.
	regs.sp = KVA + mem.size() * 4; /* window runs past the mapping's end */
	auto blocks = run_die();
	ASSERT_EQ(blocks["SP"].size(), 16u);
	EXPECT_THAT(blocks["SP"].front(), ::testing::Not(::testing::HasSubstr("*")));
	EXPECT_THAT(blocks["SP"].back(), ::testing::EndsWith(" ******** ********"));

	sea_incorrect_addr = KVA + 0x200;
	blocks = run_die();
	ASSERT_EQ(blocks["PC"].size(), 16u);
	for (const std::string &l : blocks["PC"]) /* all of KVA..KVA+0x1ff lies within 512 bytes */
		EXPECT_THAT(l, ::testing::EndsWith("********")) << l;
	// A global outside the fixture, so TearDown does not reset it.
	sea_incorrect_addr = 0;
}

TEST_F(DieDump, user_mode_oops_dumps_nothing)
{
	regs.pc = KVA + 0x400;
	regs.pstate = PSR_MODE_EL0t;
	EXPECT_TRUE(run_die().empty());
}

TEST_F(DieDump, stack_overflow_is_reported_then_panics)
{
	// The child's log records are out of the parent's reach; the message is matched on the child's
	// stderr, hence the console is switched on first.
	EXPECT_EXIT(
		{
			sim::set_console(true);
			handle_bad_stack(&regs);
		},
		::testing::ExitedWithCode(sim::EXIT_PANIC),
		::testing::HasSubstr("Insufficient stack space to handle exception!"));
}
