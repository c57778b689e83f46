/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The simulation loop's event queue and the virtual clock. Private to the
 * time and work facilities.
 *
 * Entries (struct sim_event) are kept in a min-heap by (when, seq) under
 * one queue lock; the loop pops one, marks it running, drops the lock and
 * calls its run function, so one entry runs at a time. Lock order: any
 * owner's lock (a workqueue's, a worker's) before the queue lock.
 */
#include <linux/sim_event.h>
#include <linux/types.h>

namespace simloop {

/* Queues ev at when (re-queues it when queued); true when it was queued before. */
bool requeue(struct sim_event *ev, u64 when);
/* Unqueues ev; true when it was queued. */
bool remove(struct sim_event *ev);
/* -1 while ev runs, else 1 when it was unqueued, 0 when it was not queued. */
int try_remove_not_running(struct sim_event *ev);
bool is_running(const struct sim_event *ev);
/* Waits until ev is not running (on another thread). */
void wait_not_running(const struct sim_event *ev);
/* Earliest queued time, or U64_MAX. */
u64 next_when();
/* Earliest queued time of the entries of one kind (run function) on cpu, or U64_MAX. */
u64 next_when_of(int cpu, void (*run)(struct sim_event *, u64));
/* Runs the earliest entry due at or before limit; false when there is none. */
bool run_one(u64 limit);

} // namespace simloop

namespace simclock {

u64 now();
/* Moves the clock forward to t (never back). */
void set_at_least(u64 t);
/* Moves the clock forward by ns (busy delays). */
void add(u64 ns);
/* Virtual time at which jiffies reaches expires (now when already reached). */
u64 jiffies_deadline(unsigned long expires);
s64 wall_offset();

} // namespace simclock
