/*
 * Pins down return values and buffer contents of string, hex and memory helpers with literal
 * inputs, often at an edge such as a full buffer, an empty string or a second newline. Sorting is
 * compared with std::stable_sort on random records, then run on three-byte elements and with a
 * counting swap, whose sorted output also serves the binary search. The hash checks spell out the
 * multiplication and shift to be matched.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>

#include "lib_test_util.h"

#include <linux/kernel.h>
#include <linux/bsearch.h>
#include <linux/hash.h>
#include <linux/sort.h>
#include <linux/string.h>

// The kernel's string helpers, sort() and the golden-ratio hashes.

TEST(String, StrscpyReportsTruncationAndAlwaysTerminates)
{
	// Six bytes hold five characters and the terminator, so "abcde" just fits and "abcdef" is cut.
	char buf[6];

	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(strscpy(buf, "abc", sizeof(buf)), 3);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(strscpy(buf, "abcde", sizeof(buf)), 5);
	EXPECT_EQ(strscpy(buf, "abcdef", sizeof(buf)), -E2BIG);
	EXPECT_STREQ(buf, "abcde");
	EXPECT_EQ(strscpy(buf, "x", 0), -E2BIG);

	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(strscpy_pad(buf, "ab", sizeof(buf)), 2);
	// Compares all six bytes, so a Z left behind by missing padding would show.
	EXPECT_EQ(std::string(buf, sizeof(buf)), std::string("ab\0\0\0\0", 6));

	EXPECT_EQ(strlcpy(buf, "abcdefgh", sizeof(buf)), 8u);
	EXPECT_STREQ(buf, "abcde");
	char cat[8] = "ab";
	// Returns the length the joined string would have had, 2 + 8 = 10; a result not below the
	// buffer size of 8 means it was cut.
	EXPECT_EQ(strlcat(cat, "cdefghij", sizeof(cat)), 10u);
	EXPECT_STREQ(cat, "abcdefg");
}

TEST(String, TrimAndSysfsComparisonsAcceptOneNewline)
{
	char s1[] = "  \tvalue  \n";
	// Trims the end in place and returns a pointer past the leading blanks, so the argument must
	// be a writable array.
	EXPECT_STREQ(strim(s1), "value");
	char s2[] = "   ";
	EXPECT_STREQ(strim(s2), "");
	char s3[] = "";
	EXPECT_STREQ(strim(s3), "");
	EXPECT_STREQ(skip_spaces("\n\t x "), "x ");

	EXPECT_TRUE(sysfs_streq("on", "on"));
	EXPECT_TRUE(sysfs_streq("on\n", "on"));
	EXPECT_TRUE(sysfs_streq("on", "on\n"));
	EXPECT_FALSE(sysfs_streq("on\n\n", "on"));
	EXPECT_FALSE(sysfs_streq("on ", "on"));
	EXPECT_FALSE(sysfs_streq("o", "on"));
	EXPECT_TRUE(sysfs_streq("", "\n"));

	static const char *const modes[] = { "performance", "balance", "powersave", nullptr, "hidden" };
	EXPECT_EQ(sysfs_match_string(modes, "balance\n"), 1);
	EXPECT_EQ(sysfs_match_string(modes, "hidden"), -EINVAL) << "looked past the NULL entry";
	// Compares exactly, so the newline that sysfs_match_string() ignores makes this one fail.
	EXPECT_EQ(match_string(modes, ARRAY_SIZE(modes), "balance\n"), -EINVAL);
	EXPECT_EQ(match_string(modes, ARRAY_SIZE(modes), "powersave"), 2);

	EXPECT_TRUE(strstarts("androidboot.mode=charger", "androidboot.mode="));
	EXPECT_FALSE(strstarts("android", "androidboot"));

	u8 buf[16];
	memset(buf, 0xaa, sizeof(buf));
	EXPECT_EQ(memchr_inv(buf, 0xaa, sizeof(buf)), nullptr);
	buf[11] = 0;
	EXPECT_EQ(memchr_inv(buf, 0xaa, sizeof(buf)), buf + 11);
	// Eleven bytes are indices 0 to 10, which leaves out the changed byte at 11.
	EXPECT_EQ(memchr_inv(buf, 0xaa, 11), nullptr);

	const char *text = "a:b:c";
	EXPECT_EQ(strnchr(text, 5, ':'), text + 1);
	EXPECT_EQ(strnchr(text, 1, ':'), nullptr);
	char path[] = "a/b/c";
	strreplace(path, '/', '!');
	EXPECT_STREQ(path, "a!b!c");

	u8 bin[3];
	// The count is in output bytes, so 3 consumes six hex digits.
	EXPECT_EQ(hex2bin(bin, "0aFf10", 3), 0);
	EXPECT_EQ(bin[0], 0x0a);
	EXPECT_EQ(bin[1], 0xff);
	EXPECT_EQ(hex2bin(bin, "0g", 1), -EINVAL);
	// bin2hex() adds no terminator; the seventh byte is zero from the initialiser.
	char hex[7] = {};
	bin2hex(hex, bin, 3);
	EXPECT_STREQ(hex, "0aff10");
	EXPECT_EQ(hex_to_bin('F'), 15);
	EXPECT_EQ(hex_to_bin('x'), -1);
}

namespace {

struct record {
	u32 inode;
	u32 page;
	// Holds the original position; cmp_record() ignores it.
	int tag;
};

// Orders by inode, then page. It compares instead of subtracting because a u32 difference can
// change sign as an int: 3000000000 - 0 would come out negative.
int cmp_record(const void *a, const void *b)
{
	const record *x = (const record *)a, *y = (const record *)b;
	if (x->inode != y->inode)
		return x->inode < y->inode ? -1 : 1;
	if (x->page != y->page)
		return x->page < y->page ? -1 : 1;
	return 0;
}

int cmp_int(const void *a, const void *b)
{
	int x = *(const int *)a, y = *(const int *)b;
	// Gives 1, 0 or -1 without the overflow that x - y could cause.
	return (x > y) - (x < y);
}

// Global because the swap callback has no context argument; a test must reset it before sorting.
int swaps;
void count_swap(void *a, void *b, int size)
{
	swaps++;
	std::swap_ranges((char *)a, (char *)a + size, (char *)b);
}

} // namespace

TEST(Sort, SortsAnyElementSizeAndUsesTheGivenSwap)
{
	test_rng rng(3);
	for (size_t n : { 0, 1, 2, 3, 17, 500 }) {
		std::vector<record> v(n);
		// There are 7 * 50 = 350 possible keys, so 500 records are bound to contain equal ones.
		for (size_t i = 0; i < n; i++)
			v[i] = { (u32)(rng() % 7), (u32)(rng() % 50), (int)i };
		std::vector<record> want = v;
		sort(v.data(), v.size(), sizeof(record), cmp_record, nullptr);
		std::stable_sort(want.begin(), want.end(),
				 [](const record &a, const record &b) { return cmp_record(&a, &b) < 0; });
		// Tags are left out of the comparison, because sort() is not stable and may order equal
		// keys differently from want.
		for (size_t i = 0; i < n; i++) {
			EXPECT_EQ(v[i].inode, want[i].inode) << i;
			EXPECT_EQ(v[i].page, want[i].page) << i;
		}
	}

	// Odd element sizes take the byte-wise swap.
	char triples[5][3] = { { 'e', 1, 1 }, { 'b', 2, 2 }, { 'd', 3, 3 }, { 'a', 4, 4 }, { 'c', 5, 5 } };
	sort(triples, 5, 3, [](const void *a, const void *b) { return *(const char *)a - *(const char *)b; },
	     nullptr);
	EXPECT_EQ(std::string({ triples[0][0], triples[1][0], triples[2][0], triples[3][0], triples[4][0] }), "abcde");
	// The element that began with 'a' carried a 4, so its other bytes must have moved with it.
	EXPECT_EQ(triples[0][1], 4);

	int ints[64];
	for (int i = 0; i < 64; i++)
		ints[i] = 63 - i;
	swaps = 0;
	sort(ints, 64, sizeof(int), cmp_int, count_swap);
	EXPECT_GT(swaps, 0);
	EXPECT_TRUE(std::is_sorted(ints, ints + 64));
	int key = 42;
	// Once sorted, ints[i] equals i, so key 42 sits at index 42.
	EXPECT_EQ(bsearch(&key, ints, 64, sizeof(int), cmp_int), &ints[42]);
	key = 99;
	EXPECT_EQ(bsearch(&key, ints, 64, sizeof(int), cmp_int), nullptr);
}

TEST(Hash, GoldenRatioHashesKeepTheTopBits)
{
	EXPECT_EQ(hash_32(0, 7), 0u);
	EXPECT_EQ(hash_32(1, 32), 0x61C88647u);
	// Keeping 7 of 32 bits means a right shift by 25; any result is then below 128.
	EXPECT_EQ(hash_32(1, 7), 0x61C88647u >> 25);
	EXPECT_EQ(hash_32(0x12345678, 7), (u32)(0x12345678u * 0x61C88647u) >> 25);
	EXPECT_LT(hash_32(0xffffffff, 7), 128u);
	EXPECT_EQ(hash_64(1, 64 - 32), (u32)(0x61C8864680B583EBull >> 32));
	// Keeping 10 of 64 bits means a shift by 54, which relies on a 64-bit long.
	EXPECT_EQ(hash_long(1UL, 10), (u32)(0x61C8864680B583EBull >> 54));
}
