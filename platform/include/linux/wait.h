/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Wait queues, like the kernel's: wake_up() wakes every non-exclusive waiter
 * and up to nr exclusive ones (the entries added by the _exclusive forms,
 * at the tail). wait_event*() re-test the condition after every wake-up and
 * sleep in virtual time; the _timeout forms count jiffies of virtual time
 * and return the jiffies left (at least 1 when the condition became true),
 * 0 when it stayed false. No signal is ever pending, so the interruptible
 * forms end only by the condition or the time-out.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/list.h>
#include <linux/spinlock.h>
#include <linux/sched.h>

/* Puts a task to sleep until a condition holds and lets other code wake it. A waiter links an
   entry into the head's list and sets its task state before it tests the condition, then sleeps; a
   waker changes the condition first and then walks the list through one of the __wake_up
   functions, which hand the mode and key to the entry's func. The wait_event macros wrap that
   order in ___wait_event and differ in task state, exclusivity and sleep command. Code that queues
   entries by hand must keep the same order and unlink the entry before its storage goes away. */
struct wait_queue_entry;
typedef int (*wait_queue_func_t)(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key);
int default_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key);
int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *key);

/* Separate bits, so they can be combined in flags. EXCLUSIVE is set here by
   __add_wait_queue_exclusive and, through init_wait_entry, by ___wait_event when its exclusive
   argument is nonzero. */
#define WQ_FLAG_EXCLUSIVE 0x01
#define WQ_FLAG_WOKEN 0x02
#define WQ_FLAG_BOOKMARK 0x04

/* One waiter's link in a queue. It often lives on the waiter's stack, as in ___wait_event, so it
   must be off the list before that scope ends or the queue keeps a dangling pointer. */
struct wait_queue_entry {
	unsigned int flags;
	void *private_; /* the kernel's "private": the waiting task */
	wait_queue_func_t func;
	struct list_head entry;
};

/* The list is circular: an empty queue has head pointing at itself, which is what waitqueue_active
   tests. The lock guards the list and the entries' links. */
struct wait_queue_head {
	spinlock_t lock;
	struct list_head head;
};
typedef struct wait_queue_head wait_queue_head_t;
typedef struct wait_queue_entry wait_queue_entry_t;

/* The links start as NULL, not self-linked, so list_empty() says nothing useful about this entry
   and it must be added to a queue before it is removed from one. */
#define __WAITQUEUE_INITIALIZER(name, tsk) \
	{ .flags = 0, .private_ = tsk, .func = default_wake_function, .entry = { NULL, NULL } }
#define DECLARE_WAITQUEUE(name, tsk) struct wait_queue_entry name = __WAITQUEUE_INITIALIZER(name, tsk)
/* The list head stores its own address, so a queue head must be initialised where it will live; a
   copied struct would still point at the original's list. */
#define __WAIT_QUEUE_HEAD_INITIALIZER(name) \
	{ .lock = __SPIN_LOCK_UNLOCKED(name.lock), .head = { &(name).head, &(name).head } }
#define DECLARE_WAIT_QUEUE_HEAD(name) struct wait_queue_head name = __WAIT_QUEUE_HEAD_INITIALIZER(name)
#define DECLARE_WAIT_QUEUE_HEAD_ONSTACK(name) DECLARE_WAIT_QUEUE_HEAD(name)

void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, struct lock_class_key *key);
/* The argument's source text becomes the name, so init_waitqueue_head(&dev->wait) passes
   "&dev->wait". The lock class key is NULL. */
#define init_waitqueue_head(wq_head) __init_waitqueue_head((wq_head), #wq_head, NULL)

/* Leaves the list links alone: add the entry to a queue before removing it. Clearing flags also
   drops an earlier exclusive mark. */
static inline void init_waitqueue_entry(struct wait_queue_entry *wq_entry, struct task_struct *p)
{
	wq_entry->flags = 0;
	wq_entry->private_ = p;
	wq_entry->func = default_wake_function;
}

/* For a callback instead of a sleeping task: private_ is NULL, so func must not take it for a task
   to wake. */
