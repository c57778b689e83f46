// SPDX-License-Identifier: GPL-2.0
/* Sleeping and waking of tasks: schedule(), its time-out forms, wake_up_process(). */
#include "sched_core.h"
#include "../locking/context.h"
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/timer.h>

/*
 * Sleeps unless the caller's state is TASK_RUNNING, until a wake-up. Like the
 * kernel, refuses to sleep in atomic context ("scheduling while atomic").
 */
void schedule(void)
{
	sim_ctx &c = cur_ctx();
	const char *reason = ctx_atomic_reason(c, 0);
	struct task_struct *t = ctx_task(c);

	// Checked before the task state, so a call from atomic context is fatal even when it would not
	// have slept.
	if (unlikely(reason)) {
		char what[64];

		snprintf(what, sizeof(what), "scheduling while atomic: %s/%d/0x%08x", t->comm, t->pid, c.preempt_count);
		/* Class "G": the line reaches the crash report's auto comment. */
		ctx_fatal(what, NULL, 0, reason, KERN_SOH "G");
	}
	// A wake-up that came after the caller set its state has already made the task running, and
	// the sleep is skipped instead of missing it.
	if (__atomic_load_n(&t->state, __ATOMIC_ACQUIRE) == TASK_RUNNING)
		return;
	sched_block(t);
	// The task may have been bound to another CPU while it slept, so the context takes over the
	// recorded CPU.
	if (c.managed)
		c.cpu = (int)READ_ONCE(t->cpu);
}
EXPORT_SYMBOL(schedule);

void io_schedule(void)
{
	schedule();
}
EXPORT_SYMBOL(io_schedule);

void schedule_preempt_disabled(void)
{
	// Drops the caller's one level of preemption disabling, since schedule() refuses to sleep in
	// atomic context, and restores it before returning.
	preempt_enable();
	schedule();
	preempt_disable();
}
EXPORT_SYMBOL(schedule_preempt_disabled);

namespace {

// Ties a timer to the sleeping task, so that the callback can get from the timer to the task it
// must wake.
struct process_timer {
	struct timer_list timer;
	struct task_struct *task;
};

void process_timeout(struct timer_list *t)
{
	struct process_timer *timeout = from_timer(timeout, t, timer);

	wake_up_process(timeout->task);
}

} // namespace

// The caller sets the sleep state first; in TASK_RUNNING, schedule() returns at once. The result
// is the jiffies left, or 0 once the time is up.
long schedule_timeout(long timeout)
{
	struct process_timer timer;
	unsigned long expire;

	if (timeout == MAX_SCHEDULE_TIMEOUT) {
		schedule();
		return timeout;
	}
	if (timeout < 0) {
		pr_err("schedule_timeout: wrong timeout value %lx\n", timeout);
		__set_current_state(TASK_RUNNING);
		return 0;
	}
	expire = timeout + jiffies;
	timer.task = current;
	timer_setup_on_stack(&timer.timer, process_timeout, 0);
	timer.timer.expires = expire;
	add_timer(&timer.timer);
	schedule();
	// The timer is on this stack frame, so after an early wake-up it must be off the queue and its
	// callback finished before the return.
	del_singleshot_timer_sync(&timer.timer);
	destroy_timer_on_stack(&timer.timer);
	// The signed difference stays right when jiffies wraps. With a timeout of 100, a wake-up after
	// 30 jiffies returns 70; one after 102 gives -2, returned as 0.
	timeout = (long)(expire - jiffies);
	return timeout < 0 ? 0 : timeout;
}
EXPORT_SYMBOL(schedule_timeout);

/* schedule_timeout_<state>(): schedule_timeout() sleeping in that task state. */
#define SCHEDULE_TIMEOUT_IN(name, state)                 \
	long schedule_timeout_##name(long timeout)       \
	{                                                \
		__set_current_state(state);              \
		return schedule_timeout(timeout);        \
	}                                                \
	EXPORT_SYMBOL(schedule_timeout_##name)

SCHEDULE_TIMEOUT_IN(interruptible, TASK_INTERRUPTIBLE);
SCHEDULE_TIMEOUT_IN(killable, TASK_KILLABLE);
SCHEDULE_TIMEOUT_IN(uninterruptible, TASK_UNINTERRUPTIBLE);
SCHEDULE_TIMEOUT_IN(idle, TASK_IDLE);

long io_schedule_timeout(long timeout)
{
	return schedule_timeout(timeout);
}
EXPORT_SYMBOL(io_schedule_timeout);

void yield(void)
{
	host_yield();
}
EXPORT_SYMBOL(yield);

int _cond_resched(void)
{
	return 0;
}
EXPORT_SYMBOL(_cond_resched);

// The lock stays held throughout, and 0 tells the caller that it was not dropped.
int __cond_resched_lock(spinlock_t *lock)
{
	return 0;
}
EXPORT_SYMBOL(__cond_resched_lock);

// TASK_NORMAL covers interruptible and uninterruptible sleeps but not TASK_PARKED, which needs
// wake_up_state().
int wake_up_process(struct task_struct *p)
{
	return sched_wake(p, TASK_NORMAL);
}
EXPORT_SYMBOL(wake_up_process);

int wake_up_state(struct task_struct *p, unsigned int state)
{
	return sched_wake(p, state);
}
EXPORT_SYMBOL(wake_up_state);
