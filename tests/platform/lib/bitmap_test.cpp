/*
 * Pins down the results of the kernel's bit searches, area and region allocation, shifts, u32
 * conversions and single-bit helpers. The search test sets bits through model_bitmap, which writes
 * a kernel bitmap and a std::bitset together, then compares each search with a linear walk over
 * the bitset. The other tests compare with literal values that assume 64-bit words. Much of the
 * data puts bits next to a word boundary or past the stated length, where a wrong mask or carry
 * would show.
 */
#include <gtest/gtest.h>
#include <bitset>

#include <linux/bitmap.h>
#include <linux/log2.h>

// Bit searches and bitmap operations across word boundaries, checked against
// a plain bitset model.

namespace {

// 200 is 3 * 64 + 8, so the last word has eight valid bits, 192 to 199.
constexpr unsigned int kBits = 200; // four words, the last one partial

// Bits must go in through set() to keep both copies equal; a direct write to map is unseen by the
// model.
struct model_bitmap {
	DECLARE_BITMAP(map, kBits);
	std::bitset<kBits> model;

	model_bitmap() { bitmap_zero(map, kBits); }
	void set(unsigned int bit)
	{
		__set_bit(bit, map);
		model.set(bit);
	}
};

} // namespace

TEST(FindBit, SearchesAgreeWithModelAcrossWords)
{
	model_bitmap b;
	for (unsigned int bit : { 0u, 1u, 63u, 64u, 65u, 127u, 150u, 199u })
		b.set(bit);
	// Bits past kBits in the last word must never be reported.
	b.map[3] |= ~0UL << (kBits % BITS_PER_LONG);

	// The offset equal to kBits is included: neither walk runs, so the expected answer is the size
	// itself, which means not found.
	for (unsigned int off = 0; off <= kBits; off++) {
		unsigned long want_set = kBits, want_zero = kBits;
		for (unsigned int i = off; i < kBits; i++)
			if (b.model.test(i)) {
				want_set = i;
				break;
			}
		for (unsigned int i = off; i < kBits; i++)
			if (!b.model.test(i)) {
				want_zero = i;
				break;
			}
		ASSERT_EQ(find_next_bit(b.map, kBits, off), want_set) << "offset " << off;
		ASSERT_EQ(find_next_zero_bit(b.map, kBits, off), want_zero) << "offset " << off;
	}
	EXPECT_EQ(find_first_bit(b.map, kBits), 0u);
	EXPECT_EQ(find_first_zero_bit(b.map, kBits), 2u);
	EXPECT_EQ(find_last_bit(b.map, kBits), 199u);
	// The size is exclusive, so bit 150 is out of range and 127 is the last one.
	EXPECT_EQ(find_last_bit(b.map, 150), 127u);
	// A search over no bits returns the size, here 0, which looks the same as finding bit 0.
	EXPECT_EQ(find_last_bit(b.map, 0), 0u);
	EXPECT_EQ(find_next_bit(b.map, kBits, kBits + 5), kBits);

	DECLARE_BITMAP(other, kBits);
	bitmap_zero(other, kBits);
	__set_bit(65, other);
	__set_bit(150, other);
	EXPECT_EQ(find_next_and_bit(b.map, other, kBits, 0), 65u);
	EXPECT_EQ(find_next_and_bit(b.map, other, kBits, 66), 150u);
	EXPECT_EQ(find_next_and_bit(b.map, other, kBits, 151), kBits);

	unsigned int count = 0, bit;
	for_each_set_bit(bit, b.map, kBits) {
		EXPECT_TRUE(b.model.test(bit)) << bit;
		count++;
	}
	// The stray bits written above bit 199 would raise these counts if the length were not
	// respected.
	EXPECT_EQ(count, b.model.count());
	EXPECT_EQ(bitmap_weight(b.map, kBits), b.model.count());
	count = 0;
	for_each_clear_bit(bit, b.map, kBits)
		count++;
	EXPECT_EQ(count, kBits - b.model.count());
}

