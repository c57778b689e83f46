/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Bit operations on unsigned long words, like the kernel's generic bitops:
 * set_bit()/clear_bit()/change_bit() are atomic and unordered, the
 * test_and_*() forms are atomic and fully ordered, the _lock/_unlock forms
 * have acquire/release order, and the __ forms are plain (non-atomic).
 */
#include <linux/kernel.h>

#ifndef BITS_PER_TYPE
#define BITS_PER_TYPE(type) (sizeof(type) * BITS_PER_BYTE)
#endif
#ifndef BITS_TO_LONGS
#define BITS_TO_LONGS(nr) DIV_ROUND_UP(nr, BITS_PER_TYPE(long))
#endif
#ifndef DECLARE_BITMAP
#define DECLARE_BITMAP(name, bits) unsigned long name[BITS_TO_LONGS(bits)]
#endif

static inline void set_bit(unsigned int nr, volatile unsigned long *p)
{
	__atomic_fetch_or(p + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_RELAXED);
}

static inline void clear_bit(unsigned int nr, volatile unsigned long *p)
{
	__atomic_fetch_and(p + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_RELAXED);
}

static inline void change_bit(unsigned int nr, volatile unsigned long *p)
{
	__atomic_fetch_xor(p + BIT_WORD(nr), BIT_MASK(nr), __ATOMIC_RELAXED);
}

static inline int test_and_set_bit(unsigned int nr, volatile unsigned long *p)
{
	unsigned long mask = BIT_MASK(nr);
	return (__atomic_fetch_or(p + BIT_WORD(nr), mask, __ATOMIC_SEQ_CST) & mask) != 0;
}

static inline int test_and_clear_bit(unsigned int nr, volatile unsigned long *p)
{
	unsigned long mask = BIT_MASK(nr);
	return (__atomic_fetch_and(p + BIT_WORD(nr), ~mask, __ATOMIC_SEQ_CST) & mask) != 0;
}

static inline int test_and_change_bit(unsigned int nr, volatile unsigned long *p)
{
	unsigned long mask = BIT_MASK(nr);
	return (__atomic_fetch_xor(p + BIT_WORD(nr), mask, __ATOMIC_SEQ_CST) & mask) != 0;
}

/* Acquire on success, for bit locks. */
static inline int test_and_set_bit_lock(unsigned int nr, volatile unsigned long *p)
{
	unsigned long mask = BIT_MASK(nr);
	return (__atomic_fetch_or(p + BIT_WORD(nr), mask, __ATOMIC_ACQUIRE) & mask) != 0;
}

static inline void clear_bit_unlock(unsigned int nr, volatile unsigned long *p)
{
	__atomic_fetch_and(p + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_RELEASE);
}

/* Release without an atomic read-modify-write: only the lock holder writes the word. */
static inline void __clear_bit_unlock(unsigned int nr, volatile unsigned long *p)
{
	unsigned long old = __atomic_load_n(p + BIT_WORD(nr), __ATOMIC_RELAXED);
	__atomic_store_n(p + BIT_WORD(nr), old & ~BIT_MASK(nr), __ATOMIC_RELEASE);
}

/* Clears a lock bit and reports whether bit 7 of the same word (waiters) is set. */
static inline bool clear_bit_unlock_is_negative_byte(unsigned int nr, volatile unsigned long *p)
{
	unsigned long old = __atomic_fetch_and(p + BIT_WORD(nr), ~BIT_MASK(nr), __ATOMIC_RELEASE);
	return (old & BIT(7)) != 0;
}

static inline int test_bit(unsigned int nr, const volatile unsigned long *p)
{
	return 1UL & (__atomic_load_n(p + BIT_WORD(nr), __ATOMIC_RELAXED) >> (nr & (BITS_PER_LONG - 1)));
}

static inline void __set_bit(unsigned int nr, volatile unsigned long *p)
{
	p[BIT_WORD(nr)] = p[BIT_WORD(nr)] | BIT_MASK(nr);
}

static inline void __clear_bit(unsigned int nr, volatile unsigned long *p)
{
	p[BIT_WORD(nr)] = p[BIT_WORD(nr)] & ~BIT_MASK(nr);
}

static inline void __change_bit(unsigned int nr, volatile unsigned long *p)
{
	p[BIT_WORD(nr)] = p[BIT_WORD(nr)] ^ BIT_MASK(nr);
}

static inline int __test_and_set_bit(unsigned int nr, volatile unsigned long *p)
{
	unsigned long mask = BIT_MASK(nr), old = p[BIT_WORD(nr)];
	p[BIT_WORD(nr)] = old | mask;
	return (old & mask) != 0;
}

static inline int __test_and_clear_bit(unsigned int nr, volatile unsigned long *p)
{
	unsigned long mask = BIT_MASK(nr), old = p[BIT_WORD(nr)];
	p[BIT_WORD(nr)] = old & ~mask;
	return (old & mask) != 0;
}

