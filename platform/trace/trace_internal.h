/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The event tracer, shared by the files of this facility.
 *
 * Lock order: events_lock -> tracepoints_mutex (enabling attaches a probe).
 * Each CPU buffer has its own lock, a leaf taken only to copy a finished
 * record in or out; output functions and probes never run under it.
 */
#include <string>
#include <vector>
#include <linux/types.h>
#include <linux/trace_events.h>

namespace trace_internal {

struct field {
	std::string type;
	std::string name;
	int offset;
	int size;
	int is_signed;
	int filter_type;
};

struct event {
	struct trace_event_call *call; /* immutable */
	std::string system;            /* immutable */
	std::vector<field> fields;     /* immutable after registration; the event's own, in order */
	bool enabled = false;          /* under events_lock */
};

/* The fields every record starts with. */
const std::vector<field> &common_fields();

/* Registered events, in registration order; lookups take events_lock. */
std::vector<event *> all_events();
event *find_event(const std::string &system, const std::string &name);
event *event_by_id(int id);
/* Attaches or detaches the event's recorder: 0 or -errno. */
int set_enabled(event *ev, bool on);
bool is_enabled(const event *ev);
/* The tracefs format file of the event. */
std::string format_text(const event *ev);
/* A field of the event or of the common header, or NULL. */
const field *find_field(const event *ev, const std::string &name);

/* One record as stored, with what the trace file shows beside it. */
struct record {
	u64 ts;
	u64 seq;
	int cpu;
	char comm[16];
	std::vector<u8> data; /* trace_entry and the event's fields */
};

/* Every stored record of every CPU, oldest first (time, then order of writing). */
std::vector<record> snapshot();
void clear_buffers();
/* Records present in the buffers, and written since the last clear (overwritten ones included). */
void buffer_counts(u64 *entries, u64 *written);
void set_tracing_on(bool on);
bool tracing_on();

/*
 * Stores a record of one of the tracer's own types (trace-printk): the
 * common header filled here, body after it. False when tracing is off, the
 * record is too large or nesting is too deep.
 */
bool write_builtin(unsigned short type, const void *body, size_t len);

/* The trace-printk record types, numbered as ftrace's (below every event id). */
constexpr unsigned short TYPE_PRINT = 5;
constexpr unsigned short TYPE_BPUTS = 14;
bool is_print_type(unsigned short type);
/* A trace-printk record's caller ("0" for ip 0, the symbol, or 0x%08lx) and text; false if malformed. */
bool print_parts(const u8 *data, size_t len, unsigned long *ip, std::string *func, std::string *text);

/* The output function's text for a record: "name: text" without the newline. */
std::string record_line(const event *ev, const u8 *data, size_t len);
/* The trace file. */
std::string trace_file_text();

/* Context of the emitter (platform/trace/context.cpp). */
int ctx_cpu();
int ctx_pid();
void ctx_comm(char comm[16]);
unsigned char ctx_flags();
unsigned char ctx_preempt_count();
u64 ctx_clock();
unsigned int ctx_online_cpus();

/* tracefs: the directories of one event, made when tracefs is up. */
void tracefs_add_event(event *ev);
void tracefs_remove_event(event *ev);

} // namespace trace_internal
