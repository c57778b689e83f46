/*
 * Exercises trace events and bare tracepoints, from the format description to the printed line. An
 * event test switches an event on by system and name, calls its trace_ function, and reads the
 * ring back as decoded fields, raw bytes or the text of the trace file. Enable state, ring and
 * q8test_assignments are shared by the whole process, so the fixture resets them before each test.
 * Bare tracepoints take another path: their registered probes receive the arguments along with a
 * data pointer, and a test must detach its probes itself.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <linux/kernel.h>
#include <linux/tracepoint.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <linux/irqflags.h>
#include <sim/cpu.h>
#include <sim/time.h>
#include <sim/trace.h>

#include "q8test_trace.h"
#include "q8test_other.h"

namespace {

constexpr int TRACE_FLAG_IRQS_OFF_FOR_TEST = 0x01; /* TRACE_FLAG_IRQS_OFF */

// Looks the id up by system and name, so that no test depends on a fixed number. An unknown pair
// gives -1, which callers can tell from a real id.
int event_id(const std::string &system, const std::string &name)
{
	for (const sim::trace_event_desc &d : sim::trace_events())
		if (d.system == system && d.name == name)
			return d.id;
	return -1;
}

// Keeps header and blank lines, since the tests compare by line index. A newline at the very end
// adds no extra empty line.
std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

class TraceTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::trace_enable("*", "*", false);
		sim::trace_clear();
		// Counts from zero in each test, so a test can compare it directly with the number of
		// assignments it expects.
		q8test_assignments = 0;
	}
};

TEST_F(TraceTest, format_file_gives_natural_offsets_and_kernel_syntax)
{
	int id = event_id("q8test", "q8test_migrate");
	ASSERT_GE(id, 0);
	// The common fields take 2 + 1 + 1 + 4 = 8 bytes, so comm starts at 8 and ends at 24. pid ends
	// at 28, but load needs 8-byte alignment and moves to 32, leaving a 4-byte gap. The two ints
	// follow at 40 and 44. Reordering the fields of the event changes these numbers.
	std::vector<std::string> expect = {
		"name: q8test_migrate",
		"ID: " + std::to_string(id),
		"format:",
		"\tfield:unsigned short common_type;\toffset:0;\tsize:2;\tsigned:0;",
		"\tfield:unsigned char common_flags;\toffset:2;\tsize:1;\tsigned:0;",
		"\tfield:unsigned char common_preempt_count;\toffset:3;\tsize:1;\tsigned:0;",
		"\tfield:int common_pid;\toffset:4;\tsize:4;\tsigned:1;",
		"",
		"\tfield:char comm[16];\toffset:8;\tsize:16;\tsigned:0;",
		"\tfield:pid_t pid;\toffset:24;\tsize:4;\tsigned:1;",
		"\tfield:unsigned long load;\toffset:32;\tsize:8;\tsigned:0;",
		"\tfield:int src_cpu;\toffset:40;\tsize:4;\tsigned:1;",
		"\tfield:int dst_cpu;\toffset:44;\tsize:4;\tsigned:1;",
		"",
		"print fmt: \"comm=%s pid=%d ontime_load_avg=%lu src_cpu=%d dst_cpu=%d\", REC->comm, "
		"REC->pid, REC->load, REC->src_cpu, REC->dst_cpu",
	};
	std::string text = sim::trace_format("q8test", "q8test_migrate");
	// Checked on the whole text, because splitting it into lines hides whether the last one was
	// terminated.
	EXPECT_EQ(text.back(), '\n');
	std::vector<std::string> got = lines_of(text);
	// Must stop the test on a mismatch: the loop below indexes got by the size of expect.
	ASSERT_EQ(got.size(), expect.size()) << text;
	for (size_t i = 0; i < expect.size(); i++)
		EXPECT_EQ(got[i], expect[i]) << "line " << i;
}