static inline void init_waitqueue_func_entry(struct wait_queue_entry *wq_entry, wait_queue_func_t func)
{
	wq_entry->flags = 0;
	wq_entry->private_ = NULL;
	wq_entry->func = func;
}

/* Takes current where the definition is executed, so it belongs in the function of the task that
   will sleep. The entry is linked to itself, which marks it as not queued. */
#define DEFINE_WAIT_FUNC(name, function)                                     \
	struct wait_queue_entry name = {                                     \
		.flags = 0,                                                  \
		.private_ = current,                                          \
		.func = function,                                            \
		.entry = { &(name).entry, &(name).entry },                   \
	}
/* autoremove_wake_function unlinks the entry when it wakes the task, so a loop built on this must
   call prepare_to_wait() again before each new test and sleep. */
#define DEFINE_WAIT(name) DEFINE_WAIT_FUNC(name, autoremove_wake_function)
/* Brings an existing entry to the state DEFINE_WAIT gives. It overwrites the links without
   unlinking, so the entry must not be on a queue; the argument is evaluated four times. */
#define init_wait(wait)                                                      \
	do {                                                                 \
		(wait)->private_ = current;                                   \
		(wait)->func = autoremove_wake_function;                     \
		INIT_LIST_HEAD(&(wait)->entry);                              \
		(wait)->flags = 0;                                           \
	} while (0)

/* Someone waits on the queue (read without its lock: pair with a barrier). */
static inline int waitqueue_active(struct wait_queue_head *wq_head)
{
	return !list_empty(&wq_head->head);
}
static inline bool wq_has_single_sleeper(struct wait_queue_head *wq_head)
{
	/* True for exactly one entry: an empty queue gives false, as do two or more. */
	return list_is_singular(&wq_head->head);
}
static inline bool wq_has_sleeper(struct wait_queue_head *wq_head)
{
	/* Orders the caller's earlier store to the condition before the read of the list. Without it
	   the waker could see an empty list while the waiter, queuing itself at that moment, still
	   sees the old condition and sleeps with nobody to wake it. */
	smp_mb();
	return waitqueue_active(wq_head);
}

void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);
void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);

/* The double-underscore list helpers take no lock; the caller holds wq_head->lock around them.
   This one inserts at the front, ahead of older entries. */
static inline void __add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	list_add(&wq_entry->entry, &wq_head->head);
}
static inline void __add_wait_queue_entry_tail(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	/* Keeps arrival order, but leaves flags alone: a caller that wants an exclusive waiter sets
	   WQ_FLAG_EXCLUSIVE itself. */
	list_add_tail(&wq_entry->entry, &wq_head->head);
}
static inline void __add_wait_queue_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	/* The mark goes on before the entry becomes visible in the list. The entry goes to the front,
	   so adding A, B, C gives the list C, B, A. Removal does not clear the flag, so a reused entry
	   stays exclusive until flags is reset. */
	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	__add_wait_queue(wq_head, wq_entry);
}
static inline void __remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	(void)wq_head;
	/* Unlinking needs only the entry's neighbours, so wq_head plays no part and passing the wrong
	   one goes unnoticed. The entry must be on a list. */
	list_del(&wq_entry->entry);
}

/* Wakes waiters in mode; nr_exclusive exclusive ones at most (0: all). */
void __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key);
/* Same, with wq_head->lock already held by the caller. */
void __wake_up_locked_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_locked(struct wait_queue_head *wq_head, unsigned int mode, int nr);
void __wake_up_sync_key(struct wait_queue_head *wq_head, unsigned int mode, void *key);
void __wake_up_sync(struct wait_queue_head *wq_head, unsigned int mode);

/* Carries an event mask in the key pointer: mask 0x5 becomes (void *)0x5. A wake function converts
   it back and must not dereference it. Mask 0 gives NULL, the same key a plain wake_up() passes. */
#define __poll_to_key(m) ((void *)(uintptr_t)(m))
#define wake_up(x) __wake_up(x, TASK_NORMAL, 1, NULL)
/* A count of 0 means all exclusive waiters, so a caller that computes nr must skip the call when
   it has nobody to wake. */
