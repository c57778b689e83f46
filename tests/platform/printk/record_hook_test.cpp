/*
 * Checks the record layout in the log ring byte by byte, the console prefix, and the two hooks
 * that receive formatted records. The layout tests print a message and copy the newest record out
 * under the log lock. The hooks are plain functions without a context argument, so they collect
 * their calls in global vectors, which tests clear where earlier or replayed calls would disturb
 * the count.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include "platform/printk/printk_internal.h"
#include <linux/kernel.h>
#include <linux/preempt.h>
#include <linux/sched.h>
#include <sim/cpu.h>
#include <sim/printk.h>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

/* The raw bytes of the newest record, as a dump tool reads log_buf. */
std::vector<u8> newest_record_bytes()
{
	unsigned long flags;
	std::vector<u8> out;

	// Held until the bytes are copied, so no writer can move the ring's bounds or overwrite the
	// record in between.
	logbuf_lock_irqsave(flags);
	struct printk_ring r = printk_ring_locked();
	u32 idx = r.first_idx, last = idx;
	for (u64 seq = r.first_seq; seq < r.next_seq; seq++) {
		// The offset comes from the returned pointer and not from idx, so it also holds where the
		// two differ at the wrap. After the loop, last is the newest record; callers have printed
		// one, so the log is not empty.
		last = (const char *)log_from_idx_locked(idx) - r.buf;
		idx = log_next_locked(idx);
	}
	const u8 *p = (const u8 *)r.buf + last;
	u16 len;
	// The 16-bit total length sits at offset 8. It covers header and text, so the copy holds both.
	memcpy(&len, p + 8, 2);
	out.assign(p, p + len);
	logbuf_unlock_irqrestore(flags);
	return out;
}

// Copies the bytes because the offset may not be aligned for T. There is no bounds check: the
// caller makes sure that off + sizeof(T) fits.
template <class T> T at(const std::vector<u8> &b, size_t off)
{
	T v;
	memcpy(&v, b.data() + off, sizeof(v));
	return v;
}

struct hook_call {
	std::string text;
	int type;
};
std::vector<hook_call> hook_calls;
void record_hook(const char *text, size_t size, int type)
{
	hook_calls.push_back({std::string(text, size), type});
}

std::vector<std::pair<int, std::string>> comm_calls;
void record_comm(int cls, const char *text, size_t size)
{
	comm_calls.emplace_back(cls, std::string(text, size));
}

} // namespace

TEST(PrintkRecord, extended_header_holds_writer_context_and_class_at_fixed_offsets)
{
	sim::cpu_scope cpu(3);
	printk(KERN_SOH "B" "fault line\n");
	std::vector<u8> b = newest_record_bytes();

	// The header takes 44 bytes and "fault line" 10; the reads below depend on this. Bytes 20 to
	// 35 hold the name, 36 to 39 the pid, and 40 to 43 one value each.
	ASSERT_GE(b.size(), 44u + 10u);
	EXPECT_EQ(at<u16>(b, 10), 10);                  /* text length */
	EXPECT_EQ(b[15] >> 5, 0);                       /* class records are emergency level */
	EXPECT_EQ(std::string((const char *)&b[20]), std::string(current->comm));
	EXPECT_EQ(b[35], 0);                            /* comm always NUL-terminated */
	EXPECT_EQ(at<u32>(b, 36), (u32)current->pid);
	EXPECT_EQ(b[40], 3);                            /* cpu */
	EXPECT_EQ(b[41], 0);                            /* not in interrupt */
	EXPECT_EQ(b[42], 1);                            /* class flag */
	EXPECT_EQ(b[43], 1);                            /* class index of "B" */
	EXPECT_EQ(std::string((const char *)&b[44], 10), "fault line");
}

TEST(PrintkRecord, line_prefix_shows_interrupt_letter_cpu_comm_and_pid_columns)
{
	sim::cpu_scope cpu(2);
	sim::set_console(true);
	testing::internal::CaptureStderr();
	irq_enter();
	printk(KERN_SOH "B" "in irq\n");
	irq_exit();
	printk(KERN_ERR "in task\n");
	std::string out = testing::internal::GetCapturedStderr();

	EXPECT_THAT(out, testing::ContainsRegex(
		"\\[ *[0-9]+\\.[0-9]{6}\\]I\\[2: {0,15}[^:]{1,15}: {0,4}[0-9]+\\]\\[ +C2\\] in irq\n"));
	EXPECT_THAT(out, testing::ContainsRegex(
		"\\[ *[0-9]+\\.[0-9]{6}\\] \\[2: *[^:]{1,15}: *[0-9]+\\]\\[ +T[0-9]+\\] in task\n"));
	/* The command name is right-aligned in 15 columns, the pid in 5. */
	size_t open = out.find("] [2:");
	ASSERT_NE(open, std::string::npos) << out;
	EXPECT_EQ(out[open + 5 + 15], ':') << out;
	EXPECT_EQ(out[open + 5 + 15 + 1 + 5], ']') << out;
}