TEST(Bitmap, ZeroAreaSearchHonoursAlignmentAndOffset)
{
	DECLARE_BITMAP(map, 128);
	bitmap_zero(map, 128);
	bitmap_set(map, 0, 3);   // 0-2 used
	bitmap_set(map, 6, 1);   // 6 used
	bitmap_set(map, 20, 10); // 20-29 used

	// The gap at 3-5 holds three bits but not four, so the next request moves past used bit 6 to
	// 7.
	EXPECT_EQ(bitmap_find_next_zero_area(map, 128, 0, 3, 0), 3u);
	EXPECT_EQ(bitmap_find_next_zero_area(map, 128, 0, 4, 0), 7u);
	// The last argument is an alignment mask, one less than the alignment. Start 4 collides with
	// bit 6, and the next multiple of 4 is 8.
	EXPECT_EQ(bitmap_find_next_zero_area(map, 128, 0, 4, 3), 8u);   // 4-aligned
	// Start 16 collides with bits 20-29, which leaves 32.
	EXPECT_EQ(bitmap_find_next_zero_area(map, 128, 0, 16, 15), 32u);
	// Aligned so that index + 1 is a multiple of 8.
	EXPECT_EQ(bitmap_find_next_zero_area_off(map, 128, 0, 4, 7, 1), 7u);
	// From bit 8 on, the first index whose successor is a multiple of 8 is 15, and 15-18 are free.
	EXPECT_EQ(bitmap_find_next_zero_area_off(map, 128, 8, 4, 7, 1), 15u);
	// No room: the result is past the end (index + nr), not size.
	unsigned long r = bitmap_find_next_zero_area(map, 128, 100, 40, 0);
	EXPECT_GT(r, 128u);

	bitmap_clear(map, 20, 5);
	EXPECT_FALSE(test_bit(24, map));
	EXPECT_TRUE(test_bit(25, map));

	DECLARE_BITMAP(regions, 64);
	bitmap_zero(regions, 64);
	// The order is a power of two, so 3 asks for eight aligned bits. The call also marks them
	// used, which is why the same request next gives 8.
	EXPECT_EQ(bitmap_find_free_region(regions, 64, 3), 0);
	EXPECT_EQ(bitmap_find_free_region(regions, 64, 3), 8);
	EXPECT_EQ(bitmap_allocate_region(regions, 8, 2), -EBUSY);
	bitmap_release_region(regions, 0, 3);
	EXPECT_EQ(bitmap_allocate_region(regions, 0, 2), 0);
	// Order 2 has taken bits 0-3 and the second region still holds 8-15, so no aligned run of
	// eight is left below 16.
	EXPECT_EQ(bitmap_find_free_region(regions, 16, 3), -ENOMEM);
}

TEST(Bitmap, ShiftsAndArrayConversionsKeepTheLastWordClean)
{
	// Bits 0, 63, 64 and 65 are set. A left shift by one gives 1, 64, 65 and 66, so bit 63 has to
	// carry into the second word.
	unsigned long src[2] = { 0x8000000000000001UL, 0x3UL }, dst[2];

	bitmap_shift_left(dst, src, 1, 128);
	EXPECT_EQ(dst[0], 0x2UL);
	EXPECT_EQ(dst[1], 0x7UL);
	bitmap_shift_right(dst, src, 1, 66); // bit 65 of src lies inside nbits
	EXPECT_EQ(dst[0], 0xc000000000000000UL);
	EXPECT_EQ(dst[1], 0x1UL);
	bitmap_shift_right(dst, src, 64, 128);
	EXPECT_EQ(dst[0], 0x3UL);
	EXPECT_EQ(dst[1], 0UL);

	u32 arr[3] = { 0x11111111, 0x22222222, 0xffffffff };
	// Starting from all ones shows whether the conversion clears what lies past the 72 bits: just
	// eight bits of arr[2] may survive in map[1].
	unsigned long map[2] = { ~0UL, ~0UL };
	bitmap_from_arr32(map, arr, 72);
	EXPECT_EQ(map[0], 0x2222222211111111UL);
	EXPECT_EQ(map[1], 0xffUL);
	u32 back[3] = { 0, 0, 0 };
	bitmap_to_arr32(back, map, 72);
	EXPECT_EQ(back[0], 0x11111111u);
	EXPECT_EQ(back[1], 0x22222222u);
	EXPECT_EQ(back[2], 0xffu);
}

