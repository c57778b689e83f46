/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * High-resolution timers in virtual nanoseconds. A started timer fires from
 * the simulation loop at its (hard) expiry, in hardirq context or, with
 * HRTIMER_MODE_SOFT, softirq context, "on" the CPU that started it (pinned
 * or not: timers never migrate). A callback returning HRTIMER_RESTART is
 * re-queued at the expiry it set (hrtimer_forward). CLOCK_REALTIME and
 * CLOCK_TAI expiries follow the wall clock at start time.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/ktime.h>
#include <linux/sim_event.h>

struct task_struct;
struct hrtimer_clock_base;

enum hrtimer_mode {
	HRTIMER_MODE_ABS = 0x00,
	HRTIMER_MODE_REL = 0x01,
	HRTIMER_MODE_PINNED = 0x02,
	HRTIMER_MODE_SOFT = 0x04,
	HRTIMER_MODE_HARD = 0x08,

	HRTIMER_MODE_ABS_PINNED = HRTIMER_MODE_ABS | HRTIMER_MODE_PINNED,
	HRTIMER_MODE_REL_PINNED = HRTIMER_MODE_REL | HRTIMER_MODE_PINNED,
	HRTIMER_MODE_ABS_SOFT = HRTIMER_MODE_ABS | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_REL_SOFT = HRTIMER_MODE_REL | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_ABS_PINNED_SOFT = HRTIMER_MODE_ABS_PINNED | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_REL_PINNED_SOFT = HRTIMER_MODE_REL_PINNED | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_ABS_HARD = HRTIMER_MODE_ABS | HRTIMER_MODE_HARD,
	HRTIMER_MODE_REL_HARD = HRTIMER_MODE_REL | HRTIMER_MODE_HARD,
	HRTIMER_MODE_ABS_PINNED_HARD = HRTIMER_MODE_ABS_PINNED | HRTIMER_MODE_HARD,
	HRTIMER_MODE_REL_PINNED_HARD = HRTIMER_MODE_REL_PINNED | HRTIMER_MODE_HARD,
};

enum hrtimer_restart {
	HRTIMER_NORESTART,
	HRTIMER_RESTART,
};

struct hrtimer {
	ktime_t __expires;     /* hard expiry, in the timer's clock */
	ktime_t _softexpires;  /* soft expiry, in the timer's clock */
	enum hrtimer_restart (*function)(struct hrtimer *);
	struct hrtimer_clock_base *base;
	u8 is_rel;
	u8 is_soft;
	u8 is_hard;
	clockid_t __clockid;
	struct sim_event __ev;
};

struct hrtimer_sleeper {
	struct hrtimer timer;
	struct task_struct *task;
};

#define hrtimer_resolution ((unsigned int)1)
#define HIGH_RES_NSEC 1
#define KTIME_HIGH_RES (HIGH_RES_NSEC)
#define MONOTONIC_RES_NSEC HIGH_RES_NSEC

void hrtimer_init(struct hrtimer *timer, clockid_t which_clock, enum hrtimer_mode mode);
#define hrtimer_init_on_stack(timer, clock, mode) hrtimer_init(timer, clock, mode)
static inline void destroy_hrtimer_on_stack(struct hrtimer *timer) { (void)timer; }

void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 range_ns, const enum hrtimer_mode mode);
static inline void hrtimer_start(struct hrtimer *timer, ktime_t tim, const enum hrtimer_mode mode)
{
	hrtimer_start_range_ns(timer, tim, 0, mode);
}
static inline void hrtimer_start_expires(struct hrtimer *timer, enum hrtimer_mode mode)
{
	hrtimer_start_range_ns(timer, timer->_softexpires, (u64)(timer->__expires - timer->_softexpires), mode);
}
static inline void hrtimer_restart(struct hrtimer *timer) { hrtimer_start_expires(timer, HRTIMER_MODE_ABS); }

/* 1 when an active timer was cancelled, 0 if inactive; waits for a running callback. */
int hrtimer_cancel(struct hrtimer *timer);
/* -1 while the callback runs, else as hrtimer_cancel() without waiting. */
int hrtimer_try_to_cancel(struct hrtimer *timer);
/* Moves the expiry forward by whole intervals past now; returns the number of intervals. */
u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval);
u64 hrtimer_forward_now(struct hrtimer *timer, ktime_t interval);
ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool adjust);
static inline ktime_t hrtimer_get_remaining(const struct hrtimer *timer) { return __hrtimer_get_remaining(timer, false); }
/* The current time of the timer's clock. */
ktime_t hrtimer_cb_get_time(struct hrtimer *timer);
/* Queued, or its callback running. */
bool hrtimer_active(const struct hrtimer *timer);
bool hrtimer_callback_running(const struct hrtimer *timer);

static inline bool hrtimer_is_queued(const struct hrtimer *timer)
{
	return READ_ONCE(timer->__ev.slot) != 0;
}

static inline void hrtimer_set_expires(struct hrtimer *timer, ktime_t time)
{
	timer->__expires = time;
	timer->_softexpires = time;
}
static inline void hrtimer_set_expires_range(struct hrtimer *timer, ktime_t time, ktime_t delta)
{
	timer->_softexpires = time;
	timer->__expires = ktime_add_safe(time, delta);
}
static inline void hrtimer_set_expires_range_ns(struct hrtimer *timer, ktime_t time, u64 delta)
{
	timer->_softexpires = time;
	timer->__expires = ktime_add_safe(time, ns_to_ktime(delta));
}
static inline void hrtimer_add_expires(struct hrtimer *timer, ktime_t time)
{
	timer->__expires = ktime_add_safe(timer->__expires, time);
	timer->_softexpires = ktime_add_safe(timer->_softexpires, time);
}
static inline void hrtimer_add_expires_ns(struct hrtimer *timer, u64 ns)
{
	timer->__expires += ns;
	timer->_softexpires += ns;
}
static inline ktime_t hrtimer_get_expires(const struct hrtimer *timer) { return timer->__expires; }
static inline ktime_t hrtimer_get_softexpires(const struct hrtimer *timer) { return timer->_softexpires; }
static inline s64 hrtimer_get_expires_tv64(const struct hrtimer *timer) { return timer->__expires; }
static inline s64 hrtimer_get_softexpires_tv64(const struct hrtimer *timer) { return timer->_softexpires; }
static inline s64 hrtimer_get_expires_ns(const struct hrtimer *timer) { return ktime_to_ns(timer->__expires); }
static inline ktime_t hrtimer_expires_remaining(const struct hrtimer *timer)
{
	return ktime_sub(timer->__expires, hrtimer_cb_get_time((struct hrtimer *)timer));
}

void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, clockid_t clock_id, enum hrtimer_mode mode);
void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode);
/* Sleeps (state set by the caller) until expires; 0 on time-out, -EINTR if woken earlier. */
int schedule_hrtimeout_range(ktime_t *expires, u64 delta, const enum hrtimer_mode mode);
int schedule_hrtimeout(ktime_t *expires, const enum hrtimer_mode mode);
