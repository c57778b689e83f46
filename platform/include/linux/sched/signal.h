/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* No signals are ever delivered to kernel code here: interruptible sleeps end only by wake-up or time-out. */
#include <linux/compiler.h>

struct task_struct;

static inline int signal_pending(struct task_struct *p) { (void)p; return 0; }
static inline int fatal_signal_pending(struct task_struct *p) { (void)p; return 0; }
static inline int signal_pending_state(long state, struct task_struct *p) { (void)state; (void)p; return 0; }
