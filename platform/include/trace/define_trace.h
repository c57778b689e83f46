/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Turns an events header into definitions. An events header looks like:
 *
 *	#undef TRACE_SYSTEM
 *	#define TRACE_SYSTEM foo
 *	#if !defined(_TRACE_FOO_H) || defined(TRACE_HEADER_MULTI_READ)
 *	#define _TRACE_FOO_H
 *	#include <linux/tracepoint.h>
 *	TRACE_EVENT(...) / DECLARE_EVENT_CLASS(...) DEFINE_EVENT(...) / DECLARE_TRACE(...)
 *	#endif
 *	// optional: #define TRACE_INCLUDE_PATH dir/relative/to/the/source/root
 *	//           #define TRACE_INCLUDE_FILE file_name_without_.h
 *	#include <trace/define_trace.h>
 *
 * Everywhere it declares the tracepoints and their trace_<name>() calls. In
 * the one .cpp that defines CREATE_TRACE_POINTS before including it, this
 * file reads the header again several times (trace/trace_events.h), each
 * time with the event macros meaning something else: the tracepoints, the
 * record layout, the output function, the field descriptions, the print
 * format text, the recorder, and the event's registration.
 *
 * Without TRACE_INCLUDE_PATH the header is <trace/events/TRACE_SYSTEM.h>;
 * with it, TRACE_INCLUDE_PATH/TRACE_INCLUDE_FILE.h from the source root (the
 * path must avoid words the compiler predefines as macros, such as "linux"
 * and "unix").
 *
 * No include guard: included once per events header, possibly several
 * headers per file.
 */
#ifdef CREATE_TRACE_POINTS

/* The passes below include the header again; it must not come back here. */
#undef CREATE_TRACE_POINTS

/* Pass 0: the tracepoints themselves (a class alone defines none). */
#undef DECLARE_EVENT_CLASS
#define DECLARE_EVENT_CLASS(name, proto, args, tstruct, assign, print)
#undef TRACE_EVENT
#define TRACE_EVENT(name, proto, args, tstruct, assign, print) DEFINE_TRACE(name);
#undef DEFINE_EVENT
#define DEFINE_EVENT(template, name, proto, args) DEFINE_TRACE(name);
#undef DEFINE_EVENT_PRINT
#define DEFINE_EVENT_PRINT(template, name, proto, args, print) DEFINE_TRACE(name);
#undef DECLARE_TRACE
#define DECLARE_TRACE(name, proto, args) DEFINE_TRACE(name);

#undef TRACE_INCLUDE
#undef __TRACE_INCLUDE

#ifndef TRACE_INCLUDE_FILE
#define TRACE_INCLUDE_FILE TRACE_SYSTEM
#endif

#ifndef TRACE_INCLUDE_PATH
#define __TRACE_INCLUDE(system) <trace/events/system.h>
#else
#define __TRACE_INCLUDE(system) __stringify(TRACE_INCLUDE_PATH/system.h)
#endif

#define TRACE_INCLUDE(system) __TRACE_INCLUDE(system)

/* Let the events header be read again. */
#define TRACE_HEADER_MULTI_READ

#include TRACE_INCLUDE(TRACE_INCLUDE_FILE)

/* Bare tracepoints have nothing more to generate. */
#undef DECLARE_TRACE
#define DECLARE_TRACE(name, proto, args)

#include <trace/trace_events.h>

#undef TRACE_EVENT
#undef DECLARE_EVENT_CLASS
#undef DEFINE_EVENT
#undef DEFINE_EVENT_PRINT
#undef TRACE_HEADER_MULTI_READ
#undef DECLARE_TRACE
#define DECLARE_TRACE(name, proto, args) \
	__DECLARE_TRACE(name, PARAMS(proto), PARAMS(args), PARAMS(void *__data, proto), PARAMS(__data, args))

/* Another events header may follow in the same file. */
#define CREATE_TRACE_POINTS

#endif /* CREATE_TRACE_POINTS */

/*
 * Each events header names its own file and path: they do not leak into the
 * next header (but stay while this one is being read again).
 */
#ifndef TRACE_HEADER_MULTI_READ
#undef TRACE_INCLUDE_FILE
#undef TRACE_INCLUDE_PATH
#endif
