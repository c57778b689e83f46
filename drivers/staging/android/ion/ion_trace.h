/* SPDX-License-Identifier: GPL-2.0 */
#undef TRACE_SYSTEM
#define TRACE_SYSTEM ion

#if !defined(_ION_TRACE_H) || defined(TRACE_HEADER_MULTI_READ)
#define _ION_TRACE_H

#include <linux/tracepoint.h>

#ifndef _ION_TRACE_HELPERS
#define _ION_TRACE_HELPERS
/* The hashed address of a buffer's scatter table, as "%p" prints it (0 before the hash key is ready). */
unsigned int ion_trace_buffer_id(const void *addr);
#endif

TRACE_EVENT(ion_stat,
	TP_PROTO(const void *addr, long len, unsigned long total_allocated),
	TP_ARGS(addr, len, total_allocated),
	TP_STRUCT__entry(
		__field(unsigned int, buffer_id)
		__field(long, len)
		__field(unsigned long, total_allocated)
	),
	TP_fast_assign(
		__entry->buffer_id = ion_trace_buffer_id(addr);
		__entry->len = len;
		__entry->total_allocated = total_allocated;
	),
	TP_printk("buffer_id=%u len=%ldB total_allocated=%ldB\n", __entry->buffer_id, __entry->len,
		  __entry->total_allocated)
);

#endif

#define TRACE_INCLUDE_PATH drivers/staging/android/ion
#define TRACE_INCLUDE_FILE ion_trace
#include <trace/define_trace.h>
