/*
 * Checks timer_list and hrtimer behaviour in virtual time: firing order, callback context,
 * cancelling and re-arming. A test arms a probe, moves the clock, then inspects what the probe's
 * callback recorded. The fixture first brings time to a tick boundary, so that jiffy deltas line
 * up with whole ticks. Probes live on the test's stack, so a timer must have fired for the last
 * time or been cancelled before its test returns.
 */
#include <gtest/gtest.h>
#include <linux/hrtimer.h>
#include <linux/jiffies.h>
#include <linux/sched.h>
#include <linux/smp.h>
#include <linux/timer.h>
#include <sim/cpu.h>
#include <sim/time.h>
#include <string>
#include <vector>

namespace {

// The timer is embedded so that the callback, which is handed only the timer, can get back to its
// probe with from_timer().
struct probe {
	struct timer_list timer;
	const char *name;
	// Probes of one test share the fixture's log, which is what shows the order between different
	// timers.
	std::vector<std::string> *log;
	int cpu = -1;
	bool softirq = false;
	bool irqs_off = false;
	unsigned long jiffies_seen = 0;
	struct task_struct *task = nullptr;
	int rearm = 0;
};

void probe_fn(struct timer_list *t)
{
	probe *p = from_timer(p, t, timer);
	p->cpu = smp_processor_id();
	p->softirq = in_serving_softirq();
	p->irqs_off = irqs_disabled();
	p->jiffies_seen = jiffies;
	p->task = current;
	// The entry holds the ticks since INITIAL_JIFFIES, in the same form that at() builds for the
	// expected side.
	p->log->push_back(std::string(p->name) + "@" + std::to_string(jiffies - INITIAL_JIFFIES));
	// The test comes before the decrement, so rearm = 2 gives two re-arms and three firings, and
	// the default 0 gives one firing.
	if (p->rearm-- > 0)
		mod_timer(&p->timer, jiffies + 10);
}

class TimerTest : public ::testing::Test {
protected:
	std::vector<std::string> log;
	void SetUp() override
	{
		// The tests place timers on CPUs up to 7.
		sim::set_nr_cpus(8);
		// Time already on a boundary stays put; otherwise it moves up to the next one, for example
		// from 10 ms to 12 ms with 4 ms ticks.
		sim::run_until(roundup(sim::now_ns(), (u64)TICK_NSEC));
	}
	// Name and log are set before the timer is armed because probe_fn() dereferences both. The
	// rearm count is left alone, so a test may set it beforehand. The timer is queued from the
	// calling CPU, and delta is in jiffies.
	void arm(probe &p, const char *name, unsigned long delta, unsigned int flags = 0)
	{
		p.name = name;
		p.log = &log;
		timer_setup(&p.timer, probe_fn, flags);
		mod_timer(&p.timer, jiffies + delta);
	}
	// Pass the jiffies value read before arming as j0, so that delta matches the one given to
	// arm().
	std::string at(const char *name, unsigned long j0, unsigned long delta)
	{
		return std::string(name) + "@" + std::to_string(j0 - INITIAL_JIFFIES + delta);
	}
};

TEST_F(TimerTest, TimersFireInExpiryOrderThenArmingOrder)
{
	probe a, b, c, d;
	unsigned long j0 = jiffies;
	arm(a, "a", 30);
	arm(b, "b", 10);
	arm(c, "c", 30);
	arm(d, "d", 10);
	// 200 ms is 50 ticks, enough for the latest expiry at 30. Two pairs share an expiry, so their
	// order can come only from the order of arming.
	sim::advance(200 * NSEC_PER_MSEC);
	EXPECT_EQ(log, (std::vector<std::string>{ at("b", j0, 10), at("d", j0, 10), at("a", j0, 30), at("c", j0, 30) }));
	EXPECT_EQ(b.jiffies_seen, j0 + 10);
}

TEST_F(TimerTest, CallbackRunsInSoftirqOnTheArmingCpuAsItsIdleTask)
{
	probe p, q;
	{
		// The test sits on CPU 4 only while it arms p; the timer must still fire there after the
		// scope has ended.
		sim::cpu_scope on4(4);
		arm(p, "p", 1);
	}
	q.name = "q";
	q.log = &log;
	// TIMER_IRQSAFE makes the callback run with interrupts disabled, the one context difference
	// expected between p and q.
	timer_setup(&q.timer, probe_fn, TIMER_IRQSAFE);
	// add_timer_on() takes the expiry from the timer itself, so it has to be set first.
	q.timer.expires = jiffies + 1;
	add_timer_on(&q.timer, 7);
	sim::advance(TICK_NSEC);
	EXPECT_EQ(p.cpu, 4);
	EXPECT_TRUE(p.softirq);
	EXPECT_FALSE(p.irqs_off);
	ASSERT_NE(p.task, nullptr);
	EXPECT_TRUE(is_idle_task(p.task));
	EXPECT_STREQ(p.task->comm, "swapper/4");
	EXPECT_EQ(q.cpu, 7);
	EXPECT_TRUE(q.irqs_off);
	/* Back in the test: its own context is untouched. */
	EXPECT_EQ(smp_processor_id(), 0);
	EXPECT_FALSE(in_interrupt());
}

TEST_F(TimerTest, ModDelAndPendingFollowTheKernel)
{
	probe p;
	arm(p, "p", 50);
	EXPECT_TRUE(timer_pending(&p.timer));
	// The return value says whether the timer was pending before the call: 1 here, and 0 for the
	// later mod_timer() on the deleted timer.
	EXPECT_EQ(mod_timer(&p.timer, jiffies + 20), 1);
	EXPECT_EQ(del_timer(&p.timer), 1);
	EXPECT_EQ(del_timer(&p.timer), 0);
	EXPECT_FALSE(timer_pending(&p.timer));
	// mod_timer_pending() changes only a timer that is already queued, so the deleted one stays
	// inactive.
	EXPECT_EQ(mod_timer_pending(&p.timer, jiffies + 5), 0);
	EXPECT_FALSE(timer_pending(&p.timer));
	EXPECT_EQ(mod_timer(&p.timer, jiffies + 5), 0);
	/* timer_reduce() only ever moves it earlier. */
	EXPECT_EQ(timer_reduce(&p.timer, jiffies + 50), 1);
	// Five ticks are enough only if the request for 50 left the earlier expiry in place.
	sim::advance(5 * TICK_NSEC);
	EXPECT_EQ(log.size(), 1u);
	EXPECT_EQ(del_timer_sync(&p.timer), 0);
}

TEST_F(TimerTest, ExpiredTimerFiresOnTheNextLoopRunWithoutTimePassing)
{
	probe p;
	arm(p, "p", 0);
	u64 t0 = sim::now_ns();
	sim::run_pending();
	EXPECT_EQ(log.size(), 1u);
	EXPECT_EQ(sim::now_ns(), t0);
}

TEST_F(TimerTest, CallbackMayRearmItself)
{
	probe p;
	unsigned long j0 = jiffies;
	p.rearm = 2;
	arm(p, "p", 10);
	// 250 ticks leave room for many more firings, so the three entries show that the re-arming
	// stops.
	sim::advance(1000 * NSEC_PER_MSEC);
	EXPECT_EQ(log, (std::vector<std::string>{ at("p", j0, 10), at("p", j0, 20), at("p", j0, 30) }));
}

struct hprobe {
	struct hrtimer timer;
	std::vector<u64> fired;
	int cpu = -1;
	bool hardirq = false;
	bool softirq = false;
	int restarts = 0;
	ktime_t period = 0;
};

enum hrtimer_restart hprobe_fn(struct hrtimer *t)
{
	hprobe *h = container_of(t, hprobe, timer);
	h->fired.push_back(sim::now_ns());
	h->cpu = smp_processor_id();
	h->hardirq = in_irq();
	h->softirq = in_serving_softirq();
	if (h->restarts-- > 0) {
		// A restarted timer is queued again at its stored expiry, so that must move past now
		// first. Whole periods are added to the old expiry, which keeps the firings on a fixed
		// grid.
		hrtimer_forward_now(t, h->period);
		return HRTIMER_RESTART;
	}
	return HRTIMER_NORESTART;
}

TEST_F(TimerTest, HrtimerFiresAtItsNanosecondExpiryOnTheStartingCpu)
{
	hprobe h;
	// The pinned mode keeps the timer on the CPU that starts it.
	hrtimer_init(&h.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_PINNED);
	h.timer.function = hprobe_fn;
	u64 t0 = sim::now_ns();
	{
		sim::cpu_scope on5(5);
		hrtimer_start(&h.timer, ns_to_ktime(1500), HRTIMER_MODE_REL_PINNED);
	}
	EXPECT_TRUE(hrtimer_active(&h.timer));
	// Stopping 1 ns short shows that the expiry is not rounded to a tick.
	sim::advance(1499);
	EXPECT_TRUE(h.fired.empty());
	sim::advance(1);
	ASSERT_EQ(h.fired.size(), 1u);
	EXPECT_EQ(h.fired[0], t0 + 1500);
	EXPECT_EQ(h.cpu, 5);
	EXPECT_TRUE(h.hardirq);
	EXPECT_FALSE(hrtimer_active(&h.timer));
}

TEST_F(TimerTest, HrtimerRestartFollowsForwardedExpiry)
{
	hprobe h;
	// The soft mode moves the callback from hard interrupt to softirq context, and the absolute
	// mode makes the start value a point in time, not a delay.
	hrtimer_init(&h.timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_SOFT);
	h.timer.function = hprobe_fn;
	h.restarts = 2;
	h.period = ms_to_ktime(3);
	u64 t0 = sim::now_ns();
	hrtimer_start(&h.timer, ktime_add_ms(ktime_get(), 2), HRTIMER_MODE_ABS_SOFT);
	sim::advance(50 * NSEC_PER_MSEC);
	EXPECT_EQ(h.fired, (std::vector<u64>{ t0 + 2 * NSEC_PER_MSEC, t0 + 5 * NSEC_PER_MSEC, t0 + 8 * NSEC_PER_MSEC }));
	EXPECT_TRUE(h.softirq);
	EXPECT_FALSE(h.hardirq);
}

TEST_F(TimerTest, HrtimerCancelAndForwardCountOverruns)
{
	hprobe h;
	hrtimer_init(&h.timer, CLOCK_MONOTONIC, HRTIMER_MODE_REL);
	h.timer.function = hprobe_fn;
	// Cancelling returns 0 for a timer that is not queued and 1 when it removed one.
	EXPECT_EQ(hrtimer_cancel(&h.timer), 0);
	hrtimer_start(&h.timer, ms_to_ktime(10), HRTIMER_MODE_REL);
	EXPECT_EQ(hrtimer_try_to_cancel(&h.timer), 1);
	EXPECT_EQ(hrtimer_cancel(&h.timer), 0);
	sim::advance(20 * NSEC_PER_MSEC);
	EXPECT_TRUE(h.fired.empty());
	/* Expired 10 ms ago with a 3 ms period: four periods bring it past now. */
	hrtimer_set_expires(&h.timer, ktime_sub_ms(ktime_get(), 10));
	EXPECT_EQ(hrtimer_forward_now(&h.timer, ms_to_ktime(3)), 4u);
	// -10 + 4 * 3 = 2 ms from now; three periods would still leave it 1 ms in the past.
	EXPECT_EQ(hrtimer_get_expires(&h.timer), ktime_add_ms(ktime_get(), 2));
}

} // namespace
