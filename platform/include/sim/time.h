/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Control of virtual time and of the simulation loop, for tests and tools.
 *
 * Timers, hrtimers, work items, kthread-worker wake-ups, irq_work, RCU
 * callbacks and sleep time-outs are entries of one queue, run one at a time
 * in (virtual time, queue order) by whichever control thread drives the
 * loop; after each entry the loop waits until every stand-in thread
 * (kthreads, workers) is waiting again before it runs the next, so a run is
 * deterministic. Nothing reads the host clock.
 */
#include <linux/types.h>
#include <vector>

namespace sim {

/* Virtual nanoseconds since boot. */
u64 now_ns();
/* Runs everything due up to now + ns in time order, then sets the clock to now + ns. */
void advance(u64 ns);
/* advance() to the absolute time t_ns (just run_pending() when t_ns is not ahead). */
void run_until(u64 t_ns);
/* Runs what is due now; no time passes. */
void run_pending();
/* Returns once every kthread and worker waits and nothing is due now; no time passes. */
void quiesce();
/* Sets the wall clock (CLOCK_REALTIME) to sec.nsec at the current virtual time. */
void set_wall_clock(time64_t sec, long nsec);

/* A delay or sleep asked for by kernel code (udelay, msleep, usleep_range ...). */
struct delay_record {
	const char *fn; /* "udelay", "msleep", ... */
	u64 ns;         /* the delay asked for */
	int cpu;
	pid_t pid;
};
/* The most recent delays (at most 4096), oldest first. */
std::vector<delay_record> delay_records();
void delay_records_clear();

} // namespace sim
