/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Atomic counters with the kernel's operation set. Operations that return a
 * value are fully ordered unless their name says _relaxed/_acquire/_release;
 * void operations are unordered, as in the kernel. The records are plain
 * structs (zeroed memory is a 0 counter) operated on with compiler atomics.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <asm/barrier.h>

/* Provides atomic counters of int, s64 and long, plus exchange and compare-exchange macros for
   plain scalar variables. Two macros generate the counter functions: one emits the value-returning
   operations for a given memory order, the other calls it once per order and adds the void
   operations and the conditional ones built on top. The conditional operations read the counter,
   test it and retry a compare-exchange until it succeeds or the test stops them. All state is in
   the counter field, and no locks are taken. */
typedef struct {
	/* Go through the generated functions once the counter is shared: a plain access here is not
	   atomic and would race with them. */
	int counter;
} atomic_t;

/* The 64-bit counterpart, kept as a distinct struct type so that passing it to an atomic_ function
   is a compile error rather than a truncated access. */
typedef struct {
	/* Signed, so the tests for a negative value in the generated functions work as they do for
	   int. */
	s64 counter;
} atomic64_t;

/* An alias and not a new type: the atomic64_ and atomic_long_ functions both accept the same
   object and differ in taking and returning s64 or long. */
typedef atomic64_t atomic_long_t;

/* A brace initialiser for a definition, such as atomic_t v = ATOMIC_INIT(1). It is not an atomic
   store; use the _set functions on a counter that other threads can already see. */
#define ATOMIC_INIT(i) { (i) }
#define ATOMIC64_INIT(i) { (i) }
/* Forwards to the 64-bit form because atomic_long_t is the same struct. */
#define ATOMIC_LONG_INIT(i) ATOMIC64_INIT(i)

/* The ordered sets must come before the helpers below them, which call _sub_return, _add_return
   and _try_cmpxchg; the empty suffix yields the unsuffixed, sequentially consistent names. A
   failed _try_cmpxchg reloads c, so the loops retest the fresh value without another read. When
   the test stops a loop nothing is stored, and perhaps only a relaxed load was done, so don't rely
   on ordering then. With counter 0, _inc_not_zero returns false and _dec_if_positive returns -1,
   both leaving 0; with counter 1 they store 2 and return true, and store 0 and return 0. */
