// The kernel's sscanf(): %d %i %u %x %X %o %s %c %n %% and %[set] with the
// h, hh, l, ll, L and z qualifiers, field widths and %*-skips. It differs
// from the C library's where kernel callers rely on it: %u and %x refuse a
// leading '-' (and every integer conversion refuses '+'), a whitespace run in
// the format matches any whitespace (or none) in the input, %* skips to the
// next whitespace in both strings, and the result is the number of
// conversions stored so far (never EOF).
#include "lib.h"
#include <linux/bitmap.h>
#include <linux/export.h>

#undef sscanf
#undef vsscanf

using namespace klib;

namespace {

const char *skip_blanks(const char *s)
{
	while (is_space(*s))
		s++;
	return s;
}

bool digit_fits(unsigned char digit, unsigned int base)
{
	if (!digit)
		return false;
	switch (base) {
	case 16:
		return is_xdigit(digit);
	case 8:
		return is_digit(digit) && digit <= '7';
	default: // 10, and 0 which needs a decimal digit first
		return is_digit(digit);
	}
}

} // namespace

int k_vsscanf(const char *buf, const char *fmt, va_list args_in)
{
	const char *str = buf;
	int num = 0;
	va_list args;

	va_copy(args, args_in);
	while (*fmt) {
		if (is_space(*fmt)) {
			fmt = skip_blanks(++fmt);
			str = skip_blanks(str);
		}

		// Text outside conversions must match exactly.
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		if (!*fmt)
			break;
		++fmt;

		if (*fmt == '*') {
			if (!*str)
				break;
			while (!is_space(*fmt) && *fmt != '%' && *fmt) {
				if (*fmt == '[') // %*[ is not supported
					goto done;
				fmt++;
			}
			while (!is_space(*str) && *str)
				str++;
			continue;
		}

		int field_width = -1;
		if (is_digit(*fmt)) {
			field_width = skip_atoi(&fmt);
			if (field_width <= 0)
				break;
		}

		int qualifier = -1;
		if (*fmt == 'h' || to_lower_ascii(*fmt) == 'l' || *fmt == 'z') {
			qualifier = *fmt++;
			if (qualifier == *fmt) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}
		if (!*fmt)
			break;

		if (*fmt == 'n') {
			*va_arg(args, int *) = (int)(str - buf);
			++fmt;
			continue;
		}
		if (!*str)
			break;

		unsigned int base = 10;
		bool is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);
			if (field_width == -1)
				field_width = SHRT_MAX;
			str = skip_blanks(str);
			while (*str && !is_space(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			// No ranges, ']' cannot be in the set, a width is required.
			char *s = va_arg(args, char *);
			DECLARE_BITMAP(set, 256) = { 0 };
			unsigned int len = 0;
			bool negate = *fmt == '^';

			if (field_width == -1)
				goto done;
			if (negate)
				++fmt;
			for (; *fmt && *fmt != ']'; ++fmt, ++len)
				__set_bit((u8)*fmt, set);
			if (!*fmt || !len)
				goto done;
			++fmt;
			if (negate) {
				bitmap_complement(set, set, 256);
				__clear_bit(0, set);
			}
			if (!test_bit((u8)*str, set))
				goto done;
			while (test_bit((u8)*str, set) && field_width--)
				*s++ = *str++;
			*s = '\0';
			++num;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			is_sign = true;
			break;
		case 'd':
			is_sign = true;
			break;
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				goto done;
			continue;
		default:
			goto done;
		}

		// An integer: blanks, an optional '-' for signed conversions, then a digit.
		str = skip_blanks(str);
		unsigned char digit = *str;
		if (is_sign && digit == '-')
			digit = str[1];
		if (!digit_fits(digit, base))
			break;

		char *next;
		union {
			long long s;
			unsigned long long u;
		} val;
		if (is_sign)
			val.s = qualifier != 'L' ? simple_strtol(str, &next, base) : simple_strtoll(str, &next, base);
		else
			val.u = qualifier != 'L' ? simple_strtoul(str, &next, base) : simple_strtoull(str, &next, base);

		// A field width cuts digits off the end of what was parsed.
		if (field_width > 0 && next - str > field_width) {
			if (base == 0)
				parse_integer_fixup_radix(str, &base);
			while (next - str > field_width) {
				if (is_sign)
					val.s = val.s / (long long)base;
				else
					val.u = val.u / base;
				--next;
			}
		}

		switch (qualifier) {
		case 'H':
			if (is_sign)
				*va_arg(args, signed char *) = (signed char)val.s;
			else
				*va_arg(args, unsigned char *) = (unsigned char)val.u;
			break;
		case 'h':
			if (is_sign)
				*va_arg(args, short *) = (short)val.s;
			else
				*va_arg(args, unsigned short *) = (unsigned short)val.u;
			break;
		case 'l':
			if (is_sign)
				*va_arg(args, long *) = (long)val.s;
			else
				*va_arg(args, unsigned long *) = (unsigned long)val.u;
			break;
		case 'L':
			if (is_sign)
				*va_arg(args, long long *) = val.s;
			else
				*va_arg(args, unsigned long long *) = val.u;
			break;
		case 'z':
			*va_arg(args, size_t *) = (size_t)val.u;
			break;
		default:
			if (is_sign)
				*va_arg(args, int *) = (int)val.s;
			else
				*va_arg(args, unsigned int *) = (unsigned int)val.u;
			break;
		}
		num++;
		str = next;
	}
done:
	va_end(args);
	return num;
}
EXPORT_SYMBOL(k_vsscanf);

int k_sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = k_vsscanf(buf, fmt, args);
	va_end(args);
	return n;
}
EXPORT_SYMBOL(k_sscanf);
