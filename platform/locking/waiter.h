/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The queue of tasks sleeping on a mutex, rt_mutex, rwsem or semaphore.
 * The releaser grants the lock to a waiter directly (grant()), so waiters
 * are served in arrival order and a run is deterministic.
 */
#include <linux/list.h>
#include <linux/sched.h>
#include <linux/spinlock.h>

struct lock_waiter {
	struct list_head list;
	struct task_struct *task;
	int type; /* rwsem: reader or writer */
	bool granted;
};

/*
 * Queues w at the tail of list and sleeps in state until it is granted,
 * dropping lock (held with interrupts off) while asleep. Returns the
 * jiffies left (at least 1) when granted, 0 when timeout ran out first
 * (w is then off the list). MAX_SCHEDULE_TIMEOUT waits without limit.
 */
long wait_granted(raw_spinlock_t *lock, struct list_head *list, struct lock_waiter *w, long state, long timeout);
/* Takes w off its list and wakes it as the new holder (lock held). */
void grant(struct lock_waiter *w);
