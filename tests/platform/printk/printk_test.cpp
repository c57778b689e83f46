/*
 * Sends messages through printk and compares the stored records, the console output and the return
 * values with expected ones. A message has its prefix parsed, may wait in the continuation buffer
 * until its line ends, and then becomes a record in the ring. The fixture clears the log before
 * each of its tests, so whole record lists can be compared. Sequence numbers survive a clear, so
 * they are checked relative to an earlier record.
 */
#include <gtest/gtest.h>
#include <thread>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/spinlock.h>
#include <sim/boot.h>
#include <sim/printk.h>

namespace {

struct expect_record {
	int level;
	// Zero when the record has no class.
	char cls;
	const char *text;
};

/* Every record's level, class and text, in order. */
void expect_records(const std::vector<expect_record> &want)
{
	std::vector<sim::log_record> got = sim::log_records();
	// Guards the indexing below. A failed ASSERT leaves only this helper; the calling test goes
	// on.
	ASSERT_EQ(got.size(), want.size()) << sim::dmesg_text();
	for (size_t i = 0; i < want.size(); i++) {
		EXPECT_EQ(got[i].level, want[i].level) << "record " << i << ": " << got[i].text;
		EXPECT_EQ(got[i].cls, want[i].cls) << "record " << i << ": " << got[i].text;
		EXPECT_EQ(got[i].text, want[i].text) << "record " << i;
	}
}

class PrintkTest : public ::testing::Test {
protected:
	// Clearing also gets rid of a fragment still waiting from an earlier test, which would
	// otherwise turn up as an extra first record.
	void SetUp() override { sim::log_clear(); }
};

} // namespace

TEST_F(PrintkTest, level_prefix_is_stripped_and_default_level_applies)
{
	printk(KERN_ERR "err %d\n", 3);
	printk(KERN_DEBUG "debug\n");
	printk("no level\n");
	printk(KERN_DEFAULT "default\n");
	pr_info("info\n");
	pr_emerg("emerg\n");
	expect_records({
		{3, 0, "err 3"},
		{7, 0, "debug"},
		{MESSAGE_LOGLEVEL_DEFAULT, 0, "no level"},
		{MESSAGE_LOGLEVEL_DEFAULT, 0, "default"},
		{6, 0, "info"},
		{0, 0, "emerg"},
	});
}

TEST_F(PrintkTest, class_letter_is_stored_at_emergency_with_its_class)
{
	struct row {
		const char *msg;
		int level;
		char cls;
		const char *text;
	} rows[] = {
		{KERN_SOH "B" "fault\n", 0, 'B', "fault"},
		{KERN_SOH "J" "lockup\n", 0, 'J', "lockup"},
		/* the first prefix wins: class then level keeps the class */
		{KERN_SOH "C" KERN_ERR "trace\n", 0, 'C', "trace"},
		/* level then class keeps the level */
		{KERN_WARNING KERN_SOH "F" "late class\n", 4, 0, "late class"},
		/* 'A' and 'K' are no classes: the bytes stay in the text */
		{KERN_SOH "A" "not a class\n", MESSAGE_LOGLEVEL_DEFAULT, 0, "\001Anot a class"},
		{KERN_SOH "K" "no\n", MESSAGE_LOGLEVEL_DEFAULT, 0, "\001Kno"},
	};
	std::vector<expect_record> want;
	for (const row &r : rows) {
		// Passing the row through "%s" puts the prefix in an argument, so it is found only if
		// parsing works on the formatted text and not on the format string.
		printk("%s", r.msg);
		want.push_back({r.level, r.cls, r.text});
	}
	expect_records(want);
}

// "part1" has no newline and stays open, so the later pieces are appended until one ends the line.
// The KERN_ERR after KERN_CONT is stripped but ignored: the record keeps level 0 and class 'F'
// from its first piece.
TEST_F(PrintkTest, cont_fragment_joins_previous_record_and_keeps_first_level_and_class)
{
	printk(KERN_INFO "part1");
	pr_cont(" part2");
	pr_cont(" part3\n");
	printk(KERN_SOH "F" "panic");
	printk(KERN_CONT KERN_ERR " tail\n");
	expect_records({
		{6, 0, "part1 part2 part3"},
		{0, 'F', "panic tail"},
	});
}

TEST_F(PrintkTest, unterminated_line_is_flushed_by_the_next_message)
{
	printk(KERN_WARNING "unterminated");
	EXPECT_TRUE(sim::log_records().empty()) << "a fragment waits in the continuation buffer";
	printk(KERN_ERR "next\n");
	expect_records({
		{4, 0, "unterminated"},
		{3, 0, "next"},
	});
}