#define wake_up_nr(x, nr) __wake_up(x, TASK_NORMAL, nr, NULL)
#define wake_up_all(x) __wake_up(x, TASK_NORMAL, 0, NULL)
/* For callers already inside wq_head->lock, where wake_up() would try to take the same lock again. */
#define wake_up_locked(x) __wake_up_locked((x), TASK_NORMAL, 1)
#define wake_up_all_locked(x) __wake_up_locked((x), TASK_NORMAL, 0)
/* Mode TASK_INTERRUPTIBLE passes over tasks in an uninterruptible sleep, so these forms do not end
   a wait_event(), wait_event_killable() or wait_event_idle(); those need the TASK_NORMAL forms. */
#define wake_up_interruptible(x) __wake_up(x, TASK_INTERRUPTIBLE, 1, NULL)
#define wake_up_interruptible_nr(x, nr) __wake_up(x, TASK_INTERRUPTIBLE, nr, NULL)
#define wake_up_interruptible_all(x) __wake_up(x, TASK_INTERRUPTIBLE, 0, NULL)
#define wake_up_interruptible_sync(x) __wake_up_sync((x), TASK_INTERRUPTIBLE)
#define wake_up_poll(x, m) __wake_up(x, TASK_NORMAL, 1, __poll_to_key(m))
#define wake_up_locked_poll(x, m) __wake_up_locked_key((x), TASK_NORMAL, __poll_to_key(m))
#define wake_up_interruptible_poll(x, m) __wake_up(x, TASK_INTERRUPTIBLE, 1, __poll_to_key(m))
#define wake_up_interruptible_sync_poll(x, m) __wake_up_sync_key((x), TASK_INTERRUPTIBLE, __poll_to_key(m))

void init_wait_entry(struct wait_queue_entry *wq_entry, int flags);
/* Call this before testing the condition. A wake-up that lands between the test and schedule()
   then finds the entry and makes the task runnable again, so the sleep returns instead of missing
   the event. */
void prepare_to_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
void prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
/* Queues the entry once and sets the state; 0 (no signal is ever pending). */
long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state);
/* Needed on every way out of a wait loop: leaving on a true condition still has the sleeping task
   state set and possibly the entry queued. */
void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry);

/* The wait loop: queue, test, sleep by cmd, until condition. */
#define ___wait_event(wq_head, condition, state, exclusive, ret, cmd)                   \
	({                                                                             \
		struct wait_queue_entry __wq_entry;                                    \
		long __ret = ret;                                                      \
		init_wait_entry(&__wq_entry, exclusive ? WQ_FLAG_EXCLUSIVE : 0);       \
		for (;;) {                                                             \
			(void)prepare_to_wait_event(&wq_head, &__wq_entry, state);     \
			if (condition)                                                 \
				break;                                                 \
			cmd;                                                           \
		}                                                                      \
		finish_wait(&wq_head, &__wq_entry);                                    \
		__ret;                                                                 \
	})

/* True means stop waiting. It reads and writes the __ret of the scope it is expanded in. Condition
   true with 0 jiffies left sets __ret to 1, so success at the last moment is not taken for a
   time-out; true with 5 left keeps 5; false with 0 left stops with 0; false with 5 left goes on
   sleeping. */
#define ___wait_cond_timeout(condition)                        \
	({                                                     \
		bool __cond = (condition);                     \
		if (__cond && !__ret)                          \
			__ret = 1;                             \
		__cond || !__ret;                              \
	})

#define __wait_event(wq_head, condition) \
	(void)___wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, 0, schedule())
/* Takes the queue head itself, not a pointer. The first test avoids queuing when the condition
   already holds. The condition is evaluated again on each pass with the task state already set, so
   it must tolerate repetition and should not sleep. might_sleep() comes first so that a call from
   atomic context is noticed even when no sleep follows. */
#define wait_event(wq_head, condition)                 \
	do {                                           \
		might_sleep();                         \
		if (condition)                         \
			break;                         \
		__wait_event(wq_head, condition);      \
	} while (0)

