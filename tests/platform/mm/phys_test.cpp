/*
 * Exercises the simulated physical address space: a range is registered at a chosen physical
 * address, looked up in both directions, then removed by its start address. A range is backed
 * either by the caller's host buffer or, when the host pointer is null, by zeroed memory the arena
 * supplies. Ordinary kmalloc memory translates through the linear map instead and never shows up
 * as an arena range.
 */
#include <gtest/gtest.h>

#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/mm.h>
#include <sim/phys.h>

namespace {

TEST(PhysArenaTest, ranges_translate_both_ways_and_refuse_overlap)
{
	std::vector<u8> file(0x10000);
	ASSERT_EQ(sim::phys_map(0x90000000, file.size(), file.data()), file.data());
	EXPECT_EQ(sim::phys_to_host(0x90000000, 0x10000), file.data());
	// 0x9000fff0 + 0x10 = 0x90010000, exactly the end of the range, so the last 16 bytes still
	// translate.
	EXPECT_EQ(sim::phys_to_host(0x9000fff0, 0x10), file.data() + 0xfff0);
	EXPECT_EQ(sim::phys_to_host(0x9000fff0, 0x11), nullptr); /* runs past the range */
	// Starts 16 bytes before the range; a lookup must lie wholly inside, not merely touch it.
	EXPECT_EQ(sim::phys_to_host(0x8ffffff0, 0x20), nullptr);
	phys_addr_t pa = 0;
	EXPECT_TRUE(sim::host_to_phys(file.data() + 0x123, &pa));
	EXPECT_EQ(pa, 0x90000123u);
	EXPECT_EQ(__pa(file.data() + 0x10), 0x90000010u);
	EXPECT_EQ(__va(0x90000010), file.data() + 0x10);

	std::vector<u8> other(0x1000);
	EXPECT_EQ(sim::phys_map(0x9000f000, other.size(), other.data()), nullptr);   /* overlaps the end */
	EXPECT_EQ(sim::phys_map(0x8ffff800, other.size(), other.data()), nullptr);   /* overlaps the start */
	EXPECT_EQ(sim::phys_map(0x90010000, 0x1000, file.data() + 0x100), nullptr); /* same host bytes twice */
	EXPECT_EQ(sim::phys_map(0xfffffffffffff000ULL, 0x2000, other.data()), nullptr); /* wraps */
	EXPECT_EQ(sim::phys_map(0x90010000, 0, other.data()), nullptr);
	EXPECT_EQ(sim::phys_map(0x90010000, other.size(), other.data()), other.data()); /* adjacent is fine */
	// The arena points straight into the vectors, so both ranges go before the vectors are
	// destroyed.
	sim::phys_unmap(0x90010000);
	sim::phys_unmap(0x90000000);
	EXPECT_EQ(sim::phys_to_host(0x90000000, 1), nullptr);
	EXPECT_FALSE(sim::host_to_phys(file.data(), &pa));
}

TEST(PhysArenaTest, arena_provides_zeroed_backing_of_its_own)
{
	/* The 64 bytes below 0xBFFFF540 and the words from it, as a fixed device window would be */
	u8 *win = (u8 *)sim::phys_map(0xBFFFF500, 0x80, nullptr);
	ASSERT_NE(win, nullptr);
	for (int i = 0; i < 0x80; i++)
		ASSERT_EQ(win[i], 0) << i;
	EXPECT_TRUE(PAGE_ALIGNED(win));
	// 0xBFFFF540 - 0xBFFFF500 = 0x40, the offset into the window.
	EXPECT_EQ(phys_to_virt(0xBFFFF540), win + 0x40);
	sim::phys_unmap(0xBFFFF500);
}

TEST(PhysArenaTest, kernel_memory_round_trips_through_the_linear_map)
{
	void *buf = kmalloc(24, GFP_KERNEL);
	phys_addr_t pa = virt_to_phys(buf);
	EXPECT_GE(pa, LINEAR_MAP_PHYS_BASE);
	EXPECT_EQ(phys_to_virt(pa), buf);
	EXPECT_EQ(sim::phys_to_host(pa, 24), nullptr); /* not an arena range */
	kfree(buf);
	EXPECT_EQ(phys_to_virt(0x1000), nullptr);      /* nothing there */
}

} // namespace
