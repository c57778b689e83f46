/*
 * Formats values with the kernel's formatting functions and compares text and return value with
 * literal expectations. Plain conversions and %p extensions go through fmt, which also checks that
 * the returned count equals the text's length; truncation and size-0 cases call snprintf and
 * scnprintf directly, because there the two differ. wrap_pv sends a second format with its own
 * argument list through %pV. The Kallsyms test registers symbols at invented addresses and then
 * resolves real functions and variables of the running program, which is why the two probes exist.
 */
#include <gtest/gtest.h>
#include <string>

#include <linux/kernel.h>
#include <linux/bitmap.h>
#include <linux/gfp.h>
#include <linux/kallsyms.h>
#include <linux/slab.h>
#include <sim/kallsyms.h>
#include <sim/mm.h>

// The kernel's vsnprintf: where its plain conversions differ from the C
// library's, its %p extensions, and the return-value contracts.

namespace {

// The attribute makes the compiler check arguments against literal formats. It sits on a separate
// declaration because GCC rejects it after the declarator of a definition.
std::string fmt(const char *f, ...) __printf(1, 2);
std::string fmt(const char *f, ...)
{
	// Text of 512 bytes or more would be cut while n still reports the full length, so the length
	// check below would fail rather than let a shortened string through.
	char buf[512];
	va_list ap;

	va_start(ap, f);
	int n = vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	EXPECT_EQ((size_t)n, strlen(buf)) << "return value is not the output length";
	return buf;
}

// Laid out like the kernel's struct va_format, which %pV reads through a pointer: the format
// first, then the address of the va_list. Reordering the fields would break the nested call.
struct va_format_arg {
	const char *fmt;
	va_list *va;
};

std::string wrap_pv(const char *f, ...) __printf(1, 2);
std::string wrap_pv(const char *f, ...)
{
	va_list ap;
	char buf[128];

	va_start(ap, f);
	// The list is passed by address and consumed inside snprintf, so va_end may run only after
	// that call returns.
	va_format_arg vaf = { f, &ap };
	snprintf(buf, sizeof(buf), "<%pV>", &vaf);
	va_end(ap);
	return buf;
}

// Kept out of line so that the function has an address of its own for the symbol lookups.
noinline int probe_function(int x)
{
	return x * 3 + 1;
}

int probe_variable = 5;

// Hidden from the compiler, which would refuse a literal NULL for %s.
char *volatile null_string = nullptr;

} // namespace

