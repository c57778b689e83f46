/*
 * Runs kernel-style integer, boolean, size-suffix and sscanf parsers over literal inputs and
 * compares the return code, the stored value and, where there is one, the end pointer. The kstrto
 * tables go through one template that plants a sentinel in the result before the call, so a parser
 * that writes its output on failure is caught. Other tests loop over a local row table and name
 * the input in a trace, or call the parser directly. The last test names stack buffers as
 * simulated user memory and injects a fault, so it covers the copy ahead of the parse as well.
 */
#include <gtest/gtest.h>
#include <string>

#include <linux/kernel.h>
#include <linux/uaccess.h>
#include <sim/uaccess.h>

// Number and text parsing with the kernel's rules, where they differ from
// the C library's (strtoul/sscanf) and where kernel callers depend on them.

namespace {

// Narrow types see this cut down by the cast: 0x5a in a u8, 0x5a5a in a u16. A success row that
// expected exactly this value would pass even if nothing were stored, so new rows should avoid it.
constexpr long long kUntouched = 0x5a5a5a5a;

// T must be the type the parser writes through its pointer, because check_rows() hands it the
// address of a T.
template <typename T> struct kstrto_row {
	const char *input;
	unsigned int base;
	int ret;
	T value; // expected when ret == 0
};

// Callers spell out T because it cannot be deduced from nested braces; Fn is deduced from the
// parser.
template <typename T, typename Fn> void check_rows(const char *fn_name, Fn fn, std::initializer_list<kstrto_row<T>> rows)
{
	for (const auto &row : rows) {
		T value = (T)kUntouched;
		int ret = fn(row.input, row.base, &value);
		// The trace stays in force to the end of the iteration, so a failure of either check below
		// shows the call that caused it.
		SCOPED_TRACE(std::string(fn_name) + "(\"" + row.input + "\", " + std::to_string(row.base) + ")");
		EXPECT_EQ(ret, row.ret);
		if (row.ret == 0) {
			EXPECT_EQ(value, row.value);
		} else {
			EXPECT_EQ(value, (T)kUntouched) << "result written on error";
		}
	}
}

} // namespace

TEST(Kstrtox, SignedParseAcceptsOnlyWholeNumbersWithOneNewline)
{
	// Base 0 takes the radix from the prefix: 0x1f is 31, 010 is 8, and 08 fails because 8 is no
	// octal digit. The rows around the int limits differ by one: 2147483647 passes, while
	// 2147483648 is well formed but too large and so gives -ERANGE, not -EINVAL.
	check_rows<int>("kstrtoint", kstrtoint,
			{
				{ "42", 10, 0, 42 },
				{ "+42", 10, 0, 42 },
				{ "-42", 10, 0, -42 },
				{ "42\n", 10, 0, 42 },
				{ "42\n\n", 10, -EINVAL, 0 },
				{ " 42", 10, -EINVAL, 0 }, // strtol skips leading blanks; the kernel does not
				{ "42 ", 10, -EINVAL, 0 },
				{ "", 10, -EINVAL, 0 },
				{ "\n", 10, -EINVAL, 0 },
				{ "-", 10, -EINVAL, 0 },
				{ "+-1", 10, -EINVAL, 0 },
				{ "--1", 10, -EINVAL, 0 },
				{ "12abc", 10, -EINVAL, 0 },
				{ "1.5", 10, -EINVAL, 0 },
				{ "0x1f", 0, 0, 31 },
				{ "0X1F", 0, 0, 31 },
				{ "0x1f", 16, 0, 31 },
				{ "1f", 16, 0, 31 },
				{ "-0x10", 0, 0, -16 },
				{ "010", 0, 0, 8 },
				{ "08", 0, -EINVAL, 0 },
				{ "0", 0, 0, 0 },
				{ "0x", 0, -EINVAL, 0 },
				{ "0x", 16, -EINVAL, 0 },
				{ "9", 8, -EINVAL, 0 },
				{ "2147483647", 10, 0, INT_MAX },
				{ "2147483648", 10, -ERANGE, 0 },
				{ "-2147483648", 10, 0, INT_MIN },
				{ "-2147483649", 10, -ERANGE, 0 },
				{ "99999999999999999999", 10, -ERANGE, 0 },
			});
}

