/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Interrupt descriptors and actions, as far as their readers need them (the
 * synchronize_irq marker of the crash-debug base). No interrupt core yet.
 */
#include <linux/types.h>
#include <linux/atomic.h>

struct task_struct;

struct irqaction {
	void *handler;
	void *dev_id;
	struct irqaction *next;
	void *thread_fn;
	struct task_struct *thread;
	unsigned int irq;
	unsigned int flags;
	const char *name;
};

struct irq_desc {
	struct irqaction *action; /* the first action */
	unsigned int irq;
	atomic_t threads_active;
	const char *name;
};