TEST(Vsnprintf, NumbersFormatLikeKernelNotGlibc)
{
	EXPECT_EQ(fmt("%#x", 0), "0x0");   // glibc: "0"
	EXPECT_EQ(fmt("%#o", 0), "0");
	EXPECT_EQ(fmt("%#X", 255), "0XFF");
	EXPECT_EQ(fmt("%#o", 8), "010");
	EXPECT_EQ(fmt("%.0d", 0), "0");    // glibc: ""
	const char *zero_pad_with_precision = "%05.2d"; // the compiler knows glibc ignores the '0'
	EXPECT_EQ(fmt(zero_pad_with_precision, 1), "00001"); // glibc: "   01"
	// The width of 6 includes the prefix: "0x" takes two places and "a" one, which leaves three
	// zeros.
	EXPECT_EQ(fmt("%#06x", 10), "0x000a");
	EXPECT_EQ(fmt("%-5d|", -3), "-3   |");
	EXPECT_EQ(fmt("%+d % d", 4, 4), "+4  4");
	EXPECT_EQ(fmt("%5.3d", 7), "  007");
	EXPECT_EQ(fmt("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |");
	// A negative width taken from an argument means left-justify in its absolute value, so 1 is
	// followed by three spaces.
	EXPECT_EQ(fmt("%*d", -4, 1), "1   ");
	// The length modifiers cut the promoted int back down: 0x1ff keeps its low byte ff, and 200
	// read as a signed char is 200 - 256 = -56.
	EXPECT_EQ(fmt("%hhx %hx %hhd", 0x1ff, 0x1ffff, 200), "ff ffff -56");
	EXPECT_EQ(fmt("%lu %ld %llx", ULONG_MAX, LONG_MIN, 0xdeadbeefcafeULL),
		  "18446744073709551615 -9223372036854775808 deadbeefcafe");
	EXPECT_EQ(fmt("%zu %zd %td", (size_t)7, (ssize_t)-7, (ptrdiff_t)-2), "7 -7 -2");
	EXPECT_EQ(fmt("%u %d", INT_MIN, INT_MIN), "2147483648 -2147483648");
	EXPECT_EQ(fmt("100%%"), "100%");
}

TEST(Vsnprintf, BadStringPointersPrintAMarkerInsteadOfFaulting)
{
	EXPECT_EQ(fmt("[%s]", null_string), "[(null)]");
	// Precision and width apply to the marker as to ordinary text: three characters of "(null)"
	// are "(nu", and width 8 adds two spaces in front.
	EXPECT_EQ(fmt("[%.3s]", null_string), "[(nu]");
	EXPECT_EQ(fmt("[%8s]", null_string), "[  (null)]");
	// A small integer and an encoded errno are not null, yet neither is a readable address, so
	// they get a marker different from the null one.
	EXPECT_EQ(fmt("[%s]", (char *)16), "[(efault)]");
	EXPECT_EQ(fmt("[%s]", (char *)ERR_PTR(-EINVAL)), "[(efault)]");
	EXPECT_EQ(fmt("[%-6s|%6s|%.2s]", "ab", "cd", "efgh"), "[ab    |    cd|ef]");
	EXPECT_EQ(fmt("[%3c|%-3c]", 'x', 'y'), "[  x|y  ]");
	// A space printed with a variable width gives indentation chosen at run time; the symbol test
	// uses the same form in front of %pS.
	EXPECT_EQ(fmt("[%*c]", 1, ' '), "[ ]");
	EXPECT_EQ(fmt("%*c%s", 2, '>', "x"), " >x");
}

// Text produced before the bad conversion is kept. Nothing after it is formatted, since the size
// of the unknown argument, and so the position of the next one, cannot be known.
TEST(Vsnprintf, UnsupportedConversionEndsTheOutput)
{
	int n = 0;
	// %n would write through an argument: the kernel refuses it and stops there.
	EXPECT_EQ(fmt("a%d%nb%d", 1, &n, 2), "a1");
	EXPECT_EQ(n, 0);
	EXPECT_EQ(fmt("x=%d y=%f", 3, 1.0), "x=3 y=");
	const char *trailing = "trailing %";
	EXPECT_EQ(fmt(trailing, 0), "trailing ");
}

TEST(Vsnprintf, ReturnValuesAndTruncation)
{
	char buf[8];

	// The filler shows where the functions write: an 8-byte buffer takes seven characters and the
	// terminator. snprintf returns the 10 characters it wanted to write, scnprintf the 7 it
	// stored.
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(snprintf(buf, sizeof(buf), "%s", "0123456789"), 10);
	EXPECT_STREQ(buf, "0123456");
	memset(buf, 'Z', sizeof(buf));
	EXPECT_EQ(scnprintf(buf, sizeof(buf), "%s", "0123456789"), 7);
	EXPECT_STREQ(buf, "0123456");
	EXPECT_EQ(scnprintf(buf, sizeof(buf), "%d", 42), 2);

	memset(buf, 'Z', sizeof(buf));
	// With size 0 not even a terminator is stored. snprintf still measures the text, which is how
	// callers size a buffer and why a null buffer is accepted; scnprintf reports 0 stored.
	EXPECT_EQ(snprintf(buf, 0, "%d", 12345), 5);
	EXPECT_EQ(buf[0], 'Z') << "size 0 wrote into the buffer";
	EXPECT_EQ(scnprintf(buf, 0, "%d", 12345), 0);
	EXPECT_EQ(snprintf(nullptr, 0, "%s-%d", "abc", 7), 5);
	// One byte has room for the terminator alone, while the count stays 3.
	EXPECT_EQ(snprintf(buf, 1, "abc"), 3);
	EXPECT_EQ(buf[0], '\0');

	// Truncation in the middle of an extension still counts its full length.
	unsigned long mask = 0xf0f;
	EXPECT_EQ(snprintf(buf, 4, "%*pbl", 12, &mask), 8); // "0-3,8-11"
	EXPECT_STREQ(buf, "0-3");

	char big[32];
	EXPECT_EQ(sprintf(big, "%s=%u", "cpu", 3u), 5);
	EXPECT_STREQ(big, "cpu=3");
}

TEST(Vsnprintf, PointerFormats)
{
	void *p = (void *)0xffff000012345678UL;

	EXPECT_EQ(fmt("%px", p), "ffff000012345678");
	EXPECT_EQ(fmt("%px", (void *)0x1234), "0000000000001234");
	EXPECT_EQ(fmt("%pK", p), "ffff000012345678");
	EXPECT_EQ(fmt("%px", nullptr), "0000000000000000");

	// Plain %p: a stable 32-bit id, never the address.
	std::string id = fmt("%p", p);
	// Sixteen digits with the upper eight zero: the 32-bit id is padded to pointer width.
	EXPECT_EQ(id.size(), 16u);
	EXPECT_EQ(id.substr(0, 8), "00000000");
	EXPECT_NE(id, "ffff000012345678");
	EXPECT_EQ(fmt("%p", p), id);
	EXPECT_NE(fmt("%p", (void *)0xffff000012345680UL), id);

	// Extension letters after %p belong to the conversion; other text does not.
	EXPECT_EQ(fmt("%px:%px.", (void *)1, (void *)2), "0000000000000001:0000000000000002.");

	// %pa takes the address of the variable, not its value, because phys_addr_t need not have the
	// width of a pointer. A null address therefore prints the marker.
	phys_addr_t phys = 0x80000000;
	dma_addr_t dma = 0xfffff000;
	EXPECT_EQ(fmt("%pa..%pa", &phys, &phys), "0x0000000080000000..0x0000000080000000");
	EXPECT_EQ(fmt("%pad", &dma), "0x00000000fffff000");
	EXPECT_EQ(fmt("%pa", (phys_addr_t *)nullptr), "(null)");

	const u8 mac[6] = { 0x02, 0x1a, 0xb0, 0xc3, 0x04, 0xff };
	EXPECT_EQ(fmt("%pM", mac), "02:1a:b0:c3:04:ff");
	EXPECT_EQ(fmt("%pm", mac), "021ab0c304ff");
	// R prints the bytes in reverse order and F replaces the colons with dashes.
	EXPECT_EQ(fmt("%pMR", mac), "ff:04:c3:b0:1a:02");
	EXPECT_EQ(fmt("%pMF", mac), "02-1a-b0-c3-04-ff");
	EXPECT_EQ(fmt("%pM", (u8 *)nullptr), "(null)");

	const u8 ip[4] = { 192, 168, 1, 7 };
	// The lower-case form pads each octet to three digits, so 1 becomes 001.
	EXPECT_EQ(fmt("%pI4 %pi4", ip, ip), "192.168.1.7 192.168.001.007");
}

TEST(Vsnprintf, NestedVaFormatKeepsItsOwnArguments)
{
	EXPECT_EQ(wrap_pv("%s:%d", "err", -5), "<err:-5>");
	EXPECT_EQ(wrap_pv("%#x/%pM", 0, "\x01\x02\x03\x04\x05\x06"), "<0x0/01:02:03:04:05:06>");

	// Truncated inside %pV: the count still covers the nested output.
	char small[6];
	va_format_arg *none = nullptr;
	// "(null)" plus two brackets is 8 characters; the 6-byte buffer keeps five of them and the
	// terminator.
	EXPECT_EQ(snprintf(small, sizeof(small), "[%pV]", none), 8);
	EXPECT_STREQ(small, "[(nul");
}

TEST(Vsnprintf, KasprintfAllocatesExactlyTheTextOrFails)
{
	char *s = kasprintf(GFP_KERNEL, "%s%d_wbd", "zram", 0);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "zram0_wbd");
	// Nine characters and a terminator make 10 bytes. The size is read before any other allocation
	// can replace it.
	EXPECT_EQ(sim::last_alloc_size(), strlen("zram0_wbd") + 1);
	kfree(s);

	sim::fail_next_allocs(1);
	EXPECT_EQ(kasprintf(GFP_KERNEL, "esgov:%d", 4), nullptr);
}

