// SPDX-License-Identifier: GPL-2.0
/*
 * Timers in jiffies, fired by the simulation loop in softirq context on the
 * CPU that armed them.
 */
#include <linux/debug-snapshot.h>
#include <linux/sched/clock.h>
#include "simloop.h"
#include "../locking/context.h"
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/smp.h>
#include <linux/timer.h>

/* platform/sched: the idle CPU's wake-up for an interrupt (nothing when it is busy). */
void sim_idle_cpu_interrupted(int cpu);

namespace {

void run_timer(struct sim_event *ev, u64 seq)
{
	struct timer_list *timer = container_of(ev, struct timer_list, __ev);
	void (*fn)(struct timer_list *) = timer->function;
	u32 flags = timer->flags;

	{
		irq_frame frame((int)(flags & TIMER_CPUMASK), SOFTIRQ_OFFSET, flags & TIMER_IRQSAFE, (const void *)fn);
		/* call_timer_fn */
		u64 start = sched_clock();
		dbg_snapshot_irq(DSS_IRQ_TIMER, (void *)fn, NULL, 0, DSS_FLAG_IN);
		fn(timer);
		dbg_snapshot_irq(DSS_IRQ_TIMER, (void *)fn, NULL, start, DSS_FLAG_OUT);
	}
	/* A pinned timer is an interrupt of its CPU: an idle one wakes for it. */
	if (flags & TIMER_PINNED)
		sim_idle_cpu_interrupted((int)(flags & TIMER_CPUMASK));
}

int arm(struct timer_list *timer, unsigned long expires, int cpu)
{
	timer->flags = (timer->flags & ~TIMER_BASEMASK) | (u32)cpu;
	timer->expires = expires;
	timer->__ev.run = run_timer;
	timer->__ev.cpu = cpu;
	return simloop::requeue(&timer->__ev, simclock::jiffies_deadline(expires));
}

} // namespace

void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, struct lock_class_key *key)
{
	timer->function = func;
	timer->flags = (flags & ~TIMER_BASEMASK) | (u32)raw_smp_processor_id();
	timer->__ev = {};
}
EXPORT_SYMBOL(init_timer_key);

/* Re-arms on the calling CPU; a pending timer with the same expiry is left as it is. */
int mod_timer(struct timer_list *timer, unsigned long expires)
{
	if (timer_pending(timer) && timer->expires == expires)
		return 1;
	return arm(timer, expires, raw_smp_processor_id());
}
EXPORT_SYMBOL(mod_timer);

int mod_timer_pending(struct timer_list *timer, unsigned long expires)
{
	if (!timer_pending(timer))
		return 0;
	return mod_timer(timer, expires);
}
EXPORT_SYMBOL(mod_timer_pending);

int timer_reduce(struct timer_list *timer, unsigned long expires)
{
	if (timer_pending(timer) && time_before_eq(timer->expires, expires))
		return 1;
	return arm(timer, expires, raw_smp_processor_id());
}
EXPORT_SYMBOL(timer_reduce);

void add_timer(struct timer_list *timer)
{
	BUG_ON(timer_pending(timer));
	arm(timer, timer->expires, raw_smp_processor_id());
}
EXPORT_SYMBOL(add_timer);

void add_timer_on(struct timer_list *timer, int cpu)
{
	BUG_ON(timer_pending(timer));
	BUG_ON(cpu < 0 || cpu >= NR_CPUS);
	arm(timer, timer->expires, cpu);
}
EXPORT_SYMBOL(add_timer_on);

int del_timer(struct timer_list *timer)
{
	return simloop::remove(&timer->__ev);
}
EXPORT_SYMBOL(del_timer);

int try_to_del_timer_sync(struct timer_list *timer)
{
	return simloop::try_remove_not_running(&timer->__ev);
}
EXPORT_SYMBOL(try_to_del_timer_sync);

int del_timer_sync(struct timer_list *timer)
{
	for (;;) {
		int ret = try_to_del_timer_sync(timer);
		if (ret >= 0)
			return ret;
		simloop::wait_not_running(&timer->__ev);
	}
}
EXPORT_SYMBOL(del_timer_sync);
