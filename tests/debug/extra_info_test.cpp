/*
 * Checks the table of crash facts that dov_debug keeps in reserved memory as key and value items
 * grouped in four slots. Tests call the setters or raise a simulated exception, then find the item
 * by walking the slot descriptors themselves, independently of the kernel's own lookup. Except for
 * UNFZ, the keys set twice here keep their first value, and ODR lists recorded keys newest first.
 * Exceptions that end in a panic run in child processes and are judged by their console output.
 */
#include <gtest/gtest.h>
#include "debug_fixture.h"
#include <linux/dov_debug_built.h>
#include <asm/ptrace.h>
#include <sim/fault.h>
#include <sim/machine.h>

namespace {

constexpr size_t EXIN = 0xa900;

class ExtraInfo : public DebugBoot {
protected:
	void SetUp() override
	{
		DebugBoot::SetUp();
		load_dov_debug();
	}

	/* Slot i's descriptor words: item address, item size, number, search count. */
	u32 desc(int slot, int field) const { return word32(EXIN + 0x10 + 24 * slot + 4 * field); }
	// Descriptors are 24 bytes apart and start 0x10 into the area; slot 1, field 2 is at 0xa900 +
	// 0x10 + 24 + 8 = 0xa930.
	void set_desc(int slot, int field, u32 v) { memcpy(node + EXIN + 0x10 + 24 * slot + 4 * field, &v, 4); }

	/* The item of @key in the slots dov_debug laid out, or NULL. */
	char *item(const std::string &key) const
	{
		for (int s = 0; s < 4; s++) {
			u32 pa = desc(s, 0), size = desc(s, 1), nr = desc(s, 2);
			for (u32 j = 0; j < nr; j++) {
				// The descriptor holds a physical address; subtracting REGION turns it into an
				// offset from node.
				char *it = (char *)node + (pa - REGION) + j * size;
				// A key occupies at most 16 bytes and may fill them without a terminator, hence
				// strnlen.
				if (key == std::string(it, strnlen(it, 16)))
					return it;
			}
		}
		return nullptr;
	}

	std::string value(const std::string &key) const
	{
		char *it = item(key);
		// The value starts after the 16-byte key. A missing key gives "<no key>", so a test that
		// expects "" also proves that the item exists.
		return it ? std::string(it + 16) : "<no key>";
	}

	// The link register is set just past pc so that both resolve to a symbol; the EL1h mode marks
	// the fault as taken in the kernel.
	static struct pt_regs kernel_regs(u64 pc)
	{
		struct pt_regs r = {};
		r.pc = pc;
		r.regs[30] = pc + 4;
		r.pstate = PSR_MODE_EL1h;
		return r;
	}
};

TEST_F(ExtraInfo, second_fault_keeps_the_first_faults_values)
{
	struct pt_regs first = kernel_regs((u64)(uintptr_t)&dovdbg_exin_set_esr);
	struct pt_regs second = kernel_regs((u64)(uintptr_t)&dovdbg_exin_set_bug);

	dovdbg_exin_set_fault(4, 0x1234, &first);
	dovdbg_exin_set_esr(0x96000030);
	dovdbg_exin_set_fault(3, 0x5678, &second);
	dovdbg_exin_set_esr(0x96000006);

	// All of these come from the first fault, its ESR included, although the second fault passed
	// different values to both setters.
	EXPECT_EQ(value("FTYPE"), "MEM");
	EXPECT_EQ(value("FAULT"), "0x1234");
	EXPECT_EQ(value("PC").rfind("dovdbg_exin_set_esr+0x0/", 0), 0u) << value("PC");
	EXPECT_EQ(value("ESR"), "DABT (current EL) (0x96000030)");
	EXPECT_TRUE(logged("dovdbg_exin_set_fault = MEM / 0x1234"));
	/* FTYPE never enters the key order; the others do, newest first. */
	EXPECT_EQ(value("ODR"), "ESR,LR,PC,FAULT,");
}

TEST_F(ExtraInfo, key_order_lists_keys_newest_first_each_once)
{
	dovdbg_exin_set_bug("kernel/x.c", 12);
	dovdbg_exin_set_esr(0xf2000800);
	// A null argument still records the STACK key, as the order below shows.
	dovdbg_exin_set_backtrace(NULL);
	// The second BUG neither replaces the value nor moves the key to the front of ODR.
	dovdbg_exin_set_bug("kernel/y.c", 13);
	EXPECT_EQ(value("BUG"), "kernel/x.c:12");
	EXPECT_EQ(value("ESR"), "BRK (AArch64) (0xf2000800)");
	EXPECT_EQ(value("ODR"), "STACK,ESR,BUG,");
}

TEST_F(ExtraInfo, unfz_is_rewritten_newest_first_and_hint_zero_writes_nothing)
{
	dovdbg_exin_set_unfz("binder", 401);
	// A pid of -1 leaves out the ":pid" part, and the new name goes in front of the old text.
	dovdbg_exin_set_unfz("SUSPEND", -1);
	EXPECT_EQ(value("UNFZ"), "SUSPEND/binder:401/");
	EXPECT_STREQ(dovdbg_exin_get_unfz(), "SUSPEND/binder:401/");
	dovdbg_exin_built_set_hint(0);
	EXPECT_EQ(value("HINT"), "");
	dovdbg_exin_built_set_hint(0xabc);
	EXPECT_EQ(value("HINT"), "abc");
}

TEST_F(ExtraInfo, long_value_is_cut_at_its_item_and_spares_the_next_key)
{
	std::string text(600, 'm');
	dovdbg_exin_built_set_merr(text.c_str());
	char *mer = item("MER");
	ASSERT_NE(mer, nullptr);
	const u32 size = desc(1, 1);
	// The item loses 16 bytes to the key and 1 to the terminator, so size - 17 characters of the
	// 600 remain.
	EXPECT_EQ(strlen(mer + 16), size - 17u);
	EXPECT_STREQ(mer + size, "AUD"); /* the next item's key */
}

TEST_F(ExtraInfo, external_abort_from_user_mode_is_reported_and_records_nothing)
{
	sim::cpu_data_abort(0x7000, 0x92000010, true);
	EXPECT_TRUE(logged("synchronous external abort (0x92000010) at 0x0000000000007000"));
	// An empty value, not "<no key>": the items are laid out but were not written.
	EXPECT_EQ(value("FTYPE"), "");
	EXPECT_EQ(value("ESR"), "");
}

/* Descriptors read back from reserved memory: each row breaks slot 1 one way. */
TEST_F(ExtraInfo, corrupted_slot_descriptors_are_skipped_without_a_fault)
{
	struct row {
		const char *what;
		int field;
		u32 value;
	} rows[] = {
		{"address below the region", 0, (u32)REGION - 0x1000},
		{"address past the region", 0, (u32)(REGION + REGION_SIZE)},
		{"items running past the region", 2, 0x7fffffff},
		{"item size without room for a value", 1, 16},
		{"search count above the item count", 3, 1000},
	};
	u32 saved[4];
	for (int f = 0; f < 4; f++)
		saved[f] = desc(1, f);
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		// Put all four fields back first, so each row has exactly one broken field.
		for (int f = 0; f < 4; f++)
			set_desc(1, f, saved[f]);
		set_desc(1, r.field, r.value);
		sim::log_clear();
		dovdbg_exin_set_bug("a.c", 1);
		// BUG lives in slot 1, so its lookup has to fail for as long as that descriptor is
		// invalid.
		EXPECT_TRUE(logged("set_item_val: fail to find BUG"));
		/* Keys of the other slots still work. */
		dovdbg_exin_built_set_decon(0x1f);
	}
	EXPECT_EQ(value("DCN"), "0000001f");
	for (int f = 0; f < 4; f++)
		set_desc(1, f, saved[f]);
	// BUG keeps its first value, so "b.c:2" also proves that none of the failed "a.c" attempts had
	// stored anything.
	dovdbg_exin_set_bug("b.c", 2);
	EXPECT_EQ(value("BUG"), "b.c:2");
}

