// SPDX-License-Identifier: GPL-2.0
/* Where a record comes from: its time stamp, its caller, the reporting context. */
#include "printk_internal.h"
#include <linux/hardirq.h>
#include <linux/sched.h>
#include <linux/sched/clock.h>
#include <linux/smp.h>

u64 printk_clock(void)
{
	return local_clock();
}

/* The task's pid in task context, 0x80000000 + the CPU in interrupt context. */
u32 printk_caller_id(void)
{
	return in_task() ? (u32)report_pid() : 0x80000000 + raw_smp_processor_id();
}

int report_cpu(void)
{
	return raw_smp_processor_id();
}

int report_pid(void)
{
	struct task_struct *tsk = current;

	return tsk ? tsk->pid : 0;
}

const char *report_comm(void)
{
	struct task_struct *tsk = current;

	return tsk ? tsk->comm : "";
}

bool report_in_interrupt(void)
{
	return in_interrupt();
}