TEST_F(PrintkTest, inner_newlines_stay_in_one_record_and_dmesg_prefixes_each_line)
{
	printk(KERN_INFO "line one\nline two\n");
	expect_records({{6, 0, "line one\nline two"}});
	// The record keeps its inner newline; the prefix is added on output, once per line. The
	// expected stamps need the simulated clock to stand at zero.
	EXPECT_EQ(sim::dmesg_text(), "[    0.000000] line one\n[    0.000000] line two\n");
}

// Level bytes and the final newline are not counted: "abc\n" gives 3. A fragment that is only
// buffered still reports its 4 characters, and a lone newline adds none.
TEST_F(PrintkTest, printk_returns_stored_length)
{
	EXPECT_EQ(printk(KERN_INFO "abc\n"), 3);
	EXPECT_EQ(printk(KERN_INFO "part"), 4);
	EXPECT_EQ(printk(KERN_CONT "\n"), 0);
}

TEST_F(PrintkTest, ring_wrap_drops_oldest_and_keeps_sequence_numbers)
{
	// The marker fixes a starting number, as the counter may already be high from earlier tests.
	const u64 first_seq = [] {
		printk(KERN_INFO "marker\n");
		return sim::log_records().back().seq;
	}();
	const u32 len = log_buf_len_get();
	/* Each record: header + text, several times the ring. */
	const int total = (int)(3 * len / 64);
	for (int i = 0; i < total; i++)
		printk(KERN_INFO "record %06d ............................\n", i);

	std::vector<sim::log_record> recs = sim::log_records();
	ASSERT_FALSE(recs.empty());
	EXPECT_LT(recs.size(), (size_t)total) << "the oldest records were dropped";
	for (size_t i = 1; i < recs.size(); i++)
		ASSERT_EQ(recs[i].seq, recs[i - 1].seq + 1) << "at " << i;
	// Record i has sequence number first_seq + 1 + i, so the last one, i = total - 1, has
	// first_seq + total.
	EXPECT_EQ(recs.back().seq, first_seq + total);
	char want[64];
	snprintf(want, sizeof(want), "record %06d ............................", total - 1);
	EXPECT_EQ(recs.back().text, want);
	/* The first record left is the one its sequence number says. */
	u64 idx = recs.front().seq - first_seq - 1;
	// The same relation solved for i. Fewer than total records are left, so idx is at least 1 and
	// the unsigned subtraction cannot wrap.
	snprintf(want, sizeof(want), "record %06d ............................", (int)idx);
	EXPECT_EQ(recs.front().text, want);
}

TEST_F(PrintkTest, oversized_message_is_cut_and_loses_its_newline)
{
	std::string big(3000, 'x');
	printk(KERN_INFO "%s\n", big.c_str());
	// The cut took the newline too, so the long text still waits as a fragment; this message
	// pushes it out as a record of its own.
	printk(KERN_INFO "next\n");
	std::vector<sim::log_record> recs = sim::log_records();
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0].level, 6);
	/* 1024 less the 64-byte prefix room, less the terminating NUL, less the level bytes */
	EXPECT_EQ(recs[0].text, std::string(1024 - 64 - 1 - 2, 'x'));
	EXPECT_EQ(recs[1].text, "next");
}

// The size is a power of two, so a request for three times as much rounds up to four times: 65536
// would ask for 196608 and get 262144. Growing logs a line itself, which is the second record.
TEST_F(PrintkTest, log_buf_len_grows_to_power_of_two_and_keeps_records)
{
	printk(KERN_INFO "before\n");
	const u32 before = log_buf_len_get();
	sim::set_log_buf_len(before - 1); /* smaller: ignored */
	EXPECT_EQ(log_buf_len_get(), before);
	sim::set_log_buf_len(3 * (u64)before);
	EXPECT_EQ(log_buf_len_get(), 4 * before);
	std::vector<sim::log_record> recs = sim::log_records();
	ASSERT_GE(recs.size(), 1u);
	EXPECT_EQ(recs[0].text, "before");
	ASSERT_GE(recs.size(), 2u);
	EXPECT_EQ(recs[1].text, "log_buf_len: " + std::to_string(4 * before) + " bytes");
}

TEST_F(PrintkTest, log_clear_drops_records_but_numbering_goes_on)
{
	printk(KERN_INFO "one\n");
	u64 seq = sim::log_records().back().seq;
	printk(KERN_INFO "pending");
	sim::log_clear();
	EXPECT_TRUE(sim::log_records().empty());
	printk(KERN_INFO "two\n");
	std::vector<sim::log_record> recs = sim::log_records();
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].text, "two");
	// "one" has seq, the fragment took seq + 1 when the clear flushed it, and "two" gets seq + 2.
	EXPECT_EQ(recs[0].seq, seq + 2) << "the pending fragment was stored, then dropped";
}

