/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Spin lock records. Plain words (no C++ atomics) so that structures holding
 * them stay C-like: a zeroed lock is an unlocked one, and static initialisers
 * are constant. `owner` names the holding thread for lockdep_assert_held()
 * and the recursion check.
 */
#include <linux/types.h>

struct lock_class_key {
	char __unused_key;
};

struct lockdep_map {
	const char *name;
};

typedef struct raw_spinlock {
	u32 locked;
	u32 __pad;
	const void *owner; /* holding thread, NULL when free */
	const char *name;
} raw_spinlock_t;

typedef struct spinlock {
	struct raw_spinlock rlock;
} spinlock_t;

/* Readers count up from 0; a writer holds the top bit. */
typedef struct {
	u32 cnts;
	u32 __pad;
	const void *owner; /* the writer */
	const char *name;
} rwlock_t;

#define __RAW_SPIN_LOCK_UNLOCKED(lockname) { .locked = 0, .__pad = 0, .owner = NULL, .name = #lockname }
#define __RAW_SPIN_LOCK_INITIALIZER(lockname) __RAW_SPIN_LOCK_UNLOCKED(lockname)
#define __SPIN_LOCK_UNLOCKED(lockname) { .rlock = __RAW_SPIN_LOCK_UNLOCKED(lockname) }
#define __SPIN_LOCK_INITIALIZER(lockname) __SPIN_LOCK_UNLOCKED(lockname)
#define __ARCH_SPIN_LOCK_UNLOCKED { 0 }
#define __RW_LOCK_UNLOCKED(lockname) { .cnts = 0, .__pad = 0, .owner = NULL, .name = #lockname }

#define DEFINE_RAW_SPINLOCK(x) raw_spinlock_t x = __RAW_SPIN_LOCK_UNLOCKED(x)
#define DEFINE_SPINLOCK(x) spinlock_t x = __SPIN_LOCK_UNLOCKED(x)
#define DEFINE_RWLOCK(x) rwlock_t x = __RW_LOCK_UNLOCKED(x)
