// The kernel's formatted output: vsnprintf() and friends with the kernel's
// own number formatting ("%#x" of 0 is "0x0", precision never hides a zero,
// "0" pads even with a precision), "(null)"/"(efault)" for bad string and
// %p-extension pointers, no %n and no floating point (an unsupported
// conversion ends the output), and the %p extensions the system prints
// with: %pS %ps %pB %px %pK %pa %pad %pM %pm %pV %pGg %pI4 %*pb %*pbl.
#include "lib.h"
#include <linux/bitops.h>
#include <linux/export.h>
#include <linux/gfp.h>
#include <linux/kallsyms.h>
#include <asm/page.h>

#undef vsnprintf
#undef snprintf
#undef vscnprintf
#undef scnprintf
#undef sprintf
#undef vsprintf

using namespace klib;

namespace {

// What format_decode() found in one step. NONE is literal text, while WIDTH and PRECISION mean
// that a '*' was met: the caller must fetch an int into the spec and call format_decode() again to
// finish the same conversion.
enum format_type : u8 {
	FORMAT_TYPE_NONE,
	FORMAT_TYPE_WIDTH,
	FORMAT_TYPE_PRECISION,
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};

// SMALL is also the ASCII case bit, so number() can OR it into a digit: 'A' becomes 'a', while '0'
// to '9' already have that bit set and stay as they are.
enum : u8 {
	SIGN = 1,
	LEFT = 2,
	PLUS = 4,
	SPACE = 8,
	ZEROPAD = 16, /* ' ' + ZEROPAD == '0' */
	SMALL = 32,   /* lower-case hex; 'X' | SMALL == 'x' */
	SPECIAL = 64, /* "0x" / "0" prefix */
};

// State of one conversion, kept by k_vsnprintf() between format_decode() calls so that a '*'
// argument can be filled in halfway. A width or precision of -1 means none was given.
struct printf_spec {
	u8 type = FORMAT_TYPE_NONE;
	u8 flags = 0;
	u8 base = 10;
	int field_width = -1;
	int precision = -1;
};

// Limits for '*' arguments. They are applied symmetrically, so negating a negative width cannot
// overflow.
constexpr int FIELD_WIDTH_MAX = (1 << 23) - 1;
constexpr int PRECISION_MAX = (1 << 15) - 1;

// The pointer that %pV receives, laid out as the kernel's struct va_format.
struct va_format_layout {
	const char *fmt;
	va_list *va;
};

// Output cursor: counts every byte, stores the ones that fit.
struct out {
	char *buf;
	size_t size;
	// May run past size. It ends as the length the whole output needs, which is what k_vsnprintf()
	// returns.
	size_t pos = 0;

