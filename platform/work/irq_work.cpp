// SPDX-License-Identifier: GPL-2.0
/* irq_work: run from the simulation loop in hardirq context on the queuing CPU. */
#include "../locking/context.h"
#include "../time/simloop.h"
#include <linux/export.h>
#include <linux/irq_work.h>
#include <linux/kernel.h>
#include <linux/smp.h>
#include <linux/wait.h>

namespace {

DECLARE_WAIT_QUEUE_HEAD(irq_work_done);

void run_irq_work(struct sim_event *ev, u64 seq)
{
	struct irq_work *work = container_of(ev, struct irq_work, __ev);
	int flags;
	{
		irq_frame frame(ev->cpu, HARDIRQ_OFFSET, true, (const void *)work->func);

		/* Pending clears first, so the callback may queue the work again. */
		flags = atomic_fetch_andnot(IRQ_WORK_PENDING, &work->flags) & ~IRQ_WORK_PENDING;
		work->func(work);
		/* Busy clears unless the work was queued again meanwhile. */
		(void)atomic_cmpxchg(&work->flags, flags, flags & ~IRQ_WORK_BUSY);
	}
	if (waitqueue_active(&irq_work_done))
		wake_up_all(&irq_work_done);
}

} // namespace

bool irq_work_queue_on(struct irq_work *work, int cpu)
{
	if (atomic_fetch_or(IRQ_WORK_CLAIMED, &work->flags) & IRQ_WORK_PENDING)
		return false;
	work->__ev.run = run_irq_work;
	work->__ev.cpu = cpu;
	simloop::requeue(&work->__ev, simclock::now());
	return true;
}
EXPORT_SYMBOL(irq_work_queue_on);

bool irq_work_queue(struct irq_work *work)
{
	return irq_work_queue_on(work, raw_smp_processor_id());
}
EXPORT_SYMBOL(irq_work_queue);

void irq_work_sync(struct irq_work *work)
{
	if (!(atomic_read(&work->flags) & IRQ_WORK_BUSY))
		return;
	wait_event(irq_work_done, !(atomic_read(&work->flags) & IRQ_WORK_BUSY));
}
EXPORT_SYMBOL(irq_work_sync);