TEST(Kstrtox, UnsignedParseRefusesMinusWhereStrtoulWraps)
{
	// The minus is refused even in -0, so the rule is about syntax and not about the value being
	// negative.
	check_rows<unsigned int>("kstrtouint", kstrtouint,
				 {
					 { "-1", 10, -EINVAL, 0 },
					 { "-0", 10, -EINVAL, 0 },
					 { "+7", 10, 0, 7 },
					 { "4294967295", 10, 0, UINT_MAX },
					 { "4294967296", 10, -ERANGE, 0 },
					 { "0xffffffff", 0, 0, UINT_MAX },
					 { "0777\n", 0, 0, 0777 },
				 });
	// In octal, a 1 and 21 sevens make 1 + 21 * 3 = 64 one bits, which is the maximum. The next
	// number, a 2 and 21 zeros, is 2^64 and overflows.
	check_rows<unsigned long long>("kstrtoull", kstrtoull,
				       {
					       { "18446744073709551615", 10, 0, ULLONG_MAX },
					       { "18446744073709551616", 10, -ERANGE, 0 },
					       { "0xffffffffffffffff", 0, 0, ULLONG_MAX },
					       { "0x10000000000000000", 0, -ERANGE, 0 },
					       { "1777777777777777777777", 8, 0, ULLONG_MAX },
					       { "2000000000000000000000", 8, -ERANGE, 0 },
				       });
	// 123456789012 does not fit in 32 bits, so this row relies on a 64-bit unsigned long.
	check_rows<unsigned long>("kstrtoul", kstrtoul,
				  {
					  { "-5", 0, -EINVAL, 0 },
					  { "123456789012", 10, 0, 123456789012UL },
				  });
	// The narrow parsers check the range of their own type: 256 has to give -ERANGE, not a 0 left
	// after dropping the high bits.
	check_rows<u8>("kstrtou8", kstrtou8, { { "255", 10, 0, 255 }, { "256", 10, -ERANGE, 0 } });
	check_rows<u16>("kstrtou16", kstrtou16, { { "0xffff", 16, 0, 0xffff }, { "0x10000", 16, -ERANGE, 0 } });
}

TEST(Kstrtox, WideSignedLimitsAreExact)
{
	// LLONG_MIN has a magnitude one above LLONG_MAX, so the limit depends on the sign.
	// -18446744073709551615 has a magnitude that still fits in 64 unsigned bits, and negating it
	// there would wrap to 1; the row demands -ERANGE instead.
	check_rows<long long>("kstrtoll", kstrtoll,
			      {
				      { "-9223372036854775808", 10, 0, LLONG_MIN },
				      { "9223372036854775807", 10, 0, LLONG_MAX },
				      { "9223372036854775808", 10, -ERANGE, 0 },
				      { "-9223372036854775809", 10, -ERANGE, 0 },
				      { "-18446744073709551615", 10, -ERANGE, 0 },
			      });
	check_rows<long>("kstrtol", kstrtol, { { "-1\n", 10, 0, -1L } });
	check_rows<s8>("kstrtos8", kstrtos8, { { "-128", 10, 0, -128 }, { "-129", 10, -ERANGE, 0 }, { "128", 10, -ERANGE, 0 } });
	check_rows<s16>("kstrtos16", kstrtos16, { { "-32768", 10, 0, -32768 }, { "32768", 10, -ERANGE, 0 } });
}

TEST(Kstrtox, BoolDecidesOnFirstCharacterAndOnOff)
{
	// Among the accepted first letters, o alone needs a second one: oF is false and ox is refused,
	// while 10 is true from its 1.
	struct row {
		const char *input;
		int ret;
		bool value;
	} rows[] = {
		{ "y", 0, true },     { "Y", 0, true },      { "1", 0, true },     { "yes", 0, true },
		{ "10", 0, true },    { "n", 0, false },     { "N", 0, false },    { "0", 0, false },
		{ "no", 0, false },   { "0\n", 0, false },   { "on", 0, true },    { "ON\n", 0, true },
		{ "off", 0, false },  { "oF", 0, false },    { "o", -EINVAL, false }, { "ox", -EINVAL, false },
		{ "", -EINVAL, false }, { "\n", -EINVAL, false }, { "true", -EINVAL, false }, { "2", -EINVAL, false },
	};
	for (const row &r : rows) {
		// Starting from the opposite of the table's value exposes a success that stored nothing
		// and, in the error rows, a stored false.
		bool value = !r.value;
		SCOPED_TRACE(std::string("kstrtobool(\"") + r.input + "\")");
		EXPECT_EQ(kstrtobool(r.input, &value), r.ret);
		if (r.ret == 0) {
			EXPECT_EQ(value, r.value);
		} else {
			EXPECT_EQ(value, !r.value) << "result written on error";
		}
	}
	bool untouched = true;
	EXPECT_EQ(kstrtobool(nullptr, &untouched), -EINVAL);
}

