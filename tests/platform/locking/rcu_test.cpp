/*
 * Checks that RCU and SRCU grace periods last as long as the readers that began before them, and
 * that queued callbacks run later, in the right context. For RCU, a reader thread stays inside its
 * section while an updater thread waits; for SRCU, the reader is a kthread that sleeps for a known
 * number of ticks.
 */
#include <gtest/gtest.h>
#include <linux/kthread.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/srcu.h>
#include <sim/cpu.h>
#include <sim/time.h>
#include <atomic>
#include <thread>

namespace {

class RcuTest : public ::testing::Test {
protected:
	void SetUp() override { sim::set_nr_cpus(8); }
};

/* A reader on another thread holds its section until told to leave. */
template <typename Enter, typename Leave> struct reader {
	std::atomic<bool> inside{false}, leave{false};
	// Declared after the flags, so they are initialized before the thread starts and uses them.
	std::thread t;
	reader(Enter enter, Leave exit)
		: t([this, enter, exit] {
			  enter();
			  inside = true;
			  while (!leave)
				  std::this_thread::yield();
			  exit();
		  })
	{
		// Returns only once the section has been entered, so a grace period started afterwards has
		// to wait for it.
		while (!inside)
			std::this_thread::yield();
	}
	// Only joins: leave must be set beforehand, or this waits forever.
	~reader() { t.join(); }
};

template <typename Enter, typename Leave> void expect_grace_period_waits(Enter enter, Leave leave)
{
	std::atomic<bool> synced{false};
	reader<Enter, Leave> r(enter, leave);
	std::thread updater([&] {
		synchronize_rcu();
		synced = true;
	});
	// Gives the updater many chances to return too early, which the next check would catch.
	for (int i = 0; i < 1000; i++)
		std::this_thread::yield();
	EXPECT_FALSE(synced.load());
	// Must come before the join, since the updater cannot finish while the reader is inside.
	r.leave = true;
	updater.join();
	EXPECT_TRUE(synced.load());
}

TEST_F(RcuTest, SynchronizeRcuWaitsForAReaderThatStartedBefore)
{
	expect_grace_period_waits([] { rcu_read_lock(); }, [] { rcu_read_unlock(); });
}

TEST_F(RcuTest, PreemptionDisabledRegionsAreReadersToo)
{
	static DEFINE_SPINLOCK(l);
	// Holding a spinlock disables preemption, and that alone must hold up the grace period.
	expect_grace_period_waits([] { spin_lock(&l); }, [] { spin_unlock(&l); });
}

struct node {
	int value;
	struct rcu_head rcu;
};

TEST_F(RcuTest, CallRcuRunsFromTheLoopInSoftirqOnTheQueuingCpu)
{
	static int ran_cpu;
	static bool ran_softirq;
	static int calls;
	// Static because the embedded rcu_head must stay valid until the callback has run.
	static node n;
	calls = 0;
	{
		sim::cpu_scope on(3);
		call_rcu(&n.rcu, [](struct rcu_head *h) {
			calls++;
			ran_cpu = smp_processor_id();
			ran_softirq = in_serving_softirq();
			EXPECT_EQ(container_of(h, node, rcu), &n);
		});
	}
	EXPECT_EQ(calls, 0);
	// Waits for callbacks already queued. Before it the count is still 0, so call_rcu() did not
	// run the callback directly.
	rcu_barrier();
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(ran_cpu, 3);
	EXPECT_TRUE(ran_softirq);
}

TEST_F(RcuTest, KfreeRcuFreesAfterAGracePeriod)
{
	node *n = (node *)kzalloc(sizeof(*n), GFP_KERNEL);
	ASSERT_NE(n, nullptr);
	kfree_rcu(n, rcu);
	rcu_barrier();
	/* LeakSanitizer would report n if it had not been freed. */
}

TEST_F(RcuTest, SynchronizeSrcuWaitsForASleepingReader)
{
	static DEFINE_SRCU(ss);
	struct task_struct *k = kthread_run(
		[](void *) {
			// The index has to be handed back to the unlock, which uses it to find the counter
			// this reader raised.
			int idx = srcu_read_lock(&ss);
			schedule_timeout_uninterruptible(20);
			srcu_read_unlock(&ss, idx);
			while (!kthread_should_stop())
				schedule_timeout_interruptible(MAX_SCHEDULE_TIMEOUT);
			return 0;
		},
		nullptr, "srcu_reader");
	// The reader must be inside its section before the clock is read; its whole 20-tick sleep then
	// falls within the wait.
	sim::quiesce();
	unsigned long j0 = jiffies;
	synchronize_srcu(&ss);
	EXPECT_EQ(jiffies - j0, 20u);
	kthread_stop(k);
}

} // namespace
