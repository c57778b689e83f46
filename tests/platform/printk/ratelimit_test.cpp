/*
 * Calls rate-limited code in bursts, moves the simulated clock and counts what got through and
 * what was reported as suppressed. No real time passes, so interval edges can be hit exactly.
 */
#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <linux/jiffies.h>
#include <linux/ratelimit.h>
#include <sim/printk.h>
#include <sim/time.h>

namespace {

int allowed(struct ratelimit_state *rs, int calls)
{
	int n = 0;
	for (int i = 0; i < calls; i++)
		n += __ratelimit(rs) ? 1 : 0;
	return n;
}

// The limit state is static to this one call site, so calls from anywhere share one budget. The
// report names this function.
void print_limited(int i)
{
	pr_err_ratelimited("limited %d\n", i);
}

} // namespace

TEST(Ratelimit, default_state_allows_ten_per_five_seconds_and_reports_suppressed)
{
	sim::log_clear();
	for (int i = 0; i < 15; i++)
		print_limited(i);
	std::vector<sim::log_record> recs = sim::log_records();
	ASSERT_EQ(recs.size(), 10u);
	EXPECT_EQ(recs.back().text, "limited 9");

	sim::advance(4ULL * 1000 * 1000 * 1000);
	print_limited(100);
	EXPECT_EQ(sim::log_records().size(), 10u) << "still inside the interval";

	// With the 4 s before, this makes 5.008 s, just past the interval. Suppressed so far are 15 -
	// 10 = 5 calls plus the one at 4 s, hence 6. The report is stored before the new message,
	// giving 10 + 2 records.
	sim::advance(1ULL * 1000 * 1000 * 1000 + 8 * 1000 * 1000);
	print_limited(200);
	recs = sim::log_records();
	ASSERT_EQ(recs.size(), 12u);
	EXPECT_EQ(recs[10].level, 4);
	EXPECT_EQ(recs[10].text, "print_limited: 6 callbacks suppressed");
	EXPECT_EQ(recs[11].text, "limited 200");
}

TEST(Ratelimit, zero_interval_never_limits_and_zero_burst_always_does)
{
	struct ratelimit_state off, none;
	ratelimit_state_init(&off, 0, 1);
	ratelimit_state_init(&none, 5 * HZ, 0);
	EXPECT_EQ(allowed(&off, 50), 50);
	EXPECT_EQ(allowed(&none, 5), 0);
	EXPECT_EQ(none.missed, 5);
}

TEST(Ratelimit, msg_on_release_reports_at_exit_only)
{
	sim::log_clear();
	static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 2);
	ratelimit_set_flags(&rs, RATELIMIT_MSG_ON_RELEASE);
	EXPECT_EQ(allowed(&rs, 5), 2);
	sim::advance(6ULL * 1000 * 1000 * 1000);
	EXPECT_EQ(allowed(&rs, 1), 1);
	EXPECT_TRUE(sim::log_records().empty()) << "no report when the interval ends";
	ratelimit_state_exit(&rs);
	std::vector<sim::log_record> recs = sim::log_records();
	ASSERT_EQ(recs.size(), 1u);
	// Of 5 calls with a burst of 2, 3 were missed; that count has to survive the new interval.
	EXPECT_NE(recs[0].text.find(": 3 output lines suppressed due to ratelimiting"), std::string::npos)
		<< recs[0].text;
}