TEST(SimpleStrto, StopsAtFirstNonDigitWithoutSkippingBlanksOrPlus)
{
	struct row {
		const char *input;
		unsigned int base;
		unsigned long value;
		// Distance from the input to the end pointer. A 0 means that no digit was taken, and the
		// value is then 0 too. The prefix counts: 0x1fg gives 31 after 4 characters.
		size_t consumed;
	} rows[] = {
		{ "123abc", 10, 123, 3 },
		{ " 12", 10, 0, 0 }, // strtoul would skip the blank
		{ "+5", 10, 0, 0 },  // and accept the '+'
		{ "-5", 10, 0, 0 },  // and wrap the '-'
		{ "0x1fg", 16, 31, 4 },
		{ "0x1f", 0, 31, 4 },
		{ "017", 0, 15, 3 },
		{ "19", 8, 1, 1 },
	};
	for (const row &r : rows) {
		char *end = nullptr;
		SCOPED_TRACE(r.input);
		EXPECT_EQ(simple_strtoul(r.input, &end, r.base), r.value);
		EXPECT_EQ((size_t)(end - r.input), r.consumed);
	}
	char *end = nullptr;
	EXPECT_EQ(simple_strtol("-42x", &end, 10), -42);
	EXPECT_STREQ(end, "x");
	// Unlike the unsigned call in the table, the signed ones take a minus, and the prefix is
	// recognised after it.
	EXPECT_EQ(simple_strtoll("-0x10", &end, 0), -16);
	EXPECT_STREQ(end, "");
	// Callers that do not need the stop position may pass a null end pointer.
	EXPECT_EQ(simple_strtoull("18446744073709551615", nullptr, 10), ULLONG_MAX);
}

TEST(Memparse, SuffixesScaleByPowersOf1024)
{
	struct row {
		const char *input;
		unsigned long long value;
		// The tail left after the number and at most one suffix letter: 1KB leaves B, and 3X
		// leaves X because X is no suffix. The number itself may be hex, so 0x10M is 16 << 20.
		const char *rest;
	} rows[] = {
		{ "512", 512ULL, "" },
		{ "4K", 4ULL << 10, "" },
		{ "4k", 4ULL << 10, "" },
		{ "1m", 1ULL << 20, "" },
		{ "2G", 2ULL << 30, "" },
		{ "3T", 3ULL << 40, "" },
		{ "1P", 1ULL << 50, "" },
		{ "1E", 1ULL << 60, "" },
		{ "0x10M", 16ULL << 20, "" },
		{ "1KB", 1ULL << 10, "B" },
		{ "3X", 3ULL, "X" },
		{ "64M@0x80000000", 64ULL << 20, "@0x80000000" },
	};
	for (const row &r : rows) {
		char *rest = nullptr;
		SCOPED_TRACE(r.input);
		EXPECT_EQ(memparse(r.input, &rest), r.value);
		EXPECT_STREQ(rest, r.rest);
	}
}

