/* SPDX-License-Identifier: GPL-2.0 */
/* Events of the tracer tests: the kernel's events-header form. */
#undef TRACE_SYSTEM
#define TRACE_SYSTEM q8test

#if !defined(_Q8TEST_TRACE_H) || defined(TRACE_HEADER_MULTI_READ)
#define _Q8TEST_TRACE_H

#include <linux/tracepoint.h>

#ifndef _Q8TEST_TRACE_HELPERS
#define _Q8TEST_TRACE_HELPERS
/* Counts how often an assignment ran: a disabled event must not run it. */
extern int q8test_assignments;
static inline int q8test_count(int v)
{
	q8test_assignments++;
	return v;
}
/* Copies a task name the way task comms are kept: truncated, always terminated. */
static inline void strscpy_test(char *dst, const char *src, size_t size)
{
	size_t n = strnlen(src, size - 1);
	memcpy(dst, src, n);
	dst[n] = '\0';
}
#endif

TRACE_EVENT(q8test_migrate,
	TP_PROTO(const char *comm, pid_t pid, unsigned long load, int src_cpu, int dst_cpu),
	TP_ARGS(comm, pid, load, src_cpu, dst_cpu),
	TP_STRUCT__entry(
		__array(char, comm, 16)
		__field(pid_t, pid)
		__field(unsigned long, load)
		__field(int, src_cpu)
		__field(int, dst_cpu)
	),
	TP_fast_assign(
		strscpy_test(__entry->comm, comm, sizeof(__entry->comm));
		__entry->pid = q8test_count(pid);
		__entry->load = load;
		__entry->src_cpu = src_cpu;
		__entry->dst_cpu = dst_cpu;
	),
	TP_printk("comm=%s pid=%d ontime_load_avg=%lu src_cpu=%d dst_cpu=%d",
		  __entry->comm, __entry->pid, __entry->load, __entry->src_cpu, __entry->dst_cpu)
);

DECLARE_EVENT_CLASS(q8test_named,
	TP_PROTO(const char *name, int value),
	TP_ARGS(name, value),
	TP_STRUCT__entry(
		__string(name, name)
		__field(int, value)
	),
	TP_fast_assign(
		__assign_str(name, name);
		__entry->value = q8test_count(value);
	),
	TP_printk("name=%s value=%d", __get_str(name), __entry->value)
);

DEFINE_EVENT(q8test_named, q8test_named_a,
	TP_PROTO(const char *name, int value),
	TP_ARGS(name, value));

DEFINE_EVENT(q8test_named, q8test_named_b,
	TP_PROTO(const char *name, int value),
	TP_ARGS(name, value));

DEFINE_EVENT_PRINT(q8test_named, q8test_named_hex,
	TP_PROTO(const char *name, int value),
	TP_ARGS(name, value),
	TP_printk("%s=%#x", __get_str(name), __entry->value));

/* A bare tracepoint: probes only, no event. */
DECLARE_TRACE(q8test_bare_tp,
	TP_PROTO(int cpu, unsigned long util),
	TP_ARGS(cpu, util));

#endif /* _Q8TEST_TRACE_H */

#undef TRACE_INCLUDE_PATH
#define TRACE_INCLUDE_PATH platform/trace
#define TRACE_INCLUDE_FILE q8test_trace
#include <trace/define_trace.h>
