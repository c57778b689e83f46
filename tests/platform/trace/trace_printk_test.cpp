/*
 * Checks how texts written with trace_puts, trace_printk and __trace_bputs reach the trace ring
 * and how they read back. The tests write through these calls, then examine the ring as structured
 * records, as the formatted trace text, or as both. The ring, the event switches and tracing_on
 * outlive a single test, so the fixture resets all three before each one. Tests that compare
 * symbols go through the two out-of-line callers, because the function shown is derived from the
 * caller's address.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <linux/kernel.h>
#include <linux/sched.h>
#include <sim/nodes.h>
#include <sim/trace.h>

#include "q8test_trace.h"

/* Callers whose symbol the trace must show: kept out of line so their address is their own. */
noinline int printk_marker_caller(const char *text)
{
	return trace_puts(text);
}

noinline int printk_format_caller(int pid, const char *name)
{
	return trace_printk("B|%d|%s\n", pid, name);
}

namespace {

const std::string TRACING_ON = "/sys/kernel/tracing/tracing_on";

// Drops the header, whose lines start with '#', so index 0 is the oldest record shown.
std::vector<std::string> record_lines(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		if (!line.starts_with("#"))
			lines.push_back(line);
	return lines;
}

class TracePrintk : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Events go off first, so that the ring holds only what the test writes; clearing comes
		// last and removes anything stored before.
		sim::trace_enable("*", "*", false);
		ASSERT_EQ(sim::node_write(TRACING_ON, "1"), 1);
		sim::trace_clear();
	}
	// Runs even when an ASSERT ends a test early, so a test that wrote 0 cannot leave tracing off
	// for the next one.
	void TearDown() override { sim::node_write(TRACING_ON, "1"); }
};

TEST_F(TracePrintk, tracing_off_in_tracefs_stores_no_text_and_returns_zero)
{
	EXPECT_EQ(tracing_is_on(), 1);
	ASSERT_EQ(sim::node_write(TRACING_ON, "0"), 1);
	EXPECT_EQ(tracing_is_on(), 0);
	EXPECT_EQ(printk_marker_caller("B|1|off"), 0);
	EXPECT_EQ(printk_format_caller(1, "off"), 0);
	EXPECT_EQ(__trace_bputs(_THIS_IP_, "off"), 0);
	EXPECT_TRUE(sim::trace_prints().empty());
	EXPECT_TRUE(record_lines(sim::trace_text()).empty());

	ASSERT_EQ(sim::node_write(TRACING_ON, "1"), 1);
	EXPECT_EQ(tracing_is_on(), 1);
	EXPECT_EQ(printk_marker_caller("E|1|"), 4);
	EXPECT_EQ(sim::trace_prints().size(), 1u);
}

TEST_F(TracePrintk, puts_text_shows_under_the_callers_symbol_in_trace_file_and_records)
{
	// The return value counts the newline: "B|123|name" is 10 characters, plus one makes 11. The
	// stored text is compared without it.
	EXPECT_EQ(printk_marker_caller("B|123|name\n"), 11);
	EXPECT_EQ(printk_format_caller(123, "fmt"), 10);
	EXPECT_EQ(__trace_puts(0, "E|123|", 6), 6);

	std::vector<sim::trace_record> recs = sim::trace_prints();
	ASSERT_EQ(recs.size(), 3u);
	struct {
		const char *func;
		const char *text;
	} want[] = {
		{"printk_marker_caller", "B|123|name"},
		{"printk_format_caller", "B|123|fmt"},
		{"0", "E|123|"}, /* no caller address */
	};
	for (size_t i = 0; i < 3; i++) {
		EXPECT_EQ(recs[i].system, "ftrace") << i;
		EXPECT_EQ(recs[i].event, "print") << i;
		EXPECT_EQ(recs[i].func, want[i].func) << i;
		EXPECT_EQ(recs[i].text, want[i].text) << i;
		EXPECT_EQ(recs[i].pid, 0) << i;
	}
	EXPECT_NE(recs[0].ip, 0u);

	std::vector<std::string> lines = record_lines(sim::trace_text());
	ASSERT_EQ(lines.size(), 3u);
	// The first 33 columns are the task in 16, a dash, the pid and its padding in 6, the CPU in 6
	// and four flag characters.
	EXPECT_EQ(lines[0].substr(0, 33), "          <idle>-0     [000] ....") << lines[0];
	EXPECT_EQ(lines[0].substr(33), "     0.000000: printk_marker_caller: B|123|name") << lines[0];
	EXPECT_TRUE(lines[1].ends_with(": printk_format_caller: B|123|fmt")) << lines[1];
	EXPECT_TRUE(lines[2].ends_with(" 0.000000: 0: E|123|")) << lines[2];
}

