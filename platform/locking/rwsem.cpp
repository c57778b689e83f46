// SPDX-License-Identifier: GPL-2.0
/*
 * Read-write semaphores over 5.4's count and owner words. Waiters queue in
 * arrival order; a release grants the head of the queue: a writer alone, or
 * every queued reader (as 5.4 wakes all readers).
 */
#define CREATE_TRACE_POINTS
#include <trace/events/rwsem.h>
#include "waiter.h"
#include "context.h"
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/rwsem.h>
#include <linux/sched.h>

namespace {

enum { WAIT_READ, WAIT_WRITE };

void set_reader_owned(struct rw_semaphore *sem, struct task_struct *t)
{
	atomic_long_set(&sem->owner, (long)t | RWSEM_READER_OWNED);
}

/* Hands the semaphore to the head of the queue when it can have it; wait_lock held. */
void rwsem_mark_wake(struct rw_semaphore *sem)
{
	struct lock_waiter *w, *tmp;
	long count = atomic_long_read(&sem->count);

	if (list_empty(&sem->wait_list))
		goto out;
	w = list_first_entry(&sem->wait_list, struct lock_waiter, list);
	if (w->type == WAIT_WRITE) {
		if (count & RWSEM_LOCK_MASK)
			goto out;
		atomic_long_or(RWSEM_WRITER_LOCKED, &sem->count);
		atomic_long_set(&sem->owner, (long)w->task);
		grant(w);
		goto out;
	}
	if (count & RWSEM_WRITER_LOCKED)
		goto out;
	list_for_each_entry_safe(w, tmp, &sem->wait_list, list) {
		if (w->type != WAIT_READ)
			continue;
		atomic_long_add(RWSEM_READER_BIAS, &sem->count);
		set_reader_owned(sem, w->task);
		grant(w);
	}
out:
	if (list_empty(&sem->wait_list))
		atomic_long_andnot(RWSEM_FLAG_WAITERS, &sem->count);
}

/*
 * Sets the waiters flag ahead of a slow path's test of the count (wait_lock
 * held). Once it is set no release takes the lock-free fast path, so a
 * holder that lets go between the caller's failed fast path and its queueing
 * either shows in the test or grants the queued waiter; setting it after the
 * test let such a release pass unseen and the waiter sleep with no holder.
 */
void rwsem_flag_waiters(struct rw_semaphore *sem)
{
	atomic_long_or(RWSEM_FLAG_WAITERS, &sem->count);
}

void check_initialised(struct rw_semaphore *sem)
{
	if (unlikely(!sem->wait_list.next))
		sim_die("rw_semaphore %px used before it was initialised", sem);
}

/* Reader slow path: queue unless the semaphore is free of writers and waiters. */
void rwsem_down_read_slowpath(struct rw_semaphore *sem)
{
	struct lock_waiter waiter;
	unsigned long flags;

	check_initialised(sem);
	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	rwsem_flag_waiters(sem);
	if (!(atomic_long_read(&sem->count) & RWSEM_WRITER_LOCKED) && list_empty(&sem->wait_list)) {
		atomic_long_add(RWSEM_READER_BIAS, &sem->count);
		atomic_long_andnot(RWSEM_FLAG_WAITERS, &sem->count);
		set_reader_owned(sem, current);
		raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
		return;
	}
	waiter.type = WAIT_READ;
	trace_android_vh_rwsem_read_wait_start(sem);
	wait_granted(&sem->wait_lock, &sem->wait_list, &waiter, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	trace_android_vh_rwsem_read_wait_finish(sem);
}

void rwsem_down_write_slowpath(struct rw_semaphore *sem)
{
	struct lock_waiter waiter;
	unsigned long flags;

	check_initialised(sem);
	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	rwsem_flag_waiters(sem);
	if (!(atomic_long_read(&sem->count) & RWSEM_LOCK_MASK) && list_empty(&sem->wait_list)) {
		atomic_long_or(RWSEM_WRITER_LOCKED, &sem->count);
		atomic_long_andnot(RWSEM_FLAG_WAITERS, &sem->count);
		atomic_long_set(&sem->owner, (long)current);
		raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
		return;
	}
	waiter.type = WAIT_WRITE;
	trace_android_vh_rwsem_write_wait_start(sem);
	wait_granted(&sem->wait_lock, &sem->wait_list, &waiter, TASK_UNINTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
	trace_android_vh_rwsem_write_wait_finish(sem);
}

void rwsem_wake(struct rw_semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	rwsem_mark_wake(sem);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
}

} // namespace

void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key)
{
	atomic_long_set(&sem->count, RWSEM_UNLOCKED_VALUE);
	atomic_long_set(&sem->owner, 0);
	raw_spin_lock_init(&sem->wait_lock);
	INIT_LIST_HEAD(&sem->wait_list);
	sem->name = name;
}
EXPORT_SYMBOL(__init_rwsem);

int down_read_trylock(struct rw_semaphore *sem)
{
	long c = atomic_long_read(&sem->count);

	while (!(c & RWSEM_READ_FAILED_MASK)) {
		if (atomic_long_try_cmpxchg_acquire(&sem->count, &c, c + RWSEM_READER_BIAS)) {
			set_reader_owned(sem, current);
			return 1;
		}
	}
	return 0;
}
EXPORT_SYMBOL(down_read_trylock);

void down_read(struct rw_semaphore *sem)
{
	might_sleep();
	if (!down_read_trylock(sem))
		rwsem_down_read_slowpath(sem);
}
EXPORT_SYMBOL(down_read);

int down_read_killable(struct rw_semaphore *sem)
{
	down_read(sem);
	return 0;
}
EXPORT_SYMBOL(down_read_killable);

void up_read(struct rw_semaphore *sem)
{
	long c = atomic_long_sub_return_release(RWSEM_READER_BIAS, &sem->count);

	WARN_ON_ONCE(c < 0 || (c & RWSEM_WRITER_LOCKED));
	if (unlikely(!(c & RWSEM_READER_MASK) && (c & RWSEM_FLAG_WAITERS)))
		rwsem_wake(sem);
}
EXPORT_SYMBOL(up_read);

int down_write_trylock(struct rw_semaphore *sem)
{
	long unlocked = RWSEM_UNLOCKED_VALUE;

	if (atomic_long_try_cmpxchg_acquire(&sem->count, &unlocked, RWSEM_WRITER_LOCKED)) {
		atomic_long_set(&sem->owner, (long)current);
		return 1;
	}
	return 0;
}
EXPORT_SYMBOL(down_write_trylock);

void down_write(struct rw_semaphore *sem)
{
	might_sleep();
	if (!down_write_trylock(sem))
		rwsem_down_write_slowpath(sem);
}
EXPORT_SYMBOL(down_write);

int down_write_killable(struct rw_semaphore *sem)
{
	down_write(sem);
	return 0;
}
EXPORT_SYMBOL(down_write_killable);

void up_write(struct rw_semaphore *sem)
{
	long locked = RWSEM_WRITER_LOCKED;

	WARN_ON_ONCE(!(atomic_long_read(&sem->count) & RWSEM_WRITER_LOCKED));
	atomic_long_set(&sem->owner, 0);
	if (atomic_long_try_cmpxchg_release(&sem->count, &locked, RWSEM_UNLOCKED_VALUE))
		return;
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	atomic_long_andnot(RWSEM_WRITER_LOCKED, &sem->count);
	rwsem_mark_wake(sem);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
}
EXPORT_SYMBOL(up_write);

void downgrade_write(struct rw_semaphore *sem)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->wait_lock, flags);
	atomic_long_add(RWSEM_READER_BIAS - RWSEM_WRITER_LOCKED, &sem->count);
	set_reader_owned(sem, current);
	rwsem_mark_wake(sem);
	raw_spin_unlock_irqrestore(&sem->wait_lock, flags);
}
EXPORT_SYMBOL(downgrade_write);

/* The waiters flag of the count, not the wait list: it is set under
 * wait_lock before a waiter is queued and cleared once the queue empties,
 * so a caller without the lock reads it atomically instead of racing
 * with the queue's links. */
int rwsem_is_contended(struct rw_semaphore *sem)
{
	return (atomic_long_read(&sem->count) & RWSEM_FLAG_WAITERS) != 0;
}
EXPORT_SYMBOL(rwsem_is_contended);

bool __rwsem_held_by_me(const struct rw_semaphore *sem)
{
	long c = atomic_long_read(&sem->count);

	if (c & RWSEM_WRITER_LOCKED)
		return (struct task_struct *)(atomic_long_read(&sem->owner) & ~(long)RWSEM_OWNER_FLAGS_MASK) == current;
	return (c & RWSEM_READER_MASK) != 0;
}
EXPORT_SYMBOL(__rwsem_held_by_me);
