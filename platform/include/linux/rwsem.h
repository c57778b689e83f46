/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Read-write semaphores with 5.4's count and owner words:
 *   count: bit 0 writer holds it, bit 1 tasks wait, bit 2 hand-off,
 *          readers counted from bit 8;
 *   owner: the writing task, or the last reader with bit 0 set.
 * A reader arriving while anyone waits queues behind the waiter (no writer
 * starvation); a release grants the lock to the head of the queue: one
 * writer, or every queued reader. Acquisitions may sleep in virtual time.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/atomic.h>
#include <linux/spinlock.h>
#include <linux/lockdep.h>

#define RWSEM_WRITER_LOCKED (1UL << 0)
#define RWSEM_FLAG_WAITERS (1UL << 1)
#define RWSEM_FLAG_HANDOFF (1UL << 2)
#define RWSEM_READER_SHIFT 8
#define RWSEM_READER_BIAS (1UL << RWSEM_READER_SHIFT)
#define RWSEM_READER_MASK (~(RWSEM_READER_BIAS - 1))
#define RWSEM_WRITER_MASK RWSEM_WRITER_LOCKED
#define RWSEM_LOCK_MASK (RWSEM_WRITER_MASK | RWSEM_READER_MASK)
#define RWSEM_READ_FAILED_MASK (RWSEM_WRITER_MASK | RWSEM_FLAG_WAITERS | RWSEM_FLAG_HANDOFF)
#define RWSEM_READER_OWNED (1UL << 0)
#define RWSEM_NONSPINNABLE (1UL << 1)
#define RWSEM_OWNER_FLAGS_MASK (RWSEM_READER_OWNED | RWSEM_NONSPINNABLE)
#define RWSEM_UNLOCKED_VALUE 0L

struct rw_semaphore {
	atomic_long_t count;
	atomic_long_t owner; /* task_struct * | RWSEM_OWNER_FLAGS */
	raw_spinlock_t wait_lock;
	struct list_head wait_list;
	const char *name;
};

#define __RWSEM_INITIALIZER(sem_name)                                          \
	{                                                                  \
		.count = ATOMIC_LONG_INIT(RWSEM_UNLOCKED_VALUE),           \
		.owner = ATOMIC_LONG_INIT(0),                              \
		.wait_lock = __RAW_SPIN_LOCK_UNLOCKED(sem_name.wait_lock),     \
		.wait_list = { &(sem_name).wait_list, &(sem_name).wait_list },     \
		.name = #sem_name,                                             \
	}
#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key);
#define init_rwsem(sem) __init_rwsem((sem), #sem, NULL)

void down_read(struct rw_semaphore *sem);
int __must_check down_read_killable(struct rw_semaphore *sem);
/* 1 when taken; fails while a writer holds it or anyone waits. */
int down_read_trylock(struct rw_semaphore *sem);
void up_read(struct rw_semaphore *sem);
void down_write(struct rw_semaphore *sem);
int __must_check down_write_killable(struct rw_semaphore *sem);
int down_write_trylock(struct rw_semaphore *sem);
void up_write(struct rw_semaphore *sem);
/* Turns the caller's write hold into a read hold, admitting queued readers. */
void downgrade_write(struct rw_semaphore *sem);

#define down_read_nested(sem, subclass) down_read(sem)
#define down_read_killable_nested(sem, subclass) down_read_killable(sem)
#define down_write_nested(sem, subclass) down_write(sem)
#define down_write_killable_nested(sem, subclass) down_write_killable(sem)
#define down_write_nest_lock(sem, nest_lock) down_write(sem)
#define down_read_non_owner(sem) down_read(sem)
#define up_read_non_owner(sem) up_read(sem)

static inline int rwsem_is_locked(const struct rw_semaphore *sem)
{
	return atomic_long_read(&sem->count) != RWSEM_UNLOCKED_VALUE;
}

/* True while some task waits for the semaphore. */
int rwsem_is_contended(struct rw_semaphore *sem);

bool __rwsem_held_by_me(const struct rw_semaphore *sem);
static inline bool __lockdep_is_held(const struct rw_semaphore *sem) { return __rwsem_held_by_me(sem); }

