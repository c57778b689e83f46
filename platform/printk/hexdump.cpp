// SPDX-License-Identifier: GPL-2.0
/* Hex dumps in the kernel's layout: groups of hex digits, then the printable bytes. */
#include "printk_internal.h"

namespace {

// Turns raw bytes into rows of hex text. print_hex_dump() cuts the buffer into rows, has
// hex_dump_to_buffer() format each into a stack buffer, and prints it behind the chosen prefix.
// Groups wider than one byte go through hex_groups(), while single bytes are written digit by
// digit.
constexpr char hex_digits[] = "0123456789abcdef";

bool group_size_ok(int groupsize)
{
	// The mask test keeps powers of two: 8 & 7 is 0, but 6 & 5 is 4, so 6 is refused.
	return groupsize > 0 && groupsize <= 8 && (groupsize & (groupsize - 1)) == 0;
}

template <typename T> T load_unaligned(const u8 *p)
{
	T v;
	// memcpy() because the dumped address need not be aligned for T.
	memcpy(&v, p, sizeof(v));
	return v;
}

/* Groups of 2, 4 or 8 bytes as one little-endian number each. */
int hex_groups(const u8 *ptr, int ngroups, int groupsize, char *linebuf, size_t linebuflen, bool *overflow)
{
	int lx = 0;

	for (int j = 0; j < ngroups; j++) {
		const u8 *p = ptr + j * groupsize;
		const char *sep = j ? " " : "";
		int ret;

		if (groupsize == 8)
			ret = snprintf(linebuf + lx, linebuflen - lx, "%s%16.16llx", sep,
				       (unsigned long long)load_unaligned<u64>(p));
		else if (groupsize == 4)
			ret = snprintf(linebuf + lx, linebuflen - lx, "%s%8.8x", sep, load_unaligned<u32>(p));
		else
			ret = snprintf(linebuf + lx, linebuflen - lx, "%s%4.4x", sep, load_unaligned<u16>(p));
		if (ret < 0 || (size_t)ret >= linebuflen - lx) {
			*overflow = true;
			return lx;
		}
		lx += ret;
	}
	return lx;
}

} // namespace

/*
 * One row (16 or 32 bytes) into linebuf; returns its length, or on overflow
 * the length the whole row would have needed.
 */
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	int ngroups, ascii_column, lx = 0;
	bool overflow = false;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;
	if (len > (size_t)rowsize)
		len = rowsize;
	if (!group_size_ok(groupsize))
		groupsize = 1;
	// Ten bytes in groups of 4 would make two groups and lose the last two bytes, so such a row
	// falls back to single bytes.
	if ((len % groupsize) != 0)
		groupsize = 1;

	ngroups = len / groupsize;
	// For 16 bytes in groups of 4 this is 32 + 4 + 1 = 37, two columns past the 35 characters of
	// hex.
	ascii_column = rowsize * 2 + rowsize / groupsize + 1;

	if (!linebuflen)
		goto overflow1;
	if (!len)
		goto nil;

	if (groupsize > 1) {
		lx = hex_groups(ptr, ngroups, groupsize, linebuf, linebuflen, &overflow);
		// snprintf() has already terminated the cut text, so this jump bypasses the NUL store at
		// overflow2.
		if (overflow)
			goto overflow1;
	} else {
		size_t j;

		for (j = 0; j < len; j++) {
			// Room for this character and a closing NUL, which keeps the store at overflow2 in
			// bounds.
			if (linebuflen < (size_t)lx + 2)
				goto overflow2;
			linebuf[lx++] = hex_digits[ptr[j] >> 4];
			if (linebuflen < (size_t)lx + 2)
				goto overflow2;
			linebuf[lx++] = hex_digits[ptr[j] & 0xf];
			if (linebuflen < (size_t)lx + 2)
				goto overflow2;
			linebuf[lx++] = ' ';
		}
		if (j)
			lx--;
	}
	if (!ascii)
		goto nil;

	while (lx < ascii_column) {
		if (linebuflen < (size_t)lx + 2)
			goto overflow2;
		linebuf[lx++] = ' ';
	}
	for (size_t j = 0; j < len; j++) {
		if (linebuflen < (size_t)lx + 2)
			goto overflow2;
		u8 ch = ptr[j];
		linebuf[lx++] = (ch >= 0x20 && ch < 0x7f) ? (char)ch : '.';
	}
nil:
	linebuf[lx] = '\0';
	return lx;
overflow2:
	linebuf[lx++] = '\0';
overflow1:
	return ascii ? ascii_column + len : (groupsize * 2 + 1) * ngroups - 1;
}
EXPORT_SYMBOL(hex_dump_to_buffer);

/* One printk per row, with the address or the offset of the row in front. */
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	// The widest row, 32 single bytes with ASCII, takes 97 + 32 characters and a NUL, 130 in all.
	char linebuf[32 * 3 + 2 + 32 + 1];
	size_t remaining = len;

	// Must match the width hex_dump_to_buffer() settles on: stepping by 64 while it formats 16
	// would skip 48 bytes a row.
	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	for (size_t i = 0; i < len; i += rowsize) {
		size_t linelen = min(remaining, (size_t)rowsize);

		remaining -= linelen;
		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);
		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			printk("%s%s%p: %s\n", level, prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			printk("%s%s%.8zx: %s\n", level, prefix_str, i, linebuf);
			break;
		default:
			printk("%s%s%s\n", level, prefix_str, linebuf);
			break;
		}
	}
}
EXPORT_SYMBOL(print_hex_dump);
