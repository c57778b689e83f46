// SPDX-License-Identifier: GPL-2.0
/*
 * Spin locks and rwlocks: preemption (and interrupts, softirqs) off in the
 * taking thread, host spinning while contended. Taking a lock the thread
 * already holds, or releasing one nobody holds, is reported and stops the
 * run instead of hanging it.
 */
#include "context.h"
#include <linux/atomic.h>
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/spinlock.h>

// Implements locks as atomic words on which the host thread spins. Each taking path enters the
// spin context, and where asked disables interrupts or softirqs, before touching the word;
// releasing undoes this in reverse order. The owner field records the holder's context so that
// self-deadlock can be reported instead of spinning forever. Rwlocks use one word for both the
// reader count and the writer bit, and track an owner only for writers.
int debug_locks = 1;
EXPORT_SYMBOL(debug_locks);

namespace {

// The address of the caller's context serves as its identity in owner fields; it is compared,
// never dereferenced there.
const void *me()
{
	return &cur_ctx();
}

// Reports through both printk and stderr, so the message gets out even if the log is not drained
// before the abort. The magic and owner CPU are fixed text, not read from the lock.
[[noreturn]] void spin_bug(const raw_spinlock_t *lock, const char *msg)
{
	struct task_struct *t = current;

	printk(KERN_EMERG "BUG: spinlock %s on CPU#%d, %s/%d\n", msg, raw_smp_processor_id(), t->comm, t->pid);
	printk(KERN_EMERG " lock: %s, .magic: dead4ead, .owner_cpu: -1\n", lock->name ? lock->name : "?");
	fprintf(stderr, "BUG: spinlock %s (%s) in %s/%d\n", msg, lock->name ? lock->name : "?", t->comm, t->pid);
	fflush(stderr);
	abort();
}

void acquire(raw_spinlock_t *lock)
{
	if (likely(!__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE))) {
		// Relaxed is enough: the owner is only tested against the reader's own identity, and a
		// thread always sees its own latest store. A stale value from another thread merely fails
		// to match.
		__atomic_store_n(&lock->owner, me(), __ATOMIC_RELAXED);
		return;
	}
	// One check before spinning suffices, since nobody else can make this thread the owner while
	// it waits.
	if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == me())
		spin_bug(lock, "recursion");
	for (unsigned int turn = 0;;) {
		// Waits with plain loads and tries the exchange only once the lock looks free, which
		// avoids writing to the shared cache line on every turn. Another thread may still win,
		// hence the outer loop.
		while (__atomic_load_n(&lock->locked, __ATOMIC_RELAXED))
			__sim_spin_wait(turn++);
		if (!__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE))
			break;
	}
	__atomic_store_n(&lock->owner, me(), __ATOMIC_RELAXED);
}

void release(raw_spinlock_t *lock)
{
	if (unlikely(!__atomic_load_n(&lock->locked, __ATOMIC_RELAXED)))
		spin_bug(lock, "already unlocked");
	// Cleared while the lock is still held. After the release store, a new holder could have set
	// itself as owner and this would wipe it out.
	__atomic_store_n(&lock->owner, NULL, __ATOMIC_RELAXED);
	__atomic_store_n(&lock->locked, 0, __ATOMIC_RELEASE);
}

} // namespace

void __raw_spin_lock_init(raw_spinlock_t *lock, const char *name)
{
	lock->locked = 0;
	__atomic_store_n(&lock->owner, NULL, __ATOMIC_RELAXED);
	lock->name = name;
}
EXPORT_SYMBOL(__raw_spin_lock_init);

bool __raw_spin_held_by_me(const raw_spinlock_t *lock)
{
	// The two loads are not one atomic step, but only the caller can set or clear its own
	// ownership, so the answer is right for the caller.
	return __atomic_load_n(&lock->locked, __ATOMIC_RELAXED) && __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == me();
}
EXPORT_SYMBOL(__raw_spin_held_by_me);

