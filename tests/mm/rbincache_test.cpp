/*
 * Drives a page cache that lives in a reserved memory region from both of its sides: puts, gets
 * and invalidations by the front end, and range allocation by the heap. Each test starts from a
 * freshly booted simulated machine, builds a fake_fs to obtain a pool, then moves pages in or out
 * by index or checks the pool limit. Results are checked against the bytes that come back, the
 * global page counters and the numbers in the stats node.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <linux/atomic.h>
#include <linux/cleancache.h>
#include <linux/mm.h>
#include <linux/of.h>
#include <linux/of_reserved_mem.h>
#include <sim/boot.h>
#include <sim/mm.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/time.h>

#include "mm/rbinregion.h"

namespace {

// 4 MiB of region gives 1024 cache slots with 4 KiB pages. The base has to agree with the node in
// rbin.dtb, which SetUp checks.
constexpr unsigned long RBIN_BASE = 0x90000000UL, RBIN_SIZE = 4UL << 20, RBIN_PAGES = RBIN_SIZE >> PAGE_SHIFT;

struct rbin_fixture : ::testing::Test {
	const struct cleancache_ops *ops = nullptr;
	int pool = -1;

	// The range is checked against the device tree before init_rbinregion receives it. A fatal
	// assertion here makes googletest skip the test body, so tests can rely on an initialised
	// region.
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/rbin.dtb";
		ASSERT_EQ(sim::boot(cfg), 0);
		struct reserved_mem *r = of_reserved_mem_lookup(of_find_node_by_path("/reserved-memory/rbin@90000000"));
		ASSERT_NE(r, nullptr);
		ASSERT_EQ(r->base, RBIN_BASE);
		/* The region stays in the linear map with reserved pages. */
		ASSERT_TRUE(pfn_valid(RBIN_BASE >> PAGE_SHIFT));
		ASSERT_TRUE(PageReserved(pfn_to_page(RBIN_BASE >> PAGE_SHIFT)));
		ASSERT_EQ(init_rbinregion(RBIN_BASE, RBIN_SIZE), 0);
	}
};

// Byte i is fill + 7 * i + salt, cut to eight bits: fill 1 and salt 1 start 2, 9, 16. A fill of 0
// ignores the salt and gives an all-zero page. Salts 256 apart produce identical pages. The caller
// has to free the page.
struct page *page_with(unsigned char fill, unsigned salt)
{
	struct page *p = alloc_page(GFP_KERNEL);
	unsigned char *b = (unsigned char *)page_address(p);
	for (size_t i = 0; i < PAGE_SIZE; i++)
		b[i] = fill ? (unsigned char)(fill + i * 7 + salt) : 0;
	return p;
}

std::string stats()
{
	std::string s;
	EXPECT_EQ(sim::node_read("/sys/kernel/mm/rbincache/stats", &s), 0);
	return s;
}

unsigned stat_of(const std::string &name)
{
	std::string s = stats();
	size_t at = s.find(name + " ");
	// A missing name yields the largest unsigned value, which equals none of the counts the tests
	// expect. Otherwise the number after the next colon is parsed.
	if (at == std::string::npos)
		return ~0u;
	return (unsigned)std::stoul(s.substr(s.find(':', at) + 1));
}

/* A super block with a pool, for driving the front end as the page cache does. */
struct fake_fs {
	struct super_block sb = {};
	struct inode inode = {};
	// Points into this very object, so a copied fake_fs would still use the source's mapping.
	struct address_space *mapping = &inode.i_data;
	fake_fs(u32 ino)
	{
		// Starts at -1 so that a refused pool can be told apart from pool 0, the first valid id.
		sb.cleancache_poolid = -1;
		cleancache_init_fs(&sb);
		inode.i_sb = &sb;
		inode.i_ino = ino;
		inode.i_data.host = &inode;
	}
};

} // namespace

