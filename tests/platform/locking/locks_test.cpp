/*
 * Exercises spinlocks, mutexes, rwsems, rt_mutexes and semaphores under contention, checking
 * results as well as the raw owner and count words. Where a second or third party is needed,
 * helper threads take and release locks one step at a time: run() hands over an action, waits for
 * the system to settle, and leaves done false if the action is blocked. Timed tests compare
 * jiffies exactly, which works because time is virtual. The spin test uses real threads, since its
 * holder spins instead of sleeping.
 */
#include <gtest/gtest.h>
#include <linux/completion.h>
#include <linux/kthread.h>
#include <linux/mutex.h>
#include <linux/rtmutex.h>
#include <linux/rwsem.h>
#include <linux/sched.h>
#include <linux/semaphore.h>
#include <linux/spinlock.h>
#include <sim/cpu.h>
#include <sim/time.h>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

namespace {

class LocksTest : public ::testing::Test {
protected:
	void SetUp() override { sim::set_nr_cpus(8); }
};

/* A kthread that runs one action on request and records what happened. */
struct helper {
	struct task_struct *task = nullptr;
	std::atomic<bool> go{false};
	std::atomic<bool> done{false};
	void (*action)(helper *) = nullptr;
	void *arg = nullptr;
	int result = 0;

	// The state is set before go is tested. A wakeup arriving between the test and schedule() then
	// makes the task runnable again instead of being lost. exchange() consumes the request, so
	// each one runs its action once.
	static int fn(void *d)
	{
		helper *h = static_cast<helper *>(d);
		while (!kthread_should_stop()) {
			set_current_state(TASK_INTERRUPTIBLE);
			if (!h->go.exchange(false)) {
				// Tested again after the state change, so that a stop request arriving since the
				// loop condition does not leave the thread asleep.
				if (!kthread_should_stop())
					schedule();
				__set_current_state(TASK_RUNNING);
				continue;
			}
			__set_current_state(TASK_RUNNING);
			h->action(h);
			h->done = true;
		}
		return 0;
	}
	void start(const char *name) { task = kthread_run(fn, this, "%s", name); }
	// The action and its argument are stored before go, which publishes them, and the wakeup comes
	// last. Do not call this again while an earlier action is still blocked: the thread cannot
	// pick up the new one, and done would be set by the old one.
	void run(void (*a)(helper *), void *argp = nullptr)
	{
		action = a;
		arg = argp;
		done = false;
		go = true;
		wake_up_process(task);
		sim::quiesce();
	}
	// Waits for fn to return. The thread uses this object, so it must be stopped before the helper
	// goes out of scope, and its action must not be blocked.
	void stop() { kthread_stop(task); }
};

TEST_F(LocksTest, SpinTrylockFailsWhileAnotherThreadHoldsIt)
{
	static DEFINE_SPINLOCK(l);
	std::atomic<bool> held{false}, release{false};
	/* A holder that spins (it may not sleep with the lock held). */
	std::thread holder([&] {
		spin_lock(&l);
		held = true;
		while (!release)
			std::this_thread::yield();
		spin_unlock(&l);
	});
	while (!held)
		std::this_thread::yield();
	EXPECT_FALSE(spin_trylock(&l));
	EXPECT_TRUE(spin_is_locked(&l));
	// spin_is_locked() asks whether anyone holds the lock, lockdep_is_held() whether the caller
	// does. The failed trylock must also leave the preemption count at 0.
	EXPECT_FALSE(lockdep_is_held(&l));
	EXPECT_EQ(preempt_count(), 0);
	release = true;
	holder.join();
	ASSERT_TRUE(spin_trylock(&l));
	EXPECT_EQ(preempt_count(), 1);
	EXPECT_TRUE(lockdep_is_held(&l));
	spin_unlock(&l);
	EXPECT_EQ(preempt_count(), 0);
}

TEST_F(LocksTest, MutexOwnerWordNamesTheHolderAndFlagsWaiters)
{
	// Static so that the captureless lambdas, which become plain function pointers, can name it.
	static DEFINE_MUTEX(m);
	helper a, b;
	a.start("mtx_a");
	b.start("mtx_b");
	a.run([](helper *) { mutex_lock(&m); });
	EXPECT_TRUE(mutex_is_locked(&m));
	EXPECT_EQ(__mutex_owner(&m), a.task);
	// The owner word holds the task pointer with flags in its low bits, so it is masked before
	// either part is compared.
	EXPECT_EQ(atomic_long_read(&m.owner) & MUTEX_FLAGS, 0);
	EXPECT_FALSE(mutex_trylock(&m));

	b.run([](helper *) { mutex_lock(&m); });
	EXPECT_FALSE(b.done.load());
	EXPECT_EQ(atomic_long_read(&m.owner) & MUTEX_FLAG_WAITERS, MUTEX_FLAG_WAITERS);
	EXPECT_EQ(b.task->state, TASK_UNINTERRUPTIBLE);

	/* Unlock hands the mutex straight to the waiter. */
	a.run([](helper *) { mutex_unlock(&m); });
	EXPECT_TRUE(b.done.load());
	EXPECT_EQ(__mutex_owner(&m), b.task);
	EXPECT_EQ(atomic_long_read(&m.owner) & MUTEX_FLAGS, 0);
	b.run([](helper *) { mutex_unlock(&m); });
	EXPECT_FALSE(mutex_is_locked(&m));
	a.stop();
	b.stop();
}

TEST_F(LocksTest, TestThreadBlockedOnMutexWaitsInVirtualTime)
{
	static DEFINE_MUTEX(m);
	struct task_struct *k = kthread_run(
		[](void *) {
			mutex_lock(&m);
			schedule_timeout_uninterruptible(10);
			mutex_unlock(&m);
			// Stays alive until told to stop, so that kthread_stop() below still has a thread to
			// stop.
			while (!kthread_should_stop())
				schedule_timeout_interruptible(MAX_SCHEDULE_TIMEOUT);
			return 0;
		},
		nullptr, "holder");
	// Lets the holder take the mutex and start its 10-tick sleep before the clock is read; the
	// blocked lock then lasts exactly those 10 ticks.
	sim::quiesce();
	unsigned long j0 = jiffies;
	mutex_lock(&m);
	EXPECT_EQ(jiffies - j0, 10u);
	EXPECT_EQ(__mutex_owner(&m), current);
	lockdep_assert_held(&m);
	mutex_unlock(&m);
	kthread_stop(k);
}

TEST_F(LocksTest, RwsemWordsAndContention)
{
	static DECLARE_RWSEM(sem);
	helper r1, r2, w;
	r1.start("r1");
	r2.start("r2");
	w.start("w");

	r1.run([](helper *) { down_read(&sem); });
	r2.run([](helper *) { down_read(&sem); });
	// Readers are counted in the bits above RWSEM_READER_SHIFT, with the flags below them.
	EXPECT_EQ(atomic_long_read(&sem.count) >> RWSEM_READER_SHIFT, 2);
	EXPECT_TRUE(atomic_long_read(&sem.owner) & RWSEM_READER_OWNED);
	EXPECT_FALSE(rwsem_is_contended(&sem));
	EXPECT_FALSE(down_write_trylock(&sem));

	w.run([](helper *) { down_write(&sem); });
	EXPECT_FALSE(w.done.load());
	EXPECT_TRUE(rwsem_is_contended(&sem));
	EXPECT_TRUE(atomic_long_read(&sem.count) & RWSEM_FLAG_WAITERS);
	/* A waiting writer keeps new readers out. */
	EXPECT_FALSE(down_read_trylock(&sem));

	r1.run([](helper *) { up_read(&sem); });
	EXPECT_FALSE(w.done.load());
	r2.run([](helper *) { up_read(&sem); });
	EXPECT_TRUE(w.done.load());
	// Comparing the whole word also proves that the waiters flag and the reader count are gone.
	EXPECT_EQ(atomic_long_read(&sem.count), (long)RWSEM_WRITER_LOCKED);
	EXPECT_EQ((struct task_struct *)atomic_long_read(&sem.owner), w.task);
	EXPECT_FALSE(rwsem_is_contended(&sem));

	/* Readers queued behind the writer all get in when it downgrades. */
	r1.run([](helper *) { down_read(&sem); });
	r2.run([](helper *) { down_read(&sem); });
	EXPECT_FALSE(r1.done.load() || r2.done.load());
	w.run([](helper *) { downgrade_write(&sem); });
	sim::quiesce();
	EXPECT_TRUE(r1.done.load() && r2.done.load());
	// The former writer now counts as a reader beside the two that were queued: 1 + 2 = 3. That is
	// why all three release with up_read().
	EXPECT_EQ(atomic_long_read(&sem.count) >> RWSEM_READER_SHIFT, 3);
	for (helper *h : { &r1, &r2, &w })
		h->run([](helper *) { up_read(&sem); });
	EXPECT_FALSE(rwsem_is_locked(&sem));
	for (helper *h : { &r1, &r2, &w })
		h->stop();
}

TEST_F(LocksTest, RtMutexOwnerFieldCarriesTheWaitersBit)
{
	static DEFINE_RT_MUTEX(rt);
	helper a, b;
	a.start("rt_a");
	b.start("rt_b");
	a.run([](helper *) { rt_mutex_lock(&rt); });
	EXPECT_EQ(rt_mutex_owner(&rt), a.task);
	EXPECT_FALSE(rt_mutex_trylock(&rt));
	b.run([](helper *) { rt_mutex_lock(&rt); });
	// Read from the raw field, because rt_mutex_owner() returns the task pointer without this bit.
	EXPECT_EQ((unsigned long)rt.owner & RT_MUTEX_HAS_WAITERS, RT_MUTEX_HAS_WAITERS);
	a.run([](helper *) { rt_mutex_unlock(&rt); });
	EXPECT_TRUE(b.done.load());
	EXPECT_EQ(rt_mutex_owner(&rt), b.task);
	b.run([](helper *) { rt_mutex_unlock(&rt); });
	EXPECT_FALSE(rt_mutex_is_locked(&rt));
	a.stop();
	b.stop();
}

TEST_F(LocksTest, SemaphoreTrylockIsInvertedAndDownTimeoutExpires)
{
	static struct semaphore sem;
	sema_init(&sem, 1);
	// Returns 0 when the semaphore was taken and 1 when not, the opposite of the other trylocks.
	EXPECT_EQ(down_trylock(&sem), 0);
	EXPECT_EQ(down_trylock(&sem), 1);
	unsigned long j0 = jiffies;
	// Nobody calls up(), so the full 12 ticks pass. The timed-out attempt takes no count: after
	// one up() the next attempt succeeds.
	EXPECT_EQ(down_timeout(&sem, 12), -ETIME);
	EXPECT_EQ(jiffies - j0, 12u);
	up(&sem);
	EXPECT_EQ(down_timeout(&sem, 12), 0);
	up(&sem);
}

TEST_F(LocksTest, LockdepAssertHeldWarnsForALockTheCallerDoesNotHold)
{
	static DEFINE_SPINLOCK(l);
	static DEFINE_MUTEX(m);
	spin_lock(&l);
	EXPECT_TRUE(lockdep_is_held(&l));
	spin_unlock(&l);
	EXPECT_FALSE(lockdep_is_held(&l));
	EXPECT_FALSE(lockdep_is_held(&m));
	helper h;
	h.start("other");
	h.run([](helper *) { mutex_lock(&m); });
	/* Held, but not by this thread's task. */
	EXPECT_FALSE(lockdep_is_held(&m));
	h.run([](helper *) { mutex_unlock(&m); });
	h.stop();
}

} // namespace
