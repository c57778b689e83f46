/* SPDX-License-Identifier: GPL-2.0 */
/* The event the trace benchmark emits: the shape of a scheduler placement event. */
#undef TRACE_SYSTEM
#define TRACE_SYSTEM q8bench

#if !defined(_Q8BENCH_TRACE_H) || defined(TRACE_HEADER_MULTI_READ)
#define _Q8BENCH_TRACE_H

#include <linux/tracepoint.h>

/* The assignment copies a full 16 bytes from comm, whatever the length of its string, so a caller
   must pass an array of at least that size, as trace.cpp does with its comm[16]. */
TRACE_EVENT(q8bench_select,
	TP_PROTO(const char *comm, pid_t pid, int target_cpu, int wakeup),
	TP_ARGS(comm, pid, target_cpu, wakeup),
	TP_STRUCT__entry(
		__array(char, comm, 16)
		__field(pid_t, pid)
		__field(int, target_cpu)
		__field(int, wakeup)
	),
	TP_fast_assign(
		memcpy(__entry->comm, comm, 16);
		__entry->pid = pid;
		__entry->target_cpu = target_cpu;
		__entry->wakeup = wakeup;
	),
	TP_printk("comm=%s pid=%d target_cpu=%d wakeup=%d",
		  __entry->comm, __entry->pid, __entry->target_cpu, __entry->wakeup)
);

#endif /* _Q8BENCH_TRACE_H */

#undef TRACE_INCLUDE_PATH
/* define_trace.h builds the name of this header from path and file, then includes it again to
   generate the event's code; TRACE_HEADER_MULTI_READ lets those passes through the guard above. */
#define TRACE_INCLUDE_PATH bench
#define TRACE_INCLUDE_FILE trace_bench_events
#include <trace/define_trace.h>