TEST(Vsnprintf, BitmapsAsListsAndHexWords)
{
	unsigned long bits[2] = { 0, 0 };

	// For bitmaps the width argument is the number of bits to read, not a minimum field width.
	EXPECT_EQ(fmt("[%*pbl]", 64, bits), "[]");
	// Each f nibble is a run of four bits: nibble 0 gives 0-3, nibble 3 gives 12-15 and nibble 5
	// gives 20-23.
	bits[0] = 0x0000000000f0f00fUL;
	EXPECT_EQ(fmt("%*pbl", 32, bits), "0-3,12-15,20-23");
	bits[0] = 1UL | (1UL << 2) | (1UL << 3) | (1UL << 63);
	bits[1] = 1UL; // bit 64 adjoins bit 63
	EXPECT_EQ(fmt("%*pbl", 128, bits), "0,2-3,63-64");
	EXPECT_EQ(fmt("%*pbl", 8, bits), "0,2-3"); // only the first nbits count

	bits[0] = 0xff;
	bits[1] = 0;
	EXPECT_EQ(fmt("%*pb", 8, bits), "ff");
	EXPECT_EQ(fmt("%*pb", 32, bits), "000000ff");
	// Hex output is split into 32-bit groups, highest first, and the top group has only the digits
	// its bits need: 40 bits leave 8 over, so two digits; 36 bits leave 4, so one.
	EXPECT_EQ(fmt("%*pb", 40, bits), "00,000000ff");
	bits[0] = 0x123456789UL;
	EXPECT_EQ(fmt("%*pb", 64, bits), "00000001,23456789");
	EXPECT_EQ(fmt("%*pb", 36, bits), "1,23456789");
	EXPECT_EQ(fmt("[%*pb]", 0, bits), "[]");
	EXPECT_EQ(fmt("%*pbl", 8, (unsigned long *)nullptr), "  (null)"); // the bit count pads the marker
}

