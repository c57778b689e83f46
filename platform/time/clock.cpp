// SPDX-License-Identifier: GPL-2.0
/*
 * The virtual clock: one nanosecond count from boot that only the
 * simulation loop (and busy delays) move forward; jiffies, ktime, the
 * scheduler clocks and the wall clock all derive from it.
 */
#include <atomic>
#include "simloop.h"
#include <linux/export.h>
#include <linux/jiffies.h>
#include <linux/ktime.h>
#include <linux/time.h>
#include <linux/timekeeping.h>
#include <linux/sched/clock.h>
#include <linux/smp.h>
#include <sim/time.h>

// Holds virtual time in an atomic count and answers the kernel's time queries from it. The count
// moves through simclock::set_at_least and simclock::add, and both then publish the tick counters
// with update_jiffies, so code that reads jiffies directly follows along. Wall time is the count
// plus an offset that sim::set_wall_clock replaces, which leaves monotonic readings untouched. The
// rounding helpers at the end work on jiffies alone.
u64 jiffies_64 = INITIAL_JIFFIES;
EXPORT_SYMBOL(jiffies_64);
unsigned long volatile jiffies = INITIAL_JIFFIES;
EXPORT_SYMBOL(jiffies);

struct timezone sys_tz;
EXPORT_SYMBOL(sys_tz);

