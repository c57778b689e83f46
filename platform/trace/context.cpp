// SPDX-License-Identifier: GPL-2.0
/*
 * What a record says about its emitter: CPU, task, interrupt state,
 * preempt count and the trace clock (local_clock, the virtual clock).
 */
#include <linux/kernel.h>
#include <linux/sched.h>
#include <linux/sched/clock.h>
#include <linux/smp.h>
#include <linux/preempt.h>
#include <linux/irqflags.h>
#include <linux/cpumask.h>
#include <linux/trace_events.h>

#include "trace_internal.h"

namespace trace_internal {

int ctx_cpu()
{
	return raw_smp_processor_id();
}

int ctx_pid()
{
	return current->pid;
}

void ctx_comm(char comm[16])
{
	memcpy(comm, current->comm, 16);
	comm[15] = '\0';
}

/* The kernel's tracing_generic_entry_update flags (need-resched is not tracked). */
unsigned char ctx_flags()
{
	int pc = preempt_count();
	return (irqs_disabled() ? TRACE_FLAG_IRQS_OFF : 0) | ((pc & NMI_MASK) ? TRACE_FLAG_NMI : 0) |
	       ((pc & HARDIRQ_MASK) ? TRACE_FLAG_HARDIRQ : 0) |
	       ((pc & SOFTIRQ_OFFSET) ? TRACE_FLAG_SOFTIRQ : 0);
}

unsigned char ctx_preempt_count()
{
	return (unsigned char)(preempt_count() & 0xff);
}

u64 ctx_clock()
{
	return local_clock();
}

unsigned int ctx_online_cpus()
{
	return num_online_cpus();
}

} // namespace trace_internal