// Debug is level 7 and is held back. The class message has no level digit but is stored at level
// 0, so it passes.
TEST_F(PrintkTest, console_prints_levels_below_console_loglevel_only)
{
	sim::set_console(true);
	testing::internal::CaptureStderr();
	printk(KERN_ERR "shown\n");
	printk(KERN_DEBUG "hidden\n");
	printk(KERN_SOH "B" "class shown\n");
	std::string out = testing::internal::GetCapturedStderr();
	EXPECT_NE(out.find("] shown\n"), std::string::npos) << out;
	EXPECT_NE(out.find("] class shown\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("hidden"), std::string::npos) << out;
	// One bracket, a 12-column time and "] [" make 16 characters; the blank between the brackets
	// is the column that holds a letter in interrupt context.
	EXPECT_EQ(out.substr(0, 16), "[    0.000000] [") << out;
}

TEST_F(PrintkTest, console_off_prints_nothing)
{
	// Set explicitly, because another test in the same process may have left the console on.
	sim::set_console(false);
	testing::internal::CaptureStderr();
	printk(KERN_EMERG "quiet\n");
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(sim::log_records().size(), 1u);
}

TEST_F(PrintkTest, no_printk_and_pr_debug_store_nothing)
{
	EXPECT_EQ(no_printk(KERN_ERR "never %d\n", 1), 0);
	pr_debug("debug is compiled out without DEBUG\n");
	EXPECT_TRUE(sim::log_records().empty());
}

TEST_F(PrintkTest, printk_once_prints_first_call_only)
{
	int printed = 0;
	// The "once" flag is static to the call site, so the three calls must come from one place;
	// three separate statements would each print.
	for (int i = 0; i < 3; i++)
		printed += pr_info_once("once %d\n", i) ? 1 : 0;
	EXPECT_EQ(printed, 1);
	expect_records({{6, 0, "once 0"}});
}

TEST_F(PrintkTest, printk_works_with_a_spinlock_held_and_interrupts_off)
{
	DEFINE_SPINLOCK(lock);
	unsigned long flags;

	spin_lock_irqsave(&lock, flags);
	printk(KERN_ERR "under lock\n");
	spin_unlock_irqrestore(&lock, flags);
	expect_records({{3, 0, "under lock"}});
}

TEST_F(PrintkTest, concurrent_writers_lose_no_record_and_keep_their_order)
{
	constexpr int nr_threads = 4, per_thread = 500;
	std::vector<std::thread> threads;
	for (int t = 0; t < nr_threads; t++)
		threads.emplace_back([t] {
			for (int i = 0; i < per_thread; i++)
				printk(KERN_INFO "writer %d msg %d\n", t, i);
		});
	for (std::thread &th : threads)
		th.join();

	std::vector<sim::log_record> recs = sim::log_records();
	// All 4 * 500 = 2000 records must fit in the ring, or the oldest would be dropped and the
	// count would fall short.
	ASSERT_EQ(recs.size(), (size_t)nr_threads * per_thread);
	std::array<int, nr_threads> next{};
	for (size_t i = 0; i < recs.size(); i++) {
		if (i) {
			ASSERT_EQ(recs[i].seq, recs[i - 1].seq + 1);
		}
		int t = -1, n = -1;
		ASSERT_EQ(sscanf(recs[i].text.c_str(), "writer %d msg %d", &t, &n), 2) << recs[i].text;
		ASSERT_TRUE(t >= 0 && t < nr_threads);
		// Writers may interleave freely, but each one's numbers must rise by one. next[t] is the
		// number due from writer t: after "writer 2 msg 0" it is 1.
		EXPECT_EQ(n, next[t]++) << "writer " << t;
	}
}

// The option's suffix M multiplies by 1 << 20, giving the 1048576 bytes reported in the log. No
// fixture is used, since the boot writes the log itself.
TEST(PrintkBoot, log_buf_len_boot_option_grows_the_buffer_early)
{
	sim::boot_config cfg;
	cfg.cmdline = "console=ttySAC0 log_buf_len=1M";
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	EXPECT_EQ(log_buf_len_get(), 1u << 20);
	std::string dmesg = sim::dmesg_text();
	EXPECT_NE(dmesg.find("] log_buf_len: 1048576 bytes\n"), std::string::npos) << dmesg;
}
