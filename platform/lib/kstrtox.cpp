// Number parsing with the kernel's kstrtox contract: the whole string must
// be a number (one trailing newline allowed), "+" is accepted, "-" only for
// signed types; -EINVAL for junk or an empty string, -ERANGE for overflow.
// Base 0 picks 16 for "0x", 8 for a leading "0", else 10.
#include "lib.h"
#include <linux/export.h>
#include <linux/uaccess.h>
#include <type_traits>

namespace klib {

const char *parse_integer_fixup_radix(const char *s, unsigned int *base)
{
	if (*base == 0) {
		if (s[0] == '0') {
			if (to_lower_ascii(s[1]) == 'x' && is_xdigit(s[2]))
				*base = 16;
			else
				*base = 8;
		} else {
			*base = 10;
		}
	}
	if (*base == 16 && s[0] == '0' && to_lower_ascii(s[1]) == 'x')
		s += 2;
	return s;
}

unsigned int parse_integer(const char *s, unsigned int base, unsigned long long *res)
{
	unsigned long long value = 0;
	unsigned int rv = 0;

	for (;; s++) {
		unsigned int c = (unsigned char)*s;
		unsigned int lc = c | 0x20;
		unsigned int digit;

		if (c >= '0' && c <= '9')
			digit = c - '0';
		else if (lc >= 'a' && lc <= 'f')
			digit = lc - 'a' + 10;
		else
			break;
		if (digit >= base)
			break;
		// Parsing goes on after an overflow so the digit count stays right.
		if (value > (ULLONG_MAX - digit) / base)
			rv |= KSTRTOX_OVERFLOW;
		value = value * base + digit;
		rv++;
	}
	*res = value;
	return rv;
}

} // namespace klib

using namespace klib;

namespace {

int kstrtoull_nosign(const char *s, unsigned int base, unsigned long long *res)
{
	unsigned long long value;

	s = parse_integer_fixup_radix(s, &base);
	unsigned int rv = parse_integer(s, base, &value);
	if (rv & KSTRTOX_OVERFLOW)
		return -ERANGE;
	if (rv == 0)
		return -EINVAL;
	s += rv;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = value;
	return 0;
}

// The narrower types parse at full width (signed or not, as T is) and reject
// what does not fit in T with -ERANGE.
template <typename T> int kstrto_narrow(const char *s, unsigned int base, T *res)
{
	std::conditional_t<std::is_signed_v<T>, long long, unsigned long long> tmp;
	int rv;

	if constexpr (std::is_signed_v<T>)
		rv = kstrtoll(s, base, &tmp);
	else
		rv = kstrtoull(s, base, &tmp);

	if (rv < 0)
		return rv;
	if (tmp != (T)tmp)
		return -ERANGE;
	*res = (T)tmp;
	return 0;
}

} // namespace

int kstrtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (s[0] == '+')
		s++;
	return kstrtoull_nosign(s, base, res);
}
EXPORT_SYMBOL(kstrtoull);

int kstrtoll(const char *s, unsigned int base, long long *res)
{
	unsigned long long tmp;
	int rv;

	if (s[0] == '-') {
		rv = kstrtoull_nosign(s + 1, base, &tmp);
		if (rv < 0)
			return rv;
		if (tmp > (unsigned long long)LLONG_MAX + 1)
			return -ERANGE;
		*res = (long long)(0ULL - tmp);
		return 0;
	}
	rv = kstrtoull(s, base, &tmp);
	if (rv < 0)
		return rv;
	if (tmp > (unsigned long long)LLONG_MAX)
		return -ERANGE;
	*res = (long long)tmp;
	return 0;
}
EXPORT_SYMBOL(kstrtoll);

/* The narrower parsers: the 64-bit ones, then a range check for the type. */
#define KSTRTO_NARROW(name, type)                                   \
	int name(const char *s, unsigned int base, type *res)       \
	{                                                           \
		return kstrto_narrow<type>(s, base, res);           \
	}                                                           \
	EXPORT_SYMBOL(name);

KSTRTO_NARROW(kstrtoul, unsigned long)
KSTRTO_NARROW(kstrtol, long)
KSTRTO_NARROW(kstrtouint, unsigned int)
KSTRTO_NARROW(kstrtoint, int)
KSTRTO_NARROW(kstrtou64, u64)
KSTRTO_NARROW(kstrtos64, s64)
KSTRTO_NARROW(kstrtou32, u32)
KSTRTO_NARROW(kstrtos32, s32)
KSTRTO_NARROW(kstrtou16, u16)
KSTRTO_NARROW(kstrtos16, s16)
KSTRTO_NARROW(kstrtou8, u8)
KSTRTO_NARROW(kstrtos8, s8)

