/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Task dumps. */

struct task_struct;

/* Name, state, pid, parent and flags of @p, what it waits for, and its call trace. */
void sched_show_task(struct task_struct *p);
