/*
 * Checks wait queues and completions against virtual time, where jiffies move on while the test
 * thread blocks. Timers or kernel threads supply the wake-ups: they change a global condition or
 * complete a completion, and the waiter then checks the jiffies that passed. Kernel threads that a
 * test stops itself park in a loop until kthread_stop.
 */
#include <gtest/gtest.h>
#include <linux/completion.h>
#include <linux/kthread.h>
#include <linux/sched.h>
#include <linux/timer.h>
#include <linux/wait.h>
#include <sim/cpu.h>
#include <sim/time.h>
#include <atomic>

namespace {

class WaitTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::set_nr_cpus(8);
		// Starting on a tick boundary makes a wait of n jiffies last exactly n whole ticks, which
		// the equality checks rely on.
		sim::run_until(roundup(sim::now_ns(), (u64)TICK_NSEC));
	}
};

DECLARE_WAIT_QUEUE_HEAD(wq);
std::atomic<int> flag{0};

struct setter {
	struct timer_list timer;
};

void set_flag(struct timer_list *)
{
	// The flag is set before the wake-up, because the woken waiter tests it again and would go
	// back to sleep on 0.
	flag = 1;
	wake_up(&wq);
}

TEST_F(WaitTest, WaitEventTimeoutTimesOutAfterExactlyItsJiffiesOfVirtualTime)
{
	flag = 0;
	unsigned long j0 = jiffies;
	long left = wait_event_timeout(wq, flag.load() != 0, 50);
	EXPECT_EQ(left, 0);
	EXPECT_EQ(jiffies - j0, 50u);
}

TEST_F(WaitTest, WaitEventTimeoutReturnsTheJiffiesLeftWhenTheConditionComesTrue)
{
	setter s;
	flag = 0;
	timer_setup(&s.timer, set_flag, 0);
	mod_timer(&s.timer, jiffies + 20);
	unsigned long j0 = jiffies;
	long left = wait_event_timeout(wq, flag.load() != 0, 50);
	// 50 jiffies allowed less the 20 that passed leaves 30.
	EXPECT_EQ(left, 30);
	EXPECT_EQ(jiffies - j0, 20u);
}

TEST_F(WaitTest, WaitEventTimeoutIsAtLeastOneWhenTrueAtTheLastTick)
{
	setter s;
	flag = 0;
	timer_setup(&s.timer, set_flag, 0);
	mod_timer(&s.timer, jiffies + 5);
	/* The condition turns true on the very tick the time-out ends. */
	EXPECT_EQ(wait_event_timeout(wq, flag.load() != 0, 5), 1);
}

TEST_F(WaitTest, WaitEventTimeoutInKthreadWakesWhenVirtualTimeReachesDeadline)
{
	// -1 means still waiting, which keeps it apart from the 0 of a time-out.
	static std::atomic<long> result{-1};
	flag = 0;
	struct task_struct *k = kthread_run(
		[](void *) {
			result = wait_event_interruptible_timeout(wq, flag.load() != 0, 10);
			// The thread stays alive after storing its result, so that k is still valid for
			// kthread_stop.
			while (!kthread_should_stop())
				schedule_timeout_interruptible(MAX_SCHEDULE_TIMEOUT);
			return 0;
		},
		nullptr, "waiter");
	sim::quiesce();
	// Ten jiffies of 4 ms make 40 ms: at 39 the wait must still hold, and one more millisecond
	// ends it.
	sim::advance(39 * NSEC_PER_MSEC);
	EXPECT_EQ(result.load(), -1);
	sim::advance(1 * NSEC_PER_MSEC);
	EXPECT_EQ(result.load(), 0);
	kthread_stop(k);
}

/* Exclusive waiters: one wake_up() wakes every non-exclusive waiter and one exclusive. */
struct sleeper_arg {
	bool exclusive;
	std::atomic<int> *woken;
};
DECLARE_WAIT_QUEUE_HEAD(herd);
std::atomic<int> gate{0};

