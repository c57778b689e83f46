/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The built-in snapshot hooks (debug/): lock-free per-CPU ring writers into
 * the snapshot log that the outside snapk module keeps in reserved memory,
 * called from the platform's scheduler, workqueue, idle, interrupt, softirq,
 * timer, cross-CPU call and hrtimer paths; and the pmsg text hook. Every
 * writer returns at once until the region is found and its enable words
 * are set.
 */
#include <linux/types.h>

struct task_struct;

/* Phase values of a record. */
#define DSS_FLAG_IN 1
#define DSS_FLAG_OUT 3

/* Pseudo interrupt numbers of the interrupt ring. */
#define DSS_IRQ_SOFTIRQ 10000
#define DSS_IRQ_TIMER 20000
#define DSS_IRQ_SMP_CALL 30000

void dbg_snapshot_task(int cpu, void *v_task);
void dbg_snapshot_work(void *worker, void *v_task, void *fn, int en);
void dbg_snapshot_cpuidle(char *modes, unsigned int state, int diff, int en);
void dbg_snapshot_irq(int irq, void *fn, void *val, unsigned long long start_time, int en);
void dbg_snapshot_spinlock(void *v_lock, int en);
void dbg_snapshot_hrtimer(void *timer, s64 *now, void *fn, int en);

/* snapk's text hook: (text, length, type). */
typedef void (*dss_hook_fn)(const char *buf, size_t size, unsigned int id);
/* Installs fn as the pmsg hook and allocates the 8 KiB line buffer; NULL is ignored. */
void register_hook_logger(dss_hook_fn fn);
/* One chunk written to the pmsg device: 0, or -ENOMEM without a line buffer. */
ssize_t pram_hook_pmsg(char *buffer, size_t count);