TEST_F(TraceTest, format_of_string_class_member_and_print_override)
{
	std::string named = sim::trace_format("q8test", "q8test_named_b");
	// A string field keeps only a 4-byte locator in the fixed part, so value follows at 8 + 4 = 12
	// whatever the string's length.
	EXPECT_NE(named.find("\tfield:__data_loc char[] name;\toffset:8;\tsize:4;\tsigned:0;\n"), std::string::npos) << named;
	EXPECT_NE(named.find("\tfield:int value;\toffset:12;\tsize:4;\tsigned:1;\n"), std::string::npos) << named;
	EXPECT_NE(named.find("\nprint fmt: \"name=%s value=%d\", __get_str(name), REC->value\n"), std::string::npos) << named;

	// This event shares the class's fields and replaces only the print format.
	std::string hex = sim::trace_format("q8test", "q8test_named_hex");
	EXPECT_NE(hex.find("\nprint fmt: \"%s=%#x\", __get_str(name), REC->value\n"), std::string::npos) << hex;

	std::string other = sim::trace_format("q8test_other", "q8test_values");
	EXPECT_NE(other.find("\tfield:s64 util;\toffset:8;\tsize:8;\tsigned:1;\n"), std::string::npos) << other;
	EXPECT_NE(other.find("\tfield:u64 stamp;\toffset:16;\tsize:8;\tsigned:0;\n"), std::string::npos) << other;
	EXPECT_NE(other.find("\tfield:bool over;\toffset:24;\tsize:1;\tsigned:0;\n"), std::string::npos) << other;

	EXPECT_EQ(sim::trace_format("q8test", "no_such_event"), "");
}

TEST_F(TraceTest, disabled_event_records_nothing_and_skips_its_assignments)
{
	EXPECT_FALSE(trace_q8test_migrate_enabled());
	trace_q8test_migrate("kworker/0:1", 42, 100, 1, 2);
	trace_q8test_named_a("x", 5);
	// value and pid pass through q8test_count inside the assignment blocks, so a count of 0 shows
	// that neither block ran, not merely that no record was kept.
	EXPECT_EQ(q8test_assignments, 0);
	EXPECT_TRUE(sim::trace_records().empty());
}

TEST_F(TraceTest, enabled_event_records_fields_raw_layout_and_text)
{
	ASSERT_EQ(sim::trace_enable("q8test", "q8test_migrate", true), 0);
	EXPECT_TRUE(trace_q8test_migrate_enabled());
	EXPECT_TRUE(sim::trace_enabled("q8test", "q8test_migrate"));
	// The name has 21 characters and the array 16 bytes, so 15 characters and the terminator are
	// kept. Only pid goes through q8test_count, hence one assignment for the whole event.
	trace_q8test_migrate("a-very-long-task-name", 42, 1234567, 1, 6);
	EXPECT_EQ(q8test_assignments, 1);

	auto recs = sim::trace_records();
	ASSERT_EQ(recs.size(), 1u);
	const sim::trace_record &r = recs[0];
	EXPECT_EQ(r.system, "q8test");
	EXPECT_EQ(r.event, "q8test_migrate");
	EXPECT_EQ(r.id, event_id("q8test", "q8test_migrate"));
	// The first two bytes of a record hold the event's id, which is how a reader knows the layout
	// of the rest.
	EXPECT_EQ(r.field("common_type"), r.id);
	EXPECT_EQ(r.field("pid"), 42);
	EXPECT_EQ(r.field("load"), 1234567);
	EXPECT_EQ(r.field("dst_cpu"), 6);
	EXPECT_EQ(r.str("comm"), "a-very-long-tas"); /* truncated to the 16-byte array */
	EXPECT_EQ(r.field("comm"), std::nullopt);     /* an array is no integer */
	EXPECT_EQ(r.field("nope"), std::nullopt);
	EXPECT_EQ(r.text, "comm=a-very-long-tas pid=42 ontime_load_avg=1234567 src_cpu=1 dst_cpu=6");
	// The last field, dst_cpu, starts at 44 and takes 4 bytes, which gives 48.
	ASSERT_EQ(r.raw.size(), 48u);
	int pid;
	// Reads pid at offset 24, the one the format text promises, to prove that the description and
	// the stored bytes agree.
	memcpy(&pid, &r.raw[24], sizeof(pid));
	EXPECT_EQ(pid, 42);

	ASSERT_EQ(sim::trace_enable("q8test", "q8test_migrate", false), 0);
	EXPECT_FALSE(trace_q8test_migrate_enabled());
	trace_q8test_migrate("t", 1, 1, 1, 1);
	// Still one: switching the event off stops new records but leaves the old one in the ring.
	EXPECT_EQ(sim::trace_records().size(), 1u);
}

