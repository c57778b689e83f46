/*
 * Checks workqueue ordering, CPU placement, flushing, cancelling and draining in virtual time on a
 * simulated eight-CPU machine. Many tests queue items whose functions append name and millisecond
 * stamps to the fixture's trace through the global tr, then compare the whole list with stamps
 * computed from a base time. Time moves when a test calls sim::advance or blocks in a flush or
 * synchronous cancel; sim::run_pending serves to start what is already due. Work functions given
 * as lambdas reach their state through statics or globals, since a lambda with captures cannot
 * become a plain function pointer.
 */
#include <gtest/gtest.h>
#include <linux/delay.h>
#include <linux/sched.h>
#include <linux/timer.h>
#include <linux/workqueue.h>
#include <sim/cpu.h>
#include <sim/time.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

/* What ran, in order, with where and when. */
struct trace {
	// Callbacks may append from different threads, so add() serializes them.
	std::mutex lock;
	std::vector<std::string> events;
	void add(const std::string &s)
	{
		std::lock_guard<std::mutex> g(lock);
		events.push_back(s);
	}
};
// Work and timer callbacks receive only their own item, so they find the current test's trace
// here. It is set in SetUp and is null between tests.
trace *tr;

struct item {
	struct work_struct work;
	const char *name;
	int cpu = -1;
	struct task_struct *task = nullptr;
	bool in_task_ctx = false;
	u64 at = 0;
	int runs = 0;
	unsigned int sleep_ms = 0;
};

void item_fn(struct work_struct *w)
{
	item *it = container_of(w, item, work);

	it->cpu = smp_processor_id();
	it->task = current;
	it->in_task_ctx = in_task() && !in_atomic();
	it->at = sim::now_ns();
	it->runs++;
	// The stamp is in whole milliseconds: item a starting at 12 ms logs "a@12". A second entry
	// with "-done" follows the optional sleep, so overlapping items show as interleaved entries.
	tr->add(std::string(it->name) + "@" + std::to_string(it->at / NSEC_PER_MSEC));
	if (it->sleep_ms)
		msleep(it->sleep_ms);
	tr->add(std::string(it->name) + "-done@" + std::to_string(sim::now_ns() / NSEC_PER_MSEC));
}

struct ticker {
	struct timer_list timer;
	const char *name;
};

void ticker_fn(struct timer_list *t)
{
	ticker *tk = from_timer(tk, t, timer);
	tr->add(std::string(tk->name) + "@" + std::to_string(sim::now_ns() / NSEC_PER_MSEC));
}

class WorkqueueTest : public ::testing::Test {
protected:
	trace t;
	void SetUp() override
	{
		sim::set_nr_cpus(8);
		tr = &t;
		/* Start on a tick boundary, so sleeps end at whole ticks from here. */
		sim::run_until(roundup(sim::now_ns(), (u64)TICK_NSEC));
	}
	void TearDown() override { tr = nullptr; }
};

TEST_F(WorkqueueTest, QueueWorkIsFalseWhilePendingAndTrueAgainOnceRunning)
{
	item a{ .name = "a" };
	INIT_WORK(&a.work, item_fn);
	EXPECT_TRUE(queue_work(system_wq, &a.work));
	EXPECT_TRUE(work_pending(&a.work));
	// A pending item is refused whichever call tries to queue it again, so the two extra attempts
	// add no run.
	EXPECT_FALSE(queue_work(system_wq, &a.work));
	EXPECT_FALSE(schedule_work(&a.work));
	sim::run_pending();
	EXPECT_EQ(a.runs, 1);
	// The pending mark is cleared before the function starts, which is also what lets an item
	// queue itself again from inside its own function.
	EXPECT_FALSE(work_pending(&a.work));
	EXPECT_TRUE(schedule_work(&a.work));
	flush_work(&a.work);
	EXPECT_EQ(a.runs, 2);
}

