/*
 * Drives the tracer through its tracefs files and compares the outcome with the direct interface.
 * A switch set by writing a file must show in the generated _enabled() functions, and one set by
 * sim::trace_enable must show when the file is read. Writes return the bytes taken or a negative
 * errno, and reads of the switches end in a newline. The fixture turns all events off and empties
 * the ring, but leaves tracing_on alone.
 */
#include <gtest/gtest.h>

#include <linux/kernel.h>
#include <sim/nodes.h>
#include <sim/trace.h>

#include "q8test_trace.h"

namespace {

const std::string T = "/sys/kernel/tracing/";
const std::string EV = T + "events/q8test/q8test_migrate/";

// Uses EXPECT because gtest's ASSERT macros work only in functions returning void. A failed read
// marks the test as failed and still returns whatever is in out.
std::string read_node(const std::string &path)
{
	std::string out;
	int ret = sim::node_read(path, &out);
	EXPECT_EQ(ret, 0) << path;
	return out;
}

class TracefsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::trace_enable("*", "*", false);
		sim::trace_clear();
	}
};

TEST_F(TracefsTest, event_directory_serves_format_id_and_enable)
{
	EXPECT_EQ(read_node(EV + "format"), sim::trace_format("q8test", "q8test_migrate"));
	// Stays -1 if the event is missing from the list, and then the comparison with the id file
	// fails.
	int id = -1;
	for (const sim::trace_event_desc &d : sim::trace_events())
		if (d.name == "q8test_migrate")
			id = d.id;
	EXPECT_EQ(read_node(EV + "id"), std::to_string(id) + "\n");
	EXPECT_EQ(read_node(EV + "enable"), "0\n");
	EXPECT_EQ(read_node(EV + "filter"), "none\n");

	std::vector<sim::node_entry> entries;
	ASSERT_EQ(sim::node_list(EV, &entries), 0);
	std::vector<std::string> names;
	for (const sim::node_entry &e : entries)
		names.push_back(e.name);
	// An exact comparison: a new file in the directory or another order fails it.
	EXPECT_EQ(names, (std::vector<std::string>{"enable", "filter", "format", "id"}));
}

TEST_F(TracefsTest, enable_file_accepts_0_and_1_only)
{
	// Both bytes count as taken, the digit and the newline that a shell's echo adds.
	EXPECT_EQ(sim::node_write(EV + "enable", "1\n"), 2);
	EXPECT_TRUE(trace_q8test_migrate_enabled());
	EXPECT_EQ(read_node(EV + "enable"), "1\n");
	EXPECT_EQ(sim::node_write(EV + "enable", "2"), -EINVAL);
	EXPECT_EQ(sim::node_write(EV + "enable", "on"), -EINVAL);
	// The two rejected writes must not have changed the state.
	EXPECT_TRUE(trace_q8test_migrate_enabled());
	EXPECT_EQ(sim::node_write(EV + "enable", "0"), 1);
	EXPECT_FALSE(trace_q8test_migrate_enabled());
}

TEST_F(TracefsTest, system_and_global_enable_read_mixed_state)
{
	EXPECT_EQ(read_node(T + "events/q8test/enable"), "0\n");
	ASSERT_EQ(sim::trace_enable("q8test", "q8test_named_a", true), 0);
	// X means that some events below this directory are on and others off; 0 and 1 stand for a
	// uniform state.
	EXPECT_EQ(read_node(T + "events/q8test/enable"), "X\n");
	EXPECT_EQ(read_node(T + "events/enable"), "X\n");
	EXPECT_EQ(sim::node_write(T + "events/q8test/enable", "1"), 1);
	EXPECT_EQ(read_node(T + "events/q8test/enable"), "1\n");
	EXPECT_TRUE(trace_q8test_named_hex_enabled());
	// The write to one system's file must not spill into another.
	EXPECT_FALSE(sim::trace_enabled("q8test_other", "q8test_values"));
	EXPECT_EQ(sim::node_write(T + "events/enable", "0"), 1);
	EXPECT_EQ(read_node(T + "events/enable"), "0\n");
}

TEST_F(TracefsTest, trace_file_shows_records_and_truncates_on_write)
{
	ASSERT_EQ(sim::node_write(EV + "enable", "1"), 1);
	trace_q8test_migrate("sh", 10, 20, 1, 2);
	std::string text = read_node(T + "trace");
	EXPECT_EQ(text, sim::trace_text());
	EXPECT_NE(text.find(" q8test_migrate: comm=sh pid=10 ontime_load_avg=20 src_cpu=1 dst_cpu=2\n"),
		  std::string::npos) << text;
	EXPECT_EQ(sim::node_write(T + "trace", ""), 0);
	EXPECT_TRUE(sim::trace_records().empty());
}

TEST_F(TracefsTest, tracing_off_keeps_no_records)
{
	ASSERT_EQ(sim::trace_enable("q8test", "q8test_named_a", true), 0);
	EXPECT_EQ(read_node(T + "tracing_on"), "1\n");
	EXPECT_EQ(sim::node_write(T + "tracing_on", "0"), 1);
	trace_q8test_named_a("off", 1);
	EXPECT_TRUE(sim::trace_records().empty());
	// The fixture does not undo the write of 0, so the test has to switch tracing back on itself.
	EXPECT_EQ(sim::node_write(T + "tracing_on", "1"), 1);
	trace_q8test_named_a("on", 2);
	EXPECT_EQ(sim::trace_records().size(), 1u);
	EXPECT_EQ(sim::node_write(T + "tracing_on", "x"), -EINVAL);
}

TEST_F(TracefsTest, filter_can_be_cleared_but_not_set)
{
	// Writing 0 removes a filter and succeeds; an expression is refused with -EINVAL, not silently
	// ignored.
	EXPECT_EQ(sim::node_write(EV + "filter", "0"), 1);
	EXPECT_EQ(sim::node_write(EV + "filter", "pid == 1"), -EINVAL);
}

TEST_F(TracefsTest, available_events_lists_every_event)
{
	std::string text = read_node(T + "available_events");
	for (const char *line : {"q8test:q8test_migrate\n", "q8test:q8test_named_a\n", "q8test:q8test_named_hex\n",
				 "q8test_other:q8test_values\n"})
		EXPECT_NE(text.find(line), std::string::npos) << line;
	EXPECT_EQ(text.find("q8test_bare_tp"), std::string::npos); /* a bare tracepoint is no event */
}

} // namespace