/* The __ret in the sleep command is the one inside ___wait_event, so each pass sleeps only for
   what is left: with timeout 100, a wake-up after 30 with the condition still false leaves 70 for
   the next sleep. */
#define __wait_event_timeout(wq_head, condition, timeout)                                \
	___wait_event(wq_head, ___wait_cond_timeout(condition), TASK_UNINTERRUPTIBLE, 0, \
		      timeout, __ret = schedule_timeout(__ret))
/* With timeout 0 it does not sleep and returns 1 or 0 according to the condition. The timeout
   expression is evaluated a second time when the first test fails, so it must have no side
   effects. */
#define wait_event_timeout(wq_head, condition, timeout)                               \
	({                                                                            \
		long __ret = timeout;                                                 \
		might_sleep();                                                        \
		if (!___wait_cond_timeout(condition))                                 \
			__ret = __wait_event_timeout(wq_head, condition, timeout);    \
		__ret;                                                                \
	})

#define __wait_event_interruptible(wq_head, condition) \
	___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 0, 0, schedule())
/* The result is 0 on both paths, since neither schedule() nor the discarded
   prepare_to_wait_event() result changes __ret. */
#define wait_event_interruptible(wq_head, condition)                                  \
	({                                                                            \
		int __ret = 0;                                                        \
		might_sleep();                                                        \
		if (!(condition))                                                     \
			__ret = __wait_event_interruptible(wq_head, condition);       \
		__ret;                                                                \
	})

#define __wait_event_interruptible_timeout(wq_head, condition, timeout)                \
	___wait_event(wq_head, ___wait_cond_timeout(condition), TASK_INTERRUPTIBLE, 0, \
		      timeout, __ret = schedule_timeout(__ret))
/* The result reads the other way round from wait_event_interruptible(): here 0 is the time-out and
   a positive value means the condition became true. */
#define wait_event_interruptible_timeout(wq_head, condition, timeout)                          \
	({                                                                                     \
		long __ret = timeout;                                                          \
		might_sleep();                                                                 \
		if (!___wait_cond_timeout(condition))                                          \
			__ret = __wait_event_interruptible_timeout(wq_head, condition, timeout); \
		__ret;                                                                         \
	})

/* The 1 marks the entry exclusive, so with three such waiters one wake_up_interruptible() releases
   one of them, not all three. */
#define __wait_event_interruptible_exclusive(wq_head, condition) \
	___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 1, 0, schedule())
/* A caller that finds the condition true at once never queues and may overtake waiters already
   asleep. Returning does not reserve anything; the caller must still claim what it waited for. */
#define wait_event_interruptible_exclusive(wq_head, condition)                            \
	({                                                                                \
		int __ret = 0;                                                            \
		might_sleep();                                                            \
		if (!(condition))                                                         \
			__ret = __wait_event_interruptible_exclusive(wq_head, condition); \
		__ret;                                                                    \
	})

/* TASK_KILLABLE contains the uninterruptible state, so wakers must use wake_up() rather than
   wake_up_interruptible(). */
#define __wait_event_killable(wq_head, condition) \
	___wait_event(wq_head, condition, TASK_KILLABLE, 0, 0, schedule())
#define wait_event_killable(wq_head, condition)                                   \
	({                                                                        \
		int __ret = 0;                                                    \
		might_sleep();                                                    \
		if (!(condition))                                                 \
			__ret = __wait_event_killable(wq_head, condition);        \
		__ret;                                                            \
	})

#define __wait_event_killable_exclusive(wq_head, condition) \
	___wait_event(wq_head, condition, TASK_KILLABLE, 1, 0, schedule())
/* Combines the killable sleep with an exclusive entry; the result is 0 whether or not it slept. */
#define wait_event_killable_exclusive(wq_head, condition)                             \
	({                                                                            \
		int __ret = 0;                                                        \
		might_sleep();                                                        \
		if (!(condition))                                                     \
			__ret = __wait_event_killable_exclusive(wq_head, condition);  \
		__ret;                                                                \
	})

