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

#include "trace_tarn.h"
#include "trace_tarn_debug.h"
