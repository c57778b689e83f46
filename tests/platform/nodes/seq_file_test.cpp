/*
 * Drives seq_file through simulated proc nodes, using an iterator with records of chosen sizes and
 * a single-show file, and then calls the buffer helpers directly. The fixture clears the shared s
 * and registers the proc entry, and a test sets s.sizes before it opens the file. The callbacks
 * and expected() both build their bytes from s.sizes, so the two sides cannot drift apart.
 * Counters in s and big_shows reveal reruns that must leave no trace in the output.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <sim/nodes.h>

namespace {

// Records of a chosen size: record i is its size in bytes of 'a' + i % 26,
// the last byte a newline.
struct series {
	// Each size must be at least 1: the newline is counted in it, and sizes[i] - 1 is unsigned.
	std::vector<size_t> sizes;
	int starts = 0;
	int shows = 0;
	int stops = 0;
	int skip = -1; /* index whose show returns SEQ_SKIP */
};
series s;

std::string expected()
{
	std::string out;
	for (size_t i = 0; i < s.sizes.size(); i++) {
		if ((int)i == s.skip)
			continue;
		out += std::string(s.sizes[i] - 1, 'a' + i % 26) + "\n";
	}
	return out;
}

void *ser_start(struct seq_file *m, loff_t *pos)
{
	s.starts++;
	// The iterator value is the position plus one, because NULL ends the walk and record 0 would
	// otherwise look like the end. With five sizes, positions 0 to 4 give 1 to 5 and position 5
	// gives NULL.
	return *pos < (loff_t)s.sizes.size() ? (void *)(uintptr_t)(*pos + 1) : NULL;
}

void *ser_next(struct seq_file *m, void *v, loff_t *pos)
{
	// The position moves on even past the last record, so a later start from it returns NULL
	// instead of repeating that record.
	++*pos;
	return *pos < (loff_t)s.sizes.size() ? (void *)(uintptr_t)(*pos + 1) : NULL;
}

void ser_stop(struct seq_file *m, void *v)
{
	s.stops++;
}

int ser_show(struct seq_file *m, void *v)
{
	size_t i = (uintptr_t)v - 1;
	s.shows++;
	seq_printf(m, "%s", std::string(s.sizes[i] - 1, 'a' + i % 26).c_str());
	seq_putc(m, '\n');
	// The text is already in the buffer when SEQ_SKIP is returned, so seq_file has to take it back
	// out.
	return (int)i == s.skip ? SEQ_SKIP : 0;
}

const struct seq_operations ser_ops = {
	.start = ser_start,
	.stop = ser_stop,
	.next = ser_next,
	.show = ser_show,
};

class SeqFile : public ::testing::Test {
protected:
	void SetUp() override
	{
		s = series{};
		ASSERT_NE(proc_create_seq("q8series", 0444, NULL, &ser_ops), nullptr);
	}
	void TearDown() override { remove_proc_entry("q8series", NULL); }
};

TEST_F(SeqFile, records_larger_than_a_page_rerun_with_a_bigger_buffer)
{
	s.sizes = {100, 3 * PAGE_SIZE + 17, 50, 2 * PAGE_SIZE};
	std::string out;
	ASSERT_EQ(sim::node_read("/proc/q8series", &out), 0);
	EXPECT_EQ(out.size(), expected().size());
	EXPECT_EQ(out, expected());
	EXPECT_EQ(s.starts, s.stops) << "every start is paired with a stop";
	EXPECT_GT(s.shows, (int)s.sizes.size()) << "the overflowing records were produced again";
}