/* Freezable sleeps: the freezer never runs, so these are interruptible sleeps. */
#define __wait_event_freezable(wq_head, condition) \
	___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 0, 0, schedule())
#define wait_event_freezable(wq_head, condition)                                  \
	({                                                                        \
		int __ret = 0;                                                    \
		might_sleep();                                                    \
		if (!(condition))                                                 \
			__ret = __wait_event_freezable(wq_head, condition);       \
		__ret;                                                            \
	})
#define __wait_event_freezable_timeout(wq_head, condition, timeout)                    \
	___wait_event(wq_head, ___wait_cond_timeout(condition), TASK_INTERRUPTIBLE, 0, \
		      timeout, __ret = schedule_timeout(__ret))
/* Counts down and returns like wait_event_interruptible_timeout(): 0 on time-out, otherwise at
   least 1. */
#define wait_event_freezable_timeout(wq_head, condition, timeout)                           \
	({                                                                                  \
		long __ret = timeout;                                                       \
		might_sleep();                                                              \
		if (!___wait_cond_timeout(condition))                                       \
			__ret = __wait_event_freezable_timeout(wq_head, condition, timeout); \
		__ret;                                                                      \
	})

/* TASK_IDLE is an uninterruptible sleep left out of the load average, suited to threads that wait
   for work. It yields no value. */
#define wait_event_idle(wq_head, condition)                                                     \
	do {                                                                                    \
		might_sleep();                                                                  \
		if (!(condition))                                                               \
			(void)___wait_event(wq_head, condition, TASK_IDLE, 0, 0, schedule());   \
	} while (0)
/* Both tests go through ___wait_cond_timeout, first on this macro's __ret, then on the one inside
   ___wait_event, whose final value is assigned back here. */
#define wait_event_idle_timeout(wq_head, condition, timeout)                                     \
	({                                                                                       \
		long __ret = timeout;                                                            \
		might_sleep();                                                                   \
		if (!___wait_cond_timeout(condition))                                            \
			__ret = ___wait_event(wq_head, ___wait_cond_timeout(condition), TASK_IDLE, 0, \
					      timeout, __ret = schedule_timeout(__ret));         \
		__ret;                                                                           \
	})

/* Called with lock held by spin_lock_irq(); it is dropped while sleeping. */
#define __wait_event_lock_irq(wq_head, condition, lock, cmd)                 \
	(void)___wait_event(wq_head, condition, TASK_UNINTERRUPTIBLE, 0, 0,  \
			    spin_unlock_irq(&lock); cmd; schedule(); spin_lock_irq(&lock))
/* The condition is tested with the lock held, at first and after each sleep, and the lock is held
   on return. The lock is dropped only after the entry is queued and the state set, so a waker that
   takes it next cannot be missed. Pass the lock itself, not its address. */
#define wait_event_lock_irq(wq_head, condition, lock)                        \
	do {                                                                 \
		if (condition)                                               \
			break;                                               \
		__wait_event_lock_irq(wq_head, condition, lock, );           \
	} while (0)
/* cmd runs once before each sleep, after the unlock, and not at all if the condition holds at the
   start. The task state is already set by then, so a cmd that sleeps would return as running and
   defeat the following schedule(). */
#define wait_event_lock_irq_cmd(wq_head, condition, lock, cmd)               \
	do {                                                                 \
		if (condition)                                               \
			break;                                               \
		__wait_event_lock_irq(wq_head, condition, lock, cmd);        \
	} while (0)
/* Unlocking enables interrupts unconditionally, so the caller must not depend on them staying off
   across the wait. The result is 0, with the lock held again. */
#define wait_event_interruptible_lock_irq(wq_head, condition, lock)                               \
	({                                                                                        \
		int __ret = 0;                                                                    \
		if (!(condition))                                                                 \
			__ret = ___wait_event(wq_head, condition, TASK_INTERRUPTIBLE, 0, 0,       \
					      spin_unlock_irq(&lock); schedule(); spin_lock_irq(&lock)); \
		__ret;                                                                            \
	})
