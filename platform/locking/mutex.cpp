// SPDX-License-Identifier: GPL-2.0
/*
 * Mutexes and RT mutexes: an owner word with flag bits, a FIFO of waiters,
 * and a direct hand-off to the first waiter at unlock.
 */
#include "waiter.h"
#include <linux/dov_debug_built.h>
#include "context.h"
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/printk.h>
#include <linux/rtmutex.h>
#include <linux/sched.h>

// Called with lock held and interrupts off, and returns the same way, though the lock is dropped
// around each sleep. Queues w at the tail and sleeps until grant() marks it, so waiters are served
// in FIFO order. Returns 0 if the timeout ran out first, otherwise a positive value. A wakeup
// without a grant just goes round the loop again.
long wait_granted(raw_spinlock_t *lock, struct list_head *list, struct lock_waiter *w, long state, long timeout)
{
	w->task = current;
	w->granted = false;
	list_add_tail(&w->list, list);
	while (!READ_ONCE(w->granted)) {
		// Out of time and still not granted: the entry must leave the list here, since w may live
		// on the caller's stack and a later grant() would follow it.
		if (!timeout) {
			list_del(&w->list);
			break;
		}
		// The state is set before the lock is dropped, so a grant arriving between the unlock and
		// schedule() makes the task runnable again instead of being lost.
		set_current_state(state);
		raw_spin_unlock_irq(lock);
		if (timeout == MAX_SCHEDULE_TIMEOUT)
			schedule();
		else
			timeout = schedule_timeout(timeout);
		raw_spin_lock_irq(lock);
	}
	__set_current_state(TASK_RUNNING);
	if (!w->granted)
		return 0;
	// A grant that lands as the last tick expires leaves timeout at 0; returning 1 keeps that
	// apart from a timeout.
	return timeout ? timeout : 1;
}

// The caller holds the lock given to wait_granted(). The waiter looks at granted again only after
// retaking that lock, so w still exists when w->task is read for the wakeup.
void grant(struct lock_waiter *w)
{
	list_del(&w->list);
	smp_store_release(&w->granted, true);
	wake_up_process(w->task);
}

static void check_initialised(const struct list_head *wait_list, const char *what, const void *lock)
{
	/* Read before wait_lock is taken, while waiters may be queued: only NULL (never initialised) matters. */
	if (unlikely(!data_race_read(wait_list->next)))
		sim_die("%s %px used before it was initialised", what, lock);
}

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	atomic_long_set(&lock->owner, 0);
	spin_lock_init(&lock->wait_lock);
	INIT_LIST_HEAD(&lock->wait_list);
	lock->name = name;
}
EXPORT_SYMBOL(__mutex_init);

int mutex_trylock(struct mutex *lock)
{
	long owner = atomic_long_read(&lock->owner);

	// The lock is free when no task bits are set. A failed exchange reloads owner, so the loop
	// retries only while that stays true, and flag bits are carried over.
	while (!(owner & ~(long)MUTEX_FLAGS))
		if (atomic_long_try_cmpxchg_acquire(&lock->owner, &owner, (long)current | (owner & MUTEX_FLAGS)))
			return 1;
	return 0;
}
EXPORT_SYMBOL(mutex_trylock);

/*
 * The slow path: queued behind earlier waiters until the holder hands the
 * lock over. A task here waits in virtual time.
 */
static void __mutex_lock(struct mutex *lock)
{
	struct lock_waiter waiter;
	unsigned long flags;
	long owner;

	check_initialised(&lock->wait_list, "mutex", lock);
	raw_spin_lock_irqsave(&lock->wait_lock.rlock, flags);
	/* Either take it, or mark it so that its holder's unlock comes here. */
	owner = atomic_long_read(&lock->owner);
	for (;;) {
		if (!(owner & ~(long)MUTEX_FLAGS)) {
			if (atomic_long_try_cmpxchg_acquire(&lock->owner, &owner, (long)current | (owner & MUTEX_FLAGS))) {
				raw_spin_unlock_irqrestore(&lock->wait_lock.rlock, flags);
				return;
			}
			continue;
		}
		// Once the flag is set, the holder's fast unlock fails and it must take wait_lock, which
		// stays held here until wait_granted() has queued this task. The wakeup therefore cannot
		// be missed.
		if (atomic_long_try_cmpxchg(&lock->owner, &owner, owner | MUTEX_FLAG_WAITERS))
			break;
	}
	dovdbg_dtsk_built_set_data(DVDBG_WAIT_MUTEX, lock);
	// On return the mutex is already owned: the unlocking task wrote this task into owner before
	// granting.
	wait_granted(&lock->wait_lock.rlock, &lock->wait_list, &waiter, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
	dovdbg_dtsk_built_set_data(0, NULL);
	raw_spin_unlock_irqrestore(&lock->wait_lock.rlock, flags);
}

void mutex_lock(struct mutex *lock)
{
	long unlocked = 0;

	// Checked before the fast path, so a call from atomic context is caught even when the mutex is
	// free.
	might_sleep();
	if (atomic_long_try_cmpxchg_acquire(&lock->owner, &unlocked, (long)current))
		return;
	__mutex_lock(lock);
}
EXPORT_SYMBOL(mutex_lock);

int mutex_lock_interruptible(struct mutex *lock)
{
	// The wait is uninterruptible here too, so a signal does not end it and the result is always
	// 0.
	mutex_lock(lock);
	return 0;
}
EXPORT_SYMBOL(mutex_lock_interruptible);

int mutex_lock_killable(struct mutex *lock)
{
	mutex_lock(lock);
	return 0;
}
EXPORT_SYMBOL(mutex_lock_killable);

void mutex_lock_io(struct mutex *lock)
{
	mutex_lock(lock);
}
EXPORT_SYMBOL(mutex_lock_io);

static void __mutex_unlock_slowpath(struct mutex *lock)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&lock->wait_lock.rlock, flags);
	if (list_empty(&lock->wait_list)) {
		atomic_long_set_release(&lock->owner, 0);
	} else {
		struct lock_waiter *next = list_first_entry(&lock->wait_list, struct lock_waiter, list);
		// Tested while next is still queued. With B and C waiting, the first unlock stores B with
		// the flag; B's unlock finds C alone and stores plain C, whose own unlock can then take
		// the fast path.
		long more = list_is_singular(&lock->wait_list) ? 0 : MUTEX_FLAG_WAITERS;

		// Ownership passes directly, without the word becoming 0, so a trylock or new locker
		// cannot get in ahead of the waiter.
		atomic_long_set_release(&lock->owner, (long)next->task | more);
		grant(next);
	}
	raw_spin_unlock_irqrestore(&lock->wait_lock.rlock, flags);
}

