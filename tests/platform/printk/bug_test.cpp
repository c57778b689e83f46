/*
 * Triggers kernel warnings and a fatal BUG and checks the text they leave behind. Warnings return,
 * so their reports are read back from the simulated log; the BUG ends the process, so it runs in a
 * death test matched on stderr.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <linux/kernel.h>
#include <linux/bug.h>
#include <linux/kdebug.h>
#include <sim/machine.h>
#include <sim/printk.h>

using ::testing::ContainsRegex;

namespace {

class BugTest : public ::testing::Test {
protected:
	// The log is shared by the whole process; clearing it lets the tests count reports from zero.
	void SetUp() override { sim::log_clear(); }
};

std::vector<std::string> texts()
{
	std::vector<std::string> out;
	for (const sim::log_record &r : sim::log_records())
		out.push_back(r.text);
	return out;
}

size_t count_prefix(const std::vector<std::string> &lines, const std::string &prefix)
{
	return std::count_if(lines.begin(), lines.end(),
			     [&](const std::string &l) { return l.rfind(prefix, 0) == 0; });
}

// The once state belongs to the place in the code, so repeated calls must go through this one
// function to share it.
int warn_on_once_site(int v)
{
	return WARN_ON_ONCE(v > 0);
}

} // namespace

TEST_F(BugTest, warn_on_reports_site_and_returns_condition)
{
	// The report names the line of the WARN_ON, so it must stay directly below.
	const int line = __LINE__ + 1;
	EXPECT_TRUE(WARN_ON(1 + 1 == 2));
	EXPECT_FALSE(WARN_ON(0));

	std::vector<std::string> t = texts();
	ASSERT_GE(t.size(), 3u);
	EXPECT_EQ(t[0], "------------[ cut here ]------------");
	EXPECT_EQ(t[1].rfind("WARNING: CPU: ", 0), 0u) << t[1];
	EXPECT_NE(t[1].find(std::string(__FILE__) + ":" + std::to_string(line) + " "),
		  std::string::npos) << t[1];
	EXPECT_EQ(t.back().rfind("---[ end trace ", 0), 0u) << t.back();
	EXPECT_EQ(count_prefix(t, "WARNING:"), 1u);
	EXPECT_TRUE(test_taint(TAINT_WARN));
	EXPECT_STREQ(print_tainted(), "Tainted: G        W        ");
}

TEST_F(BugTest, warn_prints_its_message_between_cut_here_and_report)
{
	EXPECT_TRUE(WARN(true, "bad value %d\n", 42));
	std::vector<std::string> t = texts();
	ASSERT_GE(t.size(), 3u);
	EXPECT_EQ(t[0], "------------[ cut here ]------------");
	EXPECT_EQ(t[1], "bad value 42");
	EXPECT_EQ(t[2].rfind("WARNING: CPU: ", 0), 0u) << t[2];
	EXPECT_EQ(count_prefix(t, "Call trace:"), 1u);
}

TEST_F(BugTest, warn_on_once_fires_once_but_returns_condition_every_time)
{
	EXPECT_FALSE(warn_on_once_site(0)) << "a false condition does not use up the site";
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(warn_on_once_site(1));
	EXPECT_EQ(count_prefix(texts(), "WARNING:"), 1u);

	for (int i = 0; i < 3; i++)
		WARN_ONCE(true, "once message %d\n", i);
	std::vector<std::string> t = texts();
	EXPECT_EQ(count_prefix(t, "once message"), 1u);
	EXPECT_EQ(count_prefix(t, "once message 0"), 1u);
	// One from warn_on_once_site and one from WARN_ONCE, which are separate sites.
	EXPECT_EQ(count_prefix(t, "WARNING:"), 2u);
}

namespace {

// Writes to stderr, where the death test looks, and returns NOTIFY_DONE so that the oops carries
// on to the panic.
int die_seen(struct notifier_block *nb, unsigned long val, void *data)
{
	struct die_args *args = (struct die_args *)data;
	fprintf(stderr, "die notifier: %lu %s\n", val, args->str);
	return NOTIFY_DONE;
}

struct notifier_block die_nb = {die_seen, NULL, 0};

} // namespace

TEST(BugDeathTest, bug_prints_site_and_dies_through_the_oops_path_into_panic)
{
	// BUG_ON stands six lines below; adding or removing lines in between means changing the 6. The
	// block runs in a child process, so the notifier and console setting do not reach other tests.
	const int line = __LINE__ + 6;
	EXPECT_EXIT(
		{
			sim::set_console(true);
			register_die_notifier(&die_nb);
			int x = 1;
			BUG_ON(x == 1);
		},
		::testing::ExitedWithCode(sim::EXIT_PANIC),
		ContainsRegex("kernel BUG at " + std::string(__FILE__) + ":" + std::to_string(line) +
			      "!\n.*Internal error: Oops - BUG: 0 \\[#1\\] PREEMPT SMP\n"
			      "die notifier: 1 Oops - BUG\n.*Call trace:\n"
			      ".*Kernel panic - not syncing: Fatal exception\n"));
}