	void put(char c)
	{
		if (pos < size)
			buf[pos] = c;
		pos++;
	}
	/* A run of bytes at once: strings and the format's literal text are most of the output. */
	void write(const char *s, size_t n)
	{
		// The check keeps size - pos from wrapping around once pos has passed size.
		if (pos < size)
			memcpy(buf + pos, s, min(n, size - pos));
		pos += n;
	}
	void fill(char c, int n)
	{
		while (n-- > 0)
			put(c);
	}
	// Space left for a nested formatter. When the buffer is full this is 0 and cur() is null, a
	// pair with which k_vsnprintf() just counts.
	size_t room() const { return pos < size ? size - pos : 0; }
	char *cur() const { return pos < size ? buf + pos : nullptr; }
};

// Prints in the order space padding, sign, prefix, zeros, digits, trailing spaces. The width is
// first reduced by each part, so what remains is the padding. "%#06x" of 0x1f: 6 - 2 for "0x" - 2
// digits leaves 2 zeros, giving "0x001f".
void number(out &o, unsigned long long num, printf_spec spec)
{
	static const char digits[] = "0123456789ABCDEF";
	// 24 bytes for a 64-bit value. The longest case is octal, with 22 digits.
	char tmp[3 * sizeof(num)];
	char sign = 0;
	const char locase = spec.flags & SMALL;
	const bool is_zero = num == 0;
	const bool need_pfx = (spec.flags & SPECIAL) && spec.base != 10;
	int field_width = spec.field_width;
	int precision = spec.precision;
	int i = 0;

	// Left alignment wins over '0', since zeros after the digits would change the value shown.
	if (spec.flags & LEFT)
		spec.flags &= ~ZEROPAD;
	if (spec.flags & SIGN) {
		if ((long long)num < 0) {
			sign = '-';
			// Negating as unsigned is defined even for the most negative value, whose magnitude
			// does not fit in a long long.
			num = 0ULL - num;
			field_width--;
		} else if (spec.flags & PLUS) {
			sign = '+';
			field_width--;
		} else if (spec.flags & SPACE) {
			sign = ' ';
			field_width--;
		}
	}
	if (need_pfx) {
		if (spec.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	// The body runs at least once, so zero yields one digit. Digits are stored lowest first and
	// printed backwards below.
	do {
		tmp[i++] = digits[num % spec.base] | locase;
		num /= spec.base;
	} while (num);

	// A precision below the digit count never truncates ("%.0d" of 0 is "0").
	if (i > precision)
		precision = i;
	field_width -= precision;
	if (!(spec.flags & (ZEROPAD | LEFT))) {
		o.fill(' ', field_width);
		field_width = 0;
	}
	if (sign)
		o.put(sign);
	if (need_pfx) {
		if (spec.base == 16 || !is_zero)
			o.put('0');
		if (spec.base == 16)
			o.put('X' | locase);
	}
	// With ZEROPAD the zeros must follow the sign and prefix, which is why this padding was held
	// back until now. "%05d" of -42 gives "-0042".
	if (!(spec.flags & LEFT)) {
		o.fill((spec.flags & ZEROPAD) ? '0' : ' ', field_width);
		field_width = 0;
	}
	o.fill('0', precision - i);
	while (--i >= 0)
		o.put(tmp[i]);
	o.fill(' ', field_width);
}

// Up to precision bytes of s, padded to the field width.
void string_nocheck(out &o, const char *s, const printf_spec &spec)
{
	/* No precision: the whole string (GCC rejects a SIZE_MAX bound for strnlen). */
	size_t len_full = spec.precision < 0 ? strlen(s) : strnlen(s, (size_t)spec.precision);
	// Field widths are ints, so the length is capped before the two are compared.
	int len = len_full > INT_MAX ? INT_MAX : (int)len_full;
	int pad = spec.field_width > len ? spec.field_width - len : 0;

	if (!(spec.flags & LEFT))
		o.fill(' ', pad);
	o.write(s, (size_t)len);
	if (spec.flags & LEFT)
		o.fill(' ', pad);
}

// Prints a fixed message in place of a value. Without an explicit precision it is limited to 16
// bytes where pointers have 8, and the field width still applies.
void error_string(out &o, const char *s, printf_spec spec)
{
	// Error texts are cut short like any long message.
	if (spec.precision == -1)
		spec.precision = 2 * sizeof(void *);
	string_nocheck(o, s, spec);
}

// NULL, the first page and error values are printed, never dereferenced.
bool check_pointer(out &o, const void *ptr, const printf_spec &spec)
{
	// A true result means the message has been printed, and the caller must return without
	// touching ptr.
	const char *msg = NULL;

	if (!ptr)
		msg = "(null)";
	else if ((unsigned long)ptr < PAGE_SIZE || IS_ERR_VALUE((unsigned long)ptr))
		msg = "(efault)";
	if (!msg)
		return false;
	error_string(o, msg, spec);
	return true;
}

void string(out &o, const char *s, const printf_spec &spec)
{
	if (check_pointer(o, s, spec))
		return;
	string_nocheck(o, s, spec);
}

void pointer_string(out &o, unsigned long value, printf_spec spec)
{
	spec.base = 16;
	spec.flags |= SMALL;
	// With no width given, the address is zero-padded to the full pointer size, 16 digits for
	// 8-byte pointers. An explicit width brings space padding unless the format also has '0'.
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(void *);
		spec.flags |= ZEROPAD;
	}
	number(o, value, spec);
}

void special_hex_number(out &o, unsigned long long num, int size)
{
	printf_spec spec;

	// Two digits for each byte plus two for "0x": a size of 8 gives a width of 18, so leading
	// zeros are always shown.
	spec.field_width = 2 + 2 * size;
	spec.flags = SPECIAL | SMALL | ZEROPAD;
	spec.base = 16;
	number(o, num, spec);
}

// Plain %p: a stable 32-bit id instead of the address, like the kernel's hashed pointers.
void ptr_to_id(out &o, const void *ptr, const printf_spec &spec)
{
	// The mixing depends on the address alone, so equal pointers print alike and log lines can be
	// matched. NULL is mixed too and does not print as "(null)".
	u64 x = (u64)(unsigned long)ptr + 0x9e3779b97f4a7c15ULL;

	x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
	x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
	x ^= x >> 31;
	pointer_string(o, (unsigned long)(x & 0xffffffff), spec);
}

void symbol_string(out &o, void *ptr, const printf_spec &spec, const char *fmt)
{
	char sym[KSYM_SYMBOL_LEN];
	unsigned long value = (unsigned long)ptr;

	// 'B' is for return addresses from a stack trace. 's' and 'f' leave out the offset, while 'S'
	// and 'F' reach the last branch and include it.
	if (*fmt == 'B')
		sprint_backtrace(sym, value);
	else if (*fmt == 's' || *fmt == 'f')
		sprint_symbol_no_offset(sym, value);
	else
		sprint_symbol(sym, value);
	string_nocheck(o, sym, spec);
}

void bitmap_string(out &o, const unsigned long *bitmap, printf_spec spec)
{
	const int chunk_bits = 32;
	// The field width carries the number of bits here, as in "%*pb", and not a padding width. Zero
	// or no width prints nothing for a valid pointer.
	int nr_bits = spec.field_width > 0 ? spec.field_width : 0;

	if (check_pointer(o, bitmap, spec))
		return;

	printf_spec num_spec;
	num_spec.flags = SMALL | ZEROPAD;
	num_spec.base = 16;
	// Most significant 32-bit chunk first; the first one only as wide as its bits.
	int chunksz = nr_bits & (chunk_bits - 1);
	// A multiple of 32 has a full top chunk. Leaving 0 here would make the mask 0 and lose those
	// bits.
	if (chunksz == 0)
		chunksz = chunk_bits;
	bool first = true;
	// Walks down from the top chunk. With 36 bits, all set, the first pass has i = 32 and prints 4
	// bits as "f", the second has i = 0 and prints 8 digits: "f,ffffffff".
	for (int i = ALIGN(nr_bits, chunk_bits) - chunk_bits; i >= 0; i -= chunk_bits) {
		u32 chunkmask = (u32)((1ULL << chunksz) - 1);
		u32 val = (u32)(bitmap[i / BITS_PER_LONG] >> (i % BITS_PER_LONG)) & chunkmask;

		if (!first)
			o.put(',');
		first = false;
		num_spec.field_width = DIV_ROUND_UP(chunksz, 4);
		number(o, val, num_spec);
		chunksz = chunk_bits;
	}
}

// Prints set bits as decimal ranges, with the field width again giving the number of bits. Bits 0
// to 3 and 8 come out as "0-3,8".
void bitmap_list_string(out &o, const unsigned long *bitmap, const printf_spec &spec)
{
	int nr_bits = spec.field_width > 0 ? spec.field_width : 0;

	if (check_pointer(o, bitmap, spec))
		return;

	printf_spec dec;
	bool first = true;
	int cur = (int)find_first_bit(bitmap, nr_bits);
	// rbot is the first bit of the current run, and rtop below is the last one seen in it.
	int rbot = cur;

	while (cur < nr_bits) {
		int rtop = cur;

		cur = (int)find_next_bit(bitmap, nr_bits, cur + 1);
		// The next set bit is adjacent, so the run goes on. A gap or the end of the bitmap falls
		// through and prints it.
		if (cur < nr_bits && cur <= rtop + 1)
			continue;
		if (!first)
			o.put(',');
		first = false;
		number(o, rbot, dec);
		if (rbot < rtop) {
			o.put('-');
			number(o, rtop, dec);
		}
		rbot = cur;
	}
}

// Reads 6 bytes. 'M' puts a separator between them, ':' or '-' for "MF", and 'm' prints 12 bare
// digits. 'R' as the second letter reverses the byte order.
void mac_address_string(out &o, const u8 *addr, const printf_spec &spec, const char *fmt)
{
	char mac[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac;
	char separator = fmt[1] == 'F' ? '-' : ':';
	bool reversed = fmt[1] == 'R';

	if (check_pointer(o, addr, spec))
		return;
	for (int i = 0; i < 6; i++) {
		u8 b = reversed ? addr[5 - i] : addr[i];

		*p++ = hex_asc_hi(b);
		*p++ = hex_asc_lo(b);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	string_nocheck(o, mac, spec);
}

void ip4_addr_string(out &o, const u8 *addr, const printf_spec &spec, const char *fmt)
{
	char ip4[sizeof("255.255.255.255")];
	char *p = ip4;
	bool leading_zeros = fmt[0] == 'i';
	int index = 0, step = 1;

	if (fmt[2] == 'h' || fmt[2] == 'l') { // host order is little-endian here
		index = 3;
		step = -1;
	}
	for (int i = 0; i < 4; i++, index += step) {
		unsigned int v = addr[index];

		if (leading_zeros || v >= 100)
			*p++ = (char)('0' + v / 100);
		// Tests v itself and not the tens digit, so that 105 keeps its middle zero.
		if (leading_zeros || v >= 10)
			*p++ = (char)('0' + v / 10 % 10);
		*p++ = (char)('0' + v % 10);
		if (i < 3)
			*p++ = '.';
	}
	*p = '\0';
	string_nocheck(o, ip4, spec);
}

void ip_addr_string(out &o, const void *ptr, const printf_spec &spec, const char *fmt)
{
	if (check_pointer(o, ptr, spec))
		return;
	if (fmt[1] == '4') {
		ip4_addr_string(o, (const u8 *)ptr, spec, fmt);
		return;
	}
	error_string(o, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", spec);
}

void va_format(out &o, const va_format_layout *vaf, const printf_spec &spec)
{
	va_list va;

	if (check_pointer(o, vaf, spec))
		return;
	// Works on a copy, so the caller's list is not consumed and the same structure can be printed
	// again.
	va_copy(va, *vaf->va);
	// pos advances by the full nested length even if it was cut, which keeps the outer total
	// right. The nested NUL is overwritten by the next output or by the final NUL.
	o.pos += k_vsnprintf(o.cur(), o.room(), vaf->fmt, va);
	va_end(va);
}

// addr points to the value rather than being it, because these address types can differ in size
// from a pointer. The type chosen here also fixes how many digits are printed.
void address_val(out &o, const void *addr, const printf_spec &spec, const char *fmt)
{
	if (check_pointer(o, addr, spec))
		return;
	if (fmt[1] == 'd')
		special_hex_number(o, *(const dma_addr_t *)addr, sizeof(dma_addr_t));
	else
		special_hex_number(o, *(const phys_addr_t *)addr, sizeof(phys_addr_t));
}

// mask may hold several bits, and format_flags() uses the name only if every one of them is set.
struct flag_name {
	unsigned long mask;
	const char *name;
};

// Composite names first, as the kernel's GFP name table.
const flag_name gfp_names[] = {
	{ GFP_TRANSHUGE, "GFP_TRANSHUGE" },
	{ GFP_TRANSHUGE_LIGHT, "GFP_TRANSHUGE_LIGHT" },
	{ GFP_HIGHUSER_MOVABLE, "GFP_HIGHUSER_MOVABLE" },
	{ GFP_HIGHUSER, "GFP_HIGHUSER" },
	{ GFP_USER, "GFP_USER" },
	{ GFP_KERNEL_ACCOUNT, "GFP_KERNEL_ACCOUNT" },
	{ GFP_KERNEL, "GFP_KERNEL" },
	{ GFP_NOFS, "GFP_NOFS" },
	{ GFP_ATOMIC, "GFP_ATOMIC" },
	{ GFP_NOIO, "GFP_NOIO" },
	{ GFP_NOWAIT, "GFP_NOWAIT" },
	{ GFP_DMA, "GFP_DMA" },
	{ __GFP_HIGHMEM, "__GFP_HIGHMEM" },
	{ GFP_DMA32, "GFP_DMA32" },
	{ __GFP_HIGH, "__GFP_HIGH" },
	{ __GFP_ATOMIC, "__GFP_ATOMIC" },
	{ __GFP_IO, "__GFP_IO" },
	{ __GFP_FS, "__GFP_FS" },
	{ __GFP_NOWARN, "__GFP_NOWARN" },
	{ __GFP_RETRY_MAYFAIL, "__GFP_RETRY_MAYFAIL" },
	{ __GFP_NOFAIL, "__GFP_NOFAIL" },
	{ __GFP_NORETRY, "__GFP_NORETRY" },
	{ __GFP_COMP, "__GFP_COMP" },
	{ __GFP_ZERO, "__GFP_ZERO" },
	{ __GFP_NOMEMALLOC, "__GFP_NOMEMALLOC" },
	{ __GFP_MEMALLOC, "__GFP_MEMALLOC" },
	{ __GFP_HARDWALL, "__GFP_HARDWALL" },
	{ __GFP_THISNODE, "__GFP_THISNODE" },
	{ __GFP_RECLAIMABLE, "__GFP_RECLAIMABLE" },
	{ __GFP_MOVABLE, "__GFP_MOVABLE" },
	{ __GFP_ACCOUNT, "__GFP_ACCOUNT" },
	{ __GFP_WRITE, "__GFP_WRITE" },
	{ __GFP_RECLAIM, "__GFP_RECLAIM" },
	{ __GFP_DIRECT_RECLAIM, "__GFP_DIRECT_RECLAIM" },
	{ __GFP_KSWAPD_RECLAIM, "__GFP_KSWAPD_RECLAIM" },
};

// Names joined by '|', then whatever no name covers in hex.
void format_flags(out &o, unsigned long flags, std::span<const flag_name> names)
{
	printf_spec str_spec;
	printf_spec num_spec;

	num_spec.flags = SPECIAL | SMALL;
	num_spec.base = 16;
	for (const flag_name &n : names) {
		if (!flags)
			break;
		if ((flags & n.mask) != n.mask)
			continue;
		string_nocheck(o, n.name, str_spec);
		// Clearing the matched bits stops a later entry for a part of this mask from being printed
		// as well. This is why the table order matters.
		flags &= ~n.mask;
		// Remaining bits guarantee that another name or the hex remainder follows, so no '|' is
		// left dangling. Flags of 0 print nothing at all.
		if (flags)
			o.put('|');
	}
	if (flags)
		number(o, flags, num_spec);
}

void flags_string(out &o, const void *flags_ptr, const printf_spec &spec, const char *fmt)
{
	if (check_pointer(o, flags_ptr, spec))
		return;
	switch (fmt[1]) {
	case 'g':
		format_flags(o, *(const gfp_t *)flags_ptr, gfp_names);
		return;
	case 'p': // page and vma flags: no name tables here, the value in hex
	case 'v':
		format_flags(o, *(const unsigned long *)flags_ptr, {});
		return;
	}
	error_string(o, "(%pG?)", spec);
}

// fmt points just after the 'p'.
void pointer(out &o, const char *fmt, void *ptr, const printf_spec &spec)
{
	switch (*fmt) {
	case 'F':
	case 'f':
	case 'S':
	case 's':
	case 'B':
		symbol_string(o, ptr, spec, fmt);
		return;
	case 'b':
		if (fmt[1] == 'l')
			bitmap_list_string(o, (const unsigned long *)ptr, spec);
		else
			bitmap_string(o, (const unsigned long *)ptr, spec);
		return;
	case 'M':
	case 'm':
		mac_address_string(o, (const u8 *)ptr, spec, fmt);
		return;
	case 'I':
	case 'i':
		ip_addr_string(o, ptr, spec, fmt);
		return;
	case 'V':
		va_format(o, (const va_format_layout *)ptr, spec);
		return;
	case 'a':
		address_val(o, ptr, spec, fmt);
		return;
	case 'G':
		flags_string(o, ptr, spec, fmt);
		return;
	case 'K': // kptr_restrict 0: the address itself
	case 'x':
		pointer_string(o, (unsigned long)ptr, spec);
		return;
	}
	// A plain %p, or a letter not handled above, ends here and shows the id instead of the
	// address.
	ptr_to_id(o, ptr, spec);
}

// One piece of fmt: literal text up to the next '%', or one conversion (or its '*' argument).
int format_decode(const char *fmt, printf_spec *spec)
{
	const char *start = fmt;
	char qualifier = 0;

	// Second call for a '*' width: the caller has stored the argument and fmt points just after
	// the '*'. Flags from the first call must survive, so this path jumps past the code that
	// resets them. A negative width means left alignment.
	if (spec->type == FORMAT_TYPE_WIDTH) {
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= LEFT;
		}
		spec->type = FORMAT_TYPE_NONE;
		goto precision;
	}
	if (spec->type == FORMAT_TYPE_PRECISION) {
		// A negative '*' precision counts as 0, not as absent, so "%.*s" with -1 prints no
		// characters.
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	spec->type = FORMAT_TYPE_NONE;
	while (*fmt && *fmt != '%')
		fmt++;
	// Literal text is returned on its own with type NONE, leaving the '%' for the next call. Only
	// a '%' at the very start goes on to be decoded.
	if (fmt != start || !*fmt)
		return (int)(fmt - start);

	spec->flags = 0;
	for (;;) {
		++fmt; // also skips the '%'
		if (*fmt == '-')
			spec->flags |= LEFT;
		else if (*fmt == '+')
			spec->flags |= PLUS;
		else if (*fmt == ' ')
			spec->flags |= SPACE;
		else if (*fmt == '#')
			spec->flags |= SPECIAL;
		else if (*fmt == '0')
			spec->flags |= ZEROPAD;
		else
			break;
	}

	spec->field_width = -1;
	if (is_digit(*fmt)) {
		spec->field_width = skip_atoi(&fmt);
	} else if (*fmt == '*') {
		// Stops in mid-conversion because the width is in the argument list, which only the caller
		// can read.
		spec->type = FORMAT_TYPE_WIDTH;
		return (int)(++fmt - start);
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (is_digit(*fmt)) {
			spec->precision = skip_atoi(&fmt);
			if (spec->precision < 0)
				spec->precision = 0;
		} else if (*fmt == '*') {
			spec->type = FORMAT_TYPE_PRECISION;
			return (int)(++fmt - start);
		}
	}

qualifier:
	if (*fmt == 'h' || to_lower_ascii(*fmt) == 'l' || *fmt == 'z' || *fmt == 'Z' || *fmt == 't') {
		// Doubled letters fold into one code: "ll" becomes 'L' and "hh" becomes 'H', so the type
		// choice below needs to test a single character.
		qualifier = *fmt++;
		if (qualifier == *fmt) {
			if (qualifier == 'l') {
				qualifier = 'L';
				++fmt;
			} else if (qualifier == 'h') {
				qualifier = 'H';
				++fmt;
			}
		}
	}

	// Decimal is the default, and the cases below change it for octal and hex. Those that break
	// are integers and still need a type from the length qualifier. 'c', 's', 'p' and '%' return
	// at once and ignore the qualifier.
	spec->base = 10;
	switch (*fmt) {
	case 'c':
		spec->type = FORMAT_TYPE_CHAR;
		return (int)(++fmt - start);
	case 's':
		spec->type = FORMAT_TYPE_STR;
		return (int)(++fmt - start);
	case 'p':
		spec->type = FORMAT_TYPE_PTR;
		return (int)(++fmt - start);
	case '%':
		spec->type = FORMAT_TYPE_PERCENT_CHAR;
		return (int)(++fmt - start);
	case 'o':
		spec->base = 8;
		break;
	case 'x':
		spec->flags |= SMALL;
		spec->base = 16;
		break;
	case 'X':
		spec->base = 16;
		break;
	case 'd':
	case 'i':
		spec->flags |= SIGN;
		break;
	case 'u':
		break;
	default:
		// %n, floating point and unknown conversions are refused.
		spec->type = FORMAT_TYPE_INVALID;
		return (int)(fmt - start);
	}

	const bool is_signed = spec->flags & SIGN;
	if (qualifier == 'L')
		spec->type = FORMAT_TYPE_LONG_LONG;
	else if (qualifier == 'l')
		spec->type = is_signed ? FORMAT_TYPE_LONG : FORMAT_TYPE_ULONG;
	else if (qualifier == 'z' || qualifier == 'Z')
		spec->type = FORMAT_TYPE_SIZE_T;
	else if (qualifier == 't')
		spec->type = FORMAT_TYPE_PTRDIFF;
	else if (qualifier == 'H')
		spec->type = is_signed ? FORMAT_TYPE_BYTE : FORMAT_TYPE_UBYTE;
	else if (qualifier == 'h')
		spec->type = is_signed ? FORMAT_TYPE_SHORT : FORMAT_TYPE_USHORT;
	else
		spec->type = is_signed ? FORMAT_TYPE_INT : FORMAT_TYPE_UINT;
	return (int)(++fmt - start);
}

// args is a reference, so each va_arg moves the caller's list forward. Signed types are
// sign-extended to 64 bits, which lets number() recognise a negative value by its top bit when
// SIGN is set.
unsigned long long fetch_number(const printf_spec &spec, va_list &args)
{
	switch (spec.type) {
	case FORMAT_TYPE_LONG_LONG:
		return va_arg(args, long long);
	case FORMAT_TYPE_ULONG:
		return va_arg(args, unsigned long);
	case FORMAT_TYPE_LONG:
		return va_arg(args, long);
	case FORMAT_TYPE_SIZE_T:
		if (spec.flags & SIGN)
			return va_arg(args, ssize_t);
		return va_arg(args, size_t);
	case FORMAT_TYPE_PTRDIFF:
		return va_arg(args, ptrdiff_t);
	case FORMAT_TYPE_UBYTE:
		// Variadic calls promote small types to int, so an int is read and then narrowed. 0x1ff
		// prints as "ff" with "%hhx", and 255 prints as "-1" with "%hhd".
		return (unsigned char)va_arg(args, int);
	case FORMAT_TYPE_BYTE:
		return (signed char)va_arg(args, int);
	case FORMAT_TYPE_USHORT:
		return (unsigned short)va_arg(args, int);
	case FORMAT_TYPE_SHORT:
		return (short)va_arg(args, int);
	case FORMAT_TYPE_INT:
		return va_arg(args, int);
	default:
		return va_arg(args, unsigned int);
	}
}

} // namespace

/*
 * Writes at most size bytes including the terminating NUL (nothing at all
 * for size 0) and returns the length the whole output would have had.
 */
int k_vsnprintf(char *buf, size_t size, const char *fmt, va_list args_in)
{
	printf_spec spec;
	va_list args;

	// Returns before buf is touched, so no NUL is written in this case.
	if (WARN_ON_ONCE(size > INT_MAX))
		return 0;

	out o{ buf, size };
	// The caller's list stays where it was, and the copy must reach va_end() on each way out,
	// including the goto.
	va_copy(args, args_in);
	while (*fmt) {
		const char *old_fmt = fmt;
		// spec is deliberately not reset between rounds. After WIDTH or PRECISION the next call
		// resumes from it.
		int read = format_decode(fmt, &spec);

		fmt += read;
		switch (spec.type) {
		case FORMAT_TYPE_NONE:
			o.write(old_fmt, (size_t)read);
			break;
		case FORMAT_TYPE_WIDTH:
			spec.field_width = clamp(va_arg(args, int), -FIELD_WIDTH_MAX, FIELD_WIDTH_MAX);
			break;
		case FORMAT_TYPE_PRECISION:
			spec.precision = clamp(va_arg(args, int), -PRECISION_MAX, PRECISION_MAX);
			break;
		case FORMAT_TYPE_CHAR: {
			// Without a width this count is -2, and fill() writes nothing for a negative count.
			if (!(spec.flags & LEFT))
				o.fill(' ', spec.field_width - 1);
			o.put((char)(unsigned char)va_arg(args, int));
			if (spec.flags & LEFT)
				o.fill(' ', spec.field_width - 1);
			break;
		}
		case FORMAT_TYPE_STR:
			string(o, va_arg(args, char *), spec);
			break;
		case FORMAT_TYPE_PTR:
			pointer(o, fmt, va_arg(args, void *), spec);
			// Skips the letters and digits that select the extension, since pointer() reads them
			// without moving fmt. After "%pI4h:" output resumes at the ':'. Letters directly after
			// a plain %p are swallowed too.
			while (is_alnum(*fmt))
				fmt++;
			break;
		case FORMAT_TYPE_PERCENT_CHAR:
			o.put('%');
			break;
		case FORMAT_TYPE_INVALID:
			// The arguments would be out of step with the rest of the format.
			goto done;
		default:
			number(o, fetch_number(spec, args), spec);
			break;
		}
	}
done:
	va_end(args);
	// The NUL goes after the text, or over the last byte when the text was cut. With size 4,
	// "hello" leaves "hel" and returns 5.
	if (size > 0)
		buf[o.pos < size ? o.pos : size - 1] = '\0';
	return (int)o.pos;
}
EXPORT_SYMBOL(k_vsnprintf);

/* The bytes actually written (without the NUL), 0 for size 0. */
int k_vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int i = k_vsnprintf(buf, size, fmt, args);

	// The cast is fine because i is not negative. For "hello" with size 4, i is 5, so the result
	// is 3, the bytes before the NUL.
	if (likely((size_t)i < size))
		return i;
	if (size != 0)
		return (int)size - 1;
	return 0;
}
EXPORT_SYMBOL(k_vscnprintf);

int k_vsprintf(char *buf, const char *fmt, va_list args)
{
	// INT_MAX is the largest size k_vsnprintf() accepts. It stands in for no limit, so buf must
	// have room for the whole output and its NUL.
	return k_vsnprintf(buf, INT_MAX, fmt, args);
}
EXPORT_SYMBOL(k_vsprintf);

/*
 * The variadic forms: @name(params..., fmt, ...) returns @vcall over the
 * va_list args of the arguments after fmt.
 */
#define VA_FORM(name, vcall, params...)          \
	int name(params, const char *fmt, ...)   \
	{                                        \
		va_list args;                    \
		va_start(args, fmt);             \
		int n = vcall;                   \
		va_end(args);                    \
		return n;                        \
	}                                        \
	EXPORT_SYMBOL(name)

// The second macro argument is pasted into the function body, so it must use the parameter names
// listed after it, together with the fmt and args that the macro itself declares.
VA_FORM(k_snprintf, k_vsnprintf(buf, size, fmt, args), char *buf, size_t size);
VA_FORM(k_scnprintf, k_vscnprintf(buf, size, fmt, args), char *buf, size_t size);
VA_FORM(k_sprintf, k_vsprintf(buf, fmt, args), char *buf);
