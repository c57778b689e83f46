/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Sleeping mutual exclusion, like the kernel's mutex. The owner word holds
 * the owning task with three flag bits below it (MUTEX_FLAG_*), as 5.4 keeps
 * it, so a dump can name the holder from the word alone. mutex_lock() may
 * sleep (might_sleep); a contended lock queues the caller and the unlock
 * hands the lock to the first waiter, in arrival order. A task blocked here
 * is blocked in virtual time: the simulation runs on while it waits.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/atomic.h>
#include <linux/spinlock.h>
#include <linux/lockdep.h>

struct task_struct;

#define MUTEX_FLAG_WAITERS 0x01
#define MUTEX_FLAG_HANDOFF 0x02
#define MUTEX_FLAG_PICKUP 0x04
#define MUTEX_FLAGS 0x07

struct mutex {
	atomic_long_t owner; /* task_struct * | MUTEX_FLAG_* */
	spinlock_t wait_lock;
	struct list_head wait_list;
	const char *name;
};

#define __MUTEX_INITIALIZER(lockname)                                      \
	{                                                                  \
		.owner = ATOMIC_LONG_INIT(0),                              \
		.wait_lock = __SPIN_LOCK_UNLOCKED(lockname.wait_lock),     \
		.wait_list = { &(lockname).wait_list, &(lockname).wait_list }, \
		.name = #lockname,                                         \
	}
#define DEFINE_MUTEX(mutexname) struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key);
#define mutex_init(mutex) __mutex_init((mutex), #mutex, NULL)
static inline void mutex_destroy(struct mutex *lock) { (void)lock; }

void mutex_lock(struct mutex *lock);
int __must_check mutex_lock_interruptible(struct mutex *lock);
int __must_check mutex_lock_killable(struct mutex *lock);
void mutex_lock_io(struct mutex *lock);
/* 1 when taken, 0 when someone holds it; never sleeps. */
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
/* Decrements cnt; returns true with the mutex held when it reached zero. */
int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock);

#define mutex_lock_nested(lock, subclass) mutex_lock(lock)
#define mutex_lock_interruptible_nested(lock, subclass) mutex_lock_interruptible(lock)
#define mutex_lock_killable_nested(lock, subclass) mutex_lock_killable(lock)
#define mutex_lock_nest_lock(lock, nest_lock) mutex_lock(lock)
#define mutex_lock_io_nested(lock, subclass) mutex_lock_io(lock)

static inline struct task_struct *__mutex_owner(const struct mutex *lock)
{
	return (struct task_struct *)(atomic_long_read(&lock->owner) & ~(long)MUTEX_FLAGS);
}

static inline bool mutex_is_locked(const struct mutex *lock)
{
	return __mutex_owner(lock) != NULL;
}

bool __mutex_held_by_me(const struct mutex *lock);
static inline bool __lockdep_is_held(const struct mutex *lock) { return __mutex_held_by_me(lock); }

