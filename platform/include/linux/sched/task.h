/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Task references: a task record is freed when its last reference goes. */
#include <linux/sched.h>

/* The task's alloc_lock: its mm does not go away while held. */
static inline void task_lock(struct task_struct *p)
{
	spin_lock(&p->alloc_lock);
}

static inline void task_unlock(struct task_struct *p)
{
	spin_unlock(&p->alloc_lock);
}

/* The process's task that still has an address space, returned locked, or NULL (one task per process here). */
static inline struct task_struct *find_lock_task_mm(struct task_struct *p)
{
	task_lock(p);
	if (p->mm)
		return p;
	task_unlock(p);
	return NULL;
}