TEST_F(rbin_fixture, store_and_load_are_byte_exact_and_each_page_is_cached_once)
{
	fake_fs fs(17);
	ASSERT_GE(fs.sb.cleancache_poolid, 0);
	EXPECT_EQ(stat_of("total_pages"), RBIN_PAGES);
	std::vector<struct page *> src;
	for (unsigned i = 0; i < 64; i++) {
		src.push_back(page_with(1, i));
		__cleancache_put_page_at(fs.mapping, i, src.back());
	}
	EXPECT_EQ(atomic_read(&rbin_cached_pages), 64);
	EXPECT_EQ(atomic_read(&rbin_free_pages), (int)RBIN_PAGES - 64);
	struct page *dst = alloc_page(GFP_KERNEL);
	for (unsigned i = 0; i < 64; i++) {
		// Overwrites the last result, so a get that reports success without copying fails the
		// comparison.
		memset(page_address(dst), 0xee, PAGE_SIZE);
		ASSERT_EQ(__cleancache_get_page_at(fs.mapping, i, dst), 0) << i;
		ASSERT_EQ(memcmp(page_address(dst), page_address(src[i]), PAGE_SIZE), 0) << i;
		EXPECT_EQ(__cleancache_get_page_at(fs.mapping, i, dst), -1) << "a get removes the entry";
	}
	EXPECT_EQ(atomic_read(&rbin_cached_pages), 0);
	// 128 gets were made; the 64 that returned -1 do not count.
	EXPECT_EQ(stat_of("succ_gets"), 64u);
	for (auto *p : src)
		__free_page(p);
	__free_page(dst);
}

TEST_F(rbin_fixture, zero_pages_and_duplicates_keep_only_what_they_must)
{
	fake_fs fs(5);
	struct page *zero = page_with(0, 0), *a = page_with(1, 1), *b = page_with(9, 2);
	__cleancache_put_page_at(fs.mapping, 0, zero);
	EXPECT_EQ(atomic_read(&rbin_cached_pages), 0) << "an all-zero page is not copied";
	EXPECT_EQ(stat_of("zero_pages"), 1u);
	__cleancache_put_page_at(fs.mapping, 1, a);
	__cleancache_put_page_at(fs.mapping, 1, b);
	EXPECT_EQ(stat_of("num_dup_handle"), 1u);
	EXPECT_EQ(atomic_read(&rbin_cached_pages), 1);
	// Non-zero to begin with, so the get at index 0 has to clear the page itself.
	struct page *dst = page_with(3, 3);
	ASSERT_EQ(__cleancache_get_page_at(fs.mapping, 0, dst), 0);
	EXPECT_EQ(memcmp(page_address(dst), page_address(zero), PAGE_SIZE), 0);
	EXPECT_EQ(stat_of("zero_pages"), 0u);
	ASSERT_EQ(__cleancache_get_page_at(fs.mapping, 1, dst), 0);
	EXPECT_EQ(memcmp(page_address(dst), page_address(b), PAGE_SIZE), 0) << "the second put wins";
	/* Invalidation of an inode and of the file system empty the index. */
	__cleancache_put_page_at(fs.mapping, 2, a);
	__cleancache_put_page_at(fs.mapping, 3, zero);
	cleancache_invalidate_inode(fs.mapping);
	EXPECT_EQ(atomic_read(&rbin_cached_pages), 0);
	EXPECT_EQ(stat_of("zero_pages"), 0u);
	EXPECT_EQ(__cleancache_get_page_at(fs.mapping, 2, dst), -1);
	__free_page(zero);
	__free_page(a);
	__free_page(b);
	__free_page(dst);
}