TEST(Bitops, AtomicAndPlainFormsReportOldBit)
{
	unsigned long word[2] = { 0, 0 };

	// Bit 70 is bit 6 of word 1. The return value is the bit's state before the call.
	EXPECT_FALSE(test_and_set_bit(70, word));
	EXPECT_TRUE(test_and_set_bit(70, word));
	EXPECT_EQ(word[1], 1UL << 6);
	EXPECT_TRUE(test_and_clear_bit(70, word));
	EXPECT_FALSE(test_and_clear_bit(70, word));
	EXPECT_FALSE(test_and_change_bit(3, word));
	EXPECT_TRUE(test_bit(3, word));
	change_bit(3, word);
	EXPECT_FALSE(test_bit(3, word));
	EXPECT_FALSE(__test_and_set_bit(0, word));
	EXPECT_TRUE(__test_and_clear_bit(0, word));
	// False means the bit was clear and the lock is now taken; true means it was already held.
	EXPECT_FALSE(test_and_set_bit_lock(1, word));
	EXPECT_TRUE(test_and_set_bit_lock(1, word));
	word[0] |= 1UL << 7;
	// Clears lock bit 1 and reports whether bit 7, the sign bit of the low byte, is set.
	EXPECT_TRUE(clear_bit_unlock_is_negative_byte(1, word));
	EXPECT_EQ(word[0], 1UL << 7);

	// fls and ffs count from 1 and keep 0 for no bit set, whereas __ffs, __fls and ffz count from
	// 0 and need a bit to find.
	EXPECT_EQ(fls(0), 0);
	EXPECT_EQ(fls(1), 1);
	EXPECT_EQ(fls(0x80000000u), 32);
	EXPECT_EQ(fls64(1ULL << 40), 41);
	EXPECT_EQ(__ffs(0x10UL), 4u);
	EXPECT_EQ(__fls(0x10UL), 4u);
	EXPECT_EQ(ffz(0x7UL), 3u);
	EXPECT_EQ(ffs(0), 0);
	EXPECT_EQ(ffs(0x8), 4);
	// Nine bits are set in the argument, but just the low eight are counted.
	EXPECT_EQ(hweight8(0x1ff), 8u);
	EXPECT_EQ(hweight32(0xf0f0f0f0), 16u);
	EXPECT_EQ(hweight64(~0ULL), 64u);
	EXPECT_EQ(get_count_order(1), 0);
	EXPECT_EQ(get_count_order(5), 3);
	// Bit 7 is taken as the sign bit, so 0x80 becomes -128.
	EXPECT_EQ(sign_extend32(0x80, 7), -128);
	EXPECT_EQ(rol32(0x80000001u, 1), 0x3u);
	EXPECT_EQ(ror64(1, 1), 1ULL << 63);

	static_assert(ilog2(4096) == 12);
	EXPECT_EQ(ilog2(1UL << 40), 40);
	// ilog2 rounds down, so 5 gives 2, while order_base_2 and get_count_order round up to 3.
	EXPECT_EQ(ilog2(5u), 2);
	EXPECT_EQ(roundup_pow_of_two(1), 1UL);
	EXPECT_EQ(roundup_pow_of_two(5), 8UL);
	EXPECT_EQ(roundup_pow_of_two(8), 8UL);
	EXPECT_EQ(rounddown_pow_of_two(9), 8UL);
	EXPECT_EQ(order_base_2(1), 0);
	EXPECT_EQ(order_base_2(5), 3);
	EXPECT_TRUE(is_power_of_2(64));
	EXPECT_FALSE(is_power_of_2(0));
	EXPECT_FALSE(is_power_of_2(6));
}