TEST_F(WorkqueueTest, ItemsRunOnTheQueuingCpuAsAWorkerTask)
{
	item a{ .name = "a" }, b{ .name = "b" };
	INIT_WORK(&a.work, item_fn);
	INIT_WORK(&b.work, item_fn);
	{
		// system_wq is per-CPU, so an item queued without naming a CPU runs on the one the caller
		// is on.
		sim::cpu_scope on3(3);
		queue_work(system_wq, &a.work);
	}
	queue_work_on(6, system_unbound_wq, &b.work);
	sim::run_pending();
	EXPECT_EQ(a.cpu, 3);
	EXPECT_EQ(b.cpu, 6);
	ASSERT_NE(a.task, nullptr);
	EXPECT_TRUE(a.task->flags & PF_WQ_WORKER);
	EXPECT_TRUE(a.task->flags & PF_KTHREAD);
	// rfind with start position 0 can match only at the beginning, so this tests for a prefix and
	// leaves the rest of the worker's name open.
	EXPECT_EQ(std::string(a.task->comm).rfind("kworker/3:", 0), 0u) << a.task->comm;
	EXPECT_TRUE(a.in_task_ctx);
	EXPECT_NE(a.task, current);
}

TEST_F(WorkqueueTest, WorkAndTimersRunInVirtualTimeThenQueueOrder)
{
	item a{ .name = "a" }, b{ .name = "b" };
	struct delayed_work d1, d2;
	ticker t1{ .name = "t1" }, t2{ .name = "t2" };

	INIT_WORK(&a.work, item_fn);
	INIT_WORK(&b.work, item_fn);
	timer_setup(&t1.timer, ticker_fn, 0);
	timer_setup(&t2.timer, ticker_fn, 0);
	INIT_DELAYED_WORK(&d1, [](struct work_struct *) { tr->add("d1@" + std::to_string(sim::now_ns() / NSEC_PER_MSEC)); });
	INIT_DELAYED_WORK(&d2, [](struct work_struct *) { tr->add("d2@" + std::to_string(sim::now_ns() / NSEC_PER_MSEC)); });

	u64 base = sim::now_ns() / NSEC_PER_MSEC;
	// The later deadlines are armed first, so that the expected list proves sorting by time rather
	// than by arming order.
	mod_timer(&t2.timer, jiffies + 5);          /* 20 ms */
	queue_delayed_work(system_wq, &d2, 5);      /* 20 ms, armed after t2 */
	mod_timer(&t1.timer, jiffies + 1);          /* 4 ms */
	queue_delayed_work(system_wq, &d1, 1);      /* 4 ms */
	queue_work(system_wq, &b.work);             /* now */
	queue_work(system_wq, &a.work);             /* now, after b */

	sim::advance(30 * NSEC_PER_MSEC);
	// Builds an expected stamp relative to the start: with base 200, at("t1", 4) gives "t1@204".
	auto at = [&](const char *n, u64 ms) { return std::string(n) + "@" + std::to_string(base + ms); };
	std::vector<std::string> want = {
		at("b", 0), at("b-done", 0), at("a", 0), at("a-done", 0),
		at("t1", 4), at("d1", 4),
		at("t2", 20), at("d2", 20),
	};
	// Entries due at the same time keep the order in which they were armed or queued: b before a,
	// t1 before d1, t2 before d2.
	EXPECT_EQ(t.events, want);
}

TEST_F(WorkqueueTest, SleepingItemLetsTheNextOneStartOnAnotherWorker)
{
	item slow{ .name = "slow", .sleep_ms = 100 }, quick{ .name = "quick" };
	INIT_WORK(&slow.work, item_fn);
	INIT_WORK(&quick.work, item_fn);
	u64 base = sim::now_ns() / NSEC_PER_MSEC;
	queue_work_on(1, system_wq, &slow.work);
	queue_work_on(1, system_wq, &quick.work);
	sim::run_pending();
	EXPECT_EQ(quick.runs, 1);
	// No virtual time passed before quick started, although slow was ahead of it on the same CPU;
	// a sleeping worker does not hold up the pool.
	EXPECT_EQ(quick.at / NSEC_PER_MSEC, base);
	EXPECT_NE(quick.task, slow.task);
	/* The slow item is still asleep; flush_work from this thread lets time pass until it ends. */
	EXPECT_TRUE(flush_work(&slow.work));
	/* msleep(100): msecs_to_jiffies(100) + 1 = 26 ticks. */
	EXPECT_EQ(sim::now_ns() / NSEC_PER_MSEC, base + 104);
	// The item is idle by now, so there is nothing to wait for and the flush returns false.
	EXPECT_FALSE(flush_work(&slow.work));
}