TEST(PrintkRecord, class_then_digit_prefix_keeps_the_class)
{
	printk(KERN_SOH "C" KERN_SOH "3" "trace line\n");
	std::vector<u8> b = newest_record_bytes();
	EXPECT_EQ(b[42], 1);
	// The index counts from 'A' as 0, so 'C' is 2 and 'F' is 5.
	EXPECT_EQ(b[43], 2);
}

// Each record arrives as type 1 and type 8, and the error record once more as type 3. The log is
// cleared first because the replay covers all that is stored.
TEST(PrintkHooks, installing_log_hook_replays_earlier_records_before_new_ones)
{
	sim::log_clear();
	printk(KERN_INFO "early info\n");
	printk(KERN_ERR "early err\n");
	register_hook_logbuf(record_hook);
	printk(KERN_INFO "late info\n");

	std::vector<std::string> seen;
	for (const hook_call &c : hook_calls) {
		// "][" first occurs between the last two prefix columns, as the time is followed by "] [".
		// The next "] " therefore ends the prefix, and the message starts two characters later.
		size_t sp = c.text.find("] ", c.text.find("][") + 1);
		seen.push_back(c.text.substr(sp + 2) + "/" + std::to_string(c.type));
	}
	EXPECT_THAT(seen, ElementsAre("early info\n/1", "early info\n/8", "early err\n/1",
				      "early err\n/8", "early err\n/3", "late info\n/1",
				      "late info\n/8"));
	for (const hook_call &c : hook_calls)
		EXPECT_THAT(c.text, MatchesRegex("\\[ *[0-9]+\\.[0-9]{6}\\] \\[.*\\]\\[.*\\] .*\n"));
}

// Needs a process in which no log hook has been installed yet, or the first check would already
// find a call.
TEST(PrintkHooks, auto_comment_hook_sees_class_records_only_while_a_log_hook_is_installed)
{
	register_set_auto_comm_buf(record_comm);
	printk(KERN_SOH "F" "before log hook\n");
	EXPECT_TRUE(comm_calls.empty());

	register_hook_logbuf(record_hook);
	printk(KERN_SOH "F" "captured\n");
	printk(KERN_ERR "no class\n");
	// A single call also shows that the replay on installing the log hook did not hand "before log
	// hook" to this one.
	ASSERT_EQ(comm_calls.size(), 1u);
	EXPECT_EQ(comm_calls[0].first, 5);
	EXPECT_EQ(comm_calls[0].second, hook_calls[hook_calls.size() - 6].text); /* "captured" 1, 8, 3 then "no class" 1, 8, 3 */
	EXPECT_NE(comm_calls[0].second.find("] captured\n"), std::string::npos);
}

TEST(PrintkHooks, record_with_facility_from_init_gets_type_nine)
{
	static struct task_struct init_like = {};
	init_like.pid = 1;
	strcpy(init_like.comm, "init");
	register_hook_logbuf(record_hook);
	// Drops the replayed records, so only the message below is counted.
	hook_calls.clear();
	sim::task_scope as_init(&init_like);
	// vprintk_emit wants a va_list, which only a variadic function can build. The first argument
	// is the facility; together with pid 1 and the name "init" it leads to type 9.
	auto emit = [](const char *fmt, ...) {
		va_list args;
		va_start(args, fmt);
		vprintk_emit(1, LOGLEVEL_NOTICE, NULL, 0, fmt, args);
		va_end(args);
	};
	emit("user message\n");
	std::vector<int> types;
	for (const hook_call &c : hook_calls)
		types.push_back(c.type);
	EXPECT_THAT(types, ElementsAre(1, 8, 9));
}

TEST(PrintkHooks, longest_records_reach_both_hooks_with_their_prefix)
{
	register_hook_logbuf(record_hook);
	register_set_auto_comm_buf(record_comm);
	// Up to 957 characters fit after the 2 prefix bytes, so 900 is stored whole, while 980 and
	// 1100 are cut and lose their newline.
	for (size_t len : {900u, 980u, 1100u}) {
		hook_calls.clear();
		comm_calls.clear();
		std::string line(len, 'x');
		printk(KERN_SOH "J" "%s\n", line.c_str());
		printk(KERN_INFO "next\n"); /* stores a cut line still waiting for its end */
		ASSERT_FALSE(hook_calls.empty()) << len;
		const std::string &t = hook_calls[0].text;
		EXPECT_THAT(t, MatchesRegex("\\[ *[0-9]+\\.[0-9]{6}\\] \\[.*\\]\\[.*\\] x+\n")) << len;
		EXPECT_GE(t.size(), std::min(len, (size_t)900)) << len;
		// "next" has no class, so the long line is the only one this hook gets.
		ASSERT_EQ(comm_calls.size(), 1u) << len;
		EXPECT_EQ(comm_calls[0].second, t) << len;
	}
}
