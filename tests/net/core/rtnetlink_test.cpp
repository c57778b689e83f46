/*
 * Checks the reports printed when a task waits for the rtnl lock, or holds it, for too long. A
 * kernel thread takes the lock and sleeps while the test queues behind it, so one run covers both
 * the wait and the hold. The limit lies between 125 and 126 jiffies.
 */
#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/kthread.h>
#include <linux/rtnetlink.h>
#include <linux/sched.h>
#include <sim/boot.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <string>

namespace {

class Rtnl : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
	}

	static int count(const std::string &needle)
	{
		int n = 0;
		for (const sim::log_record &r : sim::log_records())
			n += r.text.find(needle) != std::string::npos;
		return n;
	}

	static long hold_jiffies;
	static int holder(void *)
	{
		rtnl_lock();
		schedule_timeout_uninterruptible(hold_jiffies);
		rtnl_unlock();
		// The thread must stay alive until kthread_stop() is called on it, so it sleeps here after
		// releasing the lock.
		while (!kthread_should_stop())
			schedule_timeout_interruptible(MAX_SCHEDULE_TIMEOUT);
		return 0;
	}

	/* Another task holds the lock for @hold jiffies while this one waits for it. */
	static void wait_behind_holder(long hold)
	{
		hold_jiffies = hold;
		struct task_struct *k = kthread_run(holder, nullptr, "rtnl_holder");
		// Lets the thread run until it sleeps with the lock held. Without this the test could take
		// the lock first and measure no wait.
		sim::quiesce();
		sim::log_clear();
		unsigned long j0 = jiffies;
		rtnl_lock();
		EXPECT_EQ(jiffies - j0, (unsigned long)hold);
		rtnl_unlock();
		kthread_stop(k);
	}
};
long Rtnl::hold_jiffies;

TEST_F(Rtnl, wait_and_hold_of_125_jiffies_are_not_reported)
{
	wait_behind_holder(125);
	EXPECT_EQ(count("took over"), 0);
}

TEST_F(Rtnl, wait_and_hold_of_126_jiffies_report_504_msec_with_the_holder)
{
	wait_behind_holder(126);
	std::string me = current->comm;
	// A jiffy is 4 ms here, so 126 of them make 504.
	EXPECT_EQ(count("rtnl_lock: rtnl_lock: " + me + " took over 504 msec to grab local rtnl_lock!"), 1);
	EXPECT_EQ(count("rtnl_lock: __rtnl_unlock: rtnl_holder(rtnl_holder) took over 504 msec to unlock"), 1);
	EXPECT_GE(count("Call trace:"), 2); /* each report dumps the stack */
}

TEST_F(Rtnl, trylock_records_the_owner_for_the_unlock_report)
{
	ASSERT_EQ(rtnl_trylock(), 1);
	// A second attempt fails at once instead of blocking, and must not disturb the recorded owner.
	// Holding for 200 jiffies then gives the 800 msec below.
	EXPECT_EQ(rtnl_trylock(), 0);
	schedule_timeout_uninterruptible(200);
	rtnl_unlock();
	std::string me = current->comm;
	EXPECT_EQ(count("__rtnl_unlock: " + me + "(" + me + ") took over 800 msec to unlock"), 1);
	EXPECT_EQ(rtnl_lock_killable(), 0);
	rtnl_unlock();
}

} // namespace
