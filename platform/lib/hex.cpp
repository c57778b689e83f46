// Hex digits and conversions of lib/hexdump (the dump itself is printk's).
#include <linux/kernel.h>
#include <linux/export.h>

const char hex_asc[] = "0123456789abcdef";
EXPORT_SYMBOL(hex_asc);

/* The value of one hex digit (either case), or -1. */
int hex_to_bin(char ch)
{
	if (ch >= '0' && ch <= '9')
		return ch - '0';
	ch = (char)(ch | 0x20);
	if (ch >= 'a' && ch <= 'f')
		return ch - 'a' + 10;
	return -1;
}
EXPORT_SYMBOL(hex_to_bin);

/* count bytes from 2 * count hex digits; 0 or -EINVAL at the first non-digit. */
int hex2bin(u8 *dst, const char *src, size_t count)
{
	while (count--) {
		int hi = hex_to_bin(*src++);
		if (hi < 0)
			return -EINVAL;
		int lo = hex_to_bin(*src++);
		if (lo < 0)
			return -EINVAL;
		*dst++ = (u8)((hi << 4) | lo);
	}
	return 0;
}
EXPORT_SYMBOL(hex2bin);

/* 2 * count lower-case digits (no NUL); returns the end of dst. */
char *bin2hex(char *dst, const void *src, size_t count)
{
	const unsigned char *s = (const unsigned char *)src;

	while (count--) {
		*dst++ = hex_asc_hi(*s);
		*dst++ = hex_asc_lo(*s);
		s++;
	}
	return dst;
}
EXPORT_SYMBOL(bin2hex);
