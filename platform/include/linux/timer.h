/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Timers in jiffies. A pending timer fires from the simulation loop when
 * jiffies reaches `expires` (at once when that is already past), in
 * softirq context "on" the CPU that armed it (add_timer_on's CPU), with
 * current set to that CPU's idle task. Timers due at the same tick fire in
 * the order they were armed. TIMER_IRQSAFE runs the callback with interrupts
 * off; TIMER_DEFERRABLE and TIMER_PINNED are recorded (there is no idle CPU
 * to defer for, and timers never migrate).
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/sim_event.h>

struct lock_class_key;

struct timer_list {
	unsigned long expires;
	void (*function)(struct timer_list *);
	u32 flags; /* TIMER_* flags | the CPU it runs on */
	struct sim_event __ev;
};

#define TIMER_CPUMASK 0x0003FFFF
#define TIMER_MIGRATING 0x00040000
#define TIMER_BASEMASK (TIMER_CPUMASK | TIMER_MIGRATING)
#define TIMER_DEFERRABLE 0x00080000
#define TIMER_PINNED 0x00100000
#define TIMER_IRQSAFE 0x00200000
#define TIMER_ARRAYSHIFT 22
#define TIMER_ARRAYMASK 0xFFC00000
#define TIMER_TRACE_FLAGMASK (TIMER_MIGRATING | TIMER_DEFERRABLE | TIMER_PINNED | TIMER_IRQSAFE)

#define __TIMER_INITIALIZER(_function, _flags) { .expires = 0, .function = (_function), .flags = (_flags), .__ev = {} }
#define DEFINE_TIMER(_name, _function) struct timer_list _name = __TIMER_INITIALIZER(_function, 0)

void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, struct lock_class_key *key);
#define timer_setup(timer, callback, flags) init_timer_key((timer), (callback), (flags), #timer, NULL)
#define timer_setup_on_stack(timer, callback, flags) timer_setup(timer, callback, flags)
#define __init_timer(timer, fn, flags) timer_setup(timer, fn, flags)
static inline void destroy_timer_on_stack(struct timer_list *timer) { (void)timer; }

#define from_timer(var, callback_timer, timer_fieldname) \
	container_of(callback_timer, typeof(*var), timer_fieldname)

static inline int timer_pending(const struct timer_list *timer)
{
	return READ_ONCE(timer->__ev.slot) != 0;
}

void add_timer(struct timer_list *timer);
void add_timer_on(struct timer_list *timer, int cpu);
/* 1 when the timer was pending (it is re-armed either way). */
int mod_timer(struct timer_list *timer, unsigned long expires);
/* Re-arms only a pending timer; 1 when it was pending. */
int mod_timer_pending(struct timer_list *timer, unsigned long expires);
/* Arms, or moves a pending timer earlier, never later. */
int timer_reduce(struct timer_list *timer, unsigned long expires);
/* 1 when a pending timer was deactivated. */
int del_timer(struct timer_list *timer);
/* -1 while the callback runs, else like del_timer(). */
int try_to_del_timer_sync(struct timer_list *timer);
/* Deactivates and waits for a running callback to return. */
int del_timer_sync(struct timer_list *timer);
#define del_singleshot_timer_sync(t) del_timer_sync(t)
