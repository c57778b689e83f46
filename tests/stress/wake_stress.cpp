// Stress of sleeping and waking under real threads: kernel threads hand
// tokens to sleepers on wait queues, and now and then wake a sleeper
// directly, so several wakers race for one sleep and late wake-ups reach
// the next one. No token may be left unconsumed once sim::quiesce()
// returns: a lost wake-up leaves one, and a quiesce that passes a woken
// thread before it ran sees one still counted.
// Built only in the ThreadSanitizer configuration (scripts/tsan-stress).
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/sched.h>
#include <linux/wait.h>
#include <sim/cpu.h>
#include <sim/time.h>

namespace {

constexpr int SLEEPERS = 3;
constexpr int WAKERS = 3;
constexpr int ROUNDS = 2000;

struct sleeper {
	wait_queue_head_t wq;
	std::atomic<int> tokens{0};
	std::atomic<int> consumed{0};
	struct task_struct *task = nullptr;
};

sleeper sleepers[SLEEPERS];
std::atomic<int> wakers_left{WAKERS};

int sleeper_fn(void *data)
{
	auto *s = (sleeper *)data;

	while (!kthread_should_stop()) {
		wait_event(s->wq, s->consumed.load() < s->tokens.load() || kthread_should_stop());
		while (s->consumed.load() < s->tokens.load())
			s->consumed++;
	}
	return 0;
}

int waker_fn(void *data)
{
	int id = (int)(long)data;

	for (int n = 0; n < ROUNDS; n++) {
		sleeper &s = sleepers[(n + id) % SLEEPERS];
		s.tokens++;
		wake_up(&s.wq);
		/* A direct wake-up races the queue's and may land on the sleeper's next sleep. */
		if (n % 7 == id)
			wake_up_process(s.task);
	}
	wakers_left--;
	return 0;
}

TEST(WakeStress, every_token_is_consumed_before_quiesce_returns)
{
	sim::set_nr_cpus(8);
	for (int i = 0; i < SLEEPERS; i++) {
		init_waitqueue_head(&sleepers[i].wq);
		sleepers[i].task = kthread_run(sleeper_fn, &sleepers[i], "sleeper/%d", i);
		ASSERT_FALSE(IS_ERR(sleepers[i].task));
	}
	sim::quiesce();
	for (int i = 0; i < WAKERS; i++) {
		struct task_struct *t = kthread_create_on_cpu(waker_fn, (void *)(long)i, 1 + i, "waker/%u");
		ASSERT_FALSE(IS_ERR(t));
		wake_up_process(t);
	}
	int stale = 0;
	while (wakers_left.load() > 0) {
		sim::quiesce();
		std::this_thread::yield();
	}
	sim::quiesce();
	for (auto &s : sleepers) {
		stale += s.consumed.load() != s.tokens.load();
		EXPECT_EQ(kthread_stop(s.task), 0);
	}
	EXPECT_EQ(stale, 0);
	int total = 0;
	for (auto &s : sleepers)
		total += s.consumed.load();
	EXPECT_EQ(total, WAKERS * ROUNDS);
}

} // namespace
