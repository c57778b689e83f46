// SPDX-License-Identifier: GPL-2.0
/*
 * High-resolution timers, fired by the simulation loop at their expiry in
 * hardirq (or, with HRTIMER_MODE_SOFT, softirq) context on the CPU that
 * started them. A timer fires at its soft expiry, the earliest time the
 * kernel may run it.
 */
#include <linux/debug-snapshot.h>
#include "simloop.h"
#include "../locking/context.h"
#include <linux/export.h>
#include <linux/hrtimer.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/smp.h>
#include <linux/tick.h>
#include <sim/cpufreq.h>

void __run_hrtimer(struct sim_event *ev, u64 seq);

namespace {

bool wall_clock_based(clockid_t clock)
{
	return clock == CLOCK_REALTIME || clock == CLOCK_TAI;
}

/* The virtual (monotonic) time of an expiry in the timer's clock. */
u64 to_mono(const struct hrtimer *timer, ktime_t t)
{
	if (wall_clock_based(timer->__clockid))
		t -= simclock::wall_offset();
	return t < 0 ? 0 : (u64)t;
}

void enqueue(struct hrtimer *timer, int cpu)
{
	u64 when = to_mono(timer, timer->_softexpires);

	timer->__ev.cpu = cpu;
	timer->__ev.run = __run_hrtimer;
	simloop::requeue(&timer->__ev, max(when, simclock::now()));
}

} // namespace

/* Runs one expired timer and re-queues it when the callback asks to restart. */
void __run_hrtimer(struct sim_event *ev, u64 seq)
{
	struct hrtimer *timer = container_of(ev, struct hrtimer, __ev);
	enum hrtimer_restart (*fn)(struct hrtimer *) = timer->function;
	int cpu = ev->cpu;
	enum hrtimer_restart restart;
	{
		irq_frame frame(cpu, timer->is_soft ? SOFTIRQ_OFFSET : HARDIRQ_OFFSET, !timer->is_soft, (const void *)fn);
		/* __hrtimer_run_queues: the base time the queue runs at. */
		s64 basenow = (s64)simclock::now();
		dbg_snapshot_hrtimer(timer, &basenow, (void *)fn, DSS_FLAG_IN);
		restart = fn(timer);
		dbg_snapshot_hrtimer(timer, &basenow, (void *)fn, DSS_FLAG_OUT);
	}
	if (restart != HRTIMER_NORESTART && !hrtimer_is_queued(timer))
		enqueue(timer, cpu);
}

void hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode)
{
	memset(timer, 0, sizeof(*timer));
	timer->__clockid = clock_id;
	timer->is_soft = !!(mode & HRTIMER_MODE_SOFT);
	timer->is_hard = !(mode & HRTIMER_MODE_SOFT);
}
EXPORT_SYMBOL(hrtimer_init);

void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 delta_ns, const enum hrtimer_mode mode)
{
	if (mode & HRTIMER_MODE_REL)
		tim = ktime_add_safe(tim, hrtimer_cb_get_time(timer));
	timer->is_rel = !!(mode & HRTIMER_MODE_REL);
	hrtimer_set_expires_range_ns(timer, tim, delta_ns);
	enqueue(timer, raw_smp_processor_id());
}
EXPORT_SYMBOL(hrtimer_start_range_ns);

int hrtimer_try_to_cancel(struct hrtimer *timer)
{
	return simloop::try_remove_not_running(&timer->__ev);
}
EXPORT_SYMBOL(hrtimer_try_to_cancel);

int hrtimer_cancel(struct hrtimer *timer)
{
	for (;;) {
		int ret = hrtimer_try_to_cancel(timer);
		if (ret >= 0)
			return ret;
		simloop::wait_not_running(&timer->__ev);
	}
}
EXPORT_SYMBOL(hrtimer_cancel);

u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval)
{
	u64 orun = 1;
	ktime_t delta = ktime_sub(now, hrtimer_get_expires(timer));

	if (delta < 0)
		return 0;
	if (WARN_ON(hrtimer_is_queued(timer)))
		return 0;
	if (interval < (ktime_t)hrtimer_resolution)
		interval = hrtimer_resolution;
	if (unlikely(delta >= interval)) {
		s64 incr = ktime_to_ns(interval);

		orun = ktime_divns(delta, incr);
		hrtimer_add_expires_ns(timer, incr * orun);
		if (hrtimer_get_expires_tv64(timer) > now)
			return orun;
		orun++;
	}
	hrtimer_add_expires(timer, interval);
	return orun;
}
EXPORT_SYMBOL(hrtimer_forward);

