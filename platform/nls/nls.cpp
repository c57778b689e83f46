// SPDX-License-Identifier: GPL-2.0
/*
 * The kernel's NLS layer: named character-set tables (load_nls) and the
 * UTF-8 / UTF-32 / UTF-16 conversions of fs/nls/nls_base.c, with the same
 * results for invalid input (-1 or -EINVAL), the same stopping rules at NUL
 * and at the output bound, and surrogate pairs for characters above the BMP.
 *
 * Tables: "utf8", "iso8859-1" and "cp437". Tables are static and never
 * unloaded, so load_nls/unload_nls only look up and count nothing.
 */
#include <linux/nls.h>
#include <linux/kernel.h>
#include <linux/export.h>

#include "nls_tables.h"

namespace {

constexpr unicode_t UNICODE_MAX = 0x0010ffff;
constexpr unicode_t PLANE_SIZE = 0x00010000;
constexpr unicode_t SURROGATE_MASK = 0xfffff800;
constexpr unicode_t SURROGATE_PAIR = 0x0000d800;
constexpr unicode_t SURROGATE_LOW = 0x00000400;
constexpr unicode_t SURROGATE_BITS = 0x000003ff;

bool is_surrogate(unicode_t u)
{
	return (u & SURROGATE_MASK) == SURROGATE_PAIR;
}

void put_utf16(nls_wchar_t *s, unsigned int c, enum utf16_endian endian)
{
	u16 v = (u16)c;

	switch (endian) {
	case UTF16_LITTLE_ENDIAN:
		v = std::endian::native == std::endian::little ? v : __builtin_bswap16(v);
		break;
	case UTF16_BIG_ENDIAN:
		v = std::endian::native == std::endian::big ? v : __builtin_bswap16(v);
		break;
	default:
		break;
	}
	*s = v;
}

unsigned int get_utf16(nls_wchar_t c, enum utf16_endian endian)
{
	switch (endian) {
	case UTF16_LITTLE_ENDIAN:
		return std::endian::native == std::endian::little ? c : __builtin_bswap16(c);
	case UTF16_BIG_ENDIAN:
		return std::endian::native == std::endian::big ? c : __builtin_bswap16(c);
	default:
		return c;
	}
}

/* ---- utf8 ---- */

int utf8_uni2char(nls_wchar_t uni, unsigned char *out, int boundlen)
{
	int n;

	if (boundlen <= 0)
		return -ENAMETOOLONG;
	n = utf32_to_utf8(uni, out, boundlen);
	if (n == -1) {
		*out = '?';
		return -EINVAL;
	}
	return n;
}

int utf8_char2uni(const unsigned char *rawstring, int boundlen, nls_wchar_t *uni)
{
	unicode_t u;
	int n = utf8_to_utf32(rawstring, boundlen, &u);

	if (n < 0 || u > 0xffff) {
		*uni = 0x003f; /* ? */
		return -EINVAL;
	}
	*uni = (nls_wchar_t)u;
	return n;
}

const std::array<u8, 256> &identity_table()
{
	static const std::array<u8, 256> t = [] {
		std::array<u8, 256> a{};
		for (unsigned int i = 0; i < 256; i++)
			a[i] = (u8)i;
		return a;
	}();
	return t;
}

/* ---- iso8859-1: bytes are the first 256 code points ---- */

int latin1_uni2char(nls_wchar_t uni, unsigned char *out, int boundlen)
{
	if (boundlen <= 0)
		return -ENAMETOOLONG;
	if (uni > 0xff)
		return -EINVAL;
	*out = (unsigned char)uni;
	return 1;
}

int latin1_char2uni(const unsigned char *rawstring, int boundlen, nls_wchar_t *uni)
{
	*uni = rawstring[0];
	if (*uni == 0)
		return -EINVAL;
	return 1;
}

/* Letters of Latin-1 that have a case partner inside Latin-1. */
bool latin1_upper_letter(unsigned int c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 0xc0 && c <= 0xde && c != 0xd7);
}

