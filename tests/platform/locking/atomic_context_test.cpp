/*
 * Checks that operations which may sleep kill the process in atomic context with a message giving
 * the reason, and that the context counts return to zero once sections are left. The table of
 * cases feeds two parameterized death tests, one for might_sleep() and one for mutex_lock().
 * EXPECT_DEATH runs its block in a child process, so locks taken there are still free in the
 * parent and later tests can share them.
 */
#include <gtest/gtest.h>
#include <linux/delay.h>
#include <linux/mutex.h>
#include <linux/preempt.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <sim/cpu.h>

namespace {

DEFINE_SPINLOCK(lock);
DEFINE_RAW_SPINLOCK(raw_lock);
DEFINE_MUTEX(mtx);

/* One way into atomic context, and the reason might_sleep() gives for it. */
struct atomic_case {
	const char *name;
	void (*enter)();
	const char *reason;
};

// Several conditions can hold at once and one reason is reported: disabled interrupts win over the
// held spinlock, and the spinlock wins over disabled softirqs. The entries never undo what they
// enter, so they belong inside a death test.
const atomic_case cases[] = {
	{ "spin_lock", [] { spin_lock(&lock); }, "spinlock held" },
	{ "spin_lock_irqsave", [] { unsigned long f; spin_lock_irqsave(&lock, f); (void)f; }, "interrupts disabled" },
	{ "raw_spin_lock", [] { raw_spin_lock(&raw_lock); }, "spinlock held" },
	{ "spin_lock_bh", [] { spin_lock_bh(&lock); }, "spinlock held" },
	{ "local_irq_disable", [] { local_irq_disable(); }, "interrupts disabled" },
	{ "rcu_read_lock", [] { rcu_read_lock(); }, "inside an RCU read-side critical section" },
	{ "preempt_disable", [] { preempt_disable(); }, "preemption disabled" },
	{ "local_bh_disable", [] { local_bh_disable(); }, "softirqs disabled" },
};

class MightSleep : public ::testing::TestWithParam<atomic_case> {};

TEST_P(MightSleep, DiesNamingTheSiteAndTheReason)
{
	const atomic_case &c = GetParam();
	EXPECT_DEATH(
		{
			c.enter();
			might_sleep();
		},
		std::string("sleeping function called from invalid context at .*atomic_context_test.cpp:[0-9]+: ") + c.reason);
}

// The mutex is free here, so the check has to fire before the lock is tried, not only when the
// caller would really block.
TEST_P(MightSleep, SleepingLockDiesToo)
{
	const atomic_case &c = GetParam();
	EXPECT_DEATH(
		{
			c.enter();
			mutex_lock(&mtx);
		},
		std::string("sleeping function called from invalid context.*") + c.reason);
}

// The names become part of the test names, so they must be unique and contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AtomicContexts, MightSleep, ::testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(AtomicContext, MsleepUnderSpinlockDies)
{
	EXPECT_DEATH(
		{
			spin_lock(&lock);
			msleep(1);
		},
		"sleeping function called from invalid context.*spinlock held");
}

TEST(AtomicContext, ScheduleUnderSpinlockDies)
{
	EXPECT_DEATH(
		{
			spin_lock(&lock);
			set_current_state(TASK_UNINTERRUPTIBLE);
			schedule();
		},
		"scheduling while atomic.*spinlock held");
}

TEST(AtomicContext, CountsUnwindToProcessContext)
{
	unsigned long outer, inner;

	EXPECT_FALSE(in_atomic());
	local_irq_save(outer);
	spin_lock_irqsave(&lock, inner);
	// Only the spinlock counts here; disabling interrupts, even twice, adds nothing to
	// preempt_count().
	EXPECT_EQ(preempt_count(), 1);
	spin_unlock_irqrestore(&lock, inner);
	/* The inner restore leaves interrupts as the outer save found them: off. */
	EXPECT_TRUE(irqs_disabled());
	local_irq_restore(outer);
	EXPECT_FALSE(irqs_disabled());
	rcu_read_lock();
	rcu_read_lock();
	EXPECT_EQ(rcu_preempt_depth(), 2);
	rcu_read_unlock();
	rcu_read_unlock();
	spin_lock_bh(&lock);
	// Disabling softirqs makes in_softirq() true although no handler is running, which is what
	// in_serving_softirq() tells apart.
	EXPECT_TRUE(in_softirq());
	EXPECT_FALSE(in_serving_softirq());
	spin_unlock_bh(&lock);
	EXPECT_EQ(preempt_count(), 0);
	EXPECT_TRUE(in_task());
	might_sleep();
}

TEST(AtomicContext, CondReschedLockAllowsExactlyTheOneLockItDrops)
{
	spin_lock(&lock);
	cond_resched_lock(&lock);
	spin_unlock(&lock);
	// A second held lock would stay held across the reschedule, so the call must die even though
	// its own lock is held correctly.
	EXPECT_DEATH(
		{
			raw_spin_lock(&raw_lock);
			spin_lock(&lock);
			cond_resched_lock(&lock);
		},
		"spinlock held");
}

TEST(AtomicContext, SpinlockRecursionIsReportedNotHung)
{
	EXPECT_DEATH(
		{
			spin_lock(&lock);
			spin_lock(&lock);
		},
		"spinlock recursion");
}

TEST(AtomicContext, CpuAndTaskScopesSetWhatKernelCodeSees)
{
	sim::set_nr_cpus(8);
	struct task_struct *t = sim::task_create("app");
	EXPECT_EQ(smp_processor_id(), 0);
	struct task_struct *self = current;
	EXPECT_EQ(self, &init_task);
	{
		// Both scopes end at the closing brace and restore the earlier CPU and task. get_cpu()
		// also disables preemption, so put_cpu() has to come before that.
		sim::cpu_scope on(6);
		sim::task_scope as(t);
		EXPECT_EQ(smp_processor_id(), 6);
		EXPECT_EQ(current, t);
		EXPECT_EQ(get_cpu(), 6);
		put_cpu();
	}
	EXPECT_EQ(smp_processor_id(), 0);
	EXPECT_EQ(current, self);
	EXPECT_EQ(find_task_by_vpid(t->pid), t);
	put_task_struct(t);
	EXPECT_EQ(find_task_by_vpid(t->pid), nullptr);
}

} // namespace