int herd_fn(void *data)
{
	auto *a = static_cast<sleeper_arg *>(data);
	DEFINE_WAIT(wait);

	// The thread joins the queue and sets its state before it tests gate. In the reverse order, a
	// wake-up between the test and schedule() would be lost.
	for (;;) {
		if (a->exclusive)
			prepare_to_wait_exclusive(&herd, &wait, TASK_INTERRUPTIBLE);
		else
			prepare_to_wait(&herd, &wait, TASK_INTERRUPTIBLE);
		if (gate.load() || kthread_should_stop())
			break;
		schedule();
	}
	finish_wait(&herd, &wait);
	// Counts a thread released by the gate, not one that left the loop because of kthread_stop.
	if (gate.load())
		(*a->woken)++;
	while (!kthread_should_stop())
		schedule_timeout_interruptible(MAX_SCHEDULE_TIMEOUT);
	return 0;
}

TEST_F(WaitTest, WakeUpWakesAllNonExclusiveAndOneExclusiveWaiter)
{
	std::atomic<int> shared{0}, excl{0};
	sleeper_arg s{ false, &shared }, e{ true, &excl };
	struct task_struct *ks[5];
	gate = 0;
	ks[0] = kthread_run(herd_fn, &s, "s0");
	ks[1] = kthread_run(herd_fn, &s, "s1");
	ks[2] = kthread_run(herd_fn, &e, "e0");
	ks[3] = kthread_run(herd_fn, &e, "e1");
	ks[4] = kthread_run(herd_fn, &e, "e2");
	sim::quiesce();
	EXPECT_TRUE(waitqueue_active(&herd));
	gate = 1;
	// Non-exclusive waiters sit ahead of exclusive ones in the queue, so this reaches s0, s1 and
	// the first exclusive thread, then stops.
	wake_up(&herd);
	sim::quiesce();
	EXPECT_EQ(shared.load(), 2);
	EXPECT_EQ(excl.load(), 1);
	// The gate is already open, but the two remaining exclusive threads sleep until woken; this
	// brings the count from 1 to 3.
	wake_up_all(&herd);
	sim::quiesce();
	EXPECT_EQ(excl.load(), 3);
	for (auto *k : ks)
		kthread_stop(k);
}

TEST_F(WaitTest, CompletionCountsCompletesAndCompleteAllReleasesEveryone)
{
	DECLARE_COMPLETION_ONSTACK(c);
	EXPECT_FALSE(try_wait_for_completion(&c));
	EXPECT_FALSE(completion_done(&c));
	complete(&c);
	// Two completes are stored as a count of 2: the try below takes one, the wait takes the other
	// without blocking, and the next try fails.
	complete(&c);
	EXPECT_TRUE(completion_done(&c));
	EXPECT_TRUE(try_wait_for_completion(&c));
	wait_for_completion(&c);
	EXPECT_FALSE(try_wait_for_completion(&c));
	// Unlike complete(), this is not used up by waiters, so repeated tries succeed until
	// reinit_completion.
	complete_all(&c);
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(try_wait_for_completion(&c));
	reinit_completion(&c);
	EXPECT_FALSE(completion_done(&c));
}

TEST_F(WaitTest, CompletionTimeoutCountsVirtualJiffies)
{
	struct completion c;
	init_completion(&c);
	unsigned long j0 = jiffies;
	EXPECT_EQ(wait_for_completion_timeout(&c, 25), 0u);
	EXPECT_EQ(jiffies - j0, 25u);
}

TEST_F(WaitTest, CompletionFromKthreadWakesTheTest)
{
	static struct completion done;
	init_completion(&done);
	struct task_struct *k = kthread_run(
		[](void *) {
			schedule_timeout_uninterruptible(7);
			complete(&done);
			return 0;
		},
		nullptr, "completer");
	unsigned long j0 = jiffies;
	EXPECT_GT(wait_for_completion_timeout(&done, 100), 0u);
	// The waiter resumes on the tick of the complete, 7, not at its limit of 100.
	EXPECT_EQ(jiffies - j0, 7u);
	(void)k;
}

} // namespace
