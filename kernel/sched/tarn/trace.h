/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Trace events of the extension, in two trace systems: "tarn" (decisions)
 * and "tarn_debug" (their intermediate values and the re-emitted PELT data).
 * Every emitter calls trace_<event>(...); while the event is disabled the
 * call is one load and one branch and the record's values are not computed.
 * trace.cpp defines the events (CREATE_TRACE_POINTS).
 */
#include <linux/cpumask.h>
#include <linux/string.h>
#include <linux/types.h>

struct task_struct;
struct part;

/* A string field: copy truncated to the array, the rest zeroed. */
static inline void tarn_trace_str(char *dst, const char *src, size_t size)
{
	strscpy_pad(dst, src ? src : "", size);
}

/* Mask fields hold CPUs 0..31, the first word of the mask (0 for none). */
static inline unsigned int tarn_trace_mask(const struct cpumask *mask)
{
	return mask ? (unsigned int)cpumask_bits(mask)[0] : 0;
}

/*
 * The emitting task's name and pid, the first fields of most events (a
 * field list and its assignment, expanded in each pass of the event
 * headers like the field macros themselves).
 */
#define TARN_TASK_FIELDS __array(char, comm, 16) __field(pid_t, pid)
#define TARN_TASK_ASSIGN(p)                                                    \
	tarn_trace_str(__entry->comm, (p)->comm, sizeof(__entry->comm));       \
	__entry->pid = (p)->pid

/*
 * A migration verdict: the task, its CPU (its run queue is locked when the
 * verdict is asked), the destination, allowed or not, and why. The veto
 * (system "tarn") and ontime's share of it ("tarn_debug") record the same
 * fields; a class cannot span two systems, so both expand this definition.
 */
#define TARN_MIGRATE_VERDICT_EVENT(name)                                       \
	TRACE_EVENT(name,                                                      \
		TP_PROTO(struct task_struct *p, int dst_cpu, int migrate, const char *label), \
		TP_ARGS(p, dst_cpu, migrate, label),                           \
		TP_STRUCT__entry(                                              \
			TARN_TASK_FIELDS                                       \
			__field(int, src_cpu)                                  \
			__field(int, dst_cpu)                                  \
			__field(int, migrate)                                  \
			__array(char, label, 64)                               \
		),                                                             \
		TP_fast_assign(                                                \
			TARN_TASK_ASSIGN(p);                                   \
			__entry->src_cpu = task_cpu(p);                        \
			__entry->dst_cpu = dst_cpu;                            \
			__entry->migrate = migrate;                            \
			tarn_trace_str(__entry->label, label, sizeof(__entry->label)); \
		),                                                             \
		TP_printk("comm=%s pid=%d src_cpu=%d dst_cpu=%d migrate=%d reason=%s", \
			  __entry->comm, __entry->pid, __entry->src_cpu, __entry->dst_cpu, \
			  __entry->migrate, __entry->label))

/*
 * TARN_EVENT(name, TARN_FIELDS(f, ...), "format"): an event whose
 * arguments are its fields, in order, each recorded as it is passed and
 * printed in that order by the format. A field f is one of
 *	scalar(type, name)	a value of that type
 *	string(name, len)	a const char *, kept in a char[len] (tarn_trace_str)
 *	cpus(name)		a const struct cpumask *, kept as an unsigned int
 *				(tarn_trace_mask)
 *	task(p)			a struct task_struct *: its comm and pid
 *				(TARN_TASK_FIELDS)
 * It writes the TP_PROTO, TP_ARGS, TP_STRUCT__entry, TP_fast_assign and
 * TP_printk arguments the event would otherwise spell out, so the record,
 * the format file and the output are those of the spelled-out TRACE_EVENT.
 * Events with fields computed from their arguments, or printed otherwise,
 * spell themselves out. (The print is expanded before TRACE_EVENT sees it;
 * PARAMS keeps its commas inside one argument.)
 */
