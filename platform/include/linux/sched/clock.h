/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Scheduler clocks: the virtual nanosecond clock, identical on every CPU. */
#include <linux/types.h>

u64 sched_clock(void);
u64 sched_clock_cpu(int cpu);
u64 local_clock(void);
u64 cpu_clock(int cpu);
u64 running_clock(void);
static inline void sched_clock_tick(void) {}
static inline void clear_sched_clock_stable(void) {}
static inline int sched_clock_stable(void) { return 1; }