void _raw_spin_lock(raw_spinlock_t *lock)
{
	// Entered before the lock is taken, so the holder is never preemptible while others spin on
	// it.
	ctx_spin_enter();
	acquire(lock);
}
EXPORT_SYMBOL(_raw_spin_lock);

void _raw_spin_unlock(raw_spinlock_t *lock)
{
	release(lock);
	ctx_spin_exit();
}
EXPORT_SYMBOL(_raw_spin_unlock);

int _raw_spin_trylock(raw_spinlock_t *lock)
{
	// Entered before the attempt as in _raw_spin_lock(), and undone below if it fails.
	ctx_spin_enter();
	if (!__atomic_exchange_n(&lock->locked, 1, __ATOMIC_ACQUIRE)) {
		__atomic_store_n(&lock->owner, me(), __ATOMIC_RELAXED);
		return 1;
	}
	ctx_spin_exit();
	return 0;
}
EXPORT_SYMBOL(_raw_spin_trylock);

void _raw_spin_lock_irq(raw_spinlock_t *lock)
{
	// Interrupts go off first: a handler arriving between the two steps could otherwise spin on a
	// lock its own interrupted thread holds.
	local_irq_disable();
	_raw_spin_lock(lock);
}
EXPORT_SYMBOL(_raw_spin_lock_irq);

void _raw_spin_unlock_irq(raw_spinlock_t *lock)
{
	_raw_spin_unlock(lock);
	// Enables interrupts whatever their state was before; callers that may already have them off
	// need the irqsave pair.
	local_irq_enable();
}
EXPORT_SYMBOL(_raw_spin_unlock_irq);

unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	unsigned long flags;

	// Saved in a local and returned, so the state belongs to the caller and nested locks each
	// restore their own.
	local_irq_save(flags);
	_raw_spin_lock(lock);
	return flags;
}
EXPORT_SYMBOL(_raw_spin_lock_irqsave);

void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	_raw_spin_unlock(lock);
	local_irq_restore(flags);
}
EXPORT_SYMBOL(_raw_spin_unlock_irqrestore);

void _raw_spin_lock_bh(raw_spinlock_t *lock)
{
	local_bh_disable();
	_raw_spin_lock(lock);
}
EXPORT_SYMBOL(_raw_spin_lock_bh);

void _raw_spin_unlock_bh(raw_spinlock_t *lock)
{
	_raw_spin_unlock(lock);
	// Softirqs are allowed again only after the release, so one that runs here can take the same
	// lock.
	local_bh_enable();
}
EXPORT_SYMBOL(_raw_spin_unlock_bh);

int _raw_spin_trylock_bh(raw_spinlock_t *lock)
{
	local_bh_disable();
	if (_raw_spin_trylock(lock))
		return 1;
	local_bh_enable();
	return 0;
}
EXPORT_SYMBOL(_raw_spin_trylock_bh);

/* rwlocks: the count of readers, or RW_WRITER. */
#define RW_WRITER 0x80000000U

void __rwlock_init(rwlock_t *lock, const char *name)
{
	// 0 is free, 3 is three readers, and the top bit alone, 0x80000000, is a writer.
	lock->cnts = 0;
	__atomic_store_n(&lock->owner, NULL, __ATOMIC_RELAXED);
	lock->name = name;
}
EXPORT_SYMBOL(__rwlock_init);

bool __rwlock_held(const rwlock_t *lock)
{
	u32 c = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);

	// Exact for a writer only. Readers are counted but not identified, so any thread's read hold
	// makes this true.
	return (c & RW_WRITER) ? __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == me() : c != 0;
}
EXPORT_SYMBOL(__rwlock_held);

