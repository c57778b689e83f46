/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The built-in crash-debug base (debug/): markers in the shared debug node
 * that the platform's suspend, reboot, shutdown, interrupt, freezer and
 * watchdog paths leave, the auto-comment capture of class-tagged printk
 * records, and the call-trace printers whose first trace is captured.
 * Every setter is a single store and a no-op until the node is found.
 */
#include <linux/types.h>

struct task_struct;
struct irq_desc;
struct pt_regs;

void dovdbg_base_built_set_task_in_pm_suspend(struct task_struct *task);
void dovdbg_base_built_set_task_in_sys_reboot(struct task_struct *task);
void dovdbg_base_built_set_task_in_sys_shutdown(struct task_struct *task);
void dovdbg_base_built_set_task_in_dev_shutdown(struct task_struct *task);
void dovdbg_base_built_set_task_in_soft_lockup(struct task_struct *task);
void dovdbg_base_built_set_cpu_in_soft_lockup(int cpu);
void dovdbg_base_built_set_unfrozen_task(struct task_struct *task);
void dovdbg_base_built_set_unfrozen_task_count(int count);
void dovdbg_base_built_set_task_in_sync_irq(struct task_struct *task, unsigned int irq,
					    struct irq_desc *desc);
/* The bad-stack guard of handle_bad_stack: parks a CPU that overflows twice. */
void dovdbg_base_built_check_handle_bad_stack(void);

/* Area 1 (auto comment) or 2 (extra information) of the node; NULL otherwise. */
void *dovdbg_base_built_get_debug_base(int id);
unsigned long dovdbg_base_built_get_buf_base(int id);
unsigned long dovdbg_base_built_get_buf_size(int id);
unsigned long dovdbg_base_built_get_ncva(unsigned long pa);
void dovdbg_base_built_set_memtab_info(void *dest);

/* Auto comment. Classes are 0..9; a larger one traps. */
void dovdbg_comm_log_once(int type);
void dovdbg_comm_log_disable(int type);
void dovdbg_comm_auto_comment_init(void);
void dovdbg_comm_init_buf(void);
void dovdbg_comm_print_log(int type, const char *buf, size_t size);

/* Call-trace printers whose trace is in class "C" (the first of a boot is captured). */
void dump_backtrace_auto_comment(struct pt_regs *regs, struct task_struct *tsk);
void show_regs_auto_comment(struct pt_regs *regs, bool comm);
void show_stack_auto_comment(struct task_struct *tsk);
void sched_show_task_auto_comment(struct task_struct *p);