TEST_F(rbin_fixture, heap_taking_the_range_loses_copies_and_pauses_the_cache)
{
	fake_fs fs(9);
	struct page *a = page_with(1, 4);
	// One source page put at eight indices takes eight slots: equal contents are not shared
	// between entries.
	for (unsigned i = 0; i < 8; i++)
		__cleancache_put_page_at(fs.mapping, i, a);
	ASSERT_EQ(atomic_read(&rbin_cached_pages), 8);
	/* The heap takes the whole region: every cached copy is gone. */
	phys_addr_t got = ion_rbin_allocate(RBIN_SIZE);
	ASSERT_EQ(got, RBIN_BASE);
	EXPECT_EQ(atomic_read(&rbin_cached_pages), 0);
	EXPECT_EQ(atomic_read(&rbin_free_pages), 0);
	// phys_addr_t is unsigned, so the error comes back as a wrapped value and needs the cast to
	// compare equal.
	EXPECT_EQ((long)ion_rbin_allocate(PAGE_SIZE), -ENOMEM);
	struct page *dst = alloc_page(GFP_KERNEL);
	EXPECT_EQ(__cleancache_get_page_at(fs.mapping, 0, dst), -1) << "refused during the pause";
	ion_rbin_free(got, RBIN_SIZE);
	EXPECT_EQ(atomic_read(&rbin_free_pages), (int)RBIN_PAGES);
	__cleancache_put_page_at(fs.mapping, 100, a);
	EXPECT_EQ(atomic_read(&rbin_cached_pages), 0) << "puts are refused for 1250 jiffies";
	// One jiffy counts as 4,000,000 ns here, so this passes the 1250-jiffy pause by one.
	sim::advance(1251ULL * 4000000);
	/* After the pause: the entry of a page the heap used gives no stale data. */
	EXPECT_EQ(__cleancache_get_page_at(fs.mapping, 1, dst), -1);
	__cleancache_put_page_at(fs.mapping, 100, a);
	EXPECT_EQ(atomic_read(&rbin_cached_pages), 1);
	ASSERT_EQ(__cleancache_get_page_at(fs.mapping, 100, dst), 0);
	EXPECT_EQ(memcmp(page_address(dst), page_address(a), PAGE_SIZE), 0);
	__free_page(a);
	__free_page(dst);
}

TEST_F(rbin_fixture, full_region_evicts_oldest_and_its_stale_index_entry_goes)
{
	fake_fs fs(3);
	std::vector<struct page *> src;
	// The bound is inclusive: 1025 puts go into 1024 slots, so the last one must push out index 0.
	for (unsigned i = 0; i <= RBIN_PAGES; i++) {
		src.push_back(page_with(1, i));
		__cleancache_put_page_at(fs.mapping, i, src.back());
	}
	EXPECT_EQ(stat_of("evicted_pages"), 1u);
	EXPECT_EQ(atomic_read(&rbin_cached_pages), (int)RBIN_PAGES);
	struct page *dst = alloc_page(GFP_KERNEL);
	EXPECT_EQ(__cleancache_get_page_at(fs.mapping, 0, dst), -1) << "the oldest copy was evicted";
	ASSERT_EQ(__cleancache_get_page_at(fs.mapping, RBIN_PAGES, dst), 0);
	EXPECT_EQ(memcmp(page_address(dst), page_address(src.back()), PAGE_SIZE), 0);
	ASSERT_EQ(__cleancache_get_page_at(fs.mapping, 1, dst), 0);
	EXPECT_EQ(memcmp(page_address(dst), page_address(src[1]), PAGE_SIZE), 0);
	for (auto *p : src)
		__free_page(p);
	__free_page(dst);
}

TEST_F(rbin_fixture, thirty_third_pool_is_refused)
{
	std::vector<fake_fs *> all;
	/* init_rbinregion registered the back end; pools come from 0 up. */
	for (int i = 0; i < 32; i++)
		all.push_back(new fake_fs(1));
	EXPECT_EQ(all.back()->sb.cleancache_poolid, 31);
	// Drops earlier records, so the message found below comes from the 33rd request.
	sim::log_clear();
	fake_fs extra(1);
	EXPECT_EQ(extra.sb.cleancache_poolid, -1);
	EXPECT_NE(sim::dmesg_text().find("Cannot create new pool (limit:32)"), std::string::npos);
	for (auto *f : all)
		delete f;
}
