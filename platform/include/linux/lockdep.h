/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Lock validator annotations. There is no dependency graph: class and
 * subclass annotations are accepted and ignored. lockdep_assert_held() and
 * friends do check, with the lock's own state: the holder of a spin lock,
 * mutex or write-held rwsem must be the calling thread; a read-held rwsem or
 * rwlock is accepted when any reader holds it. A failed check WARNs.
 */
#include <linux/compiler.h>
#include <linux/spinlock_types.h>
#include <linux/bug.h>

/* 1 while lock checking is on (always, here). */
extern int debug_locks;

#define lockdep_set_class(lock, key) do { (void)(key); } while (0)
#define lockdep_set_class_and_name(lock, key, name) do { (void)(key); } while (0)
#define lockdep_set_class_and_subclass(lock, key, sub) do { (void)(key); } while (0)
#define lockdep_set_subclass(lock, sub) do { } while (0)
#define lockdep_set_novalidate_class(lock) do { } while (0)
#define lockdep_register_key(key) do { } while (0)
#define lockdep_unregister_key(key) do { } while (0)
#define lockdep_init_map(map, name, key, sub) do { (map)->name = (name); } while (0)
#define lock_map_acquire(l) do { } while (0)
#define lock_map_release(l) do { } while (0)
#define lock_acquire(l, s, t, r, c, n, i) do { } while (0)
#define lock_release(l, n, i) do { } while (0)
#define lockdep_off() do { } while (0)
#define lockdep_on() do { } while (0)
#define lockdep_pin_lock(l) do { } while (0)
#define lockdep_unpin_lock(l, c) do { } while (0)
#define SINGLE_DEPTH_NESTING 1

/*
 * lockdep_is_held(lock) dispatches on the lock's type: every lock header
 * declares its own __lockdep_is_held() overload.
 */
#define lockdep_is_held(lock) __lockdep_is_held(lock)
#define lockdep_is_held_type(lock, r) __lockdep_is_held(lock)
#define lockdep_assert_held(l) do { WARN_ON(debug_locks && !lockdep_is_held(l)); } while (0)
#define lockdep_assert_held_write(l) lockdep_assert_held(l)
#define lockdep_assert_held_read(l) lockdep_assert_held(l)
#define lockdep_assert_held_once(l) do { WARN_ON_ONCE(debug_locks && !lockdep_is_held(l)); } while (0)
#define lockdep_assert_irqs_disabled() do { WARN_ON_ONCE(debug_locks && !irqs_disabled()); } while (0)
#define lockdep_assert_irqs_enabled() do { WARN_ON_ONCE(debug_locks && irqs_disabled()); } while (0)
#define lockdep_assert_in_irq() do { WARN_ON_ONCE(debug_locks && !in_irq()); } while (0)
#define lockdep_assert_preemption_disabled() do { WARN_ON_ONCE(debug_locks && preemptible()); } while (0)
