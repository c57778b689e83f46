// SPDX-License-Identifier: GPL-2.0
/*
 * sched_show_task(): one task's line (name, state letter, free stack, pid,
 * parent, flags), what it waits for, and its call trace, as a hung-task or
 * sysrq dump prints it. No stack accounting here: free stack prints as 0.
 */
#include "printk_internal.h"
#include <asm/stacktrace.h>
#include <linux/dov_debug_built.h>
#include <linux/export.h>
#include <linux/sched.h>
#include <linux/sched/debug.h>

static char task_state_to_char(const struct task_struct *p)
{
	static const char state_char[] = "RSDTtXZPI";
	unsigned int state = ((unsigned int)READ_ONCE(p->state) | (unsigned int)READ_ONCE(p->exit_state)) & 0x7f;
	unsigned int idx = fls(state);

	return idx < sizeof(state_char) - 1 ? state_char[idx] : '?';
}

void sched_show_task(struct task_struct *p)
{
	if (!p)
		return;
	pr_info("%-15.15s %c", p->comm, task_state_to_char(p));
	if (READ_ONCE(p->state) == TASK_RUNNING)
		pr_cont("  running task    ");
	const struct task_struct *parent = READ_ONCE(p->real_parent);
	pr_cont(" %5lu %5d %6d 0x%08lx\n", 0UL, task_pid_nr(p), parent ? task_pid_nr(parent) : 0,
		(unsigned long)p->flags);
	dovdbg_dtsk_built_print_info(p, false);
	show_stack(p, NULL);
}
EXPORT_SYMBOL_GPL(sched_show_task);