u64 hrtimer_forward_now(struct hrtimer *timer, ktime_t interval)
{
	return hrtimer_forward(timer, hrtimer_cb_get_time(timer), interval);
}
EXPORT_SYMBOL(hrtimer_forward_now);

ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool adjust)
{
	return ktime_sub(hrtimer_get_expires(timer), hrtimer_cb_get_time((struct hrtimer *)timer));
}
EXPORT_SYMBOL(__hrtimer_get_remaining);

ktime_t hrtimer_cb_get_time(struct hrtimer *timer)
{
	return wall_clock_based(timer->__clockid) ? ktime_get_real() : ktime_get();
}
EXPORT_SYMBOL(hrtimer_cb_get_time);

bool hrtimer_active(const struct hrtimer *timer)
{
	return hrtimer_is_queued(timer) || simloop::is_running(&timer->__ev);
}
EXPORT_SYMBOL(hrtimer_active);

bool hrtimer_callback_running(const struct hrtimer *timer)
{
	return simloop::is_running(&timer->__ev);
}
EXPORT_SYMBOL(hrtimer_callback_running);

static enum hrtimer_restart hrtimer_wakeup(struct hrtimer *timer)
{
	struct hrtimer_sleeper *t = container_of(timer, struct hrtimer_sleeper, timer);
	struct task_struct *task = t->task;

	t->task = NULL;
	if (task)
		wake_up_process(task);
	return HRTIMER_NORESTART;
}

void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, clockid_t clock_id, enum hrtimer_mode mode)
{
	hrtimer_init(&sl->timer, clock_id, mode);
	sl->timer.function = hrtimer_wakeup;
	sl->task = current;
}
EXPORT_SYMBOL(hrtimer_init_sleeper);

void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode)
{
	hrtimer_start_expires(&sl->timer, mode);
}
EXPORT_SYMBOL(hrtimer_sleeper_start_expires);

int schedule_hrtimeout_range(ktime_t *expires, u64 delta, const enum hrtimer_mode mode)
{
	struct hrtimer_sleeper t;

	if (expires && *expires == 0) {
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	if (!expires) {
		schedule();
		return -EINTR;
	}
	hrtimer_init_sleeper(&t, CLOCK_MONOTONIC, mode);
	hrtimer_set_expires_range_ns(&t.timer, *expires, delta);
	hrtimer_sleeper_start_expires(&t, mode);
	if (likely(READ_ONCE(t.task)))
		schedule();
	hrtimer_cancel(&t.timer);
	__set_current_state(TASK_RUNNING);
	return !READ_ONCE(t.task) ? 0 : -EINTR;
}
EXPORT_SYMBOL(schedule_hrtimeout_range);

int schedule_hrtimeout(ktime_t *expires, const enum hrtimer_mode mode)
{
	return schedule_hrtimeout_range(expires, 0, mode);
}
EXPORT_SYMBOL(schedule_hrtimeout);

/* ---- NO_HZ queries ---- */

namespace {
/* Per-CPU override of the next hrtimer event (absolute ns; 0: none). */
u64 next_hrtimer_override[NR_CPUS];
} // namespace

/*
 * Like the kernel's read of the CPU's programmed clock event: the earliest
 * hrtimer queued on this CPU, unless a test has set the value.
 */
ktime_t tick_nohz_get_next_hrtimer(void)
{
	return tick_nohz_get_next_event(raw_smp_processor_id());
}
EXPORT_SYMBOL(tick_nohz_get_next_hrtimer);

/* The tick device of a CPU is programmed for its earliest hrtimer, as with high-resolution timers on. */
ktime_t tick_nohz_get_next_event(int cpu)
{
	BUG_ON(cpu < 0 || cpu >= 32);
	u64 forced = __atomic_load_n(&next_hrtimer_override[cpu], __ATOMIC_RELAXED);

	if (forced)
		return (ktime_t)forced;
	u64 when = simloop::next_when_of(cpu, __run_hrtimer);
	return when == U64_MAX ? KTIME_MAX : (ktime_t)when;
}
EXPORT_SYMBOL(tick_nohz_get_next_event);

namespace sim {
void set_next_hrtimer(int cpu, u64 abs_ns)
{
	if (cpu >= 0 && cpu < NR_CPUS)
		__atomic_store_n(&next_hrtimer_override[cpu], abs_ns, __ATOMIC_RELAXED);
}
} // namespace sim
