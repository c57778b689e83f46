/*
 * Checks __wake_up_sync_cl_key through what each waiter on a real wait queue sees. A queue_fixture
 * links plain waiters first and exclusive ones behind them, and the wake callback stores its flags
 * and a count in the waiter that owns the entry. Each test boots the simulated tree, builds its
 * queue, wakes it once and reads the waiters back.
 */
#include <gtest/gtest.h>
#include <linux/wait.h>
#include "kernel/sched/sched.h"
#include "kernel/sched/tarn/tarn.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include "tarn_helpers.h"

namespace {

struct recorded_waiter {
	wait_queue_entry entry{};
	int woken = 0;
	int flags = -1;
	static int wake(wait_queue_entry *e, unsigned mode, int flags, void *key)
	{
		recorded_waiter *w = container_of(e, recorded_waiter, entry);
		w->woken++;
		w->flags = flags;
		// Nonzero reports a successful wake, which uses up the one exclusive wake-up; after 0 the
		// walk would go on to the next exclusive waiter.
		return 1;
	}
};

struct queue_fixture {
	wait_queue_head wq;
	// The two counts given to the constructor may add up to at most 70.
	recorded_waiter w[70];
	queue_fixture(int non_exclusive, int exclusive)
	{
		init_waitqueue_head(&wq);
		for (int i = 0; i < non_exclusive + exclusive; i++) {
			init_waitqueue_func_entry(&w[i].entry, recorded_waiter::wake);
			if (i < non_exclusive)
				__add_wait_queue_entry_tail(&wq, &w[i].entry);
			else {
				w[i].entry.flags |= WQ_FLAG_EXCLUSIVE;
				__add_wait_queue_entry_tail(&wq, &w[i].entry);
			}
		}
	}
};

} // namespace

TEST(ClSyncWake, wakes_every_plain_waiter_and_one_exclusive_with_cl_sync)
{
	tarn_test::boot_tree("tarn-energy.dts");
	queue_fixture q(2, 2);
	__wake_up_sync_cl_key(&q.wq, TASK_INTERRUPTIBLE, NULL);
	EXPECT_EQ(q.w[0].woken, 1);
	EXPECT_EQ(q.w[1].woken, 1);
	EXPECT_EQ(q.w[2].woken, 1);
	EXPECT_EQ(q.w[3].woken, 0);
	EXPECT_EQ(q.w[0].flags, WF_CL_SYNC);
	EXPECT_EQ(q.w[2].flags, WF_CL_SYNC);
}

TEST(ClSyncWake, plain_sync_while_tarn_is_off_and_absent_queue_is_ignored)
{
	tarn_test::boot_tree("tarn-energy.dts");
	ASSERT_EQ(sim::node_write("/sys/kernel/debug/sched_features", "NO_TARN"), 7);
	queue_fixture q(0, 2);
	__wake_up_sync_cl_key(&q.wq, TASK_INTERRUPTIBLE, NULL);
	EXPECT_EQ(q.w[0].flags, WF_SYNC);
	EXPECT_EQ(q.w[1].woken, 0);
	__wake_up_sync_cl_key(NULL, TASK_INTERRUPTIBLE, NULL);
}

TEST(ClSyncWake, long_queue_is_walked_past_the_bookmark)
{
	tarn_test::boot_tree("tarn-energy.dts");
	// The exclusive waiter is last, at index 69, so it wakes only if the walk reaches the tail.
	queue_fixture q(69, 1);
	__wake_up_sync_cl_key(&q.wq, TASK_INTERRUPTIBLE, NULL);
	for (int i = 0; i < 70; i++)
		EXPECT_EQ(q.w[i].woken, 1) << i;
	// The bookmark left no trace in the queue.
	int n = 0;
	struct wait_queue_entry *e;
	list_for_each_entry(e, &q.wq.head, entry)
		n++;
	EXPECT_EQ(n, 70);
}
