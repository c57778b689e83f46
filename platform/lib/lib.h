/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * What the lib files share: the kernel's character classes (its ctype table
 * is Latin-1: 0xa0 is a space) and the integer parser of kstrtox.
 * No locks: every function here works on its arguments only.
 */
#include <linux/kernel.h>
#include <linux/kallsyms.h>

namespace klib {

constexpr bool is_space(unsigned char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xa0;
}

constexpr bool is_digit(unsigned char c)
{
	return c >= '0' && c <= '9';
}

constexpr bool is_xdigit(unsigned char c)
{
	return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

constexpr bool is_alnum(unsigned char c)
{
	/* Latin-1 letters count, as in the kernel's table. */
	return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= 0xc0 && c != 0xd7 && c != 0xf7);
}

constexpr unsigned char to_lower_ascii(unsigned char c)
{
	return c | 0x20;
}

/* A field width or precision in a format: the digits at *s (one at least), *s moved past them. */
inline int skip_atoi(const char **s)
{
	int i = 0;

	do {
		i = i * 10 + *((*s)++) - '0';
	} while (is_digit(**s));
	return i;
}

/* Set in the return of parse_integer() when the value overflowed 64 bits. */
constexpr unsigned int KSTRTOX_OVERFLOW = 1U << 31;

/* Base 0: "0x" + hex digit selects 16, a leading "0" 8, else 10; skips "0x" for base 16. */
const char *parse_integer_fixup_radix(const char *s, unsigned int *base);
/* Digits parsed (with KSTRTOX_OVERFLOW or'ed in on overflow); *res gets the value. */
unsigned int parse_integer(const char *s, unsigned int base, unsigned long long *res);

/* A symbol of the image or of a loaded shared object, from its symbol table. */
struct host_symbol {
	char name[KSYM_NAME_LEN]; /* the plain function or variable name */
	unsigned long size;
	unsigned long offset;
	const char *modname; /* NULL for the image; stays valid */
};

/* The symbol that holds addr; false when none does. */
bool host_symbol_at(unsigned long addr, host_symbol *out);
/* Address of the symbol whose plain name is name, or 0. */
unsigned long host_symbol_address(const char *name);

} // namespace klib