using ExtraInfoDeathTest = ExtraInfo;

// Googletest runs suites whose names end in DeathTest before the others, which keeps the forking
// tests ahead of the rest.
TEST_F(ExtraInfoDeathTest, kernel_mode_aborts_name_their_fault_type_then_panic)
{
	// The lines are regular expressions: the dots next to the ESR values stand for the printed
	// parentheses, which would otherwise form a group.
	struct row {
		unsigned long addr;
		unsigned int esr;
		const char *line;
	} rows[] = {
		{0x10, 0x96000006, "Unable to handle kernel NULL pointer dereference at virtual address 0000000000000010"},
		{0xffffffc012345678, 0x96000030, "Unhandled fault: TLB conflict abort .0x96000030. at 0xffffffc012345678"},
		{0xffffffc012345000, 0x96000010, "synchronous external abort .0x96000010. at 0xffffffc012345000.0x"},
	};
	for (const row &r : rows)
		EXPECT_EXIT(
			{
				sim::set_console(true);
				sim::cpu_data_abort(r.addr, r.esr);
			},
			::testing::ExitedWithCode(sim::EXIT_PANIC), r.line);
}

/* The other synchronous entries and SError: each records its fault type before the oops or panic. */
TEST_F(ExtraInfoDeathTest, other_kernel_mode_exceptions_record_their_fault_type)
{
	// The patterns also fix the order of output: UNDF and SPPC are recorded before the exception
	// message, BAD and SERR after it.
	struct row {
		void (*raise)();
		const char *line;
	} rows[] = {
		{[] { sim::cpu_undefined_instruction(); }, "dovdbg_exin_set_fault = UNDF / 0x[0-9a-f]+.*undefined instruction"},
		{[] { sim::cpu_sp_pc_abort(0xffffffc000000003, 0x8a000000); },
		 "dovdbg_exin_set_fault = SPPC / 0xffffffc000000003.*SP/PC alignment exception"},
		{[] { sim::cpu_bad_mode(1, 0x0); },
		 "Bad mode in IRQ handler detected on CPU0, code 0x00000000 -- Unknown/Uncategorized.*= BAD /"},
		{[] { sim::cpu_serror(0xbe000011); }, "SError Interrupt on CPU0, code 0xbe000011 -- SError.*= SERR /"},
	};
	for (const row &r : rows)
		EXPECT_EXIT(
			{
				sim::set_console(true);
				r.raise();
			},
			::testing::ExitedWithCode(sim::EXIT_PANIC), r.line);
}

/* From user mode the undefined instruction is reported and the machine runs on; nothing is recorded. */
TEST_F(ExtraInfo, user_mode_undefined_instruction_records_nothing)
{
	// The argument selects user mode; without it the same call ends in a panic, as in the table of
	// kernel-mode exceptions.
	sim::cpu_undefined_instruction(true);
	EXPECT_TRUE(logged("undefined instruction: pc="));
	EXPECT_EQ(value("FTYPE"), "");
	EXPECT_EQ(value("PC"), "");
}

} // namespace
