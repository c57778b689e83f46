/* SPDX-License-Identifier: GPL-2.0 */
/* A second trace system, created in the same file as the first. */
#undef TRACE_SYSTEM
#define TRACE_SYSTEM q8test_other

#if !defined(_Q8TEST_OTHER_H) || defined(TRACE_HEADER_MULTI_READ)
#define _Q8TEST_OTHER_H

#include <linux/tracepoint.h>

TRACE_EVENT(q8test_values,
	TP_PROTO(s64 util, u64 stamp, bool over),
	TP_ARGS(util, stamp, over),
	TP_STRUCT__entry(
		__field(s64, util)
		__field(u64, stamp)
		__field(bool, over)
	),
	TP_fast_assign(
		__entry->util = util;
		__entry->stamp = stamp;
		__entry->over = over;
	),
	TP_printk("util=%lld time=%lu over=%d", __entry->util, __entry->stamp, __entry->over)
);

#endif /* _Q8TEST_OTHER_H */

#undef TRACE_INCLUDE_PATH
#define TRACE_INCLUDE_PATH platform/trace
#define TRACE_INCLUDE_FILE q8test_other
#include <trace/define_trace.h>
