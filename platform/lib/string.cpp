// The kernel's string helpers beside the C library's functions.
#include "lib.h"
#include <linux/string.h>
#include <linux/export.h>

using namespace klib;

// Returns the length copied without the NUL, or -E2BIG. With count 4, "abc" returns 3, while
// "abcd" leaves "abc" in dest and returns -E2BIG.
ssize_t strscpy(char *dest, const char *src, size_t count)
{
	if (count == 0 || count > INT_MAX)
		return -E2BIG;
	// The bounded scan lets src lack a terminator within its first count bytes.
	size_t len = strnlen(src, count);
	if (len == count) {
		// Truncated: keep count - 1 bytes and terminate.
		memcpy(dest, src, count - 1);
		dest[count - 1] = '\0';
		return -E2BIG;
	}
	memcpy(dest, src, len + 1);
	return (ssize_t)len;
}
EXPORT_SYMBOL(strscpy);

ssize_t strscpy_pad(char *dest, const char *src, size_t count)
{
	ssize_t written = strscpy(dest, src, count);

	// The sign test must come first, because a negative result cast to size_t would be huge. For
	// "abc" and count 8, the memset below clears the 4 bytes from offset 4.
	if (written < 0 || (size_t)written == count - 1)
		return written;
	memset(dest + written + 1, 0, count - written - 1);
	return written;
}
EXPORT_SYMBOL(strscpy_pad);

// A result >= size means the copy was cut. src is read to its NUL even when size is 0.
size_t strlcpy(char *dest, const char *src, size_t size)
{
	size_t ret = strlen(src);

	if (size) {
		size_t len = ret >= size ? size - 1 : ret;
		memcpy(dest, src, len);
		dest[len] = '\0';
	}
	return ret;
}
EXPORT_SYMBOL(strlcpy);

size_t strlcat(char *dest, const char *src, size_t count)
{
	size_t dsize = strlen(dest);
	size_t len = strlen(src);
	size_t res = dsize + len;

	// The kernel treats a dest that is already too long as a bug.
	BUG_ON(dsize >= count);
	// dest and count now describe the free tail. Appending "cdef" to "ab" with count 5 leaves 3
	// bytes, so 2 are copied and 6 is returned.
	dest += dsize;
	count -= dsize;
	if (len >= count)
		len = count - 1;
	memcpy(dest, src, len);
	dest[len] = '\0';
	return res;
}
EXPORT_SYMBOL(strlcat);

char *skip_spaces(const char *str)
{
	while (is_space(*str))
		++str;
	return (char *)str;
}
EXPORT_SYMBOL(skip_spaces);

char *strim(char *s)
{
	size_t size = strlen(s);

	if (!size)
		return s;
	char *end = s + size;
	while (end > s && is_space(end[-1]))
		end--;
	*end = '\0';
	// The result may point past s, so a caller that frees the buffer must keep the original
	// pointer.
	return skip_spaces(s);
}
EXPORT_SYMBOL(strim);

// One trailing newline on either side is ignored: "on\n" equals "on", but "on\n\n" does not.
bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}
EXPORT_SYMBOL(sysfs_streq);

int match_string(const char *const *array, size_t n, const char *string)
{
	for (size_t index = 0; index < n; index++) {
		// A NULL entry ends the table before n.
		if (!array[index])
			break;
		if (!strcmp(array[index], string))
			return (int)index;
	}
	return -EINVAL;
}
EXPORT_SYMBOL(match_string);

int __sysfs_match_string(const char *const *array, size_t n, const char *str)
{
	for (size_t index = 0; index < n; index++) {
		if (!array[index])
			break;
		if (sysfs_streq(array[index], str))
			return (int)index;
	}
	return -EINVAL;
}
EXPORT_SYMBOL(__sysfs_match_string);

void *memchr_inv(const void *start, int c, size_t bytes)
{
	const u8 *p = (const u8 *)start;
	const u8 value = (u8)c;

	for (size_t i = 0; i < bytes; i++)
		if (p[i] != value)
			return (void *)(p + i);
	// Also the result when bytes is 0.
	return NULL;
}
EXPORT_SYMBOL(memchr_inv);

char *strnchr(const char *s, size_t count, int c)
{
	while (count--) {
		// Testing for c before the NUL lets a search for '\0' find the terminator.
		if (*s == (char)c)
			return (char *)s;
		if (*s++ == '\0')
			break;
	}
	return NULL;
}
EXPORT_SYMBOL(strnchr);

char *strreplace(char *s, char old, char new_char)
{
	for (; *s; ++s)
		if (*s == old)
			*s = new_char;
	// This is the terminating NUL's address, not the start of the string.
	return s;
}
EXPORT_SYMBOL(strreplace);
