#include <gtest/gtest.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <sim/printk.h>

namespace {

const u8 bytes[] = {0x00, 0x01, 0x41, 0x42, 0x7f, 0x80, 0xfe, 0xff,
		    0x30, 0x31, 0x32, 0x33, 0x20, 0x7e, 0x0a, 0x61,
		    0x62, 0x63};

struct dump_case {
	size_t len;
	int rowsize;
	int groupsize;
	const char *hex;
	int ascii_column; /* rowsize * 2 + groups per row + 1 */
	const char *ascii;
};

} // namespace

TEST(HexDump, row_layout_by_group_size_and_ascii_column)
{
	const dump_case cases[] = {
		{4, 16, 1, "00 01 41 42", 49, "..AB"},
		/* groups are little-endian numbers */
		{8, 16, 2, "0100 4241 807f fffe", 41, "..AB...."},
		{8, 16, 4, "42410100 fffe807f", 37, "..AB...."},
		{8, 16, 8, "fffe807f42410100", 35, "..AB...."},
		{16, 32, 4, "42410100 fffe807f 33323130 610a7e20", 73, "..AB....0123 ~.a"},
		/* a length that is no multiple of the group falls back to bytes */
		{6, 16, 4, "00 01 41 42 7f 80", 49, "..AB.."},
		/* an unsupported group size or row size is replaced */
		{3, 16, 3, "00 01 41", 49, "..A"},
		{2, 20, 1, "00 01", 49, ".."},
		/* more than a row: one row only */
		{18, 16, 1, "00 01 41 42 7f 80 fe ff 30 31 32 33 20 7e 0a 61", 49, "..AB....0123 ~.a"},
		{0, 16, 1, "", 0, ""},
	};
	for (const dump_case &c : cases) {
		char line[200];
		int n = hex_dump_to_buffer(bytes, c.len, c.rowsize, c.groupsize, line, sizeof(line), false);
		EXPECT_STREQ(line, c.hex) << c.len << "/" << c.groupsize;
		EXPECT_EQ(n, (int)strlen(c.hex));

		std::string want = c.len ? std::string(c.hex) + std::string(c.ascii_column - strlen(c.hex), ' ') + c.ascii : "";
		n = hex_dump_to_buffer(bytes, c.len, c.rowsize, c.groupsize, line, sizeof(line), true);
		EXPECT_EQ(line, want) << c.len << "/" << c.groupsize << " with ascii";
		EXPECT_EQ(n, (int)want.size());
	}
}

TEST(HexDump, short_buffer_returns_length_a_full_row_would_need)
{
	char line[8];
	/* 16 one-byte groups with ascii: the ascii column (49) plus the bytes */
	EXPECT_EQ(hex_dump_to_buffer(bytes, 16, 16, 1, line, sizeof(line), true), 49 + 16);
	EXPECT_EQ(strlen(line), sizeof(line) - 1) << "what fitted is still terminated";
	/* without ascii: 16 groups of two digits and separators */
	EXPECT_EQ(hex_dump_to_buffer(bytes, 16, 16, 1, line, sizeof(line), false), 16 * 3 - 1);
	EXPECT_EQ(hex_dump_to_buffer(bytes, 16, 16, 4, line, sizeof(line), false), 4 * 9 - 1);
	EXPECT_EQ(hex_dump_to_buffer(bytes, 16, 16, 4, line, 0, false), 4 * 9 - 1);
}

TEST(HexDump, print_hex_dump_prints_one_record_per_row_with_offset)
{
	sim::log_clear();
	print_hex_dump(KERN_ERR, "blk: ", DUMP_PREFIX_OFFSET, 16, 1, bytes, sizeof(bytes), true);
	print_hex_dump(KERN_INFO, "", DUMP_PREFIX_NONE, 32, 2, bytes, 4, false);
	std::vector<sim::log_record> recs = sim::log_records();
	ASSERT_EQ(recs.size(), 3u);
	EXPECT_EQ(recs[0].level, 3);
	EXPECT_EQ(recs[0].text,
		  "blk: 00000000: 00 01 41 42 7f 80 fe ff 30 31 32 33 20 7e 0a 61  ..AB....0123 ~.a");
	EXPECT_EQ(recs[1].text, "blk: 00000010: 62 63                                            bc");
	EXPECT_EQ(recs[2].level, 6);
	EXPECT_EQ(recs[2].text, "0100 4241");
}