TEST(Vsnprintf, GfpFlagsByName)
{
	gfp_t kernel = GFP_KERNEL;
	gfp_t atomic_nowarn = GFP_ATOMIC | __GFP_NOWARN;
	gfp_t kernel_comp_zero = GFP_KERNEL | __GFP_COMP | __GFP_ZERO;
	gfp_t unnamed = 0x800000;
	gfp_t none = 0;

	// A composite such as GFP_KERNEL is named as a whole before the single flags, so its own bits
	// are not listed again. Bits without a name are printed in hex, and no bits give no text.
	EXPECT_EQ(fmt("%#x(%pGg)", kernel, &kernel), "0xcc0(GFP_KERNEL)");
	EXPECT_EQ(fmt("%pGg", &atomic_nowarn), "GFP_ATOMIC|__GFP_NOWARN");
	EXPECT_EQ(fmt("%pGg", &kernel_comp_zero), "GFP_KERNEL|__GFP_COMP|__GFP_ZERO");
	EXPECT_EQ(fmt("%pGg", &unnamed), "0x800000");
	EXPECT_EQ(fmt("[%pGg]", &none), "[]");
}

TEST(Kallsyms, SymbolsResolveToPlainNamesWithOffsetAndSize)
{
	unsigned long base = 0x7000000000UL;

	sim::kallsyms_add("synthetic_fn", base, 0x40);
	sim::kallsyms_add("mod_fn", base + 0x100, 0x20, "dov_debug_mode");
	EXPECT_EQ(fmt("%pS", (void *)(base + 0x10)), "synthetic_fn+0x10/0x40");
	EXPECT_EQ(fmt("%pS", (void *)base), "synthetic_fn+0x0/0x40");
	EXPECT_EQ(fmt("%ps", (void *)(base + 0x10)), "synthetic_fn");
	// %pB looks up the address minus one, because a call that ends a function returns to the byte
	// after it. 0x3f is still inside the symbol, and the printed offset is then put back to 0x40.
	EXPECT_EQ(fmt("%pB", (void *)(base + 0x40)), "synthetic_fn+0x40/0x40"); // return address past the end
	EXPECT_EQ(fmt("%pS", (void *)(base + 0x104)), "mod_fn+0x4/0x20 [dov_debug_mode]");
	EXPECT_EQ(fmt("%ps", (void *)(base + 0x104)), "mod_fn [dov_debug_mode]");
	// 0x80 falls in the gap between the end of synthetic_fn at 0x40 and the start of mod_fn at
	// 0x100, so the bare address is printed.
	EXPECT_EQ(fmt("%pS", (void *)(base + 0x80)), "0x7000000080");
	EXPECT_EQ(fmt("[%*c%pS]", 1, ' ', (void *)base), "[ synthetic_fn+0x0/0x40]");

	sim::kallsyms_remove_module("dov_debug_mode");
	EXPECT_EQ(fmt("%ps", (void *)(base + 0x104)), "0x7000000104");
	EXPECT_EQ(kallsyms_lookup_name("synthetic_fn"), base);

	// The image's own functions and variables, file-local ones included.
	EXPECT_EQ(probe_function(1), 4);
	EXPECT_EQ(fmt("%ps", (void *)&probe_function), "probe_function");
	std::string with_offset = fmt("%pS", (void *)((char *)&probe_function + 1));
	// Only the start is compared, since the function's size depends on how it was compiled.
	EXPECT_EQ(with_offset.rfind("probe_function+0x1/0x", 0), 0u) << with_offset;
	EXPECT_EQ(fmt("%ps", (void *)&probe_variable), "probe_variable");
	EXPECT_EQ(fmt("%ps", (void *)&kstrtoint), "kstrtoint");
	EXPECT_EQ(kallsyms_lookup_name("kstrtoint"), (unsigned long)&kstrtoint);

	char name[KSYM_NAME_LEN];
	unsigned long size = 0, offset = 0;
	// Starts out non-null so that the later check proves the lookup cleared it for a symbol that
	// belongs to no module.
	char *modname = (char *)"unset";
	EXPECT_EQ(kallsyms_lookup((unsigned long)&probe_variable, &size, &offset, &modname, name), name);
	EXPECT_STREQ(name, "probe_variable");
	EXPECT_EQ(size, sizeof(probe_variable));
	EXPECT_EQ(offset, 0u);
	EXPECT_EQ(modname, nullptr);
	EXPECT_EQ(lookup_symbol_name(0x10, name), -ERANGE);
}
