// Bitmap operations and their text forms, with the kernel's bitmap contract:
// word-wise operations may touch the bits past nbits in the last word, the
// predicates and counts never look at them.
#include "lib.h"
#include <linux/bitmap.h>
#include <linux/export.h>
#include <linux/slab.h>
#include <asm/page.h>

using namespace klib;

namespace {

constexpr unsigned int full_words(unsigned int nbits)
{
	return nbits / BITS_PER_LONG;
}

// Guards access to the partial last word. With nbits = 64 there is one full word and no tail, and
// touching src[1] would run past the bitmap.
constexpr bool has_tail(unsigned int nbits)
{
	return nbits % BITS_PER_LONG != 0;
}

} // namespace

// Returns whether any bit below nbits is set in the result. The last partial word is masked, so
// dst has zeros past nbits: for nbits = 70, word 0 is taken whole and word 1 keeps its low 6 bits.
int bitmap_and(unsigned long *dst, const unsigned long *src1, const unsigned long *src2, unsigned int nbits)
{
	unsigned long result = 0;
	unsigned int k, lim = full_words(nbits);

	for (k = 0; k < lim; k++)
		result |= (dst[k] = src1[k] & src2[k]);
	if (has_tail(nbits))
		result |= (dst[k] = src1[k] & src2[k] & BITMAP_LAST_WORD_MASK(nbits));
	return result != 0;
}
EXPORT_SYMBOL(bitmap_and);

// Works on whole words without a mask, so stray bits past nbits in the sources reach dst.
void bitmap_or(unsigned long *dst, const unsigned long *src1, const unsigned long *src2, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = src1[k] | src2[k];
}
EXPORT_SYMBOL(bitmap_or);

void bitmap_xor(unsigned long *dst, const unsigned long *src1, const unsigned long *src2, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = src1[k] ^ src2[k];
}
EXPORT_SYMBOL(bitmap_xor);

int bitmap_andnot(unsigned long *dst, const unsigned long *src1, const unsigned long *src2, unsigned int nbits)
{
	unsigned long result = 0;
	unsigned int k, lim = full_words(nbits);

	for (k = 0; k < lim; k++)
		result |= (dst[k] = src1[k] & ~src2[k]);
	if (has_tail(nbits))
		result |= (dst[k] = src1[k] & ~src2[k] & BITMAP_LAST_WORD_MASK(nbits));
	return result != 0;
}
EXPORT_SYMBOL(bitmap_andnot);

// The unused bits of the last word are inverted too: zeros past nbits in src become ones in dst.
void bitmap_complement(unsigned long *dst, const unsigned long *src, unsigned int nbits)
{
	for (unsigned int k = 0; k < BITS_TO_LONGS(nbits); k++)
		dst[k] = ~src[k];
}
EXPORT_SYMBOL(bitmap_complement);

bool bitmap_equal(const unsigned long *src1, const unsigned long *src2, unsigned int nbits)
{
	unsigned int k, lim = full_words(nbits);

	for (k = 0; k < lim; k++)
		if (src1[k] != src2[k])
			return false;
	// The XOR leaves the differing bits, and the mask drops those past nbits.
	if (has_tail(nbits) && ((src1[k] ^ src2[k]) & BITMAP_LAST_WORD_MASK(nbits)))
		return false;
	return true;
}
EXPORT_SYMBOL(bitmap_equal);

bool bitmap_intersects(const unsigned long *src1, const unsigned long *src2, unsigned int nbits)
{
	unsigned int k, lim = full_words(nbits);

	for (k = 0; k < lim; k++)
		if (src1[k] & src2[k])
			return true;
	if (has_tail(nbits) && ((src1[k] & src2[k]) & BITMAP_LAST_WORD_MASK(nbits)))
		return true;
	return false;
}
EXPORT_SYMBOL(bitmap_intersects);

// True if no bit of src1 is missing from src2; an empty src1 is a subset of anything.
bool bitmap_subset(const unsigned long *src1, const unsigned long *src2, unsigned int nbits)
{
	unsigned int k, lim = full_words(nbits);

	for (k = 0; k < lim; k++)
		if (src1[k] & ~src2[k])
			return false;
	if (has_tail(nbits) && ((src1[k] & ~src2[k]) & BITMAP_LAST_WORD_MASK(nbits)))
		return false;
	return true;
}
EXPORT_SYMBOL(bitmap_subset);

// The search returns nbits when it finds nothing. With nbits = 0 a bitmap therefore counts as both
// empty and full.
bool bitmap_empty(const unsigned long *src, unsigned int nbits)
{
	return find_first_bit(src, nbits) == nbits;
}
EXPORT_SYMBOL(bitmap_empty);

bool bitmap_full(const unsigned long *src, unsigned int nbits)
{
	return find_first_zero_bit(src, nbits) == nbits;
}
EXPORT_SYMBOL(bitmap_full);

