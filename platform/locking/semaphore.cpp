// SPDX-License-Identifier: GPL-2.0
/* Counting semaphores: up() hands the count to the first waiter. */
#include "waiter.h"
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/semaphore.h>

// Counts free units and makes tasks sleep when there are none. The down variants share __down(),
// differing in sleep state and time limit, while down_trylock() never sleeps. up() passes a unit
// straight to the first waiter if there is one and raises the count otherwise, so a newcomer
// cannot take a unit ahead of the queue.
void sema_init(struct semaphore *sem, int val)
{
	raw_spin_lock_init(&sem->lock);
	sem->count = val;
	INIT_LIST_HEAD(&sem->wait_list);
}
EXPORT_SYMBOL(sema_init);

static int __down(struct semaphore *sem, long state, long timeout)
{
	unsigned long flags;
	struct lock_waiter waiter;
	int ret = 0;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (likely(sem->count > 0))
		sem->count--;
	else if (!wait_granted(&sem->lock, &sem->wait_list, &waiter, state, timeout))
		ret = -ETIME;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return ret;
}

void down(struct semaphore *sem)
{
	might_sleep();
	// The result can be ignored because a wait without limit does not time out.
	__down(sem, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}
EXPORT_SYMBOL(down);

int down_interruptible(struct semaphore *sem)
{
	might_sleep();
	return __down(sem, TASK_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
}
EXPORT_SYMBOL(down_interruptible);

int down_killable(struct semaphore *sem)
{
	might_sleep();
	return __down(sem, TASK_KILLABLE, MAX_SCHEDULE_TIMEOUT);
}
EXPORT_SYMBOL(down_killable);

int down_timeout(struct semaphore *sem, long timeout)
{
	might_sleep();
	return __down(sem, TASK_UNINTERRUPTIBLE, timeout);
}
EXPORT_SYMBOL(down_timeout);

int down_trylock(struct semaphore *sem)
{
	unsigned long flags;
	int count;

	raw_spin_lock_irqsave(&sem->lock, flags);
	// The result is inverted against the other trylocks: 0 means taken, 1 means unavailable. With
	// count 1 this gives 0, stored and returned as 0; with count 0 it gives -1, which is not
	// stored, and 1 is returned.
	count = (int)sem->count - 1;
	if (likely(count >= 0))
		sem->count = count;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return count < 0;
}
EXPORT_SYMBOL(down_trylock);

void up(struct semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	// The count stays at 0 during a handover: with two tasks queued, two calls wake both, and only
	// a third raises it to 1.
	if (likely(list_empty(&sem->wait_list)))
		sem->count++;
	else
		grant(list_first_entry(&sem->wait_list, struct lock_waiter, list));
	raw_spin_unlock_irqrestore(&sem->lock, flags);
}
EXPORT_SYMBOL(up);