TEST_F(TraceTest, string_field_data_loc_points_after_fixed_fields)
{
	ASSERT_EQ(sim::trace_enable("q8test", "q8test_named_a", true), 0);
	trace_q8test_named_a("hello", -3);
	trace_q8test_named_a(nullptr, 7);
	auto recs = sim::trace_records();
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].str("name"), "hello");
	EXPECT_EQ(recs[0].field("value"), -3);
	// The locator packs the offset in its low 16 bits and the length in its high 16 bits. Here
	// that is 6 << 16 | 16, or 0x00060010: the 8 common bytes, the locator and value make 16, and
	// the string comes after them.
	u32 loc;
	memcpy(&loc, &recs[0].raw[8], sizeof(loc));
	EXPECT_EQ(loc & 0xffff, 16u);   /* right after the 16-byte fixed part */
	EXPECT_EQ(loc >> 16, 6u);       /* "hello" and its NUL */
	EXPECT_EQ(recs[0].text, "name=hello value=-3");
	// A null name is recorded as this text, so the event may be called with a null pointer.
	EXPECT_EQ(recs[1].str("name"), "(null)");
}

TEST_F(TraceTest, events_of_one_class_enable_separately)
{
	ASSERT_EQ(sim::trace_enable("q8test", "q8test_named_b", true), 0);
	ASSERT_EQ(sim::trace_enable("q8test", "q8test_named_hex", true), 0);
	// Shares its class with the two enabled events but stays off itself, so three calls give two
	// records and two assignments.
	trace_q8test_named_a("a", 1);
	trace_q8test_named_b("b", 2);
	trace_q8test_named_hex("h", 255);
	auto recs = sim::trace_records();
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].event, "q8test_named_b");
	EXPECT_EQ(recs[0].text, "name=b value=2");
	EXPECT_EQ(recs[1].event, "q8test_named_hex");
	EXPECT_EQ(recs[1].text, "h=0xff");
	EXPECT_EQ(q8test_assignments, 2);
}

TEST_F(TraceTest, enable_by_system_and_unknown_names)
{
	// The wildcard reaches every event of the named system and no other, so q8test_migrate stays
	// off.
	EXPECT_EQ(sim::trace_enable("q8test_other", "*", true), 0);
	EXPECT_TRUE(trace_q8test_values_enabled());
	EXPECT_FALSE(trace_q8test_migrate_enabled());
	EXPECT_EQ(sim::trace_enable("q8test", "missing", true), -ENOENT);
	EXPECT_EQ(sim::trace_enable("nosys", "*", true), -ENOENT);
	EXPECT_FALSE(sim::trace_enabled("nosys", "q8test_values"));
}

TEST_F(TraceTest, signed_and_64_bit_fields_print_in_kernel_spellings)
{
	ASSERT_EQ(sim::trace_enable("q8test_other", "q8test_values", true), 0);
	// 1 << 40 is 1099511627776, too large for 32 bits, so a stamp cut short on its way to the
	// record or the text would show. The negative util does the same for the sign.
	trace_q8test_values(-5, 1ULL << 40, true);
	auto recs = sim::trace_records("q8test_other", "q8test_values");
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].field("util"), -5);
	EXPECT_EQ(recs[0].field("stamp"), 1LL << 40);
	EXPECT_EQ(recs[0].field("over"), 1);
	EXPECT_EQ(recs[0].text, "util=-5 time=1099511627776 over=1");
}

TEST_F(TraceTest, oversized_record_is_dropped)
{
	ASSERT_EQ(sim::trace_enable("q8test", "q8test_named_a", true), 0);
	// The record is dropped whole, not shortened. The small one after it must still arrive, which
	// shows that the failed attempt leaves the ring usable.
	std::string big(5000, 'x');
	trace_q8test_named_a(big.c_str(), 1);
	trace_q8test_named_a("small", 2);
	auto recs = sim::trace_records();
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].field("value"), 2);
}

TEST_F(TraceTest, full_ring_overwrites_oldest_and_keeps_order)
{
	ASSERT_EQ(sim::trace_enable("q8test", "q8test_named_a", true), 0);
	// At that size the records need about 2,560,000 bytes.
	const int n = 40000; /* ~64 bytes a slot: well past one CPU's ring */
	for (int i = 0; i < n; i++)
		trace_q8test_named_a("ring", i);
	auto recs = sim::trace_records();
	// Guards the call to back() below, which must not run on an empty vector.
	ASSERT_FALSE(recs.empty());
	ASSERT_LT(recs.size(), (size_t)n);
	EXPECT_EQ(recs.back().field("value"), n - 1);
	// Each value must be one more than the value before it: records may vanish only from the old
	// end, never from the middle.
	for (size_t i = 1; i < recs.size(); i++)
		ASSERT_EQ(*recs[i].field("value"), *recs[i - 1].field("value") + 1) << i;

	std::string text = sim::trace_text();
	// The first number is what the ring still holds, the second everything written, so the second
	// stays 40000 although older records are gone.
	std::string counts = "# entries-in-buffer/entries-written: " + std::to_string(recs.size()) + "/" +
			     std::to_string(n) + "   #P:";
	EXPECT_NE(text.find(counts), std::string::npos) << text.substr(0, 200);
}

