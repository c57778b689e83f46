/*
 * Tests the mount-option parser: matching a piece against a token table, then converting or
 * copying the argument it found. match_token fills substring_t entries that point into the piece
 * itself, so the piece must stay alive and unchanged while they are used.
 */
#include <gtest/gtest.h>

#include <linux/errno.h>
#include <linux/parser.h>
#include <linux/slab.h>

#include <string>

namespace {

enum { T_UID, T_UMASK, T_OFFSET, T_CHARSET, T_FLAG, T_TZ, T_PCT, T_SHORT, T_ERR };

// The null pattern ends the table and its token is the answer when nothing else matches, so it
// must stay last. "%%" stands for a literal percent sign.
const match_table_t tokens = {
	{T_UID, "uid=%u"},
	{T_UMASK, "umask=%o"},
	{T_OFFSET, "time_offset=%d"},
	{T_CHARSET, "iocharset=%s"},
	{T_FLAG, "utf8"},
	{T_TZ, "tz=UTC"},
	{T_PCT, "p%%=%u"},
	{T_SHORT, "id=%2s"},
	{T_ERR, nullptr},
};

struct match_case {
	const char *piece;
	int token;
	const char *arg; /* first argument's text, or nullptr */
};

TEST(vfs_parser, tokens_match_whole_pieces_and_unknown_ones_fall_to_the_end)
{
	const match_case cases[] = {
		{"uid=1000", T_UID, "1000"},
		{"uid=0x10", T_UID, "0x10"},
		{"uid=", T_ERR, nullptr},        /* a number is needed */
		{"uid=abc", T_ERR, nullptr},
		{"umask=0027", T_UMASK, "0027"},
		{"umask=9", T_ERR, nullptr},     /* not octal */
		{"time_offset=-1440", T_OFFSET, "-1440"},
		{"iocharset=cp437", T_CHARSET, "cp437"},
		{"iocharset=", T_ERR, nullptr},  /* %s needs one character */
		{"utf8", T_FLAG, nullptr},
		{"utf8x", T_ERR, nullptr},       /* a literal must match to the end */
		{"utf", T_ERR, nullptr},
		{"tz=UTC", T_TZ, nullptr},
		{"tz=utc", T_ERR, nullptr},
		{"p%=5", T_PCT, "5"},
		{"id=ab", T_SHORT, "ab"},
		{"id=abcd", T_ERR, nullptr},     /* the width bounds %s; the rest must match too */
		{"", T_ERR, nullptr},
	};
	for (const auto &c : cases) {
		// A writable copy, because match_token takes a non-const string; args points into it.
		std::string buf = c.piece;
		substring_t args[MAX_OPT_ARGS] = {};
		int tok = match_token(buf.data(), tokens, args);
		EXPECT_EQ(tok, c.token) << c.piece;
		if (c.arg && tok == c.token) {
			EXPECT_EQ(std::string(args[0].from, args[0].to), c.arg) << c.piece;
		}
	}
}

TEST(vfs_parser, numbers_convert_in_their_base_and_out_of_range_is_erange)
{
	struct {
		const char *text;
		int (*fn)(substring_t *, int *);
		int ret;
		int value;
	} cases[] = {
		{"1441", match_int, 0, 1441},
		{"-1441", match_int, 0, -1441},
		{"0x1f", match_int, 0, 31},
		{"022", match_octal, 0, 18},
		{"ff", match_hex, 0, 255},
		{"zz", match_int, -EINVAL, 7},
		{"4294967296", match_int, -ERANGE, 7},
	};
	for (const auto &c : cases) {
		// The digits added after the piece expose a converter that runs past its end: "1441" would
		// then read as 14419999.
		std::string buf = std::string(c.text) + "9999"; /* the piece is not NUL-terminated */
		substring_t s = {buf.data(), buf.data() + strlen(c.text)};
		// A marker value: the failing cases expect 7 afterwards, so a failed conversion must leave
		// the output untouched.
		int v = 7;
		EXPECT_EQ(c.fn(&s, &v), c.ret) << c.text;
		EXPECT_EQ(v, c.value) << c.text;
	}
}

TEST(vfs_parser, strdup_and_strlcpy_copy_only_the_piece)
{
	std::string buf = "iocharset=utf8,uid=3";
	substring_t args[MAX_OPT_ARGS] = {};
	// The first 14 characters are "iocharset=utf8", without the comma and the next option.
	std::string piece = buf.substr(0, 14);
	ASSERT_EQ(match_token(piece.data(), tokens, args), T_CHARSET);
	char *dup = match_strdup(&args[0]);
	ASSERT_NE(dup, nullptr);
	EXPECT_STREQ(dup, "utf8");
	kfree(dup);
	char small[3];
	// Returns the full length of 4 although only two characters and the terminator fit, so a
	// caller can detect the cut.
	EXPECT_EQ(match_strlcpy(small, &args[0], sizeof(small)), 4u);
	EXPECT_STREQ(small, "ut");
}

} // namespace
