/*
 * Checks what the kernel records about a blocked task and what sched_show_task() prints from it.
 * Kernel threads are started one after another so that the later one blocks on a lock, or in
 * kthread_stop(), because of the earlier one; the test then inspects the blocked task's dvdbg_wait
 * and its printed text. Completing dtask_release undoes the blockage, after which the record must
 * be cleared. Start order matters: the holder or the readers must own the lock before the waiter
 * runs.
 */
#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <linux/completion.h>
#include <linux/kthread.h>
#include <linux/mutex.h>
#include <linux/rwsem.h>
#include <linux/sched.h>
#include <linux/sched/debug.h>
#include <linux/dov_debug_built.h>
#include <sim/boot.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <string>

namespace {

DEFINE_MUTEX(dtask_mutex);
DECLARE_RWSEM(dtask_sem);
DECLARE_COMPLETION(dtask_release);

// Keeps a thread alive after its part is done, so that its task_struct is still valid when the
// test reads it and calls kthread_stop(). The loop is needed because a wakeup alone does not mean
// a stop was requested.
int idle_until_stopped()
{
	while (!kthread_should_stop())
		schedule_timeout_interruptible(MAX_SCHEDULE_TIMEOUT);
	return 0;
}

// Sleeps with the mutex held until dtask_release completes, which gives the waiter a stable owner
// to name.
int mutex_holder(void *)
{
	mutex_lock(&dtask_mutex);
	wait_for_completion(&dtask_release);
	mutex_unlock(&dtask_mutex);
	return idle_until_stopped();
}

int mutex_waiter(void *)
{
	mutex_lock(&dtask_mutex);
	mutex_unlock(&dtask_mutex);
	return idle_until_stopped();
}

int reader(void *)
{
	down_read(&dtask_sem);
	wait_for_completion(&dtask_release);
	up_read(&dtask_sem);
	return idle_until_stopped();
}

int writer(void *)
{
	down_write(&dtask_sem);
	up_write(&dtask_sem);
	return idle_until_stopped();
}

// Blocks inside kthread_stop() until the target returns, so this thread is itself the task under
// test.
int stopper(void *target)
{
	kthread_stop((struct task_struct *)target);
	return idle_until_stopped();
}

// Never looks at kthread_should_stop(): the stop request alone cannot end it, and its stopper
// stays blocked until the completion.
int refuses_to_stop(void *)
{
	wait_for_completion(&dtask_release);
	return 0;
}

class BlockedTask : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
	}

	/* The text of sched_show_task(p). */
	static std::string show(struct task_struct *p)
	{
		// Drops earlier messages so the text holds only what is logged from here on.
		sim::log_clear();
		sched_show_task(p);
		std::string out;
		for (const sim::log_record &r : sim::log_records())
			out += r.text;
		return out;
	}

	static struct task_struct *run(int (*fn)(void *), const char *name, void *arg = nullptr)
	{
		struct task_struct *k = kthread_run(fn, arg, "%s", name);
		// Lets the new thread run until it blocks, so the caller can inspect it or start the next
		// one at once.
		sim::quiesce();
		return k;
	}
};

TEST_F(BlockedTask, mutex_waiter_names_the_mutex_and_its_holder_until_it_has_it)
{
	struct task_struct *holder = run(mutex_holder, "holder");
	struct task_struct *waiter = run(mutex_waiter, "waiter");
	EXPECT_EQ(waiter->dvdbg_wait.type, (u64)DVDBG_WAIT_MUTEX);
	std::string text = show(waiter);
	EXPECT_NE(text.find("Mutex: dtask_mutex+0x0/"), std::string::npos) << text;
	EXPECT_NE(text.find(": owner[holder :" + std::to_string(holder->pid) + "]"), std::string::npos) << text;

	// After this the holder unlocks, the waiter gets the mutex, and its record must return to 0.
	complete_all(&dtask_release);
	sim::quiesce();
	EXPECT_EQ(waiter->dvdbg_wait.type, 0u);
	EXPECT_EQ(show(waiter).find("Mutex:"), std::string::npos);
	kthread_stop(waiter);
	kthread_stop(holder);
}

TEST_F(BlockedTask, writer_behind_two_readers_shows_the_reader_count)
{
	struct task_struct *r1 = run(reader, "r1"), *r2 = run(reader, "r2");
	struct task_struct *w = run(writer, "w");
	std::string text = show(w);
	EXPECT_NE(text.find("RWsem: dtask_sem+0x0/"), std::string::npos) << text;
	EXPECT_NE(text.find(": 2 readers"), std::string::npos) << text;
	EXPECT_EQ(text.find("owner"), std::string::npos) << text;

	// complete_all() rather than complete(), because both readers wait on it and the writer needs
	// both to leave.
	complete_all(&dtask_release);
	sim::quiesce();
	EXPECT_EQ(w->dvdbg_wait.type, 0u);
	for (struct task_struct *k : {w, r1, r2})
		kthread_stop(k);
}

TEST_F(BlockedTask, kthread_stop_is_recorded_but_prints_no_wait_line)
{
	struct task_struct *target = run(refuses_to_stop, "stubborn");
	struct task_struct *s = run(stopper, "stopper", target);
	EXPECT_EQ(s->dvdbg_wait.type, (u64)DVDBG_WAIT_KTHREAD);
	EXPECT_EQ(s->dvdbg_wait.data, (u64)(uintptr_t)target);
	std::string text = show(s);
	EXPECT_NE(text.find("stopper"), std::string::npos);
	EXPECT_EQ(text.find("Mutex:"), std::string::npos);
	EXPECT_EQ(text.find("RWsem:"), std::string::npos);
	complete_all(&dtask_release);
	sim::quiesce();
	EXPECT_EQ(s->dvdbg_wait.type, 0u);
	// Only the stopper is left to stop; the target has already returned and was reaped by the
	// stopper's own kthread_stop().
	kthread_stop(s);
}

TEST_F(BlockedTask, mutex_without_an_owner_prints_only_its_name)
{
	static struct mutex m;
	mutex_init(&m);
	// The record is filled in by hand because a real waiter implies an owner; m was never locked,
	// so there is none to print.
	current->dvdbg_wait.type = DVDBG_WAIT_MUTEX;
	current->dvdbg_wait.data = (u64)(uintptr_t)&m;
	sim::log_clear();
	dovdbg_dtsk_built_print_info(current, true);
	auto recs = sim::log_records();
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].text.rfind("Mutex: ", 0), 0u);
	EXPECT_EQ(recs[0].text.find(": owner["), std::string::npos);
	// Clears the hand-made record, as the current task outlives m's use here.
	dovdbg_dtsk_built_set_data(0, NULL);
}

} // namespace
