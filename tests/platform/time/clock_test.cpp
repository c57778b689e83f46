/*
 * Checks the kernel time API against the simulator's virtual clock. The conversion and calendar
 * tests compare tables of inputs with expected results, while the others take a starting reading
 * and compare later ones with it, because they do not assume that time starts at zero. Delays move
 * the clock at once, but timers that fall due meanwhile wait for the event loop.
 */
#include <gtest/gtest.h>
#include <linux/delay.h>
#include <linux/jiffies.h>
#include <linux/ktime.h>
#include <linux/sched/clock.h>
#include <linux/time.h>
#include <linux/timer.h>
#include <sim/time.h>
#include <ctime>

namespace {

TEST(Clock, JiffiesStartBeforeTheirWrapAndFollowVirtualTime)
{
	u64 t0 = sim::now_ns();
	unsigned long j0 = jiffies;
	// Only whole ticks count: with 4 ms ticks, a virtual time of 10 ms adds 2 to INITIAL_JIFFIES.
	EXPECT_EQ(j0, INITIAL_JIFFIES + t0 / TICK_NSEC);
	sim::advance(10 * TICK_NSEC);
	EXPECT_EQ(jiffies, j0 + 10);
	EXPECT_EQ(get_jiffies_64(), (u64)jiffies);
	EXPECT_EQ(sched_clock(), t0 + 10 * TICK_NSEC);
	EXPECT_EQ(local_clock(), sched_clock());
	EXPECT_EQ((u64)ktime_get_ns(), sched_clock());
	EXPECT_EQ(ktime_get_boottime(), ktime_get());
}

struct conv_case {
	unsigned int in;
	unsigned long out;
};

TEST(Clock, MsecsToJiffiesRoundsUpAtHz250)
{
	// At 4 ms a tick, 5 ms rounds up to 2 ticks, so a timeout is not cut short. The last input is
	// negative when read as a signed int, which the kernel treats as an infinite timeout.
	const conv_case cases[] = { { 0, 0 }, { 1, 1 }, { 4, 1 }, { 5, 2 }, { 10, 3 }, { 1000, 250 }, { 0x80000000u, MAX_JIFFY_OFFSET } };
	for (const auto &c : cases)
		EXPECT_EQ(msecs_to_jiffies(c.in), c.out) << c.in;
	const conv_case us[] = { { 1, 1 }, { 4000, 1 }, { 4001, 2 } };
	for (const auto &c : us)
		EXPECT_EQ(usecs_to_jiffies(c.in), c.out) << c.in;
	EXPECT_EQ(jiffies_to_msecs(3), 12u);
	EXPECT_EQ(jiffies_to_usecs(1), 4000u);
}

TEST(Clock, TimeAfterHandlesWrap)
{
	// The macros look at the sign of the difference: 3 - (ULONG_MAX - 5) wraps round to 9, so 3
	// counts as the later time.
	unsigned long before_wrap = ULONG_MAX - 5, after_wrap = 3;
	EXPECT_TRUE(time_after(after_wrap, before_wrap));
	EXPECT_TRUE(time_before(before_wrap, after_wrap));
	EXPECT_TRUE(time_after_eq(after_wrap, after_wrap));
	EXPECT_FALSE(time_after(before_wrap, after_wrap));
	// The plain range includes its upper end, the open one does not.
	EXPECT_TRUE(time_in_range(5UL, 3UL, 5UL));
	EXPECT_FALSE(time_in_range_open(5UL, 3UL, 5UL));
}

TEST(Clock, WallClockIsSetAndRunsWithVirtualTime)
{
	sim::set_wall_clock(1700000000, 250000000);
	struct timespec64 ts;
	ktime_get_real_ts64(&ts);
	EXPECT_EQ(ts.tv_sec, 1700000000);
	EXPECT_EQ(ts.tv_nsec, 250000000);
	// The quarter second set above remains, and the seconds reading drops it.
	sim::advance(NSEC_PER_SEC);
	EXPECT_EQ(ktime_get_real_seconds(), 1700000001);
}

// The fields follow struct tm: years count from 1900, months and days of the year from 0, weekdays
// from Sunday as 0. So 29 February 2000 is year 100, month 1, yday 31 + 28 = 59.
struct tm_case {
	time64_t secs;
	int offset;
	int year, mon, mday, hour, min, sec, wday, yday;
};

TEST(Clock, Time64ToTmMatchesTheCalendar)
{
	const tm_case cases[] = {
		{ 0, 0, 70, 0, 1, 0, 0, 0, 4, 0 },
		{ 951782400, 0, 100, 1, 29, 0, 0, 0, 2, 59 },         /* 2000-02-29, a leap day */
		{ 1700000000, 0, 123, 10, 14, 22, 13, 20, 2, 317 },   /* 2023-11-14 22:13:20 */
		{ -1, 0, 69, 11, 31, 23, 59, 59, 3, 364 },            /* before the epoch */
		{ 1700000000, 3600, 123, 10, 14, 23, 13, 20, 2, 317 }, /* with an hour of offset */
	};
	for (const auto &c : cases) {
		struct tm tm;
		time64_to_tm(c.secs, c.offset, &tm);
		EXPECT_EQ(tm.tm_year, c.year) << c.secs;
		EXPECT_EQ(tm.tm_mon, c.mon) << c.secs;
		EXPECT_EQ(tm.tm_mday, c.mday) << c.secs;
		EXPECT_EQ(tm.tm_hour, c.hour) << c.secs;
		EXPECT_EQ(tm.tm_min, c.min) << c.secs;
		EXPECT_EQ(tm.tm_sec, c.sec) << c.secs;
		EXPECT_EQ(tm.tm_wday, c.wday) << c.secs;
		EXPECT_EQ(tm.tm_yday, c.yday) << c.secs;
	}
	// Unlike struct tm, mktime64() takes the full year and counts months from 1.
	EXPECT_EQ(mktime64(2000, 2, 29, 0, 0, 0), 951782400);
	EXPECT_EQ(mktime64(1970, 1, 1, 0, 0, 0), 0);
}

struct marker {
	struct timer_list timer;
	u64 fired_at = 0;
};

TEST(Clock, BusyDelayMovesTimeWithoutRunningTimersUntilTheLoopRuns)
{
	// Static storage lets the lambda name m without capturing it; a lambda with captures would not
	// convert to a timer callback.
	static marker m;
	m = {};
	timer_setup(&m.timer, [](struct timer_list *t) { from_timer(&m, t, timer)->fired_at = sim::now_ns(); }, 0);
	mod_timer(&m.timer, jiffies + 1);
	u64 t0 = sim::now_ns();
	sim::delay_records_clear();
	// The timer is due within one 4 ms tick, so this 10 ms delay runs past its expiry. It fires
	// only in run_pending() and therefore records t0 + 10 ms, not its due time.
	udelay(10000);
	EXPECT_EQ(sim::now_ns(), t0 + 10 * NSEC_PER_MSEC);
	EXPECT_EQ(m.fired_at, 0u);
	sim::run_pending();
	EXPECT_EQ(m.fired_at, t0 + 10 * NSEC_PER_MSEC);
	mdelay(2);
	ndelay(500);
	usleep_range(100, 200);
	auto recs = sim::delay_records();
	ASSERT_EQ(recs.size(), 4u);
	EXPECT_STREQ(recs[0].fn, "udelay");
	EXPECT_EQ(recs[0].ns, 10 * NSEC_PER_MSEC);
	EXPECT_STREQ(recs[1].fn, "mdelay");
	EXPECT_STREQ(recs[2].fn, "ndelay");
	EXPECT_EQ(recs[2].ns, 500u);
	EXPECT_STREQ(recs[3].fn, "usleep_range");
	/* usleep_range() sleeps to its minimum. */
	EXPECT_EQ(sim::now_ns(), t0 + 12 * NSEC_PER_MSEC + 500 + 100 * NSEC_PER_USEC);
}

} // namespace
