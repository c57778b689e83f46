#include <gtest/gtest.h>
#include <linux/completion.h>
#include <linux/delay.h>
#include <linux/kthread.h>
#include <linux/sched.h>
#include <linux/wait.h>
#include <sim/cpu.h>
#include <sim/time.h>
#include <atomic>
#include <sched.h>

namespace {

/* A kthread loop of the usual shape: sleep on a wait queue until there is work or a stop. */
struct ticker {
	wait_queue_head_t wq;
	std::atomic<int> requests{0};
	std::atomic<int> handled{0};
	std::atomic<u64> handled_at{0};
};

int ticker_fn(void *data)
{
	auto *t = static_cast<ticker *>(data);

	while (!kthread_should_stop()) {
		wait_event_interruptible(t->wq, t->requests.load() > t->handled.load() || kthread_should_stop());
		while (t->handled.load() < t->requests.load()) {
			msleep(10);
			t->handled_at = sim::now_ns();
			t->handled++;
		}
	}
	return 7;
}

class KthreadTest : public ::testing::Test {
protected:
	void SetUp() override { sim::set_nr_cpus(8); }
};

TEST_F(KthreadTest, QuiesceWaitsForRunningKthreadToSleepAgain)
{
	ticker t;
	init_waitqueue_head(&t.wq);
	struct task_struct *k = kthread_run(ticker_fn, &t, "ticker");
	ASSERT_FALSE(IS_ERR(k));
	sim::quiesce();
	EXPECT_EQ(t.handled.load(), 0);

	u64 start = sim::now_ns();
	t.requests++;
	wake_up(&t.wq);
	sim::quiesce();
	/* The thread now sleeps in msleep(10): nothing happened yet, no time passed. */
	EXPECT_EQ(t.handled.load(), 0);
	EXPECT_EQ(sim::now_ns(), start);

	/* msleep(10) is msecs_to_jiffies(10) + 1 = 4 ticks of 4 ms. */
	sim::advance(15 * NSEC_PER_MSEC);
	EXPECT_EQ(t.handled.load(), 0);
	sim::advance(1 * NSEC_PER_MSEC);
	EXPECT_EQ(t.handled.load(), 1);
	EXPECT_EQ(t.handled_at.load(), start + 16 * NSEC_PER_MSEC);

	EXPECT_EQ(kthread_stop(k), 7);
}

TEST_F(KthreadTest, StopBeforeFirstWakeReturnsEintrWithoutRunning)
{
	static std::atomic<bool> ran{false};
	struct task_struct *k = kthread_create([](void *) { ran = true; return 0; }, nullptr, "never");
	ASSERT_FALSE(IS_ERR(k));
	EXPECT_EQ(kthread_stop(k), -EINTR);
	EXPECT_FALSE(ran.load());
}

/* Thread and worker names come from a format and its arguments, cut to what comm holds. */
TEST_F(KthreadTest, NamesAreFormattedFromTheirArgumentsAndCutToComm)
{
	struct task_struct *k = kthread_create([](void *) { return 0; }, nullptr, "kt/%d:%s", 3, "io");
	ASSERT_FALSE(IS_ERR(k));
	EXPECT_STREQ(k->comm, "kt/3:io");
	EXPECT_EQ(kthread_stop(k), -EINTR);

	k = kthread_create([](void *) { return 0; }, nullptr, "%s-%u", "a_name_longer_than_comm", 42u);
	ASSERT_FALSE(IS_ERR(k));
	EXPECT_STREQ(k->comm, "a_name_longer_t");
	EXPECT_EQ(kthread_stop(k), -EINTR);

	struct kthread_worker *w = kthread_create_worker(0, "kw/%s", "any");
	ASSERT_FALSE(IS_ERR(w));
	EXPECT_STREQ(w->task->comm, "kw/any");
	kthread_destroy_worker(w);

	w = kthread_create_worker_on_cpu(2, 0, "kw%d/%s", 2, "hipri_worker");
	ASSERT_FALSE(IS_ERR(w));
	EXPECT_STREQ(w->task->comm, "kw2/hipri_worke");
	kthread_destroy_worker(w);
}

TEST_F(KthreadTest, ThreadRunsAsItsOwnTaskOnItsBoundCpu)
{
	struct seen {
		struct task_struct *self;
		int cpu;
		unsigned int flags;
		struct mm_struct *mm;
		struct completion done;
	} s{};
	init_completion(&s.done);
	struct task_struct *k = kthread_create_on_cpu(
		[](void *d) {
			auto *p = static_cast<seen *>(d);
			p->self = current;
			p->cpu = smp_processor_id();
			p->flags = current->flags;
			p->mm = current->mm;
			complete(&p->done);
			while (!kthread_should_stop())
				schedule_timeout_interruptible(MAX_SCHEDULE_TIMEOUT);
			return 0;
		},
		&s, 5, "bound/%u");
	ASSERT_FALSE(IS_ERR(k));
	EXPECT_STREQ(k->comm, "bound/5");
	wake_up_process(k);
	wait_for_completion(&s.done);
	EXPECT_EQ(s.self, k);
	EXPECT_EQ(s.cpu, 5);
	EXPECT_TRUE(s.flags & PF_KTHREAD);
	EXPECT_EQ(s.mm, nullptr);
	EXPECT_EQ(find_task_by_vpid(k->pid), k);
	EXPECT_EQ(kthread_stop(k), 0);
}

TEST_F(KthreadTest, ScheduleTimeoutWakesAtItsDeadlineInVirtualTime)
{
	static std::atomic<long> left{-1};
	static std::atomic<u64> woke_at{0};
	struct task_struct *k = kthread_run(
		[](void *) {
			left = schedule_timeout_uninterruptible(25);
			woke_at = sim::now_ns();
			while (!kthread_should_stop())
				schedule_timeout_interruptible(MAX_SCHEDULE_TIMEOUT);
			return 0;
		},
		nullptr, "sleeper");
	u64 start = sim::now_ns();
	sim::quiesce();
	sim::advance(99 * NSEC_PER_MSEC);
	EXPECT_EQ(left.load(), -1);
	sim::advance(1 * NSEC_PER_MSEC);
	EXPECT_EQ(left.load(), 0);
	/* 25 ticks of 4 ms from a tick boundary. */
	EXPECT_EQ(woke_at.load(), start + 100 * NSEC_PER_MSEC);
	kthread_stop(k);
}

TEST_F(KthreadTest, ParkedThreadWaitsUntilUnparked)
{
	static std::atomic<int> loops{0};
	struct task_struct *k = kthread_run(
		[](void *) {
			while (!kthread_should_stop()) {
				if (kthread_should_park())
					kthread_parkme();
				loops++;
				schedule_timeout_interruptible(1);
			}
			return 0;
		},
		nullptr, "parker");
	sim::advance(10 * NSEC_PER_MSEC);
	EXPECT_EQ(kthread_park(k), 0);
	int at_park = loops.load();
	sim::advance(100 * NSEC_PER_MSEC);
	EXPECT_EQ(loops.load(), at_park);
	kthread_unpark(k);
	sim::advance(10 * NSEC_PER_MSEC);
	EXPECT_GT(loops.load(), at_park);
	kthread_stop(k);
}

TEST_F(KthreadTest, ControlThreadSleepLetsVirtualTimePass)
{
	u64 start = sim::now_ns();
	msleep(100);
	/* 100 ms is 25 ticks, +1: the sleep ends on the 26th tick boundary. */
	EXPECT_EQ(sim::now_ns() - start, 26 * TICK_NSEC);
}

} // namespace

