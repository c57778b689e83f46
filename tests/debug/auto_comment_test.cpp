/*
 * Drives log lines, call traces and planted memory through the auto comment code and checks the
 * raw bytes it leaves. The fixture loads the driver and installs a log hook; a printk whose prefix
 * carries a class letter then adds a record to that class's slot, which the helpers read by
 * offset. Other tests write the summary buffer directly and read it through /proc/auto_comment.
 * The crashed-boot test uses the plain DebugBoot fixture, because its area must be in memory
 * before the driver loads.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include "debug_fixture.h"
#include <linux/dov_debug_built.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <sim/nodes.h>
#include <sim/uaccess.h>
#include <sim/machine.h>

namespace {

void snapshot_like_hook(const char *, size_t, int)
{
}

// Byte offset of the capture area from the start of the region; the offsets given to area32() and
// area64() count from here.
constexpr size_t AREA = 0x818;

/* The auto comment captures only with a log-buffer hook, as the snapshot hooks install one. */
class AutoComment : public DebugBoot {
protected:
	void SetUp() override
	{
		DebugBoot::SetUp();
		load_dov_debug();
		register_hook_logbuf(snapshot_like_hook);
	}

	u32 area32(size_t off) const { return word32(AREA + off); }
	u64 area64(size_t off) const { return word(AREA + off); }
	std::string slot_text(int cls) const
	{
		// Slots start at 0x44 and are 4112 bytes apart: a 16-byte header, whose last word at +12
		// is the text length, then 4096 bytes of text. The length bounds the string, so no
		// terminating NUL is needed.
		size_t slot = AREA + 0x44 + 4112 * cls;
		return std::string((const char *)node + slot + 16, word32(slot + 12));
	}
	static size_t count(const std::string &s, const std::string &needle)
	{
		size_t n = 0;
		// The search resumes one character after a hit, so overlapping matches count too: "aa" is
		// found twice in "aaa".
		for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1))
			n++;
		return n;
	}
	/* Buffer 1, the summary the boot chain writes. */
	char *summary() const { return (char *)node + (word(0x10 + 16) - REGION); }
};

} // namespace

TEST_F(AutoComment, area_is_prepared_with_both_magics_at_probe)
{
	EXPECT_EQ(area32(0), 0xcafecafeu);
	// Ten slots from 0x44 end at 68 + 10 * 4112 = 41188 = 0xa0e4, so this magic directly follows
	// the slot of class 9.
	EXPECT_EQ(area32(0xa0e4), 0x00c0ffeeu);
	EXPECT_EQ(area32(4), 0u);
}

TEST_F(AutoComment, fault_then_trace_then_panic_line_orders_1_2_5_with_only_1_a_fault_class)
{
	printk(KERN_SOH "B" "Unable to handle kernel paging request\n");
	dump_backtrace_auto_comment(NULL, NULL);
	printk(KERN_SOH "F" "Kernel panic - not syncing: Oops\n");

	// The word at 0x04 has one bit per class seen, here 0x26. The count at 0x18 and the list from
	// 0x1c keep the order of first appearance, while 0x08 and 0x10 cover fault classes alone,
	// which leaves out 2 and 5.
	EXPECT_EQ(area32(0x04), (1u << 1) | (1u << 2) | (1u << 5));
	EXPECT_EQ(area32(0x08), 1u);
	EXPECT_EQ(area64(0x10), 1u);
	EXPECT_EQ(area32(0x18), 3u);
	EXPECT_EQ(area32(0x1c), 1u);
	EXPECT_EQ(area32(0x20), 2u);
	EXPECT_EQ(area32(0x24), 5u);
	EXPECT_NE(slot_text(1).find("] Unable to handle kernel paging request\n"), std::string::npos);
	EXPECT_NE(slot_text(2).find("] Call trace:\n"), std::string::npos);
}

TEST_F(AutoComment, two_fault_classes_fill_the_fault_list_by_nibbles)
{
	printk(KERN_SOH "H" "slab error\n");
	printk(KERN_SOH "B" "fault\n");
	EXPECT_EQ(area32(0x08), 2u);
	// The first fault class takes the low nibble and the next one the nibble above: 7 | (1 << 4) =
	// 0x17.
	EXPECT_EQ(area64(0x10), 0x17u);
}