TEST_F(TraceTest, trace_file_has_ftrace_header_and_line_layout)
{
	ASSERT_EQ(sim::trace_enable("q8test", "q8test_migrate", true), 0);
	trace_q8test_migrate("comm1", 7, 3, 0, 1);
	std::vector<std::string> lines = lines_of(sim::trace_text());
	// Eleven header lines and one record.
	ASSERT_EQ(lines.size(), 12u);
	EXPECT_EQ(lines[0], "# tracer: nop");
	EXPECT_EQ(lines[1], "#");
	EXPECT_TRUE(lines[2].starts_with("# entries-in-buffer/entries-written: 1/1   #P:")) << lines[2];
	EXPECT_EQ(lines[3], "#");
	EXPECT_EQ(lines[4], "#                              _-----=> irqs-off");
	EXPECT_EQ(lines[5], "#                             / _----=> need-resched");
	EXPECT_EQ(lines[6], "#                            | / _---=> hardirq/softirq");
	EXPECT_EQ(lines[7], "#                            || / _--=> preempt-depth");
	EXPECT_EQ(lines[8], "#                            ||| /     delay");
	EXPECT_EQ(lines[9], "#           TASK-PID   CPU#  ||||    TIMESTAMP  FUNCTION");
	EXPECT_EQ(lines[10], "#              | |       |   ||||       |         |");
	/* "<task>-<pid> [cpu] flags  secs.usecs: event: text", the task right-aligned in 16 columns */
	const std::string &rec = lines[11];
	// substr throws when it starts past the end, so a short line has to fail here first.
	ASSERT_GT(rec.size(), 45u) << rec;
	EXPECT_EQ(rec.substr(0, 17), "          <idle>-") << rec;
	EXPECT_EQ(rec.substr(17, 6), "0     ") << rec;
	EXPECT_EQ(rec.substr(23, 6), "[000] ") << rec;
	EXPECT_EQ(rec.substr(29, 4), "....") << rec;
	EXPECT_EQ(rec.substr(33), "     0.000000: q8test_migrate: comm=comm1 pid=7 ontime_load_avg=3 src_cpu=0 dst_cpu=1")
		<< rec;
}

TEST_F(TraceTest, record_carries_emitter_cpu_task_context_and_time)
{
	ASSERT_EQ(sim::trace_enable("q8test", "q8test_named_a", true), 0);
	// The expected timestamps are absolute, so they hold only if the simulated clock reads zero
	// when the test starts.
	sim::advance(1500000000ULL + 250000); /* 1.500250 s */
	struct task_struct *t = sim::task_create("worker-x");
	{
		// Both events are emitted inside this block and read after it, so CPU, task and time must
		// be captured when the event fires, not when the ring is read.
		sim::cpu_scope on_cpu(3);
		sim::task_scope as_task(t);
		static DEFINE_SPINLOCK(lock);
		unsigned long flags;
		// Taking the lock switches interrupts off and raises the preempt depth to 1, which the
		// text shows as "d..1". After the unlock both are back to zero and print as dots.
		spin_lock_irqsave(&lock, flags);
		trace_q8test_named_a("locked", 1);
		spin_unlock_irqrestore(&lock, flags);
		trace_q8test_named_a("open", 2);
	}
	auto recs = sim::trace_records();
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].cpu, 3);
	EXPECT_EQ(recs[0].pid, t->pid);
	EXPECT_EQ(recs[0].comm, "worker-x");
	EXPECT_EQ(recs[0].ts_ns, 1500250000ULL);
	EXPECT_EQ(recs[0].field("common_flags"), TRACE_FLAG_IRQS_OFF_FOR_TEST);
	EXPECT_EQ(recs[0].field("common_preempt_count"), 1);
	EXPECT_EQ(recs[1].field("common_flags"), 0);
	EXPECT_EQ(recs[1].field("common_preempt_count"), 0);

	std::vector<std::string> lines = lines_of(sim::trace_text());
	ASSERT_EQ(lines.size(), 13u);
	char expect[128];
	// The task name is padded on the left to 16 columns, the pid on the right to 5, so the line
	// fits whatever pid the task was given.
	snprintf(expect, sizeof(expect), "        worker-x-%-5d [003] d..1     1.500250: q8test_named_a: name=locked value=1",
		 t->pid);
	EXPECT_EQ(lines[11], expect);
	snprintf(expect, sizeof(expect), "        worker-x-%-5d [003] ....     1.500250: q8test_named_a: name=open value=2",
		 t->pid);
	EXPECT_EQ(lines[12], expect);
	// Comes last because t->pid is still read for the expected lines above.
	put_task_struct(t);
}