TEST_F(SeqFile, small_reads_and_seeks_land_on_the_right_byte)
{
	s.sizes = {10, 4000, 300, 5000, 7};
	const std::string want = expected();
	int fd = sim::node_open("/proc/q8series", O_RDONLY);
	ASSERT_GE(fd, 0);
	std::string got;
	// 333 divides none of the record boundaries, so reads stop inside records and the rest must
	// carry over to the next call.
	char buf[333];
	for (;;) {
		long n = sim::node_read(fd, buf, sizeof(buf));
		ASSERT_GE(n, 0);
		if (!n)
			break;
		got.append(buf, n);
	}
	EXPECT_EQ(got, want);

	// Records start at 0, 10, 4010, 4310 and 9310. The offsets hit the first byte, record 0's
	// newline, the start of record 1, a spot five bytes before its end, the start of record 3 and
	// the final newline at 9316.
	for (size_t off : {(size_t)0, (size_t)9, (size_t)10, (size_t)4005, (size_t)4310, want.size() - 1}) {
		ASSERT_EQ(sim::node_lseek(fd, off, SEEK_SET), (long long)off);
		long n = sim::node_read(fd, buf, 20);
		ASSERT_GT(n, 0) << off;
		// Only n bytes are compared, since a read may return fewer than 20; at the last offset a
		// single byte is left.
		EXPECT_EQ(std::string(buf, n), want.substr(off, n)) << off;
	}
	EXPECT_EQ(sim::node_lseek(fd, want.size(), SEEK_SET), (long long)want.size());
	EXPECT_EQ(sim::node_read(fd, buf, sizeof(buf)), 0);
	EXPECT_EQ(sim::node_lseek(fd, 0, SEEK_END), -EINVAL) << "seq_lseek has no SEEK_END";
	sim::node_close(fd);
}

TEST_F(SeqFile, skipped_record_leaves_no_output)
{
	s.sizes = {20, 30, 40};
	s.skip = 1;
	std::string out;
	ASSERT_EQ(sim::node_read("/proc/q8series", &out), 0);
	EXPECT_EQ(out, expected());
}

int big_shows;

int big_single_show(struct seq_file *m, void *v)
{
	big_shows++;
	// With the tag "data" each line is 18 bytes, so one show produces 18000 bytes.
	for (int i = 0; i < 1000; i++)
		seq_printf(m, "line %04d of %s\n", i, (const char *)m->private_);
	return 0;
}

TEST(SingleOpen, one_record_bigger_than_a_page_is_complete_after_rerun)
{
	// The show receives this pointer as m->private_, so the string has to live as long as the proc
	// entry.
	static char tag[] = "data";
	ASSERT_NE(proc_create_single_data("q8single", 0, NULL, big_single_show, tag), nullptr);
	std::string want;
	for (int i = 0; i < 1000; i++) {
		char line[64];
		snprintf(line, sizeof(line), "line %04d of data\n", i);
		want += line;
	}
	std::string out;
	ASSERT_EQ(sim::node_read("/proc/q8single", &out), 0);
	EXPECT_EQ(out, want);
	EXPECT_GT(big_shows, 1) << "the page overflowed and the show ran again";
	remove_proc_entry("q8single", NULL);
}

TEST(SeqHelpers, overflow_is_reported_and_nothing_partial_is_kept)
{
	char buf[8];
	struct seq_file m = {};
	m.buf = buf;
	m.size = sizeof(buf);
	seq_puts(&m, "abc");
	EXPECT_EQ(m.count, 3u);
	EXPECT_FALSE(seq_has_overflowed(&m));
	seq_printf(&m, "%d", 12345); /* needs 5 of the 5 left, plus the NUL */
	EXPECT_TRUE(seq_has_overflowed(&m));
	// The overflow state lives in count itself, so putting it back to 3 makes the five remaining
	// bytes usable again.
	m.count = 3;
	EXPECT_EQ(seq_write(&m, "wxyz", 4), 0);
	EXPECT_EQ(std::string(buf, m.count), "abcwxyz");
	// Count is 7 here, and one more byte would fill the buffer. A full buffer is the overflow
	// mark, so only seven of the eight bytes can hold data.
	EXPECT_EQ(seq_write(&m, "q", 1), -1);
	EXPECT_TRUE(seq_has_overflowed(&m));
}

} // namespace
