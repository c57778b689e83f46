/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The string functions of the kernel's lib and its own string helpers;
 * kstrdup and friends come with <linux/slab.h>. The first group keeps the C
 * library's names and contracts, and its implementations serve (the fence
 * check lets exactly these through). A host source that already has the C
 * library's declarations uses those instead.
 */
#include <linux/compiler.h>
#include <linux/types.h>

#ifndef _STRING_H
extern "C" {
void *memcpy(void *dest, const void *src, size_t n) noexcept;
void *memmove(void *dest, const void *src, size_t n) noexcept;
void *memset(void *s, int c, size_t n) noexcept;
int memcmp(const void *a, const void *b, size_t n) noexcept;
void *memchr(const void *s, int c, size_t n) noexcept;
size_t strlen(const char *s) noexcept;
size_t strnlen(const char *s, size_t maxlen) noexcept;
int strcmp(const char *a, const char *b) noexcept;
int strncmp(const char *a, const char *b, size_t n) noexcept;
int strcasecmp(const char *a, const char *b) noexcept;
int strncasecmp(const char *a, const char *b, size_t n) noexcept;
char *strchr(const char *s, int c) noexcept;
char *strrchr(const char *s, int c) noexcept;
char *strstr(const char *haystack, const char *needle) noexcept;
char *strcpy(char *dest, const char *src) noexcept;
char *strncpy(char *dest, const char *src, size_t n) noexcept;
char *strcat(char *dest, const char *src) noexcept;
char *strncat(char *dest, const char *src, size_t n) noexcept;
size_t strspn(const char *s, const char *accept) noexcept;
size_t strcspn(const char *s, const char *reject) noexcept;
char *strpbrk(const char *s, const char *accept) noexcept;
char *strsep(char **stringp, const char *delim) noexcept;
}
#endif

/*
 * Copies src into dest (count bytes), always NUL-terminated unless count is
 * 0; the length copied, or -E2BIG when src did not fit.
 */
ssize_t strscpy(char *dest, const char *src, size_t count);
/* As strscpy, and zeroes the rest of dest. */
ssize_t strscpy_pad(char *dest, const char *src, size_t count);
/* Copies at most size - 1 bytes; returns strlen(src) (truncated when >= size). */
size_t strlcpy(char *dest, const char *src, size_t size);
size_t strlcat(char *dest, const char *src, size_t count);

/* First non-whitespace character of str. */
char *skip_spaces(const char *str);
/* Cuts trailing whitespace in place; returns the first non-whitespace character. */
char *strim(char *s);
static inline __must_check char *strstrip(char *str)
{
	return strim(str);
}

/* Equal, where either side may end in one newline (sysfs input). */
bool sysfs_streq(const char *s1, const char *s2);
/* Index of string in the first n entries of array (stops at a NULL entry), or -EINVAL. */
int match_string(const char *const *array, size_t n, const char *string);
/* As match_string with sysfs_streq. */
int __sysfs_match_string(const char *const *array, size_t n, const char *s);
#define sysfs_match_string(_a, _s) __sysfs_match_string(_a, ARRAY_SIZE(_a), _s)

static inline bool strstarts(const char *str, const char *prefix)
{
	return strncmp(str, prefix, strlen(prefix)) == 0;
}

/* First byte of start[0..bytes) that is not c, or NULL. */
void *memchr_inv(const void *start, int c, size_t bytes);
/* First c in the first count bytes of s (stops at NUL), or NULL. */
char *strnchr(const char *s, size_t count, int c);
/* Replaces every old by new in s; returns the end of s. */
char *strreplace(char *s, char old, char new_char);

#include <linux/slab.h>
