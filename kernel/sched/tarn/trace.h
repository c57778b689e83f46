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

#include "trace_tarn.h"
#include "trace_tarn_debug.h"
