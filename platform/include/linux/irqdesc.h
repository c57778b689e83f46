/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Interrupt descriptors and actions: what the interrupt core (linux/interrupt.h)
 * keeps per number and what the crash-debug base reads for its
 * synchronize_irq marker.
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

struct irq_desc;
typedef void (*irq_flow_handler_t)(struct irq_desc *desc);

struct irq_desc {
	struct irqaction *action; /* the first action */
	irq_flow_handler_t handle_irq; /* the flow handler generic_handle_irq runs */
	unsigned int irq;
	atomic_t threads_active;
	const char *name;
};

/* The descriptor of a requested interrupt number, or NULL. */
struct irq_desc *irq_to_desc(unsigned int irq);
