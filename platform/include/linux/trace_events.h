/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Trace events: fixed records written into the trace ring by probes on
 * their tracepoints, described to user space by tracefs format files.
 * Events are defined with TRACE_EVENT and friends in an events header
 * (trace/define_trace.h); this is the machinery the generated code calls.
 */
#include <linux/types.h>
#include <linux/tracepoint.h>
#include <linux/trace_seq.h>
#include <type_traits>

struct trace_event_call;

/* The common header of every record (8 bytes). */
struct trace_entry {
	unsigned short type;         /* the event's ID */
	unsigned char flags;         /* TRACE_FLAG_* */
	unsigned char preempt_count; /* low 8 bits of the preempt count */
	int pid;
};

enum trace_flag_type {
	TRACE_FLAG_IRQS_OFF = 0x01,
	TRACE_FLAG_IRQS_NOSUPPORT = 0x02,
	TRACE_FLAG_NEED_RESCHED = 0x04,
	TRACE_FLAG_HARDIRQ = 0x08,
	TRACE_FLAG_SOFTIRQ = 0x10,
	TRACE_FLAG_PREEMPT_RESCHED = 0x20,
	TRACE_FLAG_NMI = 0x40,
};

enum {
	FILTER_OTHER = 0,
	FILTER_STATIC_STRING,
	FILTER_DYN_STRING,
	FILTER_PTR_STRING,
	FILTER_TRACE_FN,
	FILTER_COMM,
	FILTER_CPU,
};

struct trace_event {
	int type; /* the event's ID, assigned at registration */
};

/* What the events of one DECLARE_EVENT_CLASS share. */
struct trace_event_class {
	const char *system;
	void *probe; /* trace_event_raw_event_<class>: the recorder attached when enabled */
	int (*define_fields)(struct trace_event_call *call);
};

typedef void (*trace_output_func)(struct trace_seq *s, const struct trace_event_call *call,
				  const void *entry);

struct trace_event_call {
	struct trace_event_class *klass;
	const char *name;
	struct tracepoint *tp;
	const char *print_fmt;    /* the "print fmt:" line of the format file */
	trace_output_func output; /* trace_raw_output_<name>: "name: text\n" */
	struct trace_event event;
	int flags;
	void *priv; /* the trace facility's state for the event */
};

static inline const char *trace_event_name(const struct trace_event_call *call)
{
	return call->name;
}

/* Adds one field to the event's description (run once, at registration). */
int trace_define_field(struct trace_event_call *call, const char *type, const char *name,
		       int offset, int size, int is_signed, int filter_type);

/* A record being written: reserve, fill, commit. */
struct trace_event_buffer {
	struct trace_event_call *call;
	void *entry;
	size_t len;
	int slot;
};

/* Room for a record of len bytes with its common header filled; NULL drops it (too big, too deep). */
void *trace_event_buffer_reserve(struct trace_event_buffer *fbuffer, struct trace_event_call *call,
				 unsigned long len);
void trace_event_buffer_commit(struct trace_event_buffer *fbuffer);

/* Event registration: IDs, fields and tracefs directories; run from static registration objects. */
int trace_add_event_call(struct trace_event_call *call);
int trace_remove_event_call(struct trace_event_call *call);

struct __trace_event_registration {
	explicit __trace_event_registration(struct trace_event_call *c) { trace_add_event_call(c); }
};
struct __trace_event_module_registration {
	struct trace_event_call *call;
	explicit __trace_event_module_registration(struct trace_event_call *c) : call(c)
	{
		trace_add_event_call(c);
	}
	~__trace_event_module_registration() { trace_remove_event_call(call); }
};
#ifdef MODULE
#define __TRACE_EVENT_REGISTRATION __trace_event_module_registration
#else
#define __TRACE_EVENT_REGISTRATION __trace_event_registration
#endif

/*
 * Field signedness as arm64 reports it: plain char is unsigned there, so
 * character arrays and strings read "signed:0".
 */
template <typename T> constexpr int __trace_is_signed()
{
	using U = std::remove_cv_t<T>;
	if constexpr (std::is_same_v<U, char>)
		return 0;
	else if constexpr (std::is_enum_v<U>)
		return std::is_signed_v<std::underlying_type_t<U>>;
	else if constexpr (std::is_arithmetic_v<U>)
		return std::is_signed_v<U>;
	else
		return 0;
}
#define __trace_is_signed_type(type) __trace_is_signed<type>()