/*
 * Only the first character decides ("yes", "1000" and "no way" all parse),
 * plus "on"/"off" by their second character, as the kernel's kstrtobool.
 */
int kstrtobool(const char *s, bool *res)
{
	if (!s)
		return -EINVAL;
	switch (s[0]) {
	case 'y':
	case 'Y':
	case '1':
		*res = true;
		return 0;
	case 'n':
	case 'N':
	case '0':
		*res = false;
		return 0;
	case 'o':
	case 'O':
		switch (s[1]) {
		case 'n':
		case 'N':
			*res = true;
			return 0;
		case 'f':
		case 'F':
			*res = false;
			return 0;
		}
		break;
	}
	return -EINVAL;
}
EXPORT_SYMBOL(kstrtobool);

/*
 * The simple_strto* family: no whitespace skipping, no "+", stops at the
 * first non-digit (reported through endp), wraps silently on overflow.
 */
unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	unsigned long long result;

	cp = parse_integer_fixup_radix(cp, &base);
	unsigned int rv = parse_integer(cp, base, &result);
	cp += rv & ~KSTRTOX_OVERFLOW;
	if (endp)
		*endp = (char *)cp;
	return result;
}
EXPORT_SYMBOL(simple_strtoull);

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return simple_strtoull(cp, endp, base);
}
EXPORT_SYMBOL(simple_strtoul);

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return (long)(0UL - simple_strtoul(cp + 1, endp, base));
	return (long)simple_strtoul(cp, endp, base);
}
EXPORT_SYMBOL(simple_strtol);

long long simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return (long long)(0ULL - simple_strtoull(cp + 1, endp, base));
	return (long long)simple_strtoull(cp, endp, base);
}
EXPORT_SYMBOL(simple_strtoll);

/* A size with an optional K/M/G/T/P/E suffix (either case), base auto-detected. */
unsigned long long memparse(const char *ptr, char **retptr)
{
	char *endptr;
	unsigned long long ret = simple_strtoull(ptr, &endptr, 0);
	int shift = 0;

	switch (*endptr) {
	case 'E':
	case 'e':
		shift = 60;
		break;
	case 'P':
	case 'p':
		shift = 50;
		break;
	case 'T':
	case 't':
		shift = 40;
		break;
	case 'G':
	case 'g':
		shift = 30;
		break;
	case 'M':
	case 'm':
		shift = 20;
		break;
	case 'K':
	case 'k':
		shift = 10;
		break;
	}
	if (shift) {
		ret <<= shift;
		endptr++;
	}
	if (retptr)
		*retptr = endptr;
	return ret;
}
EXPORT_SYMBOL(memparse);

/*
 * The _from_user forms copy at most what the longest valid text needs
 * (sign, 64 binary digits, newline) and parse that; -EFAULT on a fault.
 */
namespace {

// Copies at most N - 1 bytes of user text into buf and ends it with a NUL.
template <size_t N> int text_from_user(char (&buf)[N], const char __user *s, size_t count)
{
	count = min(count, N - 1);
	if (copy_from_user(buf, s, count))
		return -EFAULT;
	buf[count] = '\0';
	return 0;
}

template <typename T, int (*parse)(const char *, unsigned int, T *)>
int kstrto_from_user(const char __user *s, size_t count, unsigned int base, T *res)
{
	char buf[1 + sizeof(unsigned long long) * 8 + 1 + 1];

	if (text_from_user(buf, s, count))
		return -EFAULT;
	return parse(buf, base, res);
}

} // namespace

int kstrtoull_from_user(const char __user *s, size_t count, unsigned int base, unsigned long long *res)
{
	return kstrto_from_user<unsigned long long, kstrtoull>(s, count, base, res);
}
EXPORT_SYMBOL(kstrtoull_from_user);

int kstrtoul_from_user(const char __user *s, size_t count, unsigned int base, unsigned long *res)
{
	return kstrto_from_user<unsigned long, kstrtoul>(s, count, base, res);
}
EXPORT_SYMBOL(kstrtoul_from_user);

int kstrtouint_from_user(const char __user *s, size_t count, unsigned int base, unsigned int *res)
{
	return kstrto_from_user<unsigned int, kstrtouint>(s, count, base, res);
}
EXPORT_SYMBOL(kstrtouint_from_user);

int kstrtoint_from_user(const char __user *s, size_t count, unsigned int base, int *res)
{
	return kstrto_from_user<int, kstrtoint>(s, count, base, res);
}
EXPORT_SYMBOL(kstrtoint_from_user);

int kstrtobool_from_user(const char __user *s, size_t count, bool *res)
{
	char buf[4]; // longest valid text: "off" and a NUL

	if (text_from_user(buf, s, count))
		return -EFAULT;
	return kstrtobool(buf, res);
}
EXPORT_SYMBOL(kstrtobool_from_user);
