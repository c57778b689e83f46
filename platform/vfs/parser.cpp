// SPDX-License-Identifier: GPL-2.0
/*
 * Option-string matching as lib/parser.c does it: the first table entry
 * whose pattern matches the whole piece wins; numbers are converted from a
 * private NUL-terminated copy so that the piece never needs terminating.
 */
#include <linux/ctype.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/parser.h>
#include <linux/slab.h>
#include <linux/string.h>

#include <climits>

namespace {

/* One pattern against s; fills args for the conversions met. */
bool match_one(char *s, const char *p, substring_t args[])
{
	int argc = 0;

	if (!p)
		return true;
	for (;;) {
		const char *meta = strchr(p, '%');
		long len = -1;

		// Without a '%' left, the remaining pattern must equal all the remaining text. Thus
		// "size=%u" refuses "size=4k": %u takes "4", and "k" is then compared with "".
		if (!meta)
			return strcmp(p, s) == 0;
		if (strncmp(p, s, (size_t)(meta - p)))
			return false;
		s += meta - p;
		p = meta + 1;
		if (isdigit((unsigned char)*p)) {
			len = (long)simple_strtoul(p, (char **)&p, 10);
		} else if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}
		if (argc >= MAX_OPT_ARGS)
			return false;
		// Slots are filled as the match proceeds, so a pattern that fails later leaves stale
		// entries in args; they mean something only after a return of true.
		args[argc].from = s;
		switch (*p++) {
		case 's': {
			long str_len = (long)strlen(s);

			if (str_len == 0)
				return false;
			// Without a width %s takes all the remaining text; with one, at most that many
			// characters: "%3s" takes "abc" from "abcdef".
			if (len == -1 || len > str_len)
				len = str_len;
			args[argc].to = s + len;
			break;
		}
		case 'd':
			simple_strtol(s, &args[argc].to, 0);
			goto num;
		case 'u':
			simple_strtoul(s, &args[argc].to, 0);
			goto num;
		case 'o':
			simple_strtoul(s, &args[argc].to, 8);
			goto num;
		case 'x':
			simple_strtoul(s, &args[argc].to, 16);
num:
			if (args[argc].to == args[argc].from)
				return false;
			break;
		default:
			return false;
		}
		s = args[argc].to;
		argc++;
	}
}

/* The number in s in base; -EINVAL when none, -ERANGE outside int. */
int match_number(substring_t *s, int *result, unsigned base)
{
	char *buf = match_strdup(s);
	char *endp;
	long val;
	int ret = 0;

	if (!buf)
		return -ENOMEM;
	// Trailing characters are not checked: "12abc" gives 12. On -EINVAL and -ERANGE *result keeps
	// its old value.
	val = simple_strtol(buf, &endp, base);
	if (endp == buf)
		ret = -EINVAL;
	else if (val < (long)INT_MIN || val > (long)INT_MAX)
		ret = -ERANGE;
	else
		*result = (int)val;
	kfree(buf);
	return ret;
}

} // namespace

int match_token(char *s, const match_table_t table, substring_t args[])
{
	const struct match_token *p;

	// Nothing else bounds the walk, so the table must end with an entry whose pattern is null.
	// match_one accepts that for any text, and its token is the answer for "no match".
	for (p = table; !match_one(s, p->pattern, args); p++)
		;
	return p->token;
}
EXPORT_SYMBOL(match_token);

int match_int(substring_t *s, int *result)
{
	// Base 0 lets the prefix choose: "0x10" gives 16, "010" gives 8.
	return match_number(s, result, 0);
}
EXPORT_SYMBOL(match_int);

int match_octal(substring_t *s, int *result)
{
	return match_number(s, result, 8);
}
EXPORT_SYMBOL(match_octal);

int match_hex(substring_t *s, int *result)
{
	return match_number(s, result, 16);
}
EXPORT_SYMBOL(match_hex);

int match_u64(substring_t *s, u64 *result)
{
	char *buf = match_strdup(s);
	unsigned long long val;
	int ret;

	if (!buf)
		return -ENOMEM;
	// Unlike match_number, kstrtoull refuses trailing characters, so "12abc" is an error here.
	ret = kstrtoull(buf, 0, &val);
	if (!ret)
		*result = val;
	kfree(buf);
	return ret;
}
EXPORT_SYMBOL(match_u64);

/* '*' matches any run (also empty), '?' any one character. */
bool match_wildcard(const char *pattern, const char *str)
{
	const char *s = str, *p = pattern;
	bool star = false;

	while (*s) {
		switch (*p) {
		case '?':
			s++;
			p++;
			break;
		case '*':
			star = true;
			// str and pattern become the retry point: on a mismatch the star swallows one more
			// character and matching restarts behind it. For "*ab" on "aab", 'b' fails against the
			// second 'a', str moves to index 1, and "ab" matches there.
			str = s;
			if (!*++p)
				return true;
			pattern = p;
			break;
		default:
			if (*s == *p) {
				s++;
				p++;
			} else {
				if (!star)
					return false;
				str++;
				s = str;
				p = pattern;
			}
			break;
		}
	}
	if (*p == '*')
		++p;
	return !*p;
}
EXPORT_SYMBOL(match_wildcard);

size_t match_strlcpy(char *dest, const substring_t *src, size_t size)
{
	// The full source length is returned even when the copy is cut, so a result >= size means
	// truncation: 5 characters into size 4 copy 3 and return 5.
	size_t ret = (size_t)(src->to - src->from);

	if (size) {
		size_t len = ret >= size ? size - 1 : ret;

		memcpy(dest, src->from, len);
		dest[len] = '\0';
	}
	return ret;
}
EXPORT_SYMBOL(match_strlcpy);

char *match_strdup(const substring_t *s)
{
	// The caller owns the copy and releases it with kfree, as match_number does.
	return kmemdup_nul(s->from, (size_t)(s->to - s->from), GFP_KERNEL);
}
EXPORT_SYMBOL(match_strdup);
