/* SPDX-License-Identifier: GPL-2.0 */
#undef TRACE_SYSTEM
/* Defined ahead of the include guard, so each re-read of this header sees it again; the name
   groups these events under one directory in tracefs. */
#define TRACE_SYSTEM ion_rbin

#if !defined(_ION_RBIN_TRACE_H) || defined(TRACE_HEADER_MULTI_READ)
#define _ION_RBIN_TRACE_H

#include <linux/tracepoint.h>

struct ion_buffer;
struct page;

/* Every event shares this record and print format. Only the heap name's pointer is stored, not its
   text, so the string must stay valid for as long as recorded entries can still be printed. */
DECLARE_EVENT_CLASS(ion_rbin,
	TP_PROTO(const char *heap_name, void *buffer, unsigned long size, void *page),
	TP_ARGS(heap_name, buffer, size, page),
	TP_STRUCT__entry(
		__field(const char *, heap_name)
		__field(void *, buffer)
		__field(unsigned long, size)
		__field(void *, page)
	),
	TP_fast_assign(
		__entry->heap_name = heap_name;
		__entry->buffer = buffer;
		__entry->size = size;
		__entry->page = page;
	),
	TP_printk("heap_name=%s buffer=%p size=%lu page=%p\n", __entry->heap_name, __entry->buffer, __entry->size,
		  __entry->page)
);

/* Every event of the heap records the one class's fields. */
#define DEFINE_ION_RBIN_EVENT(name)                                                                  \
	DEFINE_EVENT(ion_rbin, name,                                                                 \
		TP_PROTO(const char *heap_name, void *buffer, unsigned long size, void *page),       \
		TP_ARGS(heap_name, buffer, size, page))

DEFINE_ION_RBIN_EVENT(ion_rbin_alloc_start);
DEFINE_ION_RBIN_EVENT(ion_rbin_alloc_end);
DEFINE_ION_RBIN_EVENT(ion_rbin_free_start);
DEFINE_ION_RBIN_EVENT(ion_rbin_free_end);
DEFINE_ION_RBIN_EVENT(ion_rbin_partial_alloc_start);
DEFINE_ION_RBIN_EVENT(ion_rbin_partial_alloc_end);
DEFINE_ION_RBIN_EVENT(ion_rbin_pool_alloc_start);
DEFINE_ION_RBIN_EVENT(ion_rbin_pool_alloc_end);

#endif

/* These stay outside the guard because define_trace.h uses them to include this header again, with
   TRACE_HEADER_MULTI_READ set, expanding the same macros into different code on each pass. */
#define TRACE_INCLUDE_PATH drivers/staging/android/ion/heaps
#define TRACE_INCLUDE_FILE ion_rbin_trace
#include <trace/define_trace.h>