int _raw_read_trylock(rwlock_t *lock)
{
	u32 c = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);

	ctx_spin_enter();
	// The weak exchange can fail spuriously or lose to another reader; both reload c and retry.
	// Only a writer ends the loop with failure.
	while (!(c & RW_WRITER))
		if (__atomic_compare_exchange_n(&lock->cnts, &c, c + 1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return 1;
	ctx_spin_exit();
	return 0;
}
EXPORT_SYMBOL(_raw_read_trylock);

void _raw_read_lock(rwlock_t *lock)
{
	unsigned int turn = 0;

	ctx_spin_enter();
	for (;;) {
		u32 c = __atomic_load_n(&lock->cnts, __ATOMIC_RELAXED);

		if (c & RW_WRITER) {
			// A reader may nest inside a reader, taking the count from 1 to 2, but a thread
			// waiting for its own write lock to go away would wait forever.
			if (__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == me()) {
				// spin_bug() takes a spinlock, so a temporary one carries the rwlock's name.
				raw_spinlock_t shown = { 0, 0, NULL, lock->name };
				spin_bug(&shown, "recursion (read after write)");
			}
			__sim_spin_wait(turn++);
			continue;
		}
		if (__atomic_compare_exchange_n(&lock->cnts, &c, c + 1, true, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return;
	}
}
EXPORT_SYMBOL(_raw_read_lock);

void _raw_read_unlock(rwlock_t *lock)
{
	// Release order lets the writer that finds the count at 0 see what happened in the read
	// section.
	__atomic_fetch_sub(&lock->cnts, 1, __ATOMIC_RELEASE);
	ctx_spin_exit();
}
EXPORT_SYMBOL(_raw_read_unlock);

int _raw_write_trylock(rwlock_t *lock)
{
	u32 c = 0;

	ctx_spin_enter();
	// The strong form of the exchange: with a single attempt, a spurious failure would report a
	// free lock as busy.
	if (__atomic_compare_exchange_n(&lock->cnts, &c, RW_WRITER, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
		__atomic_store_n(&lock->owner, me(), __ATOMIC_RELAXED);
		return 1;
	}
	ctx_spin_exit();
	return 0;
}
EXPORT_SYMBOL(_raw_write_trylock);

void _raw_write_lock(rwlock_t *lock)
{
	unsigned int turn = 0;

	ctx_spin_enter();
	for (;;) {
		// Must be reset each turn, because a failed exchange writes the current value into c. Left
		// at 2, the next try would expect two readers and install the writer over them.
		u32 c = 0;

		if (__atomic_compare_exchange_n(&lock->cnts, &c, RW_WRITER, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			break;
		if ((c & RW_WRITER) && __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) == me()) {
			raw_spinlock_t shown = { 0, 0, NULL, lock->name };
			spin_bug(&shown, "recursion (write after write)");
		}
		__sim_spin_wait(turn++);
	}
	// Until this store others see no owner, which only makes them keep spinning.
	__atomic_store_n(&lock->owner, me(), __ATOMIC_RELAXED);
}
EXPORT_SYMBOL(_raw_write_lock);

void _raw_write_unlock(rwlock_t *lock)
{
	// Cleared before the count for the same reason as in release().
	__atomic_store_n(&lock->owner, NULL, __ATOMIC_RELAXED);
	__atomic_store_n(&lock->cnts, 0, __ATOMIC_RELEASE);
	ctx_spin_exit();
}
EXPORT_SYMBOL(_raw_write_unlock);

int __atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock)
{
	// Decrements unless the value is 1: 3 becomes 2 and returns 0 without the lock. Only a
	// possible last reference goes on to take it.
	if (atomic_add_unless(atomic, -1, 1))
		return 0;
	spin_lock(lock);
	// Tested again under the lock because the value may have risen meanwhile. Returning 1 leaves
	// the lock held for the caller to release.
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock(lock);
	return 0;
}
EXPORT_SYMBOL(__atomic_dec_and_lock);

int __atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
{
	if (atomic_add_unless(atomic, -1, 1))
		return 0;
	spin_lock_irqsave(lock, *flags);
	// On 1 the caller holds the lock with interrupts off and must restore them from *flags.
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock_irqrestore(lock, *flags);
	return 0;
}
EXPORT_SYMBOL(__atomic_dec_and_lock_irqsave);
