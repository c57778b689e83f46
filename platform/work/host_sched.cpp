// SPDX-License-Identifier: GPL-2.0
/*
 * Sleeping and waking on host threads, the stand-in's own threads, and the
 * control threads that drive the simulation loop while they sleep.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "sched_core.h"
#include "../locking/context.h"
#include "../time/simloop.h"
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/sched.h>

void ctx_make_managed(sim_ctx &c, struct task_struct *t);
int ctx_nr_control_threads(void);

/*
 * Sleeping is told by the task's __sim_wake word, on the line of its state:
 * a wake-up of a managed thread writes that one line and the count of
 * running threads, and takes no lock.
 */
enum : unsigned int {
	WAKE_RUNNING = 0, /* not asleep */
	WAKE_WATCHING,    /* a managed thread, asleep, watching the word */
	WAKE_FUTEX,       /* a managed thread, asleep in the host kernel on the word */
	WAKE_CONTROL,     /* a control thread, asleep under the settle lock */
};

struct sim_task {
	std::mutex lock;            /* a control thread's sleep against its waker */
	bool sleep_counted = false; /* in settle_state::control_sleeping; under its m */
	struct kthread_info *kthread = nullptr;
	struct wq_worker *worker = nullptr;
};

namespace {

/* Who runs: stand-in threads counted while running, and the driver role. */
struct settle_state {
	std::mutex m;
	std::condition_variable cv;
	/*
	 * Changed without m, so a thread going to sleep or being woken takes
	 * no lock shared by every thread. Whoever waits on cv for it to reach
	 * zero counts itself in zero_waiters (idle_waiters for it to leave
	 * zero) before testing it under m; the changer reads that count after
	 * its change (both sequentially consistent) and notifies under m, so
	 * one of the two always sees the other.
	 */
	/*
	 * The counts every sleep and wake-up changes or reads sit on a line
	 * of their own: m and cv, which the driver takes on every
	 * sim::quiesce(), would otherwise move with them.
	 */
	alignas(64) std::atomic<int> nr_running{0};
	std::atomic<int> zero_waiters{0};
	std::atomic<int> idle_waiters{0};
	alignas(64) u64 gen = 0;
	int control_sleeping = 0;
	const sim_ctx *driver = nullptr;
	int drive_depth = 0;
};

settle_state &ss()
{
	static auto *s = new settle_state;
	return *s;
}

sim_task *st_of(struct task_struct *p)
{
	sim_task *st = __atomic_load_n(&p->__sim, __ATOMIC_ACQUIRE);
	if (likely(st))
		return st;
	sim_task *fresh = new sim_task;
	if (__atomic_compare_exchange_n(&p->__sim, &st, fresh, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
		return fresh;
	delete fresh;
	return st;
}

void notify_settle(settle_state &s)
{
	std::lock_guard<std::mutex> g(s.m);
	s.cv.notify_all();
}

void running_inc()
{
	settle_state &s = ss();
	s.nr_running.fetch_add(1);
	if (s.idle_waiters.load())
		notify_settle(s);
}

void running_dec()
{
	settle_state &s = ss();
	if (s.nr_running.fetch_sub(1) == 1 && s.zero_waiters.load())
		notify_settle(s);
}

/* Waits on the settle cv (m held through l) until pred(), counted for running_dec()'s notify. */
template <typename Pred> void wait_counted_for_zero(settle_state &s, std::unique_lock<std::mutex> &l, Pred pred)
{
	s.zero_waiters++;
	s.cv.wait(l, pred);
	s.zero_waiters--;
}

[[noreturn]] void deadlock(struct task_struct *p)
{
	sim_die("deadlock: %s/%d sleeps (state %#lx) and nothing is left to wake it: no timer or work is queued and every thread waits",
		p->comm, p->pid, (unsigned long)p->state);
}

void cpu_pause(void)
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#elif defined(__aarch64__)
	asm volatile("yield" ::: "memory");
#endif
}

/*
 * A hand-off between threads (a caller waking its helper thread for each
 * request, then waiting for it to finish) is answered within microseconds.
 * Before sleeping in the host kernel, whose wake-up costs the waker a system
 * call and the sleeper a reschedule (tens of microseconds on a loaded host),
 * a sleeper watches its condition for a short while. Returns true once the
 * value no longer satisfies still(); false when the watch ran out.
 */
constexpr int watch_turns = 2000;
/*
 * On a host with more runnable threads than CPUs the thread that will
 * answer may wait for the CPU the watcher spins on: past the few
 * microseconds an answer normally takes, the watcher gives the host CPU
 * away now and then instead of spinning out its time slice.
 */
constexpr int watch_yield_every = 256;

/* Watches until done() holds (true) or the watch runs out (false). */
template <typename Done> bool watch_until(Done done)
{
	for (int i = 1; i <= watch_turns; i++) {
		if (done())
			return true;
		if (i % watch_yield_every)
			cpu_pause();
		else
			std::this_thread::yield();
	}
	return false;
}

template <typename T, typename Pred> bool watch_for(const std::atomic<T> &v, Pred still)
{
	return watch_until([&] { return !still(v.load(std::memory_order_acquire)); });
}

/*
 * A control thread sleeps: while it is not woken it lets the stand-in's
 * threads settle and runs the next queued entry, advancing virtual time to
 * it. When another control thread drives, it only waits.
 */
void control_sleep(sim_ctx &c, struct task_struct *p, sim_task *st)
{
	settle_state &s = ss();
	{
		std::lock_guard<std::mutex> g(st->lock);
		if (__atomic_load_n(&p->state, __ATOMIC_ACQUIRE) == TASK_RUNNING)
			return;
		__atomic_store_n(&p->__sim_wake, WAKE_CONTROL, __ATOMIC_SEQ_CST);
		/* A waker that set the state before the word went up did not see it. */
		if (__atomic_load_n(&p->state, __ATOMIC_SEQ_CST) == TASK_RUNNING) {
			__atomic_store_n(&p->__sim_wake, WAKE_RUNNING, __ATOMIC_RELAXED);
			return;
		}
	}
	auto asleep = [p] { return __atomic_load_n(&p->__sim_wake, __ATOMIC_ACQUIRE) != WAKE_RUNNING; };
	std::unique_lock<std::mutex> l(s.m);
	s.control_sleeping++;
	st->sleep_counted = true;
	while (asleep()) {
		if (s.driver && s.driver != &c) {
			s.cv.wait(l, [&] { return !asleep() || !s.driver; });
			continue;
		}
		const sim_ctx *prev = s.driver;
		s.driver = &c;
		s.drive_depth++;
		wait_counted_for_zero(s, l, [&] { return s.nr_running == 0 || !asleep(); });
		bool ran = false;
		if (asleep()) {
			l.unlock();
			u64 next = simloop::next_when();
			if (next != U64_MAX)
				ran = simloop::run_one(max(next, simclock::now()));
			l.lock();
		}
		if (--s.drive_depth == 0)
			s.driver = prev;
		s.cv.notify_all();
		if (ran || !asleep())
			continue;
		if (s.nr_running == 0 && simloop::next_when() == U64_MAX &&
		    ctx_nr_control_threads() <= s.control_sleeping)
			deadlock(p);
		u64 gen = s.gen;
		s.idle_waiters++;
		s.cv.wait(l, [&] { return !asleep() || s.gen != gen || s.nr_running != 0; });
		s.idle_waiters--;
	}
	if (st->sleep_counted) {
		s.control_sleeping--;
		st->sleep_counted = false;
	}
}

} // namespace

struct sim_task *sim_task_alloc(void)
{
	return new sim_task;
}

void kthread_info_free(struct kthread_info *kt);

void sim_task_free(struct sim_task *st)
{
	if (!st)
		return;
	if (st->kthread)
		kthread_info_free(st->kthread);
	delete st;
}

struct kthread_info *&sim_task_kthread(struct task_struct *t)
{
	return st_of(t)->kthread;
}

struct wq_worker *&sim_task_worker(struct task_struct *t)
{
	return st_of(t)->worker;
}

void sched_block(struct task_struct *p)
{
	sim_ctx &c = cur_ctx();

	if (!c.managed) {
		control_sleep(c, p, st_of(p));
		return;
	}
	if (__atomic_load_n(&p->state, __ATOMIC_ACQUIRE) == TASK_RUNNING)
		return;
	/*
	 * The word goes up before the state is read again, and a waker sets
	 * the state before it reads the word: one of the two sees the other.
	 * Still counted as running until the word is up, so a waker that
	 * claims the sleep (and counts the thread in) never meets a count
	 * that has let settle() pass a thread about to run.
	 */
	__atomic_store_n(&p->__sim_wake, WAKE_WATCHING, __ATOMIC_SEQ_CST);
	if (__atomic_load_n(&p->state, __ATOMIC_SEQ_CST) == TASK_RUNNING) {
		unsigned int w = WAKE_WATCHING;
		if (__atomic_compare_exchange_n(&p->__sim_wake, &w, WAKE_RUNNING, false, __ATOMIC_ACQ_REL,
						__ATOMIC_ACQUIRE))
			return;
		/* A waker claimed it and counted this thread in a second time. */
		running_dec();
		return;
	}
	running_dec();
	auto woken = [p] { return __atomic_load_n(&p->__sim_wake, __ATOMIC_ACQUIRE) == WAKE_RUNNING; };
	if (!watch_until(woken)) {
		unsigned int w = WAKE_WATCHING;
		if (__atomic_compare_exchange_n(&p->__sim_wake, &w, WAKE_FUTEX, false, __ATOMIC_ACQ_REL,
						__ATOMIC_ACQUIRE)) {
			while (!woken())
				syscall(SYS_futex, &p->__sim_wake, FUTEX_WAIT_PRIVATE, WAKE_FUTEX, nullptr, nullptr, 0);
		}
	}
	/* As after the kernel's schedule(), even when a late waker of an earlier sleep ended this one. */
	__atomic_store_n(&p->state, (long)TASK_RUNNING, __ATOMIC_RELAXED);
}

int sched_wake(struct task_struct *p, unsigned int mask)
{
	long state = __atomic_load_n(&p->state, __ATOMIC_RELAXED);

	do {
		if (!(state & mask))
			return 0;
	} while (!__atomic_compare_exchange_n(&p->state, &state, (long)TASK_RUNNING, true, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
	unsigned int w = __atomic_load_n(&p->__sim_wake, __ATOMIC_SEQ_CST);
	if (w == WAKE_RUNNING)
		return 1;
	if (w == WAKE_CONTROL) {
		/*
		 * Counted out of the sleeping control threads in the same step
		 * as it is woken: a driver's deadlock test must never count a
		 * woken thread that has not run yet as asleep.
		 */
		sim_task *st = st_of(p);
		settle_state &s = ss();
		std::lock_guard<std::mutex> g(st->lock);
		std::lock_guard<std::mutex> g2(s.m);
		if (__atomic_load_n(&p->__sim_wake, __ATOMIC_RELAXED) != WAKE_CONTROL)
			return 1;
		if (st->sleep_counted) {
			s.control_sleeping--;
			st->sleep_counted = false;
		}
		__atomic_store_n(&p->__sim_wake, WAKE_RUNNING, __ATOMIC_RELEASE);
		s.cv.notify_all();
		return 1;
	}
	/* Counted in before it can run; given back when another claimed the sleep first. */
	running_inc();
	w = __atomic_exchange_n(&p->__sim_wake, WAKE_RUNNING, __ATOMIC_ACQ_REL);
	if (w == WAKE_FUTEX)
		syscall(SYS_futex, &p->__sim_wake, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
	else if (w != WAKE_WATCHING)
		running_dec();
	return 1;
}

void settle(void)
{
	settle_state &s = ss();
	if (watch_for(s.nr_running, [](int n) { return n != 0; }))
		return;
	std::unique_lock<std::mutex> l(s.m);
	wait_counted_for_zero(s, l, [&] { return s.nr_running == 0; });
}

void drive_acquire(void)
{
	sim_ctx &c = cur_ctx();
	settle_state &s = ss();

	if (c.managed)
		sim_die("the simulation loop is driven from kernel thread %s", c.task->comm);
	std::unique_lock<std::mutex> l(s.m);
	s.cv.wait(l, [&] { return !s.driver || s.driver == &c; });
	s.driver = &c;
	s.drive_depth++;
}

void drive_release(void)
{
	settle_state &s = ss();
	std::lock_guard<std::mutex> g(s.m);
	if (--s.drive_depth == 0)
		s.driver = nullptr;
	s.cv.notify_all();
}

void sched_note_queued(void)
{
	settle_state &s = ss();
	if (!s.idle_waiters.load(std::memory_order_relaxed))
		return;
	std::lock_guard<std::mutex> g(s.m);
	s.gen++;
	s.cv.notify_all();
}

void sched_spawn(struct task_struct *t, void (*fn)(void *), void *arg)
{
	running_inc();
	std::thread([t, fn, arg] {
		ctx_make_managed(cur_ctx(), t);
		fn(arg);
		running_dec();
	}).detach();
}

void host_yield(void)
{
	std::this_thread::yield();
}

bool host_is_main_thread(void)
{
	return syscall(SYS_gettid) == getpid();
}

/*
 * The pause of a spinning CPU. Locks are held for a few hundred cycles, so
 * a waiter pauses as cpu_relax() does; only every 64th call gives the host
 * CPU away, so a waiter whose holder the host has descheduled lets it run.
 * (A yield per call turns each contended acquisition into a system call and,
 * on a loaded host, a wait for a whole time slice.)
 */
void __sim_cpu_relax(void)
{
	static thread_local unsigned int spins;

	if (++spins % 64) {
		cpu_pause();
		return;
	}
	std::this_thread::yield();
}
EXPORT_SYMBOL(__sim_cpu_relax);

/*
 * The pause of a CPU spinning on a lock, turn counting this wait's pauses.
 * A contended lock on many CPUs is often taken by several others in turn
 * before this waiter gets it, a few microseconds of waiting that a phone
 * spends spinning; a waiter gives the host CPU away only once its own wait
 * has lasted that long, where its holder has likely lost its host CPU. (A
 * count of every pause of the thread, however short each wait, yields on
 * brief waits too: on a loaded host each such yield costs a time slice.)
 */
void __sim_spin_wait(unsigned int turn)
{
	constexpr unsigned int turns_before_yield = 256;

	if (turn < turns_before_yield || turn % 64) {
		cpu_pause();
		return;
	}
	std::this_thread::yield();
}
EXPORT_SYMBOL(__sim_spin_wait);
