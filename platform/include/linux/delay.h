/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Delays. The busy forms (ndelay/udelay/mdelay) spin: they move the virtual
 * clock forward by the delay without letting anything else run on the
 * calling thread, and may be used in atomic context. The sleeping forms
 * (msleep, usleep_range, ssleep) sleep in virtual time, like
 * schedule_timeout(): msleep(m) sleeps msecs_to_jiffies(m) + 1 ticks,
 * usleep_range(min, max) wakes at min. Every delay is recorded
 * (sim::delay_records()).
 */
#include <linux/compiler.h>
#include <linux/types.h>

void ndelay(unsigned long nsecs);
void udelay(unsigned long usecs);
void mdelay(unsigned long msecs);
void msleep(unsigned int msecs);
/* Returns the milliseconds left (0: the whole sleep happened). */
unsigned long msleep_interruptible(unsigned int msecs);
void usleep_range(unsigned long min, unsigned long max);

static inline void ssleep(unsigned int seconds)
{
	msleep(seconds * 1000);
}

#define MAX_UDELAY_MS 5
