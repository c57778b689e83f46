/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Reader-writer spin locks: any number of readers or one writer, spinning
 * while the other side holds it; readers may nest. Like spinlocks they
 * disable preemption (and interrupts or softirqs in their _irq, _irqsave
 * and _bh forms).
 */
#include <linux/spinlock_types.h>
#include <linux/preempt.h>
#include <linux/irqflags.h>

/* Maps the familiar lock names onto out-of-line _raw_ functions, which do the locking. The _irq,
   _irqsave and _bh forms wrap these calls: they mask before acquiring and unmask after releasing,
   so a masked handler cannot run on this CPU and spin on a lock the interrupted code holds. Each
   acquire must be paired with the release of the same form. */
void _raw_read_lock(rwlock_t *lock);
void _raw_read_unlock(rwlock_t *lock);
int _raw_read_trylock(rwlock_t *lock);
void _raw_write_lock(rwlock_t *lock);
void _raw_write_unlock(rwlock_t *lock);
int _raw_write_trylock(rwlock_t *lock);
void __rwlock_init(rwlock_t *lock, const char *name);
bool __rwlock_held(const rwlock_t *lock);

/* The lock's name is the argument's text, so rwlock_init(&foo) names it "&foo". */
#define rwlock_init(lock) __rwlock_init((lock), #lock)
#define read_lock(lock) _raw_read_lock(lock)
#define read_unlock(lock) _raw_read_unlock(lock)
#define read_trylock(lock) _raw_read_trylock(lock)
#define write_lock(lock) _raw_write_lock(lock)
#define write_unlock(lock) _raw_write_unlock(lock)
#define write_trylock(lock) _raw_write_trylock(lock)
#define write_lock_nested(lock, sub) _raw_write_lock(lock)

/* The matching unlock enables interrupts unconditionally, so use this form only where they were on
   at entry. */
#define read_lock_irq(lock) do { local_irq_disable(); _raw_read_lock(lock); } while (0)
#define read_unlock_irq(lock) do { _raw_read_unlock(lock); local_irq_enable(); } while (0)
#define write_lock_irq(lock) do { local_irq_disable(); _raw_write_lock(lock); } while (0)
#define write_unlock_irq(lock) do { _raw_write_unlock(lock); local_irq_enable(); } while (0)
/* Being a macro, it lets local_irq_save() write the caller's flags variable directly; the restore
   puts that state back, so it also suits callers entered with interrupts off. */
#define read_lock_irqsave(lock, flags) do { local_irq_save(flags); _raw_read_lock(lock); } while (0)
#define read_unlock_irqrestore(lock, flags) do { _raw_read_unlock(lock); local_irq_restore(flags); } while (0)
#define write_lock_irqsave(lock, flags) do { local_irq_save(flags); _raw_write_lock(lock); } while (0)
#define write_unlock_irqrestore(lock, flags) do { _raw_write_unlock(lock); local_irq_restore(flags); } while (0)
#define read_lock_bh(lock) do { local_bh_disable(); _raw_read_lock(lock); } while (0)
#define read_unlock_bh(lock) do { _raw_read_unlock(lock); local_bh_enable(); } while (0)
#define write_lock_bh(lock) do { local_bh_disable(); _raw_write_lock(lock); } while (0)
#define write_unlock_bh(lock) do { _raw_write_unlock(lock); local_bh_enable(); } while (0)

static inline bool __lockdep_is_held(const rwlock_t *lock) { return __rwlock_held(lock); }