/* Probes on the bare tracepoint. */
struct probe_log {
	// One entry per probe call, in call order; the prefix names the probe, so a single log shows
	// how several interleave.
	std::vector<std::string> calls;
};

// data is the pointer given at registration and must be a live probe_log for as long as the probe
// is attached.
void probe_a(void *data, int cpu, unsigned long util)
{
	((probe_log *)data)->calls.push_back("a:" + std::to_string(cpu) + ":" + std::to_string(util));
}

void probe_b(void *data, int cpu, unsigned long util)
{
	((probe_log *)data)->calls.push_back("b:" + std::to_string(cpu));
}

TEST_F(TraceTest, bare_tracepoint_probes_attach_in_priority_order_and_detach)
{
	probe_log log;
	EXPECT_FALSE(trace_q8test_bare_tp_enabled());
	// Without a probe the call does nothing; the log compared further down has no entry for it.
	trace_q8test_bare_tp(0, 1);

	ASSERT_EQ(register_trace_q8test_bare_tp(probe_a, &log), 0);
	// Registered second but with a higher priority, so it runs first and "b:3" precedes "a:3:512".
	ASSERT_EQ(register_trace_prio_q8test_bare_tp(probe_b, &log, TRACEPOINT_DEFAULT_PRIO + 1), 0);
	// A probe is identified by function and data together, so the same pair cannot be attached
	// twice.
	EXPECT_EQ(register_trace_q8test_bare_tp(probe_a, &log), -EEXIST);
	EXPECT_TRUE(trace_q8test_bare_tp_enabled());
	trace_q8test_bare_tp(3, 512);
	EXPECT_EQ(log.calls, (std::vector<std::string>{"b:3", "a:3:512"}));

	ASSERT_EQ(unregister_trace_q8test_bare_tp(probe_b, &log), 0);
	EXPECT_EQ(unregister_trace_q8test_bare_tp(probe_b, &log), -ENOENT);
	probe_log other;
	EXPECT_EQ(unregister_trace_q8test_bare_tp(probe_a, &other), -ENOENT); /* same probe, other data */
	trace_q8test_bare_tp(4, 1);
	EXPECT_EQ(log.calls.back(), "a:4:1");
	// Two entries from the first call and one from the second, since only probe_a was still
	// attached by then.
	EXPECT_EQ(log.calls.size(), 3u);

	ASSERT_EQ(unregister_trace_q8test_bare_tp(probe_a, &log), 0);
	// Waits for probes that may still be running; only after that may the log they write to go out
	// of scope.
	tracepoint_synchronize_unregister();
	EXPECT_FALSE(trace_q8test_bare_tp_enabled());
	trace_q8test_bare_tp(5, 1);
	EXPECT_EQ(log.calls.size(), 3u);
}

TEST_F(TraceTest, tracepoint_registry_lists_bare_and_event_tracepoints)
{
	std::vector<std::string> names;
	// The lambda captures nothing, so it can be passed as a plain function pointer; the vector
	// travels through priv instead.
	for_each_kernel_tracepoint([](struct tracepoint *tp, void *priv) {
		((std::vector<std::string> *)priv)->push_back(tp->name);
	}, &names);
	EXPECT_NE(std::find(names.begin(), names.end(), "q8test_bare_tp"), names.end());
	EXPECT_NE(std::find(names.begin(), names.end(), "q8test_migrate"), names.end());
}

/* A probe that emits an event nests its record instead of deadlocking. */
void probe_emits(void *data, int cpu, unsigned long util)
{
	// Ignores data, which is why it can be registered with a null pointer. The cpu argument
	// becomes the value, so 9 shows up in the record.
	trace_q8test_named_a("nested", cpu);
}

TEST_F(TraceTest, probe_may_emit_an_event)
{
	ASSERT_EQ(sim::trace_enable("q8test", "q8test_named_a", true), 0);
	ASSERT_EQ(register_trace_q8test_bare_tp(probe_emits, nullptr), 0);
	trace_q8test_bare_tp(9, 0);
	// Detached before the records are checked, so that a failed check cannot leave the probe
	// attached for later tests.
	ASSERT_EQ(unregister_trace_q8test_bare_tp(probe_emits, nullptr), 0);
	auto recs = sim::trace_records();
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].text, "name=nested value=9");
}

} // namespace
