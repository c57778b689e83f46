/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Spin locks, like the kernel's: taking one disables preemption (the calling
 * thread's preempt_count), the _irq/_irqsave forms also disable its local
 * interrupts and _bh its softirqs, so might_sleep() under any of them fails
 * loudly. Contended locks spin on the host; taking a lock the thread already
 * holds is reported ("spinlock recursion") and aborts instead of hanging.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/spinlock_types.h>
#include <linux/preempt.h>
#include <linux/irqflags.h>
#include <linux/lockdep.h>
#include <asm/barrier.h>

/* One pause of a spinning CPU (lets the host run the lock holder). */
void __sim_cpu_relax(void);
/* One pause of a CPU waiting for a lock, the turn-th of this wait. */
void __sim_spin_wait(unsigned int turn);

void _raw_spin_lock(raw_spinlock_t *lock) __acquires(lock);
void _raw_spin_unlock(raw_spinlock_t *lock) __releases(lock);
int _raw_spin_trylock(raw_spinlock_t *lock);
void _raw_spin_lock_irq(raw_spinlock_t *lock);
void _raw_spin_unlock_irq(raw_spinlock_t *lock);
unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock);
void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags);
void _raw_spin_lock_bh(raw_spinlock_t *lock);
void _raw_spin_unlock_bh(raw_spinlock_t *lock);
int _raw_spin_trylock_bh(raw_spinlock_t *lock);
void __raw_spin_lock_init(raw_spinlock_t *lock, const char *name);
/* True when the calling thread holds lock. */
bool __raw_spin_held_by_me(const raw_spinlock_t *lock);

static inline int raw_spin_is_locked(const raw_spinlock_t *lock)
{
	return __atomic_load_n(&lock->locked, __ATOMIC_RELAXED) != 0;
}

#define raw_spin_lock_init(lock) __raw_spin_lock_init((lock), #lock)
#define raw_spin_lock(lock) _raw_spin_lock(lock)
#define raw_spin_lock_nested(lock, subclass) _raw_spin_lock(lock)
#define raw_spin_lock_nest_lock(lock, nest) _raw_spin_lock(lock)
#define raw_spin_unlock(lock) _raw_spin_unlock(lock)
#define raw_spin_trylock(lock) _raw_spin_trylock(lock)
#define raw_spin_lock_irq(lock) _raw_spin_lock_irq(lock)
#define raw_spin_unlock_irq(lock) _raw_spin_unlock_irq(lock)
#define raw_spin_lock_irqsave(lock, flags) do { (flags) = _raw_spin_lock_irqsave(lock); } while (0)
#define raw_spin_lock_irqsave_nested(lock, flags, sub) raw_spin_lock_irqsave(lock, flags)
#define raw_spin_unlock_irqrestore(lock, flags) _raw_spin_unlock_irqrestore((lock), (flags))
#define raw_spin_lock_bh(lock) _raw_spin_lock_bh(lock)
#define raw_spin_unlock_bh(lock) _raw_spin_unlock_bh(lock)
#define raw_spin_trylock_bh(lock) _raw_spin_trylock_bh(lock)
#define raw_spin_trylock_irqsave(lock, flags)                          \
	({                                                             \
		local_irq_save(flags);                                 \
		raw_spin_trylock(lock) ? 1 : ({ local_irq_restore(flags); 0; }); \
	})
#define raw_spin_trylock_irq(lock)                                     \
	({                                                             \
		local_irq_disable();                                   \
		raw_spin_trylock(lock) ? 1 : ({ local_irq_enable(); 0; }); \
	})

static inline raw_spinlock_t *spinlock_check(spinlock_t *lock)
{
	return &lock->rlock;
}

#define spin_lock_init(lock) __raw_spin_lock_init(&(lock)->rlock, #lock)
static inline void spin_lock(spinlock_t *lock) { _raw_spin_lock(&lock->rlock); }
static inline void spin_unlock(spinlock_t *lock) { _raw_spin_unlock(&lock->rlock); }
static inline int spin_trylock(spinlock_t *lock) { return _raw_spin_trylock(&lock->rlock); }
static inline void spin_lock_irq(spinlock_t *lock) { _raw_spin_lock_irq(&lock->rlock); }
static inline void spin_unlock_irq(spinlock_t *lock) { _raw_spin_unlock_irq(&lock->rlock); }
static inline void spin_lock_bh(spinlock_t *lock) { _raw_spin_lock_bh(&lock->rlock); }
static inline void spin_unlock_bh(spinlock_t *lock) { _raw_spin_unlock_bh(&lock->rlock); }
static inline int spin_trylock_bh(spinlock_t *lock) { return _raw_spin_trylock_bh(&lock->rlock); }
static inline void spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	_raw_spin_unlock_irqrestore(&lock->rlock, flags);
}
static inline int spin_is_locked(const spinlock_t *lock) { return raw_spin_is_locked(&lock->rlock); }
static inline int spin_is_contended(const spinlock_t *lock) { (void)lock; return 0; }
#define spin_lock_nested(lock, subclass) spin_lock(lock)
#define spin_lock_nest_lock(lock, nest) spin_lock(lock)
#define spin_lock_irqsave(lock, flags) do { (flags) = _raw_spin_lock_irqsave(spinlock_check(lock)); } while (0)
#define spin_lock_irqsave_nested(lock, flags, sub) spin_lock_irqsave(lock, flags)
#define spin_trylock_irqsave(lock, flags) raw_spin_trylock_irqsave(spinlock_check(lock), flags)
#define spin_trylock_irq(lock) raw_spin_trylock_irq(spinlock_check(lock))

#define assert_raw_spin_locked(lock) BUG_ON(!raw_spin_is_locked(lock))
#define assert_spin_locked(lock) assert_raw_spin_locked(&(lock)->rlock)

static inline bool __lockdep_is_held(const raw_spinlock_t *lock) { return __raw_spin_held_by_me(lock); }
static inline bool __lockdep_is_held(const spinlock_t *lock) { return __raw_spin_held_by_me(&lock->rlock); }

#include <linux/rwlock.h>
#include <linux/atomic.h>

/* Decrements; returns 1 with lock held when the count reached zero. */
int __atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock);
int __atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags);
#define atomic_dec_and_lock(atomic, lock) __cond_lock(lock, __atomic_dec_and_lock(atomic, lock))
#define atomic_dec_and_lock_irqsave(atomic, lock, flags) \
	__cond_lock(lock, __atomic_dec_and_lock_irqsave(atomic, lock, &(flags)))

