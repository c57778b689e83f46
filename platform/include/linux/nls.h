/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Character-set tables and Unicode conversions of the kernel's NLS layer.
 * The kernel calls the 16-bit unit type wchar_t; in C++ that is a keyword, so
 * the unit is spelled u16 (nls_wchar_t) here with the same meaning.
 */
#include <linux/types.h>

typedef u16 nls_wchar_t;
typedef u32 unicode_t;

struct module;

struct nls_table {
	const char *charset;
	const char *alias;
	/* Unicode unit -> bytes of this charset; bytes written or -errno. */
	int (*uni2char)(nls_wchar_t uni, unsigned char *out, int boundlen);
	/* Bytes -> one Unicode unit; bytes consumed or -errno. */
	int (*char2uni)(const unsigned char *rawstring, int boundlen, nls_wchar_t *uni);
	const unsigned char *charset2lower;
	const unsigned char *charset2upper;
	struct module *owner;
	struct nls_table *next;
};

/* Longest byte sequence one Unicode unit can take in any charset. */
#define NLS_MAX_CHARSET_SIZE 6

enum utf16_endian {
	UTF16_HOST_ENDIAN,
	UTF16_LITTLE_ENDIAN,
	UTF16_BIG_ENDIAN
};

struct nls_table *load_nls(const char *charset);
void unload_nls(struct nls_table *nls);
struct nls_table *load_nls_default(void);

int utf8_to_utf32(const u8 *s, int len, unicode_t *pu);
int utf32_to_utf8(unicode_t u, u8 *s, int maxlen);
int utf8s_to_utf16s(const u8 *s, int len, enum utf16_endian endian, nls_wchar_t *pwcs, int maxlen);
int utf16s_to_utf8s(const nls_wchar_t *pwcs, int len, enum utf16_endian endian, u8 *s, int maxlen);

static inline unsigned char nls_tolower(struct nls_table *t, unsigned char c)
{
	unsigned char nc = t->charset2lower[c];

	return nc ? nc : c;
}

static inline unsigned char nls_toupper(struct nls_table *t, unsigned char c)
{
	unsigned char nc = t->charset2upper[c];

	return nc ? nc : c;
}