static inline int __test_and_change_bit(unsigned int nr, volatile unsigned long *p)
{
	unsigned long mask = BIT_MASK(nr), old = p[BIT_WORD(nr)];
	p[BIT_WORD(nr)] = old ^ mask;
	return (old & mask) != 0;
}

/* Bit searches: index of the first zero/one at or after offset, or size if none. */
unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset);
unsigned long find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				unsigned long size, unsigned long offset);
unsigned long find_first_bit(const unsigned long *addr, unsigned long size);
unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size);
/* Index of the last set bit below size, or size if none. */
unsigned long find_last_bit(const unsigned long *addr, unsigned long size);

/* The iterators take a signed or unsigned bit variable. */
#define __bit_in_range(bit, size) ((unsigned long)(bit) < (unsigned long)(size))
#define for_each_set_bit(bit, addr, size)                                 \
	for ((bit) = find_first_bit((addr), (size)); __bit_in_range(bit, size); \
	     (bit) = find_next_bit((addr), (size), (bit) + 1))

#define for_each_set_bit_from(bit, addr, size)                                 \
	for ((bit) = find_next_bit((addr), (size), (bit)); __bit_in_range(bit, size); \
	     (bit) = find_next_bit((addr), (size), (bit) + 1))

#define for_each_clear_bit(bit, addr, size)                                    \
	for ((bit) = find_first_zero_bit((addr), (size)); __bit_in_range(bit, size); \
	     (bit) = find_next_zero_bit((addr), (size), (bit) + 1))

#define for_each_clear_bit_from(bit, addr, size)                                    \
	for ((bit) = find_next_zero_bit((addr), (size), (bit)); __bit_in_range(bit, size); \
	     (bit) = find_next_zero_bit((addr), (size), (bit) + 1))

/* Population counts. */
static constexpr inline unsigned int hweight8(unsigned int w) { return __builtin_popcount(w & 0xff); }
static constexpr inline unsigned int hweight16(unsigned int w) { return __builtin_popcount(w & 0xffff); }
static constexpr inline unsigned int hweight32(unsigned int w) { return __builtin_popcount(w); }
static constexpr inline unsigned long hweight64(u64 w) { return __builtin_popcountll(w); }
static constexpr inline unsigned long hweight_long(unsigned long w) { return __builtin_popcountl(w); }

/*
 * ffs() is the C library's (same contract: 1-based, 0 for 0). fls() is
 * 1-based from the top, 0 for 0; __ffs()/__fls() are 0-based and undefined
 * for 0; ffz() is the first zero bit.
 */
static constexpr inline int fls(unsigned int x) { return x ? 32 - __builtin_clz(x) : 0; }
static constexpr inline int fls64(u64 x) { return x ? 64 - __builtin_clzll(x) : 0; }
static constexpr inline unsigned int fls_long(unsigned long x) { return x ? 64 - __builtin_clzl(x) : 0; }
static constexpr inline unsigned long __ffs(unsigned long word) { return __builtin_ctzl(word); }
static constexpr inline unsigned long __fls(unsigned long word) { return 63 - __builtin_clzl(word); }
static constexpr inline unsigned long __ffs64(u64 word) { return __builtin_ctzll(word); }
#define ffz(x) __ffs(~(x))

static constexpr inline int get_bitmask_order(unsigned int count) { return fls(count); }
/* Order of the smallest power of two >= count, -1 for 0. */
static constexpr inline int get_count_order(unsigned int count)
{
	if (count == 0)
		return -1;
	return fls(count - 1);
}
static constexpr inline int get_count_order_long(unsigned long l)
{
	if (l == 0UL)
		return -1;
	return (int)fls_long(--l);
}

static constexpr inline u64 rol64(u64 word, unsigned int shift) { return (word << (shift & 63)) | (word >> ((-shift) & 63)); }
static constexpr inline u64 ror64(u64 word, unsigned int shift) { return (word >> (shift & 63)) | (word << ((-shift) & 63)); }
static constexpr inline u32 rol32(u32 word, unsigned int shift) { return (word << (shift & 31)) | (word >> ((-shift) & 31)); }
static constexpr inline u32 ror32(u32 word, unsigned int shift) { return (word >> (shift & 31)) | (word << ((-shift) & 31)); }
static constexpr inline u16 rol16(u16 word, unsigned int shift) { return (u16)((word << (shift & 15)) | (word >> ((-shift) & 15))); }
static constexpr inline u16 ror16(u16 word, unsigned int shift) { return (u16)((word >> (shift & 15)) | (word << ((-shift) & 15))); }

/* Sign-extends the value whose sign bit is bit index. */
static constexpr inline s32 sign_extend32(u32 value, int index)
{
	u8 shift = 31 - index;
	return (s32)(value << shift) >> shift;
}
static constexpr inline s64 sign_extend64(u64 value, int index)
{
	u8 shift = 63 - index;
	return (s64)(value << shift) >> shift;
}