unsigned int bitmap_weight(const unsigned long *src, unsigned int nbits)
{
	unsigned int k, w = 0, lim = full_words(nbits);

	for (k = 0; k < lim; k++)
		w += hweight_long(src[k]);
	if (has_tail(nbits))
		w += hweight_long(src[k] & BITMAP_LAST_WORD_MASK(nbits));
	return w;
}
EXPORT_SYMBOL(bitmap_weight);

// Sets bit by bit with the non-atomic __set_bit, so callers that share the map must serialise.
// nbits = 0 changes nothing.
void bitmap_set(unsigned long *map, unsigned int start, unsigned int nbits)
{
	for (unsigned int i = start; i < start + nbits; i++)
		__set_bit(i, map);
}
EXPORT_SYMBOL(bitmap_set);

void bitmap_clear(unsigned long *map, unsigned int start, unsigned int nbits)
{
	for (unsigned int i = start; i < start + nbits; i++)
		__clear_bit(i, map);
}
EXPORT_SYMBOL(bitmap_clear);

/* Bits shifted past nbits are lost, vacated bits are zero (dst may be src). */
void bitmap_shift_right(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits)
{
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;
	unsigned long mask = BITMAP_LAST_WORD_MASK(nbits);

	// Each word is put together from two source words at or above k. Going upwards, no word is
	// overwritten before it has been read, which is what allows dst to equal src. With nbits = 100
	// and shift = 70, off is 1 and rem is 6: bit 75, which is bit 11 of word 1, lands in bit 5 of
	// word 0.
	for (unsigned int k = 0; off + k < lim; k++) {
		unsigned long upper, lower;

		// The last word of src only holds the bits below nbits.
		if (!rem || off + k + 1 >= lim)
			upper = 0;
		else {
			upper = src[off + k + 1];
			if (off + k + 1 == lim - 1)
				upper &= mask;
			upper <<= (BITS_PER_LONG - rem);
		}
		lower = src[off + k];
		if (off + k == lim - 1)
			lower &= mask;
		// A zero rem is handled apart, here and for upper, because a shift by the full word width
		// is undefined.
		lower = rem ? lower >> rem : lower;
		dst[k] = lower | upper;
	}
	// The top off words received nothing in the loop. off must not exceed lim.
	if (off)
		memset(&dst[lim - off], 0, off * sizeof(unsigned long));
}
EXPORT_SYMBOL(bitmap_shift_right);

void bitmap_shift_left(unsigned long *dst, const unsigned long *src, unsigned int shift, unsigned int nbits)
{
	int k;
	unsigned int lim = BITS_TO_LONGS(nbits);
	unsigned int off = shift / BITS_PER_LONG, rem = shift % BITS_PER_LONG;

	// Runs downwards, the mirror image of the right shift: the sources k and k - 1 are never above
	// the word being written, so dst may be src. The last word is not masked, so bits moved past
	// nbits can remain in it.
	for (k = (int)lim - (int)off - 1; k >= 0; --k) {
		unsigned long upper, lower;

		if (rem && k > 0)
			lower = src[k - 1] >> (BITS_PER_LONG - rem);
		else
			lower = 0;
		upper = rem ? src[k] << rem : src[k];
		dst[k + off] = lower | upper;
	}
	if (off)
		memset(dst, 0, off * sizeof(unsigned long));
}
EXPORT_SYMBOL(bitmap_shift_left);

// Finds nr clear bits in a row at or after start. On success the area fits below size; a result
// greater than size means there is none.
unsigned long bitmap_find_next_zero_area_off(unsigned long *map, unsigned long size, unsigned long start,
					     unsigned int nr, unsigned long align_mask,
					     unsigned long align_offset)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);

		// Rounds up so that index + align_offset is a multiple of align_mask + 1, which must be a
		// power of two. With align_mask 7, index 13 becomes 16 for offset 0, but stays 13 for
		// offset 3 because 13 + 3 is 16.
		index = ((index + align_offset + align_mask) & ~align_mask) - align_offset;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		// Any area starting at or before the set bit i would contain it, so the search resumes
		// just behind it.
		start = i + 1;
	}
}
EXPORT_SYMBOL(bitmap_find_next_zero_area_off);

namespace {

bool region_is_free(const unsigned long *bitmap, unsigned int pos, int order)
{
	unsigned int nbits = 1U << order;

	return find_next_bit(bitmap, pos + nbits, pos) >= pos + nbits;
}

} // namespace

