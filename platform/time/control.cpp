// SPDX-License-Identifier: GPL-2.0
/*
 * Driving the simulation loop from a control thread: run the queue's
 * entries in (time, queue order), letting the stand-in's threads settle
 * after each one.
 */
#include "simloop.h"
#include "../locking/context.h"
#include "../work/sched_core.h"
#include <linux/kernel.h>
#include <linux/printk.h>
#include <sim/time.h>

namespace {

void check_control_context(const char *what)
{
	sim_ctx &c = cur_ctx();
	const char *reason = ctx_atomic_reason(c, 0);

	if (unlikely(reason))
		ctx_fatal(what, __FILE__, __LINE__, reason);
}

/* Runs every entry due at or before limit (limit 0: now, as it moves). */
void run_due(u64 limit, bool to_now)
{
	for (;;) {
		settle();
		if (!simloop::run_one(to_now ? simclock::now() : limit))
			break;
	}
}

} // namespace

namespace sim {

void advance(u64 ns)
{
	check_control_context("sim::advance() called in atomic context");
	drive_guard g;
	u64 start = simclock::now();
	u64 target = start + ns < start ? U64_MAX : start + ns;

	run_due(target, false);
	simclock::set_at_least(target);
}

void run_until(u64 t_ns)
{
	u64 now = simclock::now();

	if (t_ns > now)
		advance(t_ns - now);
	else
		run_pending();
}

void run_pending()
{
	check_control_context("sim::run_pending() called in atomic context");
	drive_guard g;
	run_due(0, true);
}

void quiesce()
{
	check_control_context("sim::quiesce() called in atomic context");
	drive_guard g;
	run_due(0, true);
}

} // namespace sim