namespace {

std::atomic<u64> mono_ns{0};
// Signed, because a wall time set below the current count needs a negative offset.
std::atomic<s64> wall_offset_ns{0};

// Raises both tick counters to the value for ns and never lowers them, so threads that moved the
// clock at the same time may call this in either order.
void update_jiffies(u64 ns)
{
	// Only whole ticks count: with a 10 ms tick, 25 ms gives INITIAL_JIFFIES + 2.
	u64 j = INITIAL_JIFFIES + ns / TICK_NSEC;
	u64 cur = __atomic_load_n(&jiffies_64, __ATOMIC_RELAXED);

	// A failed exchange reloads cur, so the loop also ends when another thread has already
	// published j or more.
	while (cur < j && !__atomic_compare_exchange_n(&jiffies_64, &cur, j, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
		;
	// jiffies is a variable of its own here, not an alias of jiffies_64, so it needs its own
	// update and can trail for a moment.
	unsigned long jc = __atomic_load_n(&jiffies, __ATOMIC_RELAXED);
	while (jc < (unsigned long)j &&
	       !__atomic_compare_exchange_n(&jiffies, &jc, (unsigned long)j, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED))
		;
}

} // namespace

namespace simclock {

u64 now()
{
	return mono_ns.load(std::memory_order_acquire);
}

// Moves the clock forward to t; a t at or behind the current time leaves it alone, so time cannot
// run backwards through this call.
void set_at_least(u64 t)
{
	u64 cur = mono_ns.load(std::memory_order_relaxed);
	while (cur < t && !mono_ns.compare_exchange_weak(cur, t, std::memory_order_acq_rel))
		;
	// Reads the clock again instead of using t, since it may already have been past t.
	update_jiffies(mono_ns.load(std::memory_order_acquire));
}

void add(u64 ns)
{
	// fetch_add returns the value before the addition, so ns is added once more to get this
	// caller's new time.
	u64 t = mono_ns.fetch_add(ns, std::memory_order_acq_rel) + ns;
	update_jiffies(t);
}

// Converts a jiffies expiry to the virtual time at which that tick begins. With a 4 ms tick, at 10
// ms the clock is in tick 2, so an expiry 3 jiffies ahead gives (2 + 3) * 4 = 20 ms, not 22. An
// expiry already reached gives the current time.
u64 jiffies_deadline(unsigned long expires)
{
	u64 n = now();
	unsigned long j = INITIAL_JIFFIES + n / TICK_NSEC;
	// The signed difference keeps the order right when the jiffies value wraps.
	long delta = (long)(expires - j);

	if (delta <= 0)
		return n;
	return (n / TICK_NSEC + (u64)delta) * TICK_NSEC;
}

s64 wall_offset()
{
	return wall_offset_ns.load(std::memory_order_acquire);
}

} // namespace simclock

namespace sim {

u64 now_ns()
{
	return simclock::now();
}

void set_wall_clock(time64_t sec, long nsec)
{
	// Setting 100 s when the count is at 5 s stores 95 s, so at a count of 7 s the wall clock
	// reads 102 s.
	wall_offset_ns.store(sec * NSEC_PER_SEC + nsec - (s64)simclock::now(), std::memory_order_release);
}

} // namespace sim

ktime_t ktime_get(void)
{
	return (ktime_t)simclock::now();
}
EXPORT_SYMBOL(ktime_get);

ktime_t ktime_get_real(void)
{
	return (ktime_t)simclock::now() + simclock::wall_offset();
}
EXPORT_SYMBOL(ktime_get_real);

// Equals the monotonic time, as no separate suspend time is kept.
ktime_t ktime_get_boottime(void)
{
	return ktime_get();
}
EXPORT_SYMBOL(ktime_get_boottime);

ktime_t ktime_get_raw(void)
{
	return ktime_get();
}
EXPORT_SYMBOL(ktime_get_raw);

// Returns the full nanosecond count, not one rounded to the last tick.
ktime_t ktime_get_coarse(void)
{
	return ktime_get();
}
EXPORT_SYMBOL(ktime_get_coarse);

ktime_t ktime_get_coarse_real(void)
{
	return ktime_get_real();
}
EXPORT_SYMBOL(ktime_get_coarse_real);

time64_t ktime_get_seconds(void)
{
	return ktime_get() / NSEC_PER_SEC;
}
EXPORT_SYMBOL(ktime_get_seconds);

time64_t ktime_get_real_seconds(void)
{
	ktime_t t = ktime_get_real();
	// Rounds down for times before the epoch too, where plain division would round towards zero:
	// -1.5 s gives -2, not -1.
	return t >= 0 ? t / NSEC_PER_SEC : -((-t + NSEC_PER_SEC - 1) / NSEC_PER_SEC);
}
EXPORT_SYMBOL(ktime_get_real_seconds);

void ktime_get_ts64(struct timespec64 *ts)
{
	*ts = ns_to_timespec64(ktime_get());
}
EXPORT_SYMBOL(ktime_get_ts64);

void ktime_get_real_ts64(struct timespec64 *tv)
{
	*tv = ns_to_timespec64(ktime_get_real());
}
EXPORT_SYMBOL(ktime_get_real_ts64);

void ktime_get_boottime_ts64(struct timespec64 *ts)
{
	*ts = ns_to_timespec64(ktime_get_boottime());
}
EXPORT_SYMBOL(ktime_get_boottime_ts64);

void ktime_get_raw_ts64(struct timespec64 *ts)
{
	*ts = ns_to_timespec64(ktime_get_raw());
}
EXPORT_SYMBOL(ktime_get_raw_ts64);

void ktime_get_coarse_real_ts64(struct timespec64 *ts)
{
	ktime_get_real_ts64(ts);
}
EXPORT_SYMBOL(ktime_get_coarse_real_ts64);

void ktime_get_coarse_ts64(struct timespec64 *ts)
{
	ktime_get_ts64(ts);
}
EXPORT_SYMBOL(ktime_get_coarse_ts64);

/* The wall-clock time of boot. */
void getboottime64(struct timespec64 *ts)
{
	*ts = ns_to_timespec64(simclock::wall_offset());
}
EXPORT_SYMBOL(getboottime64);

u64 sched_clock(void)
{
	return simclock::now();
}
EXPORT_SYMBOL(sched_clock);

// The CPU number has no effect, so timestamps taken on different CPUs can be compared directly.
u64 sched_clock_cpu(int cpu)
{
	return simclock::now();
}
EXPORT_SYMBOL(sched_clock_cpu);

u64 local_clock(void)
{
	return simclock::now();
}
EXPORT_SYMBOL(local_clock);

u64 cpu_clock(int cpu)
{
	return simclock::now();
}
EXPORT_SYMBOL(cpu_clock);

u64 running_clock(void)
{
	return simclock::now();
}
EXPORT_SYMBOL(running_clock);

/* round_jiffies(): to a whole second, skewed by 3 jiffies per CPU, never into the past. */
static unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	int rem;
	unsigned long original = j;

	// The skew is added before rounding and removed after it, so CPUs land on different jiffies.
	// With HZ 100 and CPU 2, 1030 becomes 1036, rounds to 1100 and ends as 1094.
	j += cpu * 3;
	rem = j % HZ;
	// Less than a quarter second past the boundary rounds down, unless force_up is set; the rest
	// rounds up.
	if (rem < HZ / 4 && !force_up)
		j = j - rem;
	else
		j = j - rem + HZ;
	j -= cpu * 3;
	// Rounding down can reach a time that is no longer ahead; the unrounded value is returned
	// then.
	return time_is_after_jiffies(j) ? j : original;
}

/* round_jiffies and round_jiffies_up, each absolute and relative, for a
 * given CPU or this one. */
#define ROUND_JIFFIES_FAMILY(sfx, force_up)                                                \
	unsigned long __round_jiffies##sfx(unsigned long j, int cpu)                       \
	{                                                                                  \
		return round_jiffies_common(j, cpu, force_up);                             \
	}                                                                                  \
	EXPORT_SYMBOL(__round_jiffies##sfx);                                               \
	unsigned long __round_jiffies##sfx##_relative(unsigned long j, int cpu)            \
	{                                                                                  \
		unsigned long j0 = jiffies;                                                \
		return round_jiffies_common(j + j0, cpu, force_up) - j0;                   \
	}                                                                                  \
	EXPORT_SYMBOL(__round_jiffies##sfx##_relative);                                    \
	unsigned long round_jiffies##sfx(unsigned long j)                                  \
	{                                                                                  \
		return __round_jiffies##sfx(j, raw_smp_processor_id());                    \
	}                                                                                  \
	EXPORT_SYMBOL(round_jiffies##sfx);                                                 \
	unsigned long round_jiffies##sfx##_relative(unsigned long j)                       \
	{                                                                                  \
		return __round_jiffies##sfx##_relative(j, raw_smp_processor_id());         \
	}                                                                                  \
	EXPORT_SYMBOL(round_jiffies##sfx##_relative);

// The empty suffix creates the plain names. The relative variants read jiffies once, so the base
// they add is exactly the one they subtract.
ROUND_JIFFIES_FAMILY(, false)
ROUND_JIFFIES_FAMILY(_up, true)