const std::array<u8, 256> &latin1_case(bool lower)
{
	static const auto make = [](bool to_lower) {
		std::array<u8, 256> a{};
		for (unsigned int c = 0; c < 256; c++) {
			a[c] = (u8)c;
			if (to_lower && latin1_upper_letter(c))
				a[c] = (u8)(c + 0x20);
			else if (!to_lower && c >= 0x20 && latin1_upper_letter(c - 0x20))
				a[c] = (u8)(c - 0x20);
		}
		return a;
	};
	static const std::array<u8, 256> lo = make(true), up = make(false);
	return lower ? lo : up;
}

/* ---- cp437 ---- */

unicode_t cp437_to_uni(unsigned int c)
{
	return c < 0x80 ? c : nls_data::cp437_high[c - 0x80];
}

/* Unicode -> cp437 byte, 0 when the code page has no such character. */
const std::array<u8, 0x10000> &cp437_reverse()
{
	static const auto *t = [] {
		auto *a = new std::array<u8, 0x10000>{};
		for (unsigned int c = 1; c < 256; c++)
			(*a)[cp437_to_uni(c)] = (u8)c;
		return a;
	}();
	return *t;
}

int cp437_uni2char(nls_wchar_t uni, unsigned char *out, int boundlen)
{
	u8 c;

	if (boundlen <= 0)
		return -ENAMETOOLONG;
	c = cp437_reverse()[uni];
	if (!c && uni)
		return -EINVAL;
	*out = c;
	return 1;
}

int cp437_char2uni(const unsigned char *rawstring, int boundlen, nls_wchar_t *uni)
{
	*uni = (nls_wchar_t)cp437_to_uni(rawstring[0]);
	if (*uni == 0)
		return -EINVAL;
	return 1;
}

struct nls_table table_utf8 = {
	.charset = "utf8",
	.uni2char = utf8_uni2char,
	.char2uni = utf8_char2uni,
	.charset2lower = identity_table().data(),
	.charset2upper = identity_table().data(),
};

struct nls_table table_latin1 = {
	.charset = "iso8859-1",
	.uni2char = latin1_uni2char,
	.char2uni = latin1_char2uni,
	.charset2lower = latin1_case(true).data(),
	.charset2upper = latin1_case(false).data(),
};

struct nls_table table_cp437 = {
	.charset = "cp437",
	.uni2char = cp437_uni2char,
	.char2uni = cp437_char2uni,
	.charset2lower = nls_data::cp437_lower.data(),
	.charset2upper = nls_data::cp437_upper.data(),
};

struct nls_table *const tables[] = { &table_utf8, &table_latin1, &table_cp437 };

} // namespace

/* Decodes one UTF-8 sequence; rejects overlong forms, surrogates and values
 * above U+10FFFF like the kernel (-1). Returns the bytes consumed. */
int utf8_to_utf32(const u8 *s, int inlen, unicode_t *pu)
{
	static const struct {
		u8 mask, val;
		unicode_t min;
	} lead[] = {
		{ 0x80, 0x00, 0x0 },     { 0xe0, 0xc0, 0x80 },     { 0xf0, 0xe0, 0x800 },
		{ 0xf8, 0xf0, 0x10000 }, { 0xfc, 0xf8, 0x200000 }, { 0xfe, 0xfc, 0x4000000 },
	};
	unicode_t l;
	int nc;

	if (inlen <= 0)
		return -1;
	for (nc = 0; nc < (int)ARRAY_SIZE(lead); nc++)
		if ((s[0] & lead[nc].mask) == lead[nc].val)
			break;
	if (nc == (int)ARRAY_SIZE(lead) || nc >= inlen)
		return -1;
	l = s[0] & (u8)~lead[nc].mask;
	for (int i = 1; i <= nc; i++) {
		if ((s[i] & 0xc0) != 0x80)
			return -1;
		l = (l << 6) | (s[i] & 0x3f);
	}
	if (l < lead[nc].min || l > UNICODE_MAX || is_surrogate(l))
		return -1;
	*pu = l;
	return nc + 1;
}
EXPORT_SYMBOL(utf8_to_utf32);

