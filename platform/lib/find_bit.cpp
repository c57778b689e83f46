// Bit searches over unsigned long words: a result >= size means "none" and
// is exactly size, as the kernel's find_*_bit().
#include <linux/bitops.h>
#include <linux/export.h>

namespace {

// invert is all-ones to search for zero bits; addr2, when given, is and'ed in.
unsigned long find_next(const unsigned long *addr1, const unsigned long *addr2, unsigned long nbits,
			unsigned long start, unsigned long invert)
{
	if (start >= nbits)
		return nbits;

	unsigned long tmp = addr1[start / BITS_PER_LONG];
	if (addr2)
		tmp &= addr2[start / BITS_PER_LONG];
	tmp ^= invert;
	// Drop the bits below start in the first word.
	tmp &= ~0UL << (start & (BITS_PER_LONG - 1));
	start = round_down(start, BITS_PER_LONG);

	while (!tmp) {
		start += BITS_PER_LONG;
		if (start >= nbits)
			return nbits;
		tmp = addr1[start / BITS_PER_LONG];
		if (addr2)
			tmp &= addr2[start / BITS_PER_LONG];
		tmp ^= invert;
	}
	unsigned long found = start + __ffs(tmp);
	return found < nbits ? found : nbits;
}

} // namespace

unsigned long find_next_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next(addr, NULL, size, offset, 0UL);
}
EXPORT_SYMBOL(find_next_bit);

unsigned long find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long offset)
{
	return find_next(addr, NULL, size, offset, ~0UL);
}
EXPORT_SYMBOL(find_next_zero_bit);

unsigned long find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2, unsigned long size,
				unsigned long offset)
{
	return find_next(addr1, addr2, size, offset, 0UL);
}
EXPORT_SYMBOL(find_next_and_bit);

unsigned long find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_next(addr, NULL, size, 0, 0UL);
}
EXPORT_SYMBOL(find_first_bit);

unsigned long find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_next(addr, NULL, size, 0, ~0UL);
}
EXPORT_SYMBOL(find_first_zero_bit);

unsigned long find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (!size)
		return size;

	unsigned long words = (size - 1) / BITS_PER_LONG;
	// Only the bits below size count in the last word.
	unsigned long mask = ~0UL >> (-size & (BITS_PER_LONG - 1));

	for (;;) {
		unsigned long val = addr[words] & mask;
		if (val)
			return words * BITS_PER_LONG + __fls(val);
		if (words == 0)
			return size;
		words--;
		mask = ~0UL;
	}
}
EXPORT_SYMBOL(find_last_bit);
