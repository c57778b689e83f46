/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* 64-bit time values and their arithmetic, like the kernel's time64.h. */
#include <linux/compiler.h>
#include <linux/types.h>

/* Handles times split into seconds and nanoseconds, and converts them to and from one signed
   64-bit nanosecond count. Addition, subtraction and timespec64_add_ns all finish in
   set_normalized_timespec64, which carries whole seconds out of tv_nsec. Equality and comparison
   work field by field, so they need operands already normalized. */
#define MSEC_PER_SEC 1000L
#define USEC_PER_MSEC 1000L
#define NSEC_PER_USEC 1000L
#define NSEC_PER_MSEC 1000000L
#define USEC_PER_SEC 1000000L
#define NSEC_PER_SEC 1000000000L
#define FSEC_PER_SEC 1000000000000000LL
#define PSEC_PER_SEC 1000000000000LL

#define TIME64_MAX ((s64)~((u64)1 << 63))
#define TIME64_MIN (-TIME64_MAX - 1)
#define KTIME_MAX ((s64)~((u64)1 << 63))
#define KTIME_SEC_MAX (KTIME_MAX / NSEC_PER_SEC)

struct timespec64 {
	time64_t tv_sec;
	long tv_nsec;
};

struct itimerspec64 {
	struct timespec64 it_interval;
	struct timespec64 it_value;
};

static inline int timespec64_equal(const struct timespec64 *a, const struct timespec64 *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

static inline int timespec64_compare(const struct timespec64 *lhs, const struct timespec64 *rhs)
{
	if (lhs->tv_sec < rhs->tv_sec)
		return -1;
	if (lhs->tv_sec > rhs->tv_sec)
		return 1;
	/* With both tv_nsec in [0, NSEC_PER_SEC) the difference stays within 999999999 either way and
	   fits an int. */
	return lhs->tv_nsec - rhs->tv_nsec;
}

/* Brings tv_nsec into [0, NSEC_PER_SEC). */
static inline void set_normalized_timespec64(struct timespec64 *ts, time64_t sec, s64 nsec)
{
	/* One second moves per pass: adding two normalized values needs at most one, a large nsec
	   many. */
	while (nsec >= NSEC_PER_SEC) {
		nsec -= NSEC_PER_SEC;
		++sec;
	}
	while (nsec < 0) {
		nsec += NSEC_PER_SEC;
		--sec;
	}
	ts->tv_sec = sec;
	ts->tv_nsec = nsec;
}

static inline struct timespec64 timespec64_add(struct timespec64 lhs, struct timespec64 rhs)
{
	struct timespec64 ts;

	set_normalized_timespec64(&ts, lhs.tv_sec + rhs.tv_sec, lhs.tv_nsec + rhs.tv_nsec);
	return ts;
}

static inline struct timespec64 timespec64_sub(struct timespec64 lhs, struct timespec64 rhs)
{
	struct timespec64 ts;

	set_normalized_timespec64(&ts, lhs.tv_sec - rhs.tv_sec, lhs.tv_nsec - rhs.tv_nsec);
	return ts;
}

static inline bool timespec64_valid(const struct timespec64 *ts)
{
	/* The cast turns a negative tv_nsec into a huge value, so one comparison checks both bounds. */
	return ts->tv_sec >= 0 && (unsigned long)ts->tv_nsec < NSEC_PER_SEC;
}

static inline s64 timespec64_to_ns(const struct timespec64 *ts)
{
	/* At 9223372036 seconds the product still fits, but adding a tv_nsec above 854775807 would
	   overflow, hence >=. */
	if (ts->tv_sec >= KTIME_SEC_MAX)
		return KTIME_MAX;
	return ((s64)ts->tv_sec * NSEC_PER_SEC) + ts->tv_nsec;
}

/* Floors toward minus infinity, so a negative time has tv_nsec >= 0. */
static inline struct timespec64 ns_to_timespec64(const s64 nsec)
{
	struct timespec64 ts = { 0, 0 };

	if (!nsec)
		return ts;
	ts.tv_sec = nsec / NSEC_PER_SEC;
	ts.tv_nsec = nsec % NSEC_PER_SEC;
	/* Division truncates toward zero: -1 gives 0 s and -1 ns, corrected here to -1 s and 999999999
	   ns. */
	if (ts.tv_nsec < 0) {
		ts.tv_sec--;
		ts.tv_nsec += NSEC_PER_SEC;
	}
	return ts;
}

static inline void timespec64_add_ns(struct timespec64 *a, u64 ns)
{
	set_normalized_timespec64(a, a->tv_sec, a->tv_nsec + (s64)ns);
}
