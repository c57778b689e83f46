/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * jiffies at HZ 250, driven by the virtual clock: jiffies is
 * INITIAL_JIFFIES + (virtual nanoseconds / TICK_NSEC), as in the kernel where
 * it starts five minutes before its 32-bit wrap. The conversions round as
 * the kernel's do (msecs_to_jiffies rounds up).
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/time64.h>

/* Counts time in 4 ms ticks, compares tick values and converts them to and from other units. The
   comparison macros look at the difference of two values, and the time_is_ forms fix one side to
   the current count. MAX_JIFFY_OFFSET, about half of LONG_MAX, caps oversized timeouts so that one
   added to the current count still compares as later. */
#define HZ 250
#define USER_HZ 100
#define TICK_NSEC ((NSEC_PER_SEC + HZ / 2) / HZ)
#define TICK_USEC ((USEC_PER_SEC + HZ / 2) / HZ)
/* The inner cast wraps -75000 to 4294892296 and the outer one widens it without sign extension, so
   with a 64-bit long only the low 32 bits wrap after five minutes. */
#define INITIAL_JIFFIES ((unsigned long)(unsigned int)(-300 * HZ))
#define MAX_JIFFY_OFFSET ((LONG_MAX >> 1) - 1)
#define MAX_SCHEDULE_TIMEOUT LONG_MAX

extern u64 jiffies_64;
extern unsigned long volatile jiffies;

/* The atomic load gives a whole value while the clock advances, but orders no other memory access. */
static inline u64 get_jiffies_64(void) { return __atomic_load_n(&jiffies_64, __ATOMIC_RELAXED); }

/* The signed difference keeps the order right across a wrap: for a = 2 and b = ULONG_MAX, b - a is
   -3 as a long, so a is after b. The two values must lie less than half the range apart. */
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)
#define time_in_range(a, b, c) (time_after_eq(a, b) && time_before_eq(a, c))
#define time_in_range_open(a, b, c) (time_after_eq(a, b) && time_before(a, c))
#define time_after64(a, b) ((s64)((b) - (a)) < 0)
#define time_before64(a, b) time_after64(b, a)
#define time_after_eq64(a, b) ((s64)((a) - (b)) >= 0)
#define time_before_eq64(a, b) time_after_eq64(b, a)
#define time_in_range64(a, b, c) (time_after_eq64(a, b) && time_before_eq64(a, c))
#define time_is_before_jiffies(a) time_after(jiffies, a)
#define time_is_before_jiffies64(a) time_after64(get_jiffies_64(), a)
#define time_is_after_jiffies(a) time_before(jiffies, a)
#define time_is_after_jiffies64(a) time_before64(get_jiffies_64(), a)
#define time_is_before_eq_jiffies(a) time_after_eq(jiffies, a)
#define time_is_before_eq_jiffies64(a) time_after_eq64(get_jiffies_64(), a)
#define time_is_after_eq_jiffies(a) time_before_eq(jiffies, a)
#define time_is_after_eq_jiffies64(a) time_before_eq64(get_jiffies_64(), a)

static inline unsigned int jiffies_to_msecs(const unsigned long j) { return (unsigned int)((MSEC_PER_SEC / HZ) * j); }
static inline unsigned int jiffies_to_usecs(const unsigned long j) { return (unsigned int)((USEC_PER_SEC / HZ) * j); }
static inline u64 jiffies_to_nsecs(const unsigned long j) { return (u64)jiffies_to_usecs(j) * NSEC_PER_USEC; }
static inline u64 jiffies64_to_nsecs(u64 j) { return j * (NSEC_PER_SEC / HZ); }
static inline u64 jiffies64_to_msecs(u64 j) { return j * (MSEC_PER_SEC / HZ); }

static inline unsigned long msecs_to_jiffies(const unsigned int m)
{
	/* A value with the top bit set, such as (unsigned int)-1, counts as negative and gets the
	   largest offset. */
	if ((int)m < 0)
		return MAX_JIFFY_OFFSET;
	/* Adding 3 before dividing by 4 rounds up: 5 ms gives 2 ticks, while 0 stays 0. */
	return (m + (MSEC_PER_SEC / HZ) - 1) / (MSEC_PER_SEC / HZ);
}

static inline unsigned long usecs_to_jiffies(const unsigned int u)
{
	if (u > jiffies_to_usecs(MAX_JIFFY_OFFSET))
		return MAX_JIFFY_OFFSET;
	return (u + (USEC_PER_SEC / HZ) - 1) / (USEC_PER_SEC / HZ);
}

/* Rounds down, unlike the conversions from msecs and usecs: 7999999 ns is 1 tick. */
static inline u64 nsecs_to_jiffies64(u64 n) { return n / (NSEC_PER_SEC / HZ); }
static inline unsigned long nsecs_to_jiffies(u64 n) { return (unsigned long)nsecs_to_jiffies64(n); }

/* Goes through nanoseconds and truncates: 3 ticks are 12 ms and give 1 unit of 10 ms. */
static inline clock_t jiffies_to_clock_t(unsigned long x) { return (clock_t)((u64)x * TICK_NSEC / (NSEC_PER_SEC / USER_HZ)); }
static inline unsigned long clock_t_to_jiffies(unsigned long x) { return x * HZ / USER_HZ; }
static inline u64 jiffies_64_to_clock_t(u64 x) { return x * TICK_NSEC / (NSEC_PER_SEC / USER_HZ); }

static inline void jiffies_to_timespec64(const unsigned long j, struct timespec64 *value)
{
	u64 ns = (u64)j * TICK_NSEC;

	value->tv_sec = ns / NSEC_PER_SEC;
	value->tv_nsec = ns % NSEC_PER_SEC;
}

static inline unsigned long timespec64_to_jiffies(const struct timespec64 *value)
{
	u64 ns = (u64)value->tv_sec * NSEC_PER_SEC + value->tv_nsec;

	/* The cast makes a negative tv_sec huge, so it gets the cap too. */
	if ((u64)value->tv_sec >= (u64)MAX_JIFFY_OFFSET / HZ)
		return MAX_JIFFY_OFFSET;
	return (unsigned long)((ns + TICK_NSEC - 1) / TICK_NSEC);
}

/* Whole-second rounding of a timeout, skewed per CPU as the kernel does. */
unsigned long __round_jiffies(unsigned long j, int cpu);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long __round_jiffies_up(unsigned long j, int cpu);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);