namespace {

/* One request at a time handed to a kthread, as a caller hands work to its helper. */
struct echo {
	wait_queue_head_t wq;
	std::atomic<int> request{0};
	std::atomic<int> answered{0};
};

int echo_fn(void *data)
{
	auto *e = static_cast<echo *>(data);

	while (!kthread_should_stop()) {
		wait_event(e->wq, e->request.load() != e->answered.load() || kthread_should_stop());
		e->answered.store(e->request.load());
	}
	return 0;
}

} // namespace

/*
 * Each round wakes the thread, often while it still watches for its
 * wake-up after the previous round: a lost wake-up hangs the round, and a
 * quiesce that passes a woken thread before it ran finds the answer stale.
 */
TEST_F(KthreadTest, EveryHandOffIsAnsweredBeforeQuiesceReturns)
{
	echo e;
	init_waitqueue_head(&e.wq);
	struct task_struct *k = kthread_run(echo_fn, &e, "echo");
	ASSERT_FALSE(IS_ERR(k));
	int stale = 0;
	for (int i = 1; i <= 3000; i++) {
		e.request.store(i);
		wake_up(&e.wq);
		sim::quiesce();
		stale += e.answered.load() != i;
	}
	EXPECT_EQ(stale, 0);
	EXPECT_EQ(kthread_stop(k), 0);
}

/* A thread that gave up watching sleeps in the host kernel; the wake-up must reach it there. */
TEST_F(KthreadTest, WakeUpReachesAThreadAsleepInTheHostKernel)
{
	echo e;
	init_waitqueue_head(&e.wq);
	struct task_struct *k = kthread_run(echo_fn, &e, "echo");
	ASSERT_FALSE(IS_ERR(k));
	for (int i = 1; i <= 3; i++) {
		sim::quiesce();
		/* Its watch ends after a bounded number of turns; then it waits on its sleep word. */
		constexpr unsigned int asleep_in_host = 2; /* the stand-in's WAKE_FUTEX */
		while (__atomic_load_n(&k->__sim_wake, __ATOMIC_ACQUIRE) != asleep_in_host)
			sched_yield();
		e.request.store(i);
		wake_up(&e.wq);
		sim::quiesce();
		EXPECT_EQ(e.answered.load(), i);
	}
	EXPECT_EQ(kthread_stop(k), 0);
}
