/*
 * Checks conversion between byte charsets, UTF-8, UTF-16 and UTF-32, mostly at limits and on
 * malformed input. The table tests load a charset by name and call its conversion functions and
 * case tables directly. The bulk UTF-8 and UTF-16 tests go through two helpers that own the output
 * buffer, pass the bound on and cut the result to the length returned.
 */
#include <gtest/gtest.h>

#include <linux/nls.h>
#include <linux/errno.h>

#include <string>
#include <vector>

namespace {

// Passes the unit count or a negative error back through ret. On success the vector is cut to the
// units written; on error it keeps its full maxout + 1 entries, so check ret before using the
// contents.
std::vector<u16> to16(const std::string &s, int maxout, int *ret)
{
	std::vector<u16> out(maxout + 1, 0xEEEE);
	*ret = utf8s_to_utf16s((const u8 *)s.data(), (int)s.size(), UTF16_HOST_ENDIAN, out.data(), maxout);
	if (*ret >= 0)
		out.resize(*ret);
	return out;
}

// The output starts as 0xEE with eight spare bytes beyond maxout. The byte at out[n] must still be
// 0xEE, which catches a terminator or part of a character written after the returned length.
std::string to8(const std::vector<u16> &w, int maxout)
{
	std::string out(maxout + 8, '\xEE');
	int n = utf16s_to_utf8s(w.data(), (int)w.size(), UTF16_HOST_ENDIAN, (u8 *)out.data(), maxout);
	EXPECT_GE(n, 0);
	EXPECT_LE(n, maxout);
	EXPECT_EQ(out[n], '\xEE') << "wrote past the returned length";
	out.resize(n);
	return out;
}

} // namespace

TEST(nls_tables, load_finds_builtin_charsets_and_refuses_unknown)
{
	for (const char *name : { "utf8", "iso8859-1", "cp437" }) {
		struct nls_table *t = load_nls(name);
		ASSERT_NE(t, nullptr) << name;
		EXPECT_STREQ(t->charset, name);
		unload_nls(t);
	}
	EXPECT_EQ(load_nls("cp9999"), nullptr);
	EXPECT_EQ(load_nls(nullptr), nullptr);
	unload_nls(nullptr);
	EXPECT_NE(load_nls_default(), nullptr);
}

TEST(nls_tables, cp437_maps_both_ways_and_refuses_missing_characters)
{
	struct nls_table *t = load_nls("cp437");
	struct {
		u8 byte;
		u16 uni;
	} rows[] = { { 'A', 'A' }, { 0x80, 0x00C7 }, { 0x81, 0x00FC }, { 0x86, 0x00E5 },
		     { 0xE1, 0x00DF }, { 0xE4, 0x03A3 }, { 0xFF, 0x00A0 } };
	// Each row is checked in both directions: byte 0x80 must give U+00C7, and U+00C7 must give
	// 0x80 back.
	for (auto &r : rows) {
		u16 u = 0;
		u8 b = 0;
		EXPECT_EQ(t->char2uni(&r.byte, 1, &u), 1);
		EXPECT_EQ(u, r.uni) << std::hex << (int)r.byte;
		EXPECT_EQ(t->uni2char(r.uni, &b, 6), 1);
		EXPECT_EQ(b, r.byte);
	}
	u8 b;
	// Two different failures: the euro sign has no cp437 byte however much room there is, while
	// 'A' has one but the bound of 0 leaves no room for it.
	EXPECT_EQ(t->uni2char(0x20AC /* euro */, &b, 6), -EINVAL);
	EXPECT_EQ(t->uni2char('A', &b, 0), -ENAMETOOLONG);
	/* Case tables stay inside the code page. */
	EXPECT_EQ(t->charset2lower['A'], 'a');
	EXPECT_EQ(t->charset2upper[0x81], 0x9A); /* u-umlaut */
	EXPECT_EQ(t->charset2lower[0x8E], 0x84); /* A-umlaut */
}

TEST(nls_tables, iso8859_1_is_the_first_256_code_points)
{
	struct nls_table *t = load_nls("iso8859-1");
	u8 raw = 0xE5, b = 0;
	u16 u = 0;
	EXPECT_EQ(t->char2uni(&raw, 1, &u), 1);
	EXPECT_EQ(u, 0xE5);
	EXPECT_EQ(t->uni2char(0x100, &b, 6), -EINVAL);
	// Upper case lies 0x20 below lower case here, 0xE5 - 0x20 = 0xC5. The same step from 0xF7
	// would land on the multiplication sign, so 0xF7 must map to itself.
	EXPECT_EQ(t->charset2upper[0xE5], 0xC5);
	EXPECT_EQ(t->charset2upper[0xF7], 0xF7); /* division sign has no case */
}