/* Encodes one code point; -1 for an invalid one or when maxout is short. */
int utf32_to_utf8(unicode_t u, u8 *s, int maxout)
{
	int n;

	if (u > UNICODE_MAX || is_surrogate(u))
		return -1;
	n = u < 0x80 ? 1 : u < 0x800 ? 2 : u < 0x10000 ? 3 : 4;
	if (maxout < n)
		return -1;
	if (n == 1) {
		s[0] = (u8)u;
		return 1;
	}
	for (int i = n - 1; i > 0; i--) {
		s[i] = (u8)(0x80 | (u & 0x3f));
		u >>= 6;
	}
	s[0] = (u8)((0xff00 >> n) | u);
	return n;
}
EXPORT_SYMBOL(utf32_to_utf8);

/*
 * UTF-8 -> UTF-16: stops at NUL, after inlen bytes or when maxout units are
 * written; an invalid sequence gives -EINVAL; a character above the BMP takes
 * a surrogate pair and is not split when only one unit of room is left.
 */
int utf8s_to_utf16s(const u8 *s, int inlen, enum utf16_endian endian, nls_wchar_t *pwcs, int maxout)
{
	nls_wchar_t *op = pwcs;
	unicode_t u;
	int size;

	while (inlen > 0 && maxout > 0 && *s) {
		if (!(*s & 0x80)) {
			put_utf16(op++, *s++, endian);
			inlen--;
			maxout--;
			continue;
		}
		size = utf8_to_utf32(s, inlen, &u);
		if (size < 0)
			return -EINVAL;
		s += size;
		inlen -= size;
		if (u >= PLANE_SIZE) {
			if (maxout < 2)
				break;
			u -= PLANE_SIZE;
			put_utf16(op++, SURROGATE_PAIR | ((u >> 10) & SURROGATE_BITS), endian);
			put_utf16(op++, SURROGATE_PAIR | SURROGATE_LOW | (u & SURROGATE_BITS), endian);
			maxout -= 2;
		} else {
			put_utf16(op++, u, endian);
			maxout--;
		}
	}
	return (int)(op - pwcs);
}
EXPORT_SYMBOL(utf8s_to_utf16s);

/*
 * UTF-16 -> UTF-8: stops at a 0 unit, after inlen units or when the output
 * is full; a lone or reversed surrogate is skipped, a character that does not
 * fit in what is left of the output is skipped. No NUL is written.
 */
int utf16s_to_utf8s(const nls_wchar_t *pwcs, int inlen, enum utf16_endian endian, u8 *s, int maxout)
{
	u8 *op = s;
	unicode_t u, u2;
	int size;

	while (inlen > 0 && maxout > 0) {
		u = get_utf16(*pwcs, endian);
		if (!u)
			break;
		pwcs++;
		inlen--;
		if (u > 0x7f) {
			if (is_surrogate(u)) {
				if (u & SURROGATE_LOW)
					continue;
				if (inlen < 1)
					break;
				u2 = get_utf16(*pwcs, endian);
				if (!is_surrogate(u2) || !(u2 & SURROGATE_LOW))
					continue;
				u = PLANE_SIZE + ((u & SURROGATE_BITS) << 10) + (u2 & SURROGATE_BITS);
				pwcs++;
				inlen--;
			}
			size = utf32_to_utf8(u, op, maxout);
			if (size > 0) {
				op += size;
				maxout -= size;
			}
		} else {
			*op++ = (u8)u;
			maxout--;
		}
	}
	return (int)(op - s);
}
EXPORT_SYMBOL(utf16s_to_utf8s);

/* Finds a table by its charset name or alias; NULL when none is built in. */
struct nls_table *load_nls(const char *charset)
{
	if (!charset)
		return nullptr;
	for (struct nls_table *t : tables) {
		if (!strcmp(t->charset, charset) || (t->alias && !strcmp(t->alias, charset)))
			return t;
	}
	return nullptr;
}
EXPORT_SYMBOL(load_nls);

void unload_nls(struct nls_table *nls)
{
	/* Built-in tables have no module reference to drop. */
}
EXPORT_SYMBOL(unload_nls);

/* The kernel's default table (CONFIG_NLS_DEFAULT "iso8859-1"). */
struct nls_table *load_nls_default(void)
{
	return &table_latin1;
}
EXPORT_SYMBOL(load_nls_default);