TEST_F(TracePrintk, puts_copies_only_size_bytes_and_refuses_oversized_text)
{
	const char text[] = "B|5|abcdef";
	EXPECT_EQ(__trace_puts(0, text, 5), 5);
	// Neither the 1025-byte text nor the length of -1 leaves a record, so only two of the four
	// calls show up below.
	std::string big(1025, 'x');
	EXPECT_EQ(__trace_puts(0, big.c_str(), (int)big.size()), 0);
	EXPECT_EQ(__trace_puts(0, text, -1), 0);
	__trace_puts(0, "", 0); /* stores only the newline */

	std::vector<sim::trace_record> recs = sim::trace_prints();
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].text, "B|5|a");
	EXPECT_EQ(recs[1].text, "");
}

TEST_F(TracePrintk, printk_cuts_text_at_the_trace_buffer_size)
{
	std::string big(2000, 'y');
	// The 2000 characters come back as 1023, which with a terminator fill 1024 bytes; the return
	// value is the cut length, not the wanted one.
	EXPECT_EQ(__trace_printk(0, "%s", big.c_str()), 1023);
	std::vector<sim::trace_record> recs = sim::trace_prints();
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].text, std::string(1023, 'y'));
}

TEST_F(TracePrintk, bputs_keeps_the_constant_string)
{
	// Static storage, because ftrace's bputs records the string's address instead of its
	// characters. Success returns 1, not the length of 13.
	static const char text[] = "constant text";
	EXPECT_EQ(__trace_bputs(0, text), 1);
	EXPECT_EQ(__trace_bputs(0, NULL), 0);
	std::vector<sim::trace_record> recs = sim::trace_prints();
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].event, "bputs");
	EXPECT_EQ(recs[0].text, "constant text");
	EXPECT_TRUE(record_lines(sim::trace_text())[0].ends_with(": 0: constant text"));
}

TEST_F(TracePrintk, texts_share_the_ring_with_events_in_order)
{
	ASSERT_EQ(sim::trace_enable("q8test", "q8test_migrate", true), 0);
	trace_q8test_migrate("first", 1, 0, 0, 0);
	// Needs no enabled event: only q8test_migrate was switched on, yet this text lands between its
	// two records.
	printk_marker_caller("between");
	trace_q8test_migrate("last", 2, 0, 0, 0);

	std::vector<sim::trace_record> recs = sim::trace_records();
	ASSERT_EQ(recs.size(), 3u);
	EXPECT_EQ(recs[0].event, "q8test_migrate");
	EXPECT_EQ(recs[1].event, "print");
	EXPECT_EQ(recs[1].text, "between");
	EXPECT_EQ(recs[2].event, "q8test_migrate");
	EXPECT_EQ(sim::trace_records("q8test", "q8test_migrate").size(), 2u);

	std::vector<std::string> lines = record_lines(sim::trace_text());
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_TRUE(lines[1].ends_with(": printk_marker_caller: between")) << lines[1];
	EXPECT_NE(sim::trace_text().find("entries-in-buffer/entries-written: 3/3"), std::string::npos);
}

} // namespace