TEST(Sscanf, IntegerConversionsFollowKernelNotGlibc)
{
	// a and b are what the call must leave behind, 0 where no conversion stored anything. For
	// "0777 9" with "%o %o" the 9 is no octal digit, so ret is 1 and b stays 0.
	struct row {
		const char *input;
		const char *fmt;
		int ret;
		int a, b;
	} rows[] = {
		{ "-1", "%u", 0, 0, 0 },       // glibc: 1 conversion, 4294967295
		{ "+5", "%d", 0, 0, 0 },       // glibc: 1 conversion, 5
		{ "", "%d", 0, 0, 0 },         // glibc: EOF (-1)
		{ "-", "%d", 0, 0, 0 },
		{ "abc", "%d", 0, 0, 0 },
		{ "12 34", "%d %d", 2, 12, 34 },
		{ "12    34", "%d%d", 2, 12, 34 }, // integers skip leading blanks
		{ "  -7", "%d", 1, -7, 0 },
		{ "5,6", "%d , %d", 2, 5, 6 },  // a blank in the format matches none, too
		{ "12345", "%2d%3d", 2, 12, 345 },
		{ "-12345", "%3d%d", 2, -12, 345 }, // the width counts the sign
		{ "1 2 3", "%d %*d %d", 2, 1, 3 },
		{ "1 2", "%d %d %d", 2, 1, 2 },
		{ "0x1f 1F", "%x %X", 2, 31, 31 },
		{ "0777 9", "%o %o", 1, 0777, 0 },
		{ "0x10 010", "%i %i", 2, 16, 8 },
		{ "-0x10", "%i", 1, -16, 0 },
		{ "a=5", "b=%d", 0, 0, 0 },
		{ "a=5", "a=%d", 1, 5, 0 },
		{ "50%", "%d%%", 1, 50, 0 },
		{ "50", "%d%%", 1, 50, 0 },
	};
	for (const row &r : rows) {
		int a = 0, b = 0;
		SCOPED_TRACE(std::string("sscanf(\"") + r.input + "\", \"" + r.fmt + "\")");
		int ret;
		// A %u row passes a single argument, so its format must not hold a second storing
		// conversion.
		if (std::string(r.fmt).find("%u") != std::string::npos) {
			ret = sscanf(r.input, r.fmt, (unsigned int *)&a);
		} else {
			// Formats with one conversion ignore the extra &b. A row may store two values at most;
			// "%d %d %d" keeps to that because its input ends before the third.
			ret = sscanf(r.input, r.fmt, &a, &b);
		}
		EXPECT_EQ(ret, r.ret);
		EXPECT_EQ(a, r.a);
		EXPECT_EQ(b, r.b);
	}
}

TEST(Sscanf, QualifiersStoreTheirOwnWidth)
{
	unsigned char byte = 0;
	unsigned short half = 0;
	unsigned long long wide = 0;
	long long swide = 0;
	long l = 0;
	unsigned long ul = 0;
	size_t z = 0;
	signed char sbyte = 0;

	EXPECT_EQ(sscanf("1ff", "%hhx", &byte), 1);
	EXPECT_EQ(byte, 0xff); // truncated to the byte, neighbours untouched
	EXPECT_EQ(sscanf("70000", "%hu", &half), 1);
	// A 16-bit store keeps 70000 - 65536 = 4464.
	EXPECT_EQ(half, (unsigned short)70000);
	EXPECT_EQ(sscanf("18446744073709551615", "%llu", &wide), 1);
	EXPECT_EQ(wide, ULLONG_MAX);
	EXPECT_EQ(sscanf("-9223372036854775808", "%lld", &swide), 1);
	EXPECT_EQ(swide, LLONG_MIN);
	// Both numbers need more than 32 bits, so a parse or store cut to int would show.
	EXPECT_EQ(sscanf("-123456789012 123456789012", "%ld %lu", &l, &ul), 2);
	EXPECT_EQ(l, -123456789012L);
	EXPECT_EQ(ul, 123456789012UL);
	EXPECT_EQ(sscanf("4096", "%zu", &z), 1);
	EXPECT_EQ(z, 4096u);
	EXPECT_EQ(sscanf("-5", "%hhd", &sbyte), 1);
	EXPECT_EQ(sbyte, -5);

	// Two unsigned chars need no padding, so guard directly follows v and a store wider than one
	// byte would overwrite its 0x77.
	struct {
		unsigned char v;
		unsigned char guard;
	} packed = { 0, 0x77 };
	EXPECT_EQ(sscanf("ab", "%hhx", &packed.v), 1);
	EXPECT_EQ(packed.v, 0xab);
	EXPECT_EQ(packed.guard, 0x77);
}