TEST_F(WorkqueueTest, OrderedWorkqueueRunsOneItemAtATimeInOrder)
{
	struct workqueue_struct *wq = alloc_ordered_workqueue("ordered_test", 0);
	ASSERT_NE(wq, nullptr);
	item a{ .name = "a", .sleep_ms = 10 }, b{ .name = "b", .sleep_ms = 10 }, c{ .name = "c" };
	INIT_WORK(&a.work, item_fn);
	INIT_WORK(&b.work, item_fn);
	INIT_WORK(&c.work, item_fn);
	u64 base = sim::now_ns() / NSEC_PER_MSEC;
	// Three different CPUs are named to show that the one-at-a-time order spans CPUs, not just one
	// CPU's queue.
	queue_work_on(0, wq, &a.work);
	queue_work_on(4, wq, &b.work);
	queue_work_on(2, wq, &c.work);
	flush_workqueue(wq);
	auto at = [&](const char *n, u64 ms) { return std::string(n) + "@" + std::to_string(base + ms); };
	/* msleep(10) is 4 ticks: 16 ms. */
	std::vector<std::string> want = { at("a", 0), at("a-done", 16), at("b", 16), at("b-done", 32), at("c", 32), at("c-done", 32) };
	// Each start falls on the previous item's end: a covers 0 to 16 ms, b 16 to 32, and c runs at
	// 32 without sleeping.
	EXPECT_EQ(t.events, want);
	EXPECT_EQ(b.cpu, 4);
	destroy_workqueue(wq);
}

/* A delayed item that re-arms itself every time it runs. */
struct poller {
	struct delayed_work dwork;
	int runs = 0;
};

// Queues itself again two ticks, or 8 ms, after each run, so it goes on until a cancel stops it.
void poller_fn(struct work_struct *w)
{
	poller *p = container_of(to_delayed_work(w), poller, dwork);
	p->runs++;
	queue_delayed_work(system_long_wq, &p->dwork, 2);
}

TEST_F(WorkqueueTest, CancelDelayedWorkSyncStopsSelfRequeueingWork)
{
	poller p;
	INIT_DELAYED_WORK(&p.dwork, poller_fn);
	queue_delayed_work(system_long_wq, &p.dwork, 2);
	sim::advance(40 * NSEC_PER_MSEC);
	// Runs fall at 8, 16, 24, 32 and 40 ms, and the advance includes its end point. The fifth run
	// has already armed the next timer, so the item is pending again.
	EXPECT_EQ(p.runs, 5);
	EXPECT_TRUE(delayed_work_pending(&p.dwork));

	EXPECT_TRUE(cancel_delayed_work_sync(&p.dwork));
	EXPECT_FALSE(delayed_work_pending(&p.dwork));
	EXPECT_FALSE(timer_pending(&p.dwork.timer));
	// 100 ms is room for twelve more runs at 8 ms each, so an unchanged count shows that the chain
	// is broken.
	sim::advance(100 * NSEC_PER_MSEC);
	EXPECT_EQ(p.runs, 5);
	EXPECT_FALSE(cancel_delayed_work_sync(&p.dwork));
}

/* The same, cancelled while the item runs and sleeps before it re-queues itself. */
struct slow_poller {
	struct delayed_work dwork;
	int runs = 0;
	bool requeued = false;
};

void slow_poller_fn(struct work_struct *w)
{
	slow_poller *p = container_of(to_delayed_work(w), slow_poller, dwork);
	p->runs++;
	msleep(20);
	// Keeps the result of the queueing attempt: queueing is refused while a synchronous cancel is
	// waiting for this instance.
	p->requeued = queue_delayed_work(system_wq, &p->dwork, 1);
}