TEST(nls_tables, utf8_table_converts_multibyte_characters)
{
	struct nls_table *t = load_nls("utf8");
	u8 out[6];
	u16 u = 0;
	EXPECT_EQ(t->uni2char(0x20AC, out, 6), 3);
	EXPECT_EQ(std::string((char *)out, 3), "\xE2\x82\xAC");
	// The character needs 3 bytes and has 2. This table reports that as -EINVAL, where cp437
	// answers -ENAMETOOLONG.
	EXPECT_EQ(t->uni2char(0x20AC, out, 2), -EINVAL);
	EXPECT_EQ(t->char2uni((const u8 *)"\xC3\xA9", 2, &u), 2);
	EXPECT_EQ(u, 0xE9);
	/* Outside the BMP a single unit cannot hold it. */
	EXPECT_EQ(t->char2uni((const u8 *)"\xF0\x9F\x98\x80", 4, &u), -EINVAL);
}

TEST(nls_utf, utf8_to_utf16_makes_surrogates_and_stops_at_bound_and_nul)
{
	int n;
	auto w = to16("a\xF0\x9F\x98\x80" "b", 10, &n);
	// The 4-byte character is U+1F600. Less 0x10000 that is 0xF600, whose upper ten bits 0x3D give
	// 0xD83D and lower ten bits 0x200 give 0xDE00.
	ASSERT_EQ(n, 4);
	EXPECT_EQ(w, (std::vector<u16>{ 'a', 0xD83D, 0xDE00, 'b' }));

	/* A pair is never split: one unit of room left stops before it. */
	w = to16("a\xF0\x9F\x98\x80", 2, &n);
	EXPECT_EQ(n, 1);

	// The explicit length 5 keeps the null and "cd" in the input; built from the literal alone,
	// the string would end at "ab".
	w = to16(std::string("ab\0cd", 5), 10, &n);
	EXPECT_EQ(n, 2);

	w = to16("abcdef", 3, &n);
	EXPECT_EQ(n, 3);
}

TEST(nls_utf, utf8_to_utf16_refuses_invalid_sequences)
{
	const char *bad[] = {
		"\xC0\xAF",         /* overlong '/' */
		"\xED\xA0\x80",     /* encoded surrogate */
		"\xF4\x90\x80\x80", /* above U+10FFFF */
		"\xE2\x82",         /* truncated */
		"\x80",             /* stray continuation */
	};
	for (const char *s : bad) {
		int n;
		to16(s, 10, &n);
		EXPECT_EQ(n, -EINVAL) << s;
	}
}

TEST(nls_utf, utf16_to_utf8_joins_pairs_skips_lone_surrogates_and_respects_bound)
{
	EXPECT_EQ(to8({ 'x', 0xD83D, 0xDE00, 'y' }, 16), "x\xF0\x9F\x98\x80y");
	EXPECT_EQ(to8({ 'x', 0xDE00, 'y' }, 16), "xy");        /* lone low */
	EXPECT_EQ(to8({ 'x', 0xD83D, 'y' }, 16), "xy");        /* high without low */
	EXPECT_EQ(to8({ 'x', 0xD83D }, 16), "x");              /* high at the end */
	EXPECT_EQ(to8({ 'a', 0, 'b' }, 16), "a");              /* stops at 0 */
	// A character that does not fit is skipped and does not end the conversion, so 'b' still takes
	// one of the 2 bytes left.
	EXPECT_EQ(to8({ 'a', 0x20AC, 'b' }, 3), "ab");         /* 3 bytes do not fit in 2 */
	EXPECT_EQ(to8({ 'a', 'b', 'c', 'd' }, 2), "ab");
}

TEST(nls_utf, utf32_round_trip_of_boundaries)
{
	// These values sit where the encoded length changes: 0x7F takes 1 byte, 0x80 takes 2, 0x800
	// takes 3 and 0x10000 takes 4. The last is the highest code point.
	for (unicode_t u : { 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu }) {
		u8 buf[4];
		unicode_t back = 0;
		int n = utf32_to_utf8(u, buf, 4);
		ASSERT_GT(n, 0);
		EXPECT_EQ(utf8_to_utf32(buf, n, &back), n);
		EXPECT_EQ(back, u);
	}
	u8 buf[4];
	// Failure is a plain -1 here, not an errno: a surrogate, a value above the Unicode range, and
	// a 3-byte character with 2 bytes of room.
	EXPECT_EQ(utf32_to_utf8(0xD800, buf, 4), -1);
	EXPECT_EQ(utf32_to_utf8(0x110000, buf, 4), -1);
	EXPECT_EQ(utf32_to_utf8(0x800, buf, 2), -1);
}