int bitmap_find_free_region(unsigned long *bitmap, unsigned int bits, int order)
{
	// Tries only naturally aligned positions: with order 1 and 8 bits these are 0, 2, 4 and 6. A
	// remainder shorter than a full region is never offered.
	for (unsigned int pos = 0, end; (end = pos + (1U << order)) <= bits; pos = end) {
		if (!region_is_free(bitmap, pos, order))
			continue;
		bitmap_set(bitmap, pos, 1U << order);
		return (int)pos;
	}
	return -ENOMEM;
}
EXPORT_SYMBOL(bitmap_find_free_region);

void bitmap_release_region(unsigned long *bitmap, unsigned int pos, int order)
{
	bitmap_clear(bitmap, pos, 1U << order);
}
EXPORT_SYMBOL(bitmap_release_region);

// Claims one given region, or fails with -EBUSY and changes nothing if any of its bits is set.
// Test and set are separate steps, so callers must serialise.
int bitmap_allocate_region(unsigned long *bitmap, unsigned int pos, int order)
{
	if (!region_is_free(bitmap, pos, order))
		return -EBUSY;
	bitmap_set(bitmap, pos, 1U << order);
	return 0;
}
EXPORT_SYMBOL(bitmap_allocate_region);

void bitmap_from_arr32(unsigned long *bitmap, const u32 *buf, unsigned int nbits)
{
	unsigned int halfwords = DIV_ROUND_UP(nbits, 32);

	// Takes two entries a turn, the lower half of the word first. The first is assigned, not ORed,
	// which clears what the word held before. With nbits = 40, buf[0] fills bits 0 to 31, buf[1]
	// goes above it, and the mask below keeps 40 bits.
	for (unsigned int i = 0; i < halfwords; i++) {
		bitmap[i / 2] = (unsigned long)buf[i];
		if (++i < halfwords)
			bitmap[i / 2] |= ((unsigned long)buf[i]) << 32;
	}
	if (has_tail(nbits))
		bitmap[(halfwords - 1) / 2] &= BITMAP_LAST_WORD_MASK(nbits);
}
EXPORT_SYMBOL(bitmap_from_arr32);

void bitmap_to_arr32(u32 *buf, const unsigned long *bitmap, unsigned int nbits)
{
	unsigned int halfwords = DIV_ROUND_UP(nbits, 32);

	for (unsigned int i = 0; i < halfwords; i++) {
		buf[i] = (u32)(bitmap[i / 2] & UINT_MAX);
		if (++i < halfwords)
			buf[i] = (u32)(bitmap[i / 2] >> 32);
	}
	// Clears the unused bits of the last entry. For nbits = 40, -nbits & 31 is 24, and UINT_MAX >>
	// 24 keeps the low 8 bits.
	if (nbits % 32)
		buf[halfwords - 1] &= (u32)(UINT_MAX >> ((-nbits) & 31));
}
EXPORT_SYMBOL(bitmap_to_arr32);

/*
 * Hex words of 32 bits, most significant first, separated by commas;
 * blanks around the text are allowed, blanks between digits are not.
 * All-zero leading words are skipped; the value must fit nmaskbits.
 */
int bitmap_parse(const char *buf, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	const unsigned int chunk_bits = 32;
	int c = 0, nchunks = 0, nbits = 0, totaldigits = 0;

	bitmap_zero(maskp, nmaskbits);
	do {
		u32 chunk = 0;
		int ndigits = totaldigits;

		while (buflen) {
			// Kept across commas, so a blank after a comma is refused as well once a digit has
			// been seen. The test on c still lets a final NUL follow a blank.
			int old_c = c;

			c = (unsigned char)*buf++;
			buflen--;
			if (is_space(c))
				continue;
			// A blank between digits ("1 2") is refused.
			if (totaldigits && c && is_space(old_c))
				return -EINVAL;
			if (c == '\0' || c == ',')
				break;
			if (!is_xdigit(c))
				return -EINVAL;
			// Another digit would push the top four bits out. "123456789" fails at its ninth
			// digit, while "012345678" passes because its leading digit is zero.
			if (chunk & ~((1UL << (chunk_bits - 4)) - 1))
				return -EOVERFLOW;
			chunk = (chunk << 4) | (u32)hex_to_bin((char)c);
			totaldigits++;
		}
		// Every chunk needs at least one digit, so empty text and "1,,2" are refused.
		if (ndigits == totaldigits)
			return -EINVAL;
		// continue jumps to the loop condition, so the next chunk is still read. Text of nothing
		// but zeros leaves the mask empty and succeeds.
		if (nchunks == 0 && chunk == 0)
			continue;

		// Earlier chunks move up to make room for the next, lower one: "1,00000000" ends as bit
		// 32.
		bitmap_shift_left(maskp, maskp, chunk_bits, nmaskbits);
		*maskp |= chunk;
		nchunks++;
		// The first chunk counts only up to its highest set bit, the others count in full.
		// "1,00000000" needs 33 bits. When this fails, the mask may already hold part of the
		// value.
		nbits += (nchunks == 1) ? fls(chunk) : (int)chunk_bits;
		if (nbits > nmaskbits)
			return -EOVERFLOW;
	} while (buflen && c == ',');
	return 0;
}
EXPORT_SYMBOL(bitmap_parse);

