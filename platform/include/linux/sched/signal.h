/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Signals as kernel code sees them. Kernel sleeps are never interrupted
 * (interruptible sleeps end only by wake-up or time-out); the one signal
 * delivered is SIGKILL from do_send_sig_info(), which marks the target's
 * process as killed: fatal_signal_pending() then reports it, and the
 * stand-in's process records it for tests (sim::task_killed).
 */
#include <linux/compiler.h>
#include <linux/types.h>

struct task_struct;

/* The process-wide record (task->signal); each stand-in task is its own process. */
struct signal_struct {
	short oom_score_adj;     /* -1000 .. 1000, set by user space */
	short oom_score_adj_min;
	bool group_sigkill;      /* SIGKILL sent and not yet acted on */
};

#define OOM_SCORE_ADJ_MIN (-1000)
#define OOM_SCORE_ADJ_MAX 1000

#ifndef SIGKILL
#define SIGKILL 9
#endif

enum pid_type { PIDTYPE_PID, PIDTYPE_TGID, PIDTYPE_PGID, PIDTYPE_SID, PIDTYPE_MAX };
struct kernel_siginfo;
#define SEND_SIG_PRIV ((struct kernel_siginfo *)1)

static inline int signal_pending(struct task_struct *p) { (void)p; return 0; }
int fatal_signal_pending(struct task_struct *p);
static inline int signal_pending_state(long state, struct task_struct *p) { (void)state; (void)p; return 0; }
/* Sends sig to p (or its group for PIDTYPE_TGID); only SIGKILL is supported (-EINVAL otherwise). */
int do_send_sig_info(int sig, struct kernel_siginfo *info, struct task_struct *p, enum pid_type type);