TEST(Sscanf, StringCharSetAndCountConversions)
{
	char s[16], t[16];
	int n = -1, v = 0;

	// With the buffer full of Z, a %3s that stored no terminator could not compare equal to "hel".
	memset(s, 'Z', sizeof(s));
	EXPECT_EQ(sscanf("hello world", "%3s", s), 1);
	EXPECT_STREQ(s, "hel");
	EXPECT_EQ(sscanf("  key=value", "%s", s), 1);
	EXPECT_STREQ(s, "key=value");
	// %d stops at the first non-digit and %s carries on from there, with no blank needed between
	// them.
	EXPECT_EQ(sscanf("12abc", "%d%s", &v, s), 2);
	EXPECT_EQ(v, 12);
	EXPECT_STREQ(s, "abc");

	memset(s, 'Z', sizeof(s));
	EXPECT_EQ(sscanf("abcd", "%3c", s), 1);
	EXPECT_EQ(std::string(s, 4), "abcZ"); // %c stores no NUL
	EXPECT_EQ(sscanf("xy", "%c%c", s, t), 2);
	EXPECT_EQ(s[0], 'x');
	EXPECT_EQ(t[0], 'y');

	EXPECT_EQ(sscanf("abc 42", "abc %d%n", &v, &n), 1); // %n is not a conversion
	EXPECT_EQ(v, 42);
	// Counts the characters consumed so far: "abc", the blank and "42" make 6.
	EXPECT_EQ(n, 6);

	EXPECT_EQ(sscanf("cab123", "%9[abc]%d", s, &v), 2);
	EXPECT_STREQ(s, "cab");
	EXPECT_EQ(v, 123);
	// A width of 15 leaves the sixteenth byte of s and t for the terminator. The first set stops
	// at the colon, which the format then has to match itself.
	EXPECT_EQ(sscanf("name:rest", "%15[^:]:%15s", s, t), 2);
	EXPECT_STREQ(s, "name");
	EXPECT_STREQ(t, "rest");
	EXPECT_EQ(sscanf("abc", "%[abc]", s), 0); // the kernel needs a width; glibc does not
	EXPECT_EQ(sscanf("xyz", "%9[abc]", s), 0);
	EXPECT_EQ(sscanf("a-c", "%9[a-c]", s), 1); // no ranges: '-' is a member
	EXPECT_STREQ(s, "a-c");
}

TEST(Kstrtox, FromUserCopiesABoundedPrefixAndReportsFaults)
{
	char text[] = "123\n";
	char bad[] = "-1";
	char wordy[] = "yes please";
	// The arrays are named as user memory before the first copy. The array called outside, further
	// down, is not, which is why reading it has to fail.
	sim::user_region r1(text, sizeof(text)), r2(bad, sizeof(bad)), r3(wordy, sizeof(wordy));
	unsigned int u = 0;
	int i = 0;
	bool b = false;

	EXPECT_EQ(kstrtouint_from_user(text, 4, 10, &u), 0);
	EXPECT_EQ(u, 123u);
	// Two bytes of "123\n" are "12", which then parses as a complete number.
	EXPECT_EQ(kstrtoint_from_user(text, 2, 0, &i), 0); // only what count covers
	EXPECT_EQ(i, 12);
	EXPECT_EQ(kstrtouint_from_user(bad, 2, 10, &u), -EINVAL);
	// The same two bytes that the unsigned parser has just refused are valid for the signed one.
	EXPECT_EQ(kstrtoint_from_user(bad, 2, 10, &i), 0);
	EXPECT_EQ(i, -1);
	// kstrtobool_from_user looks at three bytes at most.
	EXPECT_EQ(kstrtobool_from_user(wordy, strlen(wordy), &b), 0);
	EXPECT_TRUE(b);

	// Makes the next user copy fail. The text is valid, so -EFAULT can come from the copy alone,
	// and u has to keep the 7 stored below.
	sim::user_fault_next(1);
	u = 7;
	EXPECT_EQ(kstrtouint_from_user(text, 4, 10, &u), -EFAULT);
	EXPECT_EQ(u, 7u);
	unsigned long long ull = 0;
	char outside[] = "5";
	EXPECT_EQ(kstrtoull_from_user(outside, 1, 10, &ull), -EFAULT) << "read memory that is not user memory";
}
