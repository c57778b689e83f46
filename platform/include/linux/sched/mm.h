/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Memory descriptors of tasks: references and lookups. */
#include <linux/sched.h>
#include <linux/mm_types.h>

/* The task's mm with a user reference (mmput drops it), or NULL (kernel thread, exited). */
struct mm_struct *get_task_mm(struct task_struct *task);
/* get_task_mm() after ptrace_may_access(task, mode): ERR_PTR(-EACCES) when refused. */
struct mm_struct *mm_access(struct task_struct *task, unsigned int mode);
/* Drops a user reference; the last one unmaps everything and frees the page tables. */
void mmput(struct mm_struct *mm);
static inline void mmgrab(struct mm_struct *mm) { atomic_inc(&mm->mm_count); }
void mmdrop(struct mm_struct *mm);
/* A user reference when the mm still has users. */
static inline bool mmget_not_zero(struct mm_struct *mm) { return atomic_inc_not_zero(&mm->mm_users); }
/* The TLB entries of the mm (the stand-in has none: counted). */
void flush_tlb_mm(struct mm_struct *mm);
