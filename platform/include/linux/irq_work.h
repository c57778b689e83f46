/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * irq_work: a callback queued from any context (hardirq included) that runs
 * from the simulation loop in hardirq context "on" the CPU it was queued on,
 * at the time it was queued, in queue order.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/atomic.h>
#include <linux/sim_event.h>

#define IRQ_WORK_PENDING 0x01
#define IRQ_WORK_BUSY 0x02
#define IRQ_WORK_LAZY 0x04
#define IRQ_WORK_HARD_IRQ 0x08
#define IRQ_WORK_CLAIMED (IRQ_WORK_PENDING | IRQ_WORK_BUSY)

struct irq_work {
	atomic_t flags;
	void (*func)(struct irq_work *);
	struct sim_event __ev;
};

#define IRQ_WORK_INIT(_func) { .flags = ATOMIC_INIT(0), .func = (_func), .__ev = {} }
#define DEFINE_IRQ_WORK(name, _f) struct irq_work name = IRQ_WORK_INIT(_f)

static inline void init_irq_work(struct irq_work *work, void (*func)(struct irq_work *))
{
	atomic_set(&work->flags, 0);
	work->func = func;
	work->__ev = {};
}

/* False when already pending. */
bool irq_work_queue(struct irq_work *work);
bool irq_work_queue_on(struct irq_work *work, int cpu);
/* Waits until the work is neither pending nor running. */
void irq_work_sync(struct irq_work *work);
static inline bool irq_work_is_busy(struct irq_work *work) { return atomic_read(&work->flags) & IRQ_WORK_BUSY; }
static inline bool irq_work_needs_cpu(void) { return false; }