#define TARN_FIELDS(fields...) fields
#define TARN_EVENT(name, fields, format)                                       \
	TRACE_EVENT(name,                                                      \
		TP_PROTO(__TARN_LIST(PROTO, fields)),                          \
		TP_ARGS(__TARN_LIST(ARGS, fields)),                            \
		TP_STRUCT__entry(__TARN_EACH(FIELD, fields)),                  \
		TP_fast_assign(__TARN_EACH(ASSIGN, fields)),                   \
		PARAMS(TP_printk(format, __TARN_LIST(ENTRY, fields))))

#define __TARN_PROTO_scalar(type, name) type name
#define __TARN_ARGS_scalar(type, name) name
#define __TARN_FIELD_scalar(type, name) __field(type, name)
#define __TARN_ASSIGN_scalar(type, name) __entry->name = name;
#define __TARN_ENTRY_scalar(type, name) __entry->name

#define __TARN_PROTO_string(name, len) const char *name
#define __TARN_ARGS_string(name, len) name
#define __TARN_FIELD_string(name, len) __array(char, name, len)
#define __TARN_ASSIGN_string(name, len) tarn_trace_str(__entry->name, name, sizeof(__entry->name));
#define __TARN_ENTRY_string(name, len) __entry->name

#define __TARN_PROTO_cpus(name) const struct cpumask *name
#define __TARN_ARGS_cpus(name) name
#define __TARN_FIELD_cpus(name) __field(unsigned int, name)
#define __TARN_ASSIGN_cpus(name) __entry->name = tarn_trace_mask(name);
#define __TARN_ENTRY_cpus(name) __entry->name

#define __TARN_PROTO_task(p) struct task_struct *p
#define __TARN_ARGS_task(p) p
#define __TARN_FIELD_task(p) TARN_TASK_FIELDS
#define __TARN_ASSIGN_task(p) TARN_TASK_ASSIGN(p);
#define __TARN_ENTRY_task(p) __entry->comm, __entry->pid

/*
 * Each field's part, pasted from the part's name and the field's kind:
 * __TARN_EACH one after another, __TARN_LIST separated by commas. The
 * preprocessor does not recurse, so each step names the next one for a
 * later rescan; __TARN_EXPAND rescans enough times for 64 fields.
 */
#define __TARN_PART(part, f) __TARN_##part##_##f
#define __TARN_PARENS ()
#define __TARN_EXPAND(...) __TARN_EXPAND16(__TARN_EXPAND16(__TARN_EXPAND16(__TARN_EXPAND16(__VA_ARGS__))))
#define __TARN_EXPAND16(...) __TARN_EXPAND4(__TARN_EXPAND4(__TARN_EXPAND4(__TARN_EXPAND4(__VA_ARGS__))))
#define __TARN_EXPAND4(...) __TARN_EXPAND1(__TARN_EXPAND1(__TARN_EXPAND1(__TARN_EXPAND1(__VA_ARGS__))))
#define __TARN_EXPAND1(...) __VA_ARGS__
#define __TARN_EACH(part, ...) __VA_OPT__(__TARN_EXPAND(__TARN_EACH1(part, __VA_ARGS__)))
#define __TARN_EACH1(part, f, ...) __TARN_PART(part, f) __VA_OPT__(__TARN_EACH_AGAIN __TARN_PARENS(part, __VA_ARGS__))
#define __TARN_EACH_AGAIN() __TARN_EACH1
#define __TARN_LIST(part, ...) __VA_OPT__(__TARN_EXPAND(__TARN_LIST1(part, __VA_ARGS__)))
#define __TARN_LIST1(part, f, ...) __TARN_PART(part, f)__VA_OPT__(, __TARN_LIST_AGAIN __TARN_PARENS(part, __VA_ARGS__))
#define __TARN_LIST_AGAIN() __TARN_LIST1

#include "trace_tarn.h"
#include "trace_tarn_debug.h"
