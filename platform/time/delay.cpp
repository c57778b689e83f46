// SPDX-License-Identifier: GPL-2.0
/*
 * Busy delays move the virtual clock; sleeping delays sleep in virtual time.
 * Every delay is recorded for tests.
 */
#include <mutex>
#include <vector>
#include "simloop.h"
#include <linux/delay.h>
#include <linux/export.h>
#include <linux/hrtimer.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/sched.h>
#include <sim/time.h>

namespace {

// Implements the kernel's delay calls on virtual time and keeps the latest 4096 requests in a ring
// under a mutex. Each call logs the requested length, not the time that really passed, before it
// moves the clock or sleeps.
constexpr size_t MAX_RECORDS = 4096;

struct delay_log {
	std::mutex lock;
	std::vector<sim::delay_record> ring; /* oldest at head once full */
	size_t head = 0;
};

delay_log &log()
{
	// Never deleted, so the log stays usable while static objects are destroyed at exit.
	static auto *l = new delay_log;
	return *l;
}

void record(const char *fn, u64 ns)
{
	delay_log &l = log();
	sim::delay_record r{ fn, ns, raw_smp_processor_id(), current->pid };
	std::lock_guard<std::mutex> g(l.lock);
	if (l.ring.size() < MAX_RECORDS) {
		l.ring.push_back(r);
		return;
	}
	// Once full, the entry at head is the oldest; it is overwritten and head moves to the next
	// oldest.
	l.ring[l.head] = r;
	l.head = (l.head + 1) % MAX_RECORDS;
}

} // namespace

namespace sim {

std::vector<delay_record> delay_records()
{
	delay_log &l = log();
	std::lock_guard<std::mutex> g(l.lock);
	// Copies from head to the end, then the wrapped part, giving oldest first. Before the ring
	// fills, head is 0 and the second part is empty.
	std::vector<delay_record> out(l.ring.begin() + l.head, l.ring.end());
	out.insert(out.end(), l.ring.begin(), l.ring.begin() + l.head);
	return out;
}

void delay_records_clear()
{
	delay_log &l = log();
	std::lock_guard<std::mutex> g(l.lock);
	l.ring.clear();
	// head must return to 0 with the ring, or the next copy would start beyond its end.
	l.head = 0;
}

} // namespace sim

void ndelay(unsigned long nsecs)
{
	record("ndelay", nsecs);
	simclock::add(nsecs);
}
EXPORT_SYMBOL(ndelay);

void udelay(unsigned long usecs)
{
	record("udelay", (u64)usecs * NSEC_PER_USEC);
	// The cast widens before multiplying, so a 32-bit unsigned long cannot wrap.
	simclock::add((u64)usecs * NSEC_PER_USEC);
}
EXPORT_SYMBOL(udelay);

void mdelay(unsigned long msecs)
{
	record("mdelay", (u64)msecs * NSEC_PER_MSEC);
	simclock::add((u64)msecs * NSEC_PER_MSEC);
}
EXPORT_SYMBOL(mdelay);

/* Sleeps at least msecs: the kernel's msecs_to_jiffies(msecs) + 1 ticks. */
void msleep(unsigned int msecs)
{
	// The extra tick covers the current one, which is already partly spent.
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;

	might_sleep();
	record("msleep", (u64)msecs * NSEC_PER_MSEC);
	while (timeout)
		timeout = schedule_timeout_uninterruptible(timeout);
}
EXPORT_SYMBOL(msleep);

unsigned long msleep_interruptible(unsigned int msecs)
{
	unsigned long timeout = msecs_to_jiffies(msecs) + 1;

	might_sleep();
	record("msleep_interruptible", (u64)msecs * NSEC_PER_MSEC);
	// A wake-up without a signal sleeps on for the remainder; a signal ends the wait, and the time
	// left is returned in milliseconds.
	while (timeout && !signal_pending(current))
		timeout = schedule_timeout_interruptible(timeout);
	return jiffies_to_msecs(timeout);
}
EXPORT_SYMBOL(msleep_interruptible);

void usleep_range(unsigned long min, unsigned long max)
{
	// The absolute expiry is fixed once, so a repeat after an early wake-up does not lengthen the
	// sleep.
	ktime_t exp = ktime_add_us(ktime_get(), min);
	u64 delta = (u64)(max - min) * NSEC_PER_USEC;

	might_sleep();
	record("usleep_range", (u64)min * NSEC_PER_USEC);
	for (;;) {
		// Set on each pass, because schedule_hrtimeout_range returns with the task running.
		__set_current_state(TASK_UNINTERRUPTIBLE);
		if (!schedule_hrtimeout_range(&exp, delta, HRTIMER_MODE_ABS))
			break;
	}
}
EXPORT_SYMBOL(usleep_range);