void mutex_unlock(struct mutex *lock)
{
	long owner = (long)current;

	if (atomic_long_try_cmpxchg_release(&lock->owner, &owner, 0))
		return;
	if (WARN_ON_ONCE(!mutex_is_locked(lock)))
		return;
	__mutex_unlock_slowpath(lock);
}
EXPORT_SYMBOL(mutex_unlock);

int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock)
{
	// Counts other than 1 drop without the lock: 3 becomes 2 and the result is 0. At 1 the mutex
	// is taken first, and the count is tested again because it may have risen meanwhile. Returns
	// 1, with the mutex held, only when the count reached 0.
	if (atomic_add_unless(cnt, -1, 1))
		return 0;
	mutex_lock(lock);
	if (!atomic_dec_and_test(cnt)) {
		mutex_unlock(lock);
		return 0;
	}
	return 1;
}
EXPORT_SYMBOL(atomic_dec_and_mutex_lock);

bool __mutex_held_by_me(const struct mutex *lock)
{
	return __mutex_owner(lock) == current;
}
EXPORT_SYMBOL(__mutex_held_by_me);

/* RT mutexes: the owner field is the task | RT_MUTEX_HAS_WAITERS. */
void __rt_mutex_init(struct rt_mutex *lock, const char *name, struct lock_class_key *key)
{
	raw_spin_lock_init(&lock->wait_lock);
	INIT_LIST_HEAD(&lock->wait_list);
	lock->owner = NULL;
	lock->name = name;
}
EXPORT_SYMBOL(__rt_mutex_init);

// old is passed by value, so a failed exchange does not tell the caller the current owner; loops
// must reload it.
static bool rt_owner_cmpxchg(struct rt_mutex *lock, struct task_struct *old, struct task_struct *nw)
{
	return __atomic_compare_exchange_n(&lock->owner, &old, nw, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

int rt_mutex_trylock(struct rt_mutex *lock)
{
	return rt_owner_cmpxchg(lock, NULL, current);
}
EXPORT_SYMBOL(rt_mutex_trylock);

static void __rt_mutex_slowlock(struct rt_mutex *lock)
{
	struct lock_waiter waiter;
	unsigned long flags;

	check_initialised(&lock->wait_list, "rt_mutex", lock);
	dovdbg_dtsk_built_set_data(DVDBG_WAIT_RT_MUTEX, lock);
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	for (;;) {
		struct task_struct *owner = __atomic_load_n(&lock->owner, __ATOMIC_ACQUIRE);

		if (!owner) {
			if (rt_owner_cmpxchg(lock, NULL, current)) {
				raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
				// The wait record was set before wait_lock was taken, so this path, which never
				// sleeps, has to clear it as well.
				dovdbg_dtsk_built_set_data(0, NULL);
				return;
			}
			continue;
		}
		if (rt_owner_cmpxchg(lock, owner,
				     (struct task_struct *)((unsigned long)owner | RT_MUTEX_HAS_WAITERS)))
			break;
	}
	wait_granted(&lock->wait_lock, &lock->wait_list, &waiter, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
	dovdbg_dtsk_built_set_data(0, NULL);
}

void rt_mutex_lock(struct rt_mutex *lock)
{
	might_sleep();
	if (rt_owner_cmpxchg(lock, NULL, current))
		return;
	__rt_mutex_slowlock(lock);
}
EXPORT_SYMBOL(rt_mutex_lock);

int rt_mutex_lock_interruptible(struct rt_mutex *lock)
{
	rt_mutex_lock(lock);
	return 0;
}
EXPORT_SYMBOL(rt_mutex_lock_interruptible);

void rt_mutex_unlock(struct rt_mutex *lock)
{
	unsigned long flags;

	// Succeeds only if owner is exactly current; a set RT_MUTEX_HAS_WAITERS bit sends the unlock
	// to the hand-off below.
	if (rt_owner_cmpxchg(lock, current, NULL))
		return;
	if (WARN_ON_ONCE(!rt_mutex_is_locked(lock)))
		return;
	raw_spin_lock_irqsave(&lock->wait_lock, flags);
	if (list_empty(&lock->wait_list)) {
		__atomic_store_n(&lock->owner, (struct task_struct *)NULL, __ATOMIC_RELEASE);
	} else {
		struct lock_waiter *next = list_first_entry(&lock->wait_list, struct lock_waiter, list);
		unsigned long more = list_is_singular(&lock->wait_list) ? 0 : RT_MUTEX_HAS_WAITERS;

		__atomic_store_n(&lock->owner, (struct task_struct *)((unsigned long)next->task | more), __ATOMIC_RELEASE);
		grant(next);
	}
	raw_spin_unlock_irqrestore(&lock->wait_lock, flags);
}
EXPORT_SYMBOL(rt_mutex_unlock);
