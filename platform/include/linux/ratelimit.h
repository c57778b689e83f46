/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Rate limits: at most burst events per interval jiffies; the first event
 * after an interval with suppressed ones reports how many were suppressed.
 */
#include <linux/compiler.h>
#include <linux/jiffies.h>
#include <linux/spinlock_types.h>
#include <linux/string.h>

#define DEFAULT_RATELIMIT_INTERVAL (5 * HZ)
#define DEFAULT_RATELIMIT_BURST 10

/* Report the suppressed count at ratelimit_state_exit() instead of on the next interval. */
#define RATELIMIT_MSG_ON_RELEASE BIT(0)

struct ratelimit_state {
	raw_spinlock_t lock; /* protects the fields below */
	int interval;
	int burst;
	int printed;
	int missed;
	unsigned long begin;
	unsigned long flags;
};

#define RATELIMIT_STATE_INIT(name, interval_init, burst_init) \
	{                                                     \
		.lock = __RAW_SPIN_LOCK_UNLOCKED(name.lock),  \
		.interval = interval_init,                    \
		.burst = burst_init,                          \
	}

#define RATELIMIT_STATE_INIT_DISABLED RATELIMIT_STATE_INIT(ratelimit_state, 0, DEFAULT_RATELIMIT_BURST)

#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = RATELIMIT_STATE_INIT(name, interval_init, burst_init)

static inline void ratelimit_state_init(struct ratelimit_state *rs, int interval, int burst)
{
	raw_spinlock_t unlocked = __RAW_SPIN_LOCK_UNLOCKED(ratelimit_state.lock);

	memset(rs, 0, sizeof(*rs));
	rs->lock = unlocked;
	rs->interval = interval;
	rs->burst = burst;
}

static inline void ratelimit_default_init(struct ratelimit_state *rs)
{
	return ratelimit_state_init(rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
}

/* With RATELIMIT_MSG_ON_RELEASE: reports what was suppressed when the state goes away. */
void ratelimit_state_exit(struct ratelimit_state *rs);

static inline void ratelimit_set_flags(struct ratelimit_state *rs, unsigned long flags)
{
	rs->flags = flags;
}

extern struct ratelimit_state printk_ratelimit_state;

/* Nonzero when the event may go ahead; func names the caller in the suppression report. */
int ___ratelimit(struct ratelimit_state *rs, const char *func);
#define __ratelimit(state) ___ratelimit(state, __func__)