TEST_F(AutoComment, class_with_limit_accepts_limit_plus_one_records)
{
	struct row {
		char letter;
		int cls;
		size_t accepted;
	} rows[] = {{'F', 5, 8}, {'G', 6, 9}, {'B', 1, 9}};
	for (const row &r : rows) {
		char prefix[3] = {KERN_SOH_ASCII, r.letter, 0};
		// Twelve lines exceed the highest accepted count of 9, so every row runs into its limit.
		for (int i = 0; i < 12; i++)
			printk("%sline %d\n", prefix, i);
		EXPECT_EQ(count(slot_text(r.cls), "] line "), r.accepted) << r.letter;
	}
}

TEST_F(AutoComment, unlimited_class_fills_its_slot_and_drops_a_record_that_would_overflow)
{
	// Forty records of over 300 bytes come to more than 12000, about three times what the slot
	// holds.
	std::string chunk(300, 'x');
	for (int i = 0; i < 40; i++)
		printk(KERN_SOH "J" "%s\n", chunk.c_str());
	std::string text = slot_text(9);
	EXPECT_LE(text.size(), 4096u);
	EXPECT_GT(text.size(), 4096u - 400u);
	EXPECT_EQ(text.back(), '\n'); /* only whole records */
	// Each record contains the chunk once, so this division yields the record length. With
	// 350-byte records, for example, 11 fit in 3850 bytes and a twelfth would reach 4200.
	size_t rec_len = text.size() / count(text, chunk);
	EXPECT_GT(text.size() + rec_len, 4096u); /* the next one would have overflowed */
}

TEST_F(AutoComment, second_call_trace_is_printed_but_not_captured)
{
	dump_backtrace_auto_comment(NULL, NULL);
	size_t first = slot_text(2).size();
	// Cleared so that the check for "Call trace:" can be met by the second trace alone.
	sim::log_clear();
	dump_backtrace_auto_comment(NULL, NULL);
	EXPECT_EQ(slot_text(2).size(), first);
	EXPECT_TRUE(logged("Call trace:"));
}

TEST_F(AutoComment, only_the_first_slab_report_is_captured)
{
	for (int i = 0; i < 2; i++) {
		// Class 7 is opened and closed around each report; opening it again in the second round
		// must not restart the capture.
		dovdbg_comm_log_once(7);
		printk(KERN_SOH "H" "BUG kmalloc-64: report %d\n", i);
		dovdbg_comm_log_disable(7);
	}
	EXPECT_EQ(count(slot_text(7), "report 0"), 1u);
	EXPECT_EQ(count(slot_text(7), "report 1"), 0u);
}

TEST_F(AutoComment, class_ten_traps)
{
	// The death test runs the call in a child process, so the panic exit does not end the test
	// program. Slots exist for classes 0 to 9.
	EXPECT_EXIT(dovdbg_comm_log_once(10), ::testing::ExitedWithCode(sim::EXIT_PANIC), "");
}

TEST_F(AutoComment, proc_file_reads_the_ramdump_summary_up_to_3900_bytes)
{
	char *s = summary();
	memcpy(s, "@ Ramdump", 9);
	memset(s + 9, 'a', 4096 - 9);

	std::string out;
	ASSERT_EQ(sim::node_read("/proc/auto_comment", &out), 0);
	EXPECT_EQ(out.size(), 3900u);
	EXPECT_EQ(out.substr(0, 9), "@ Ramdump");

	sim::node_entry e;
	ASSERT_EQ(sim::node_stat("/proc/auto_comment", &e), 0);
	EXPECT_EQ(e.mode & 0777, 0400u);
}

TEST_F(AutoComment, proc_file_without_ramdump_start_or_past_3900_returns_nothing)
{
	// Preset so that an empty result proves the read replaced the string.
	std::string out = "unchanged";
	memcpy(summary(), "garbage!!", 9);
	ASSERT_EQ(sim::node_read("/proc/auto_comment", &out), 0);
	EXPECT_EQ(out, "");
	EXPECT_TRUE(logged("dovdbg_comm_auto_comment_proc_read : no data in auto_comment"));

	// With a valid start in place, the zero-byte read below can come only from the offset.
	memcpy(summary(), "@ Ramdump", 9);
	int fd = sim::node_open("/proc/auto_comment", 0);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(sim::node_lseek(fd, 3900, 0), 3900);
	char buf[16];
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), 0);
	sim::node_close(fd);
}