#define __ATOMIC_OPS(pfx, atype, T)                                                                 \
	static inline T pfx##_read(const atype *v) { return __atomic_load_n(&v->counter, __ATOMIC_RELAXED); } \
	static inline T pfx##_read_acquire(const atype *v) { return __atomic_load_n(&v->counter, __ATOMIC_ACQUIRE); } \
	static inline void pfx##_set(atype *v, T i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELAXED); } \
	static inline void pfx##_set_release(atype *v, T i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELEASE); } \
	static inline void pfx##_add(T i, atype *v) { __atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED); } \
	static inline void pfx##_sub(T i, atype *v) { __atomic_fetch_sub(&v->counter, i, __ATOMIC_RELAXED); } \
	static inline void pfx##_inc(atype *v) { __atomic_fetch_add(&v->counter, 1, __ATOMIC_RELAXED); }     \
	static inline void pfx##_dec(atype *v) { __atomic_fetch_sub(&v->counter, 1, __ATOMIC_RELAXED); }     \
	static inline void pfx##_and(T i, atype *v) { __atomic_fetch_and(&v->counter, i, __ATOMIC_RELAXED); } \
	static inline void pfx##_or(T i, atype *v) { __atomic_fetch_or(&v->counter, i, __ATOMIC_RELAXED); }   \
	static inline void pfx##_xor(T i, atype *v) { __atomic_fetch_xor(&v->counter, i, __ATOMIC_RELAXED); } \
	static inline void pfx##_andnot(T i, atype *v) { __atomic_fetch_and(&v->counter, ~i, __ATOMIC_RELAXED); } \
	__ATOMIC_ORDERED_OPS(pfx, atype, T, , __ATOMIC_SEQ_CST)                                           \
	__ATOMIC_ORDERED_OPS(pfx, atype, T, _relaxed, __ATOMIC_RELAXED)                                   \
	__ATOMIC_ORDERED_OPS(pfx, atype, T, _acquire, __ATOMIC_ACQUIRE)                                   \
	__ATOMIC_ORDERED_OPS(pfx, atype, T, _release, __ATOMIC_RELEASE)                                   \
	static inline bool pfx##_sub_and_test(T i, atype *v) { return pfx##_sub_return(i, v) == 0; }      \
	static inline bool pfx##_dec_and_test(atype *v) { return pfx##_dec_return(v) == 0; }              \
	static inline bool pfx##_inc_and_test(atype *v) { return pfx##_inc_return(v) == 0; }              \
	static inline bool pfx##_add_negative(T i, atype *v) { return pfx##_add_return(i, v) < 0; }       \
	/* Adds a unless the counter is u; returns the old value. */                                      \
	static inline T pfx##_fetch_add_unless(atype *v, T a, T u)                                        \
	{                                                                                                 \
		T c = pfx##_read(v);                                                                      \
		do {                                                                                      \
			if (unlikely(c == u))                                                             \
				break;                                                                    \
		} while (!pfx##_try_cmpxchg(v, &c, c + a));                                               \
		return c;                                                                                 \
	}                                                                                                 \
	static inline bool pfx##_add_unless(atype *v, T a, T u) { return pfx##_fetch_add_unless(v, a, u) != u; } \
	static inline bool pfx##_inc_not_zero(atype *v) { return pfx##_add_unless(v, 1, 0); }            \
	static inline bool pfx##_inc_unless_negative(atype *v)                                            \
	{                                                                                                 \
		T c = pfx##_read(v);                                                                      \
		do {                                                                                      \
			if (unlikely(c < 0))                                                              \
				return false;                                                             \
		} while (!pfx##_try_cmpxchg(v, &c, c + 1));                                               \
		return true;                                                                              \
	}                                                                                                 \
	static inline bool pfx##_dec_unless_positive(atype *v)                                            \
	{                                                                                                 \
		T c = pfx##_read(v);                                                                      \
		do {                                                                                      \
			if (unlikely(c > 0))                                                              \
				return false;                                                             \
		} while (!pfx##_try_cmpxchg(v, &c, c - 1));                                               \
		return true;                                                                              \
	}                                                                                                 \
	/* Decrements unless the result would be negative; returns old - 1 either way. */               \
	static inline T pfx##_dec_if_positive(atype *v)                                                   \
	{                                                                                                 \
		T c = pfx##_read(v);                                                                      \
		T dec;                                                                                    \
		do {                                                                                      \
			dec = c - 1;                                                                      \
			if (unlikely(dec < 0))                                                            \
				break;                                                                    \
		} while (!pfx##_try_cmpxchg(v, &c, dec));                                                 \
		return dec;                                                                               \
	}

/* _OP_return gives the new value and _fetch_OP the old one: from 5, _add_return of 3 returns 8 and
   _fetch_add of 3 returns 5. A failed compare-exchange is only a load and cannot have release
   order, so that case falls back to relaxed; the other orders are reused. The false argument
   selects the strong form, which doesn't fail spuriously, so a _cmpxchg result equal to the
   expected value proves the store happened. On failure the builtin writes the current counter into
   o, which is how _cmpxchg can return o in both cases. */
#define __ATOMIC_ORDERED_OPS(pfx, atype, T, sfx, order)                                                  \
	static inline T pfx##_add_return##sfx(T i, atype *v) { return __atomic_add_fetch(&v->counter, i, order); } \
	static inline T pfx##_sub_return##sfx(T i, atype *v) { return __atomic_sub_fetch(&v->counter, i, order); } \
	static inline T pfx##_inc_return##sfx(atype *v) { return __atomic_add_fetch(&v->counter, 1, order); } \
	static inline T pfx##_dec_return##sfx(atype *v) { return __atomic_sub_fetch(&v->counter, 1, order); } \
	static inline T pfx##_fetch_add##sfx(T i, atype *v) { return __atomic_fetch_add(&v->counter, i, order); } \
	static inline T pfx##_fetch_sub##sfx(T i, atype *v) { return __atomic_fetch_sub(&v->counter, i, order); } \
	static inline T pfx##_fetch_inc##sfx(atype *v) { return __atomic_fetch_add(&v->counter, 1, order); } \
	static inline T pfx##_fetch_dec##sfx(atype *v) { return __atomic_fetch_sub(&v->counter, 1, order); } \
	static inline T pfx##_fetch_and##sfx(T i, atype *v) { return __atomic_fetch_and(&v->counter, i, order); } \
	static inline T pfx##_fetch_or##sfx(T i, atype *v) { return __atomic_fetch_or(&v->counter, i, order); } \
	static inline T pfx##_fetch_xor##sfx(T i, atype *v) { return __atomic_fetch_xor(&v->counter, i, order); } \
	static inline T pfx##_fetch_andnot##sfx(T i, atype *v) { return __atomic_fetch_and(&v->counter, ~i, order); } \
	static inline T pfx##_xchg##sfx(atype *v, T n) { return __atomic_exchange_n(&v->counter, n, order); } \
	/* Returns the old value; stores n only when it was o. */                                        \
	static inline T pfx##_cmpxchg##sfx(atype *v, T o, T n)                                          \
	{                                                                                                \
		__atomic_compare_exchange_n(&v->counter, &o, n, false, order,                            \
					    order == __ATOMIC_RELEASE ? __ATOMIC_RELAXED :               \
					    order == __ATOMIC_SEQ_CST ? __ATOMIC_SEQ_CST : order);       \
		return o;                                                                                \
	}                                                                                                \
	/* Stores n when the counter is *o, else updates *o to the counter; true on store. */           \
	static inline bool pfx##_try_cmpxchg##sfx(atype *v, T *o, T n)                                  \
	{                                                                                                \
		return __atomic_compare_exchange_n(&v->counter, o, n, false, order,                      \
						   order == __ATOMIC_RELEASE ? __ATOMIC_RELAXED :        \
						   order == __ATOMIC_SEQ_CST ? __ATOMIC_SEQ_CST : order); \
	}

/* Each line expands to a full family of static inline functions, for example atomic_read,
   atomic_fetch_add_relaxed and atomic64_inc_not_zero. The expansion has to follow both macro
   definitions, since the nested macro is looked up here and not where the outer one is defined. No
   semicolon is needed because the expansion ends with a function body. The atomic64 and
   atomic_long families work on the same struct, and the differing prefixes keep their function
   names from clashing. */
__ATOMIC_OPS(atomic, atomic_t, int)
__ATOMIC_OPS(atomic64, atomic64_t, s64)
__ATOMIC_OPS(atomic_long, atomic_long_t, long)

/*
 * Generic exchange on any scalar lvalue: xchg returns the old value,
 * cmpxchg the old value (stores only when it equalled o).
 */
#define __xchg_order(ptr, x, order) \
	__atomic_exchange_n((ptr), (std::remove_reference_t<decltype(*(ptr))>)(x), order)
#define __cmpxchg_order(ptr, o, n, order)                                                          \
	({                                                                                          \
		std::remove_reference_t<decltype(*(ptr))> __old = (o);                              \
		__atomic_compare_exchange_n((ptr), &__old, (std::remove_reference_t<decltype(*(ptr))>)(n), \
					    false, order, __ATOMIC_SEQ_CST == order ? __ATOMIC_SEQ_CST : __ATOMIC_RELAXED); \
		__old;                                                                              \
	})
#define xchg(ptr, x) __xchg_order(ptr, x, __ATOMIC_SEQ_CST)
#define xchg_relaxed(ptr, x) __xchg_order(ptr, x, __ATOMIC_RELAXED)
#define xchg_acquire(ptr, x) __xchg_order(ptr, x, __ATOMIC_ACQUIRE)
#define xchg_release(ptr, x) __xchg_order(ptr, x, __ATOMIC_RELEASE)
#define cmpxchg(ptr, o, n) __cmpxchg_order(ptr, o, n, __ATOMIC_SEQ_CST)
#define cmpxchg_relaxed(ptr, o, n) __cmpxchg_order(ptr, o, n, __ATOMIC_RELAXED)
#define cmpxchg_acquire(ptr, o, n) __cmpxchg_order(ptr, o, n, __ATOMIC_ACQUIRE)
#define cmpxchg_release(ptr, o, n) __cmpxchg_order(ptr, o, n, __ATOMIC_RELEASE)
#define cmpxchg_local(ptr, o, n) cmpxchg(ptr, o, n)
#define cmpxchg64(ptr, o, n) cmpxchg(ptr, o, n)
#define cmpxchg64_local(ptr, o, n) cmpxchg(ptr, o, n)
#define cmpxchg64_relaxed(ptr, o, n) cmpxchg_relaxed(ptr, o, n)
#define try_cmpxchg(ptr, po, n)                                                                      \
	__atomic_compare_exchange_n((ptr), (po), (std::remove_reference_t<decltype(*(ptr))>)(n), false, \
				    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)

