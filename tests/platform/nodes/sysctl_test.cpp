/*
 * Checks how writes and reads of sysctl files reach the variables behind a table, covering
 * parsing, limits, vectors, permissions, strings and registration. The fixture registers
 * tarn_table under kernel before each test and unregisters it afterwards, but it does not restore
 * the variables. Each variable is written by a single test, which is why a test can still check
 * initial values such as those of pair.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include <linux/sysctl.h>
#include <sim/nodes.h>

namespace {

int clamp_pct = 100;
int hundred = 100;
int pair[2] = {1, 2};
int frozen = 5;
unsigned int count_u = 7;
unsigned long big_ul[2] = {10, 20};
// Both limits are inclusive and apply to each element of big_ul: 1000 is accepted and 1001
// refused.
unsigned long ul_min = 5, ul_max = 1000;
char name_buf[8] = "init";

// The handlers get the element count from maxlen, so sizeof(pair) makes a vector of two ints.
// extra1 and extra2 point at the limits instead of holding them. The empty entry ends the table.
struct ctl_table tarn_table[] = {
	{
		.procname = "q8_util_clamp",
		.data = &clamp_pct,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ZERO,
		.extra2 = &hundred,
	},
	{.procname = "q8_pair", .data = pair, .maxlen = sizeof(pair), .mode = 0644, .proc_handler = proc_dointvec},
	{.procname = "q8_frozen", .data = &frozen, .maxlen = sizeof(int), .mode = 0444, .proc_handler = proc_dointvec},
	{.procname = "q8_count", .data = &count_u, .maxlen = sizeof(unsigned int), .mode = 0644,
	 .proc_handler = proc_douintvec},
	{.procname = "q8_ul", .data = big_ul, .maxlen = sizeof(big_ul), .mode = 0644,
	 .proc_handler = proc_doulongvec_minmax, .extra1 = &ul_min, .extra2 = &ul_max},
	{.procname = "q8_name", .data = name_buf, .maxlen = sizeof(name_buf), .mode = 0644,
	 .proc_handler = proc_dostring},
	{}};

class Sysctl : public ::testing::Test {
protected:
	void SetUp() override
	{
		head = register_sysctl("kernel", tarn_table);
		ASSERT_NE(head, nullptr);
	}
	void TearDown() override { unregister_sysctl_table(head); }
	static std::string path(const char *n) { return std::string("/proc/sys/kernel/") + n; }
	static std::string read(const char *n)
	{
		std::string out;
		// EXPECT is used because ASSERT returns without a value and cannot be used in a function
		// that returns a string.
		EXPECT_EQ(sim::node_read(path(n), &out), 0) << n;
		return out;
	}
	struct ctl_table_header *head = nullptr;
};

TEST_F(Sysctl, minmax_refuses_out_of_range_values_and_keeps_the_old_one)
{
	// The rows run in order on one variable, so value_after of a refused row is what the last
	// accepted row stored: "101\n" leaves the 100 of the row before it.
	struct row {
		const char *text;
		long result;
		int value_after;
	};
	// An accepted write returns the whole length, spaces and newline included, so "  7  \n" gives
	// 6. "0x10" is read as hexadecimal, "12x" is refused as a whole instead of storing 12, and an
	// empty write changes nothing.
	const row rows[] = {
		{"50\n", 3, 50},  {"0", 1, 0},       {"100", 3, 100}, {"101\n", -EINVAL, 100},
		{"-1", -EINVAL, 100}, {"abc", -EINVAL, 100}, {"12x", -EINVAL, 100}, {"0x10", 4, 16},
		{"  7  \n", 6, 7}, {"", 0, 7}, {"99999999999999999999999", -EINVAL, 7},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(sim::node_write(path("q8_util_clamp"), r.text), r.result) << '"' << r.text << '"';
		EXPECT_EQ(clamp_pct, r.value_after) << '"' << r.text << '"';
	}
	EXPECT_EQ(read("q8_util_clamp"), "7\n");
}

TEST_F(Sysctl, int_vectors_read_tab_separated_and_store_values_before_a_bad_one)
{
	EXPECT_EQ(read("q8_pair"), "1\t2\n");
	EXPECT_EQ(sim::node_write(path("q8_pair"), "-3 4\n"), 5);
	EXPECT_EQ(pair[0], -3);
	EXPECT_EQ(pair[1], 4);
	// 2147483648 is one above the largest int. The 8 before it has already been stored, so a
	// failed write can leave the vector half updated, here as 8 and 4.
	EXPECT_EQ(sim::node_write(path("q8_pair"), "8 2147483648"), -EINVAL);
	EXPECT_EQ(pair[0], 8);
	EXPECT_EQ(pair[1], 4);
	// One number for a two-element vector changes just the first. The digits refused above are
	// valid with a minus sign, because the smallest int is -2147483648.
	EXPECT_EQ(sim::node_write(path("q8_pair"), "-2147483648"), 11);
	EXPECT_EQ(read("q8_pair"), "-2147483648\t4\n");
}

TEST_F(Sysctl, read_only_entry_cannot_be_opened_for_writing_by_root)
{
	EXPECT_EQ(sim::node_write(path("q8_frozen"), "1"), -EACCES);
	EXPECT_EQ(frozen, 5);
	EXPECT_EQ(read("q8_frozen"), "5\n");
	sim::node_entry e;
	ASSERT_EQ(sim::node_stat(path("q8_frozen"), &e), 0);
	EXPECT_EQ(e.mode, 0444u);
}

TEST_F(Sysctl, unsigned_and_ulong_handlers_refuse_negative_and_bounds)
{
	EXPECT_EQ(sim::node_write(path("q8_count"), "-1"), -EINVAL);
	// One above the largest unsigned int must be an error and not wrap to 0.
	EXPECT_EQ(sim::node_write(path("q8_count"), "4294967296"), -EINVAL);
	EXPECT_EQ(sim::node_write(path("q8_count"), "4294967295\n"), 11);
	EXPECT_EQ(read("q8_count"), "4294967295\n");

	// The first value is below the minimum of 5, so nothing is stored. In the "7 1001" write
	// further down, 7 is stored before 1001 fails.
	EXPECT_EQ(sim::node_write(path("q8_ul"), "4 30"), -EINVAL);
	EXPECT_EQ(big_ul[0], 10ul);
	EXPECT_EQ(sim::node_write(path("q8_ul"), "6 1000"), 6);
	EXPECT_EQ(read("q8_ul"), "6\t1000\n");
	EXPECT_EQ(sim::node_write(path("q8_ul"), "7 1001"), -EINVAL);
	EXPECT_EQ(big_ul[0], 7ul);
	EXPECT_EQ(big_ul[1], 1000ul);
}

TEST_F(Sysctl, string_entry_truncates_to_maxlen_and_stops_at_newline)
{
	EXPECT_EQ(read("q8_name"), "init\n");
	// The eight-byte buffer keeps seven characters and the NUL, yet the write reports all 11 bytes
	// as taken, so a caller does not send the rest again.
	EXPECT_EQ(sim::node_write(path("q8_name"), "abcdefghij\n"), 11);
	EXPECT_STREQ(name_buf, "abcdefg");
	// The text after the newline is dropped but still counted in the result.
	EXPECT_EQ(sim::node_write(path("q8_name"), "xy\nz"), 4);
	EXPECT_STREQ(name_buf, "xy");
}

TEST_F(Sysctl, duplicate_entry_fails_registration_and_unregister_removes_files)
{
	// The valid q8_other comes before the clashing q8_pair, so a registration that works in table
	// order has to undo it when it fails.
	struct ctl_table dup[] = {
		{.procname = "q8_other", .data = &frozen, .maxlen = sizeof(int), .mode = 0644,
		 .proc_handler = proc_dointvec},
		{.procname = "q8_pair", .data = pair, .maxlen = sizeof(pair), .mode = 0644,
		 .proc_handler = proc_dointvec},
		{}};
	EXPECT_EQ(register_sysctl("kernel", dup), nullptr);
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat(path("q8_other"), &e), -ENOENT) << "a failed registration leaves nothing";

	// These tables are static because a registered table must stay valid until it is unregistered.
	// The child pointers nest root, mid and leaf into fs/q8fs/deep.
	static struct ctl_table leaf[] = {
		{.procname = "deep", .data = &frozen, .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec},
		{}};
	static struct ctl_table mid[] = {{.procname = "q8fs", .mode = 0555, .child = leaf}, {}};
	static struct ctl_table root[] = {{.procname = "fs", .mode = 0555, .child = mid}, {}};
	struct ctl_table_header *h = register_sysctl_table(root);
	ASSERT_NE(h, nullptr);
	EXPECT_EQ(sim::node_stat("/proc/sys/fs/q8fs/deep", &e), 0);
	unregister_sysctl_table(h);
	EXPECT_EQ(sim::node_stat("/proc/sys/fs/q8fs", &e), -ENOENT);
	EXPECT_EQ(sim::node_stat("/proc/sys/kernel/q8_pair", &e), 0) << "other tables keep their directory";
}

} // namespace
