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

/*
 * Extra information: keyed text facts in area 2 of the node, first writer
 * of each key wins. Fault types index "UNDF", "BAD", "WATCH", "KERN", "MEM",
 * "SPPC", "PAGE", "AUF", "EUF", "AUOF", "BUG", "SERR", "SEA".
 */
/* Takes the area; -EFAULT without one (the probe goes on). */
/* The power-management agent's window: pending-IPI words mapped once the CPUs are up, cleared after an IPI. */
void cpu_pipi_map(void);
void cpu_pipi_clear(unsigned int cpu);

int dovdbg_extra_info_built_init(void);
void dovdbg_exin_set_fault(int type, unsigned long addr, struct pt_regs *regs);
void dovdbg_exin_set_regs(struct pt_regs *regs);
void dovdbg_exin_set_backtrace(struct pt_regs *regs);
void dovdbg_exin_set_backtrace_task(struct task_struct *task);
void dovdbg_exin_set_esr(unsigned int esr);
void dovdbg_exin_set_bug(const char *file, unsigned int line);
void dovdbg_exin_set_dpm_timeout(const char *devname);
void dovdbg_exin_set_unfz(const char *comm, int pid);
char *dovdbg_exin_get_unfz(void);
void dovdbg_exin_built_set_merr(const char *text);
void dovdbg_exin_built_set_hint(u64 hint);
void dovdbg_exin_built_set_decon(u32 value);
void dovdbg_exin_set_ufs_error(const char *text);
void dovdbg_exin_built_set_zswap(const char *text);
void dovdbg_exin_built_set_aud(const char *text);
/* The synchronous-external-abort handler of the data-abort table. */
int do_sea(unsigned long addr, unsigned int esr, struct pt_regs *regs);

/* Blocked-task information: what a task is about to wait for (task->dvdbg_wait). */
enum {
	DVDBG_WAIT_MUTEX = 1,
	DVDBG_WAIT_RWSEM = 2,
	DVDBG_WAIT_WORK = 3,
	DVDBG_WAIT_CPUHP = 4,
	DVDBG_WAIT_KTHREAD = 5,
	DVDBG_WAIT_RT_MUTEX = 6,
};
/* Records (type, data) in the current task; (0, NULL) clears. */
void dovdbg_dtsk_built_set_data(int type, void *data);
/* The wait line of sched_show_task: mutexes, rwsems and RT mutexes with their owners. */
void dovdbg_dtsk_built_print_info(struct task_struct *task, bool raw);
