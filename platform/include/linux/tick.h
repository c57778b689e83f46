/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Tick queries of the idle path (5.4 NO_HZ): the next high-resolution timer
 * event programmed on the calling CPU.
 */
#include <linux/ktime.h>

/* Absolute expiry of the calling CPU's next hrtimer event; KTIME_MAX when none. */
ktime_t tick_nohz_get_next_hrtimer(void);

/*
 * Absolute expiry (ns) of the next event programmed in cpu's tick device,
 * KTIME_MAX when none; cpu must be below 32.
 */
ktime_t tick_nohz_get_next_event(int cpu);
