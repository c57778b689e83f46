/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Saved call stacks: return addresses of a task, of the caller or of an
 * exception's registers, innermost first. The stand-in's stacks are the
 * synthetic frames of sim::set_task_frames (the unwinder of dump_backtrace);
 * without them a trace holds the caller alone.
 */
#include <linux/types.h>

struct task_struct;
struct pt_regs;

unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr);
unsigned int stack_trace_save_tsk(struct task_struct *task, unsigned long *store, unsigned int size,
				  unsigned int skipnr);
/* From the frame the registers name (X29), starting with their PC. */
unsigned int stack_trace_save_regs(struct pt_regs *regs, unsigned long *store, unsigned int size,
				   unsigned int skipnr);

/* The 5.4 record form used by save_stack_trace and save_stack_trace_tsk. */
struct stack_trace {
	unsigned int nr_entries, max_entries;
	unsigned long *entries;
	unsigned int skip;
};

void save_stack_trace(struct stack_trace *trace);
void save_stack_trace_tsk(struct task_struct *tsk, struct stack_trace *trace);