namespace {

// A range with both ends included, of which the first off bits in every group_len are set.
struct region {
	unsigned int start;
	unsigned int off;
	unsigned int group_len;
	unsigned int end;
};

constexpr bool end_of_str(char c)
{
	return c == '\0' || c == '\n';
}

constexpr bool between_regions(char c)
{
	return is_space(c) || c == ',';
}

constexpr bool end_of_region(char c)
{
	return between_regions(c) || end_of_str(c);
}

// A decimal number that fits unsigned int; NULL with *err on failure.
const char *get_num(const char *str, unsigned int *num, int *err)
{
	unsigned long long n;
	unsigned int len = parse_integer(str, 10, &n);

	if (!len) {
		*err = -EINVAL;
		return NULL;
	}
	// The overflow flag sits in the returned length, so it is tested before len is used to
	// advance. The second test catches values such as 4294967296 that fit the wider type only.
	if ((len & KSTRTOX_OVERFLOW) || n != (unsigned int)n) {
		*err = -EOVERFLOW;
		return NULL;
	}
	*num = (unsigned int)n;
	return str + len;
}

// "a", "a-b" or "a-b:used/group"; returns the rest, or NULL (with *err set on failure).
const char *parse_region(const char *str, region *r, int *err)
{
	str = get_num(str, &r->start, err);
	if (!str)
		return NULL;
	if (end_of_region(*str)) {
		r->end = r->start;
		goto no_pattern;
	}
	if (*str != '-') {
		*err = -EINVAL;
		return NULL;
	}
	str = get_num(str + 1, &r->end, err);
	if (!str)
		return NULL;
	if (end_of_region(*str))
		goto no_pattern;
	if (*str != ':') {
		*err = -EINVAL;
		return NULL;
	}
	str = get_num(str + 1, &r->off, err);
	if (!str)
		return NULL;
	if (*str != '/') {
		*err = -EINVAL;
		return NULL;
	}
	return get_num(str + 1, &r->group_len, err);

no_pattern:
	// A plain range is treated as one group that reaches past its end. For "3-7" both values
	// become 8, so the first step sets all five bits and the next start, 11, is beyond the end.
	r->off = r->end + 1;
	r->group_len = r->end + 1;
	// NULL with *err still 0 tells bitmap_parselist that the text ended normally.
	return end_of_str(*str) ? NULL : str;
}

} // namespace

int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	bitmap_zero(maskp, nmaskbits);
	while (buf) {
		while (between_regions(*buf))
			buf++;
		if (end_of_str(*buf))
			return 0;

		region r;
		int err = 0;
		buf = parse_region(buf, &r, &err);
		if (err)
			return err;
		if (r.start > r.end || r.group_len == 0 || r.off > r.group_len)
			return -EINVAL;
		// start is known to be no greater than end here, so checking end covers both. Regions
		// parsed before a failure stay set in the mask.
		if (r.end >= (unsigned int)nmaskbits)
			return -ERANGE;
		// "0-6:4/5" sets bits 0 to 3, then 5 and 6: the min() cuts the last group off at the end
		// of the range.
		for (unsigned int start = r.start; start <= r.end; start += r.group_len)
			bitmap_set(maskp, start, min(r.end - start + 1, r.off));
	}
	return 0;
}
EXPORT_SYMBOL(bitmap_parselist);

int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	// The room from buf to the end of its page, so buf must belong to a buffer that reaches that
	// far. A single byte could hold just the NUL, hence the early return.
	ptrdiff_t len = PAGE_SIZE - offset_in_page(buf);

	if (len <= 1)
		return 0;
	return list ? scnprintf(buf, len, "%*pbl\n", nmaskbits, maskp)
		    : scnprintf(buf, len, "%*pb\n", nmaskbits, maskp);
}
EXPORT_SYMBOL(bitmap_print_to_pagebuf);

// The contents are not initialised unless flags ask for it, as bitmap_zalloc does. Free the result
// with bitmap_free.
unsigned long *bitmap_alloc(unsigned int nbits, gfp_t flags)
{
	return (unsigned long *)kmalloc_array(BITS_TO_LONGS(nbits), sizeof(unsigned long), flags);
}
EXPORT_SYMBOL(bitmap_alloc);

unsigned long *bitmap_zalloc(unsigned int nbits, gfp_t flags)
{
	return bitmap_alloc(nbits, flags | __GFP_ZERO);
}
EXPORT_SYMBOL(bitmap_zalloc);

void bitmap_free(const unsigned long *bitmap)
{
	kfree(bitmap);
}
EXPORT_SYMBOL(bitmap_free);