TEST_F(WorkqueueTest, CancelDelayedWorkSyncWaitsForTheRunningInstanceAndBlocksItsRequeue)
{
	slow_poller p;
	INIT_DELAYED_WORK(&p.dwork, slow_poller_fn);
	// A delay of 0 queues the work at once without a timer, so run_pending is enough to start it.
	queue_delayed_work(system_wq, &p.dwork, 0);
	sim::run_pending();
	ASSERT_EQ(p.runs, 1);
	/* The item is asleep inside its function: the cancel waits for it (in virtual time). */
	u64 before = sim::now_ns();
	// False because the item was running, not pending; the call still blocks until the function
	// has returned.
	EXPECT_FALSE(cancel_delayed_work_sync(&p.dwork));
	EXPECT_GE(sim::now_ns() - before, 20 * NSEC_PER_MSEC);
	EXPECT_FALSE(p.requeued);
	sim::advance(100 * NSEC_PER_MSEC);
	EXPECT_EQ(p.runs, 1);
}

TEST_F(WorkqueueTest, CancelWorkSyncOnSelfRequeueingWork)
{
	static int runs;
	static struct work_struct w;
	runs = 0;
	INIT_WORK(&w, [](struct work_struct *self) {
		runs++;
		msleep(1);
		queue_work(system_wq, self);
	});
	schedule_work(&w);
	// msleep(1) takes two ticks, 8 ms, so runs start at about 0, 8 and 16 ms; the check below asks
	// only for more than one.
	sim::advance(20 * NSEC_PER_MSEC);
	int seen = runs;
	EXPECT_GT(seen, 1);
	cancel_work_sync(&w);
	EXPECT_FALSE(work_pending(&w));
	// Read after the cancel has returned, when no instance is running, so that any later change
	// would mean a surviving requeue.
	int after = runs;
	sim::advance(100 * NSEC_PER_MSEC);
	EXPECT_EQ(runs, after);
}

TEST_F(WorkqueueTest, ModDelayedWorkMovesThePendingTimer)
{
	static u64 ran_at;
	struct delayed_work d;
	ran_at = 0;
	INIT_DELAYED_WORK(&d, [](struct work_struct *) { ran_at = sim::now_ns(); });
	u64 base = sim::now_ns();
	EXPECT_FALSE(mod_delayed_work(system_wq, &d, 10));
	// True because a pending timer was moved; the call before returned false because the item was
	// idle and was simply queued.
	EXPECT_TRUE(mod_delayed_work(system_wq, &d, 3));
	sim::advance(100 * NSEC_PER_MSEC);
	// ran_at holds the latest run, so a leftover 10-tick timer would overwrite it during the 100
	// ms and fail this check.
	EXPECT_EQ(ran_at, base + 3 * TICK_NSEC);
}

TEST_F(WorkqueueTest, CurrentWorkNamesTheRunningItem)
{
	static struct work_struct *seen;
	static struct work_struct w;
	INIT_WORK(&w, [](struct work_struct *) { seen = current_work(); });
	schedule_work(&w);
	flush_scheduled_work();
	EXPECT_EQ(seen, &w);
	// The test thread is not a workqueue worker, so it has no current item.
	EXPECT_EQ(current_work(), nullptr);
}

TEST_F(WorkqueueTest, DestroyWorkqueueDrainsChainedItems)
{
	static struct workqueue_struct *wq;
	static int chain;
	static struct work_struct w;
	chain = 0;
	wq = alloc_workqueue("drain_test", WQ_UNBOUND, 0);
	INIT_WORK(&w, [](struct work_struct *self) {
		// Runs 1 to 4 queue another and the fifth stops, so chain ends at 5.
		if (++chain < 5)
			queue_work(wq, self);
	});
	queue_work(wq, &w);
	// Destroying drains the queue first, and items queued by a running item of the same queue are
	// still accepted during the drain. No separate flush is therefore needed for the full chain.
	destroy_workqueue(wq);
	EXPECT_EQ(chain, 5);
}

} // namespace
