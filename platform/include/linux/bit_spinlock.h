/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * A spin lock in one bit of a word: the bit is set while held, preemption is
 * disabled while held, like the kernel's bit spin locks.
 */
#include <linux/compiler.h>
#include <linux/preempt.h>
#include <linux/bug.h>

void __sim_cpu_relax(void);
void __sim_spin_wait(unsigned int turn);

static inline int bit_spin_trylock(int bitnum, unsigned long *addr)
{
	unsigned long mask = 1UL << (bitnum % 64);
	unsigned long *word = addr + bitnum / 64;

	preempt_disable();
	if (__atomic_fetch_or(word, mask, __ATOMIC_ACQUIRE) & mask) {
		preempt_enable();
		return 0;
	}
	return 1;
}

static inline void bit_spin_lock(int bitnum, unsigned long *addr)
{
	unsigned long mask = 1UL << (bitnum % 64);
	unsigned long *word = addr + bitnum / 64;
	unsigned int turn = 0;

	preempt_disable();
	while (__atomic_fetch_or(word, mask, __ATOMIC_ACQUIRE) & mask) {
		preempt_enable();
		do {
			__sim_spin_wait(turn++);
		} while (__atomic_load_n(word, __ATOMIC_RELAXED) & mask);
		preempt_disable();
	}
}

static inline int bit_spin_is_locked(int bitnum, unsigned long *addr)
{
	return !!(__atomic_load_n(addr + bitnum / 64, __ATOMIC_RELAXED) & (1UL << (bitnum % 64)));
}

static inline void bit_spin_unlock(int bitnum, unsigned long *addr)
{
	BUG_ON(!bit_spin_is_locked(bitnum, addr));
	__atomic_fetch_and(addr + bitnum / 64, ~(1UL << (bitnum % 64)), __ATOMIC_RELEASE);
	preempt_enable();
}

/* Same, for a word nobody else modifies while the lock is held. */
static inline void __bit_spin_unlock(int bitnum, unsigned long *addr)
{
	bit_spin_unlock(bitnum, addr);
}