TEST_F(AutoComment, summary_descriptor_outside_the_region_or_zero_gives_no_summary)
{
	// Words 0x20 and 0x28 are the base and size of the buffer that summary() points into. The
	// saved values let the first two rows spoil one field at a time.
	const u64 saved_base = word(0x20), saved_size = word(0x28);
	struct row {
		u64 base, size;
	} rows[] = {
		{0, saved_size},                 /* base 0 */
		{saved_base, 0},                 /* size 0 */
		{REGION + REGION_SIZE - 8, 4096}, /* runs past the region */
		{0x90000000, 4096},              /* not in the region */
	};
	for (const row &r : rows) {
		memcpy(node + 0x20, &r.base, 8);
		memcpy(node + 0x28, &r.size, 8);
		dovdbg_comm_init_buf();
		std::string out;
		EXPECT_EQ(sim::node_read("/proc/auto_comment", &out), -ENODEV) << std::hex << r.base;
	}
}

TEST_F(DebugBoot, crashed_boot_area_becomes_the_ramdump_summary_of_the_next_boot)
{
	u8 *region = (u8 *)sim::phys_to_host(REGION, REGION_SIZE);
	ASSERT_NE(region, nullptr);
	auto put32 = [&](size_t off, u32 v) { memcpy(region + AREA + off, &v, 4); };
	const std::string line = "[   12.000000] [0:           init:    1][    T1] Kernel panic - not syncing: x\n";
	put32(0, 0xcafecafe);
	put32(0xa0e4, 0x00c0ffee);
	put32(0x04, 1u << 5);
	put32(0x18, 2);
	// The order list has two entries, class 5 and then 77; the text of class 5 must still reach
	// the summary.
	put32(0x1c, 5);
	put32(0x20, 77); /* an untrusted class index is skipped */
	put32(0x44 + 4112 * 5 + 12, line.size());
	memcpy(region + AREA + 0x44 + 4112 * 5 + 16, line.data(), line.size());

	load_dov_debug();
	std::string out;
	ASSERT_EQ(sim::node_read("/proc/auto_comment", &out), 0);
	EXPECT_EQ(out.substr(0, 10), "@ Ramdump\n");
	EXPECT_NE(out.find(line), std::string::npos) << out;
	EXPECT_EQ(word32(AREA + 0x04), 0u); /* this boot's area starts empty */
}

TEST_F(AutoComment, task_report_first_line_is_a_fault_line_and_its_trace_the_first_call_trace)
{
	sched_show_task_auto_comment(current);
	std::string b = slot_text(1);
	EXPECT_NE(b.find(std::string("] ") + current->comm), std::string::npos) << b;
	EXPECT_NE(b.find(" R running task    "), std::string::npos) << b;
	EXPECT_NE(slot_text(2).find("] Call trace:\n"), std::string::npos);
}

TEST_F(AutoComment, task_report_line_carries_pid_and_parent_pid)
{
	static struct task_struct parent = {}, child = {};
	parent.pid = 45;
	child.pid = 123;
	strcpy(child.comm, "worker");
	child.real_parent = &parent;
	child.state = TASK_INTERRUPTIBLE;
	sched_show_task_auto_comment(&child);
	// The name is padded to 15 columns, the pid to 5 and the parent pid to 6. The match stops at
	// 0x, so the value after it is not compared.
	EXPECT_NE(slot_text(1).find("] worker          S    0   123     45 0x"), std::string::npos)
		<< slot_text(1);
}

TEST_F(AutoComment, proc_file_reads_no_more_than_the_summary_buffer_holds)
{
	memcpy(summary(), "@ Ramdump", 9);
	const u64 size = 100;
	memcpy(node + 0x28, &size, 8);
	dovdbg_comm_init_buf();
	std::string out;
	ASSERT_EQ(sim::node_read("/proc/auto_comment", &out), 0);
	// Just nine bytes were written, yet 100 come back: the descriptor's size, being below 3900,
	// sets the length, not the text.
	EXPECT_EQ(out.size(), 100u);
}
