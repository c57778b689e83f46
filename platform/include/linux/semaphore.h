/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Counting semaphores: down() sleeps (in virtual time) while the count is 0,
 * up() hands the count to the first waiter, in arrival order.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/spinlock_types.h>

struct semaphore {
	raw_spinlock_t lock;
	unsigned int count;
	struct list_head wait_list;
};

#define __SEMAPHORE_INITIALIZER(name, n)                                  \
	{                                                                 \
		.lock = __RAW_SPIN_LOCK_UNLOCKED((name).lock),            \
		.count = (n),                                             \
		.wait_list = { &(name).wait_list, &(name).wait_list },    \
	}
#define DEFINE_SEMAPHORE(name) struct semaphore name = __SEMAPHORE_INITIALIZER(name, 1)

void sema_init(struct semaphore *sem, int val);
void down(struct semaphore *sem);
int __must_check down_interruptible(struct semaphore *sem);
int __must_check down_killable(struct semaphore *sem);
/* 0 when taken, 1 when the count was 0 (the kernel's inverted sense). */
int __must_check down_trylock(struct semaphore *sem);
/* 0, or -ETIME when the count stayed 0 for timeout jiffies. */
int __must_check down_timeout(struct semaphore *sem, long timeout);
void up(struct semaphore *sem);
