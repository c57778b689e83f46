/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * RT mutexes: a sleeping lock whose owner field holds the owning task with
 * RT_MUTEX_HAS_WAITERS in bit 0, as 5.4 keeps it. Waiters are served in
 * arrival order; priority inheritance is not modelled.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/spinlock_types.h>
#include <linux/lockdep.h>

struct task_struct;

#define RT_MUTEX_HAS_WAITERS 1UL

struct rt_mutex {
	raw_spinlock_t wait_lock;
	struct list_head wait_list;
	struct task_struct *owner; /* | RT_MUTEX_HAS_WAITERS */
	const char *name;
};

#define __RT_MUTEX_INITIALIZER(mutexname)                                  \
	{                                                                  \
		.wait_lock = __RAW_SPIN_LOCK_UNLOCKED(mutexname.wait_lock), \
		.wait_list = { &(mutexname).wait_list, &(mutexname).wait_list }, \
		.owner = NULL,                                             \
		.name = #mutexname,                                        \
	}
#define DEFINE_RT_MUTEX(mutexname) struct rt_mutex mutexname = __RT_MUTEX_INITIALIZER(mutexname)

void __rt_mutex_init(struct rt_mutex *lock, const char *name, struct lock_class_key *key);
#define rt_mutex_init(mutex) __rt_mutex_init((mutex), #mutex, NULL)
static inline void rt_mutex_destroy(struct rt_mutex *lock) { (void)lock; }

void rt_mutex_lock(struct rt_mutex *lock);
int rt_mutex_lock_interruptible(struct rt_mutex *lock);
int rt_mutex_trylock(struct rt_mutex *lock);
void rt_mutex_unlock(struct rt_mutex *lock);
#define rt_mutex_lock_nested(lock, subclass) rt_mutex_lock(lock)

static inline struct task_struct *rt_mutex_owner(const struct rt_mutex *lock)
{
	return (struct task_struct *)((unsigned long)READ_ONCE(lock->owner) & ~RT_MUTEX_HAS_WAITERS);
}

static inline bool rt_mutex_is_locked(const struct rt_mutex *lock)
{
	return rt_mutex_owner(lock) != NULL;
}
