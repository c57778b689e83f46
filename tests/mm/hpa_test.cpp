#include <gtest/gtest.h>

#include <linux/memblock.h>
#include <linux/migrate.h>
#include <linux/mm.h>
#include <sim/boot.h>
#include <sim/mm.h>
#include <sim/pages.h>
#include <sim/printk.h>
#include <sim/time.h>

#include "mm/hpa.h"
#include "mm/kzerod.h"

namespace {

constexpr unsigned long HPA_BLOCK = 1024; /* the allocator's pageblock, in pages */

bool movable_run(unsigned long pfn, unsigned long n)
{
	for (unsigned long i = 0; i < n; i++)
		if (!pfn_valid(pfn + i) || !__PageMovable(pfn_to_page(pfn + i)))
			return false;
	return true;
}

} // namespace

TEST(hpa, a_chunk_of_driver_movable_pages_is_migrated_not_skipped_as_pinned)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	cfg.mem_size = 256ULL << 20;
	ASSERT_EQ(sim::boot(cfg), 0);
	/* kzerod's list: non-LRU movable pages with one reference and no mapping count. */
	struct page *first = sim::anon_fault();
	ASSERT_NE(first, nullptr);
	put_page(first);
	sim::quiesce();
	ASSERT_GT(kzerod_get_zeroed_size(), 4096u);

	unsigned long start = memblock_start_of_DRAM() >> PAGE_SHIFT, end = memblock_end_of_DRAM() >> PAGE_SHIFT;
	unsigned long chunk = 0;
	for (unsigned long pfn = ALIGN(start, HPA_BLOCK); pfn + 16 <= end && !chunk; pfn += HPA_BLOCK)
		if (movable_run(pfn, 16))
			chunk = pfn;
	ASSERT_NE(chunk, 0u) << "no pageblock starts with 16 pages of the list";

	/* Everything but that chunk is out of bounds, so only stealing it can succeed. */
	phys_addr_t except[2][2] = { { (phys_addr_t)start << PAGE_SHIFT, ((phys_addr_t)chunk << PAGE_SHIFT) - 1 },
				     { (phys_addr_t)(chunk + 16) << PAGE_SHIFT, ((phys_addr_t)end << PAGE_SHIFT) - 1 } };
	unsigned long listed = kzerod_get_zeroed_size();
	struct page *got = nullptr;
	ASSERT_EQ(alloc_pages_highorder_except(4, &got, 1, except, 2), 0) << sim::dmesg_text();
	EXPECT_EQ(page_to_pfn(got), chunk);
	EXPECT_EQ(sim::dmesg_text().find("skip anonmyous pinned page"), std::string::npos);
	/* The list's pages moved elsewhere: none was lost. */
	EXPECT_EQ(kzerod_get_zeroed_size(), listed);
	EXPECT_FALSE(movable_run(chunk, 1));
	free_pages_highorder(4, &got, 1);
	EXPECT_EQ(sim::page_alloc_check(), "");
}
