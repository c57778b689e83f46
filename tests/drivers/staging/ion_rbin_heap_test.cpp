/*
 * Tests the ION heap that takes its memory from a reserved rbin region shared with a page cache.
 * Pages move between three states, each with a global counter: free in the region, parked in the
 * heap's pools, or allocated to buffers. The tests steer these moves with allocations, a
 * pre-reclaim wake-up, a boost mode and cache operations, then check counters, chunk layout and
 * trace prints. Background work must settle through sim::quiesce() before counters are read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <linux/atomic.h>
#include <linux/dma-buf.h>
#include <linux/err.h>
#include <linux/mm.h>
#include <linux/scatterlist.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <sim/trace.h>

#include "drivers/staging/android/ion/ion.h"
#include "mm/mem_boost.h"
#include "mm/rbinregion.h"

namespace {

// These must agree with the test device tree. 8 MiB is 2048 pages of 4 KiB, starting at frame
// 0x90000.
constexpr unsigned long RBIN_BASE = 0x90000000UL, RBIN_SIZE = 8UL << 20, RBIN_PAGES = RBIN_SIZE >> PAGE_SHIFT;
constexpr unsigned long RBIN_PFN = RBIN_BASE >> PAGE_SHIFT;

struct rbin_heap_fixture : ::testing::Test {
	unsigned int mask = 0;

	void SetUp() override
	{
		// Boots with a tree of its own, in which the region is small enough to be filled by a few
		// allocations.
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/rbin_heap.dtb";
		ASSERT_EQ(sim::boot(cfg), 0);
		ASSERT_NE(sim::dmesg_text().find("Registered ion rbin heap successfully"), std::string::npos);
		ion_heap_data hd[8] = {};
		int n = ion_query_heaps_kernel(hd, 8);
		for (int i = 0; i < n; i++)
			if (hd[i].type == 30) {
				EXPECT_STREQ(hd[i].name, "rbin@90000000");
				mask = 1u << hd[i].heap_id;
			}
		// A zero mask would let every later allocation fail for the wrong reason, so the setup
		// stops here if the heap was not listed.
		ASSERT_NE(mask, 0u);
		/* Region memory holds whatever its last user left there. */
		memset(page_address(pfn_to_page(RBIN_PFN)), 0x5a, RBIN_SIZE);
	}

	static struct ion_buffer *buffer_of(struct dma_buf *d) { return (struct ion_buffer *)d->priv; }

	// One chunk of a buffer: its first page frame and its length in bytes.
	struct seg {
		unsigned long pfn;
		unsigned int len;
	};
	static std::vector<seg> segments(struct dma_buf *d)
	{
		std::vector<seg> v;
		struct scatterlist *sg;
		unsigned int i;
		struct sg_table *t = buffer_of(d)->sg_table;
		for_each_sg(t->sgl, sg, t->orig_nents, i)
			v.push_back({page_to_pfn(sg_page(sg)), sg->length});
		return v;
	}

	// Checks every byte through the kernel's own mapping. It is needed because SetUp fills the
	// region with 0x5a, so a chunk that was not cleared will show.
	static bool all_zero(struct dma_buf *d)
	{
		for (auto &s : segments(d)) {
			const unsigned char *p = (const unsigned char *)page_address(pfn_to_page(s.pfn));
			for (unsigned int i = 0; i < s.len; i++)
				if (p[i])
					return false;
		}
		return true;
	}

	// Wakes the heap's background filler and waits until it has nothing left to do, so the pool
	// counters are stable on return.
	void prereclaim()
	{
		wake_ion_rbin_heap_prereclaim();
		sim::quiesce();
	}
};

TEST_F(rbin_heap_fixture, region_chunks_are_zeroed_at_most_4mib_and_never_grow_after_a_smaller_one)
{
	/* A one-page buffer at the region's start leaves no 4 MiB run at offset 0. */
	struct dma_buf *pin = ion_alloc(PAGE_SIZE, mask, 0);
	ASSERT_FALSE(IS_ERR(pin));
	struct dma_buf *d = ion_alloc(6UL << 20, mask, 0);
	ASSERT_FALSE(IS_ERR(d));
	auto v = segments(d);
	unsigned long total = 0;
	for (size_t i = 0; i < v.size(); i++) {
		EXPECT_LE(v[i].len, 4UL << 20);
		if (i) {
			EXPECT_LE(v[i].len, v[i - 1].len) << "a chunk never grows after a smaller one";
		}
		total += v[i].len;
	}
	EXPECT_EQ(total, 6UL << 20);
	// The pinned page spoils the first 4 MiB, but the second half of the region is still whole and
	// must be preferred to smaller pieces.
	EXPECT_EQ(v[0].len, 4UL << 20);
	EXPECT_TRUE(all_zero(d));
	EXPECT_TRUE(all_zero(pin));
	// 1536 pages for the 6 MiB buffer and one for pin.
	EXPECT_EQ(atomic_read(&rbin_allocated_pages), (int)((6UL << 20) / PAGE_SIZE + 1));
	/* Chunks go back to the region as they are: taken again, every byte
	 * of them (the last page of a 4 MiB one too) is zeroed. */
	for (auto &seg : v)
		memset(page_address(pfn_to_page(seg.pfn)), 0x5a, seg.len);
	dma_buf_put(d);
	d = ion_alloc(6UL << 20, mask, 0);
	ASSERT_FALSE(IS_ERR(d));
	// A 4 MiB chunk comes out again, so the release did not break it up.
	EXPECT_EQ(segments(d)[0].len, 4UL << 20);
	EXPECT_TRUE(all_zero(d));
	dma_buf_put(d);
	dma_buf_put(pin);
	EXPECT_EQ(atomic_read(&rbin_allocated_pages), 0);
	EXPECT_EQ(atomic_read(&rbin_free_pages), (int)RBIN_PAGES);
}

TEST_F(rbin_heap_fixture, five_pages_from_an_8_page_pool_block_keep_0_to_4_and_pool_6_7_then_5)
{
	/* Leave exactly the region's last 8 pages free, so pre-reclaim pools one order-3 block. */
	struct dma_buf *big = ion_alloc(RBIN_SIZE - 8 * PAGE_SIZE, mask, 0);
	ASSERT_FALSE(IS_ERR(big));
	prereclaim();
	// The 2040 pages held by big leave 8 free, and pre-reclaim has moved these into a pool.
	ASSERT_EQ(atomic_read(&rbin_pool_pages), 8);
	// 0x90000 + 2048 - 8 = 0x907f8, which is a multiple of 8, so the pages form one aligned block.
	const unsigned long block = RBIN_PFN + RBIN_PAGES - 8;

	struct dma_buf *five = ion_alloc(5 * PAGE_SIZE, mask, 0);
	ASSERT_FALSE(IS_ERR(five));
	auto v = segments(five);
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0].pfn, block);
	EXPECT_EQ(v[0].len, 5 * PAGE_SIZE);
	// The request took the block of 8, kept pages 0 to 4 and gave back 3.
	EXPECT_EQ(atomic_read(&rbin_pool_pages), 3) << "only the kept five pages left the pools";

	struct dma_buf *two = ion_alloc(2 * PAGE_SIZE, mask, 0);
	ASSERT_FALSE(IS_ERR(two));
	// Pages 6 and 7 form the aligned pair, which leaves page 5 as a single; the next request gets
	// exactly that one.
	EXPECT_EQ(segments(two)[0].pfn, block + 6);
	EXPECT_EQ(segments(two)[0].len, 2 * PAGE_SIZE);
	struct dma_buf *one = ion_alloc(PAGE_SIZE, mask, 0);
	ASSERT_FALSE(IS_ERR(one));
	EXPECT_EQ(segments(one)[0].pfn, block + 5);
	EXPECT_EQ(atomic_read(&rbin_pool_pages), 0);
	for (auto *d : {five, two, one, big})
		dma_buf_put(d);
	// Everything returns to the region when released, including the pieces that came through the
	// pools.
	EXPECT_EQ(atomic_read(&rbin_free_pages), (int)RBIN_PAGES);
}

TEST_F(rbin_heap_fixture, refusals_take_no_chunk_and_say_why)
{
	struct dma_buf *half = ion_alloc(RBIN_SIZE / 2, mask, 0);
	ASSERT_FALSE(IS_ERR(half));
	int free_before = atomic_read(&rbin_free_pages);
	// 4 MiB are free and one page more is wanted. The unchanged counter shows that a partly
	// gathered buffer is undone.
	EXPECT_EQ(PTR_ERR(ion_alloc(RBIN_SIZE / 2 + PAGE_SIZE, mask, 0)), -ENOMEM);
	EXPECT_EQ(atomic_read(&rbin_free_pages), free_before);

	sim::log_clear();
	EXPECT_EQ(PTR_ERR(ion_alloc(PAGE_SIZE, mask, ION_QUARNA_FLAG_PROTECTED)), -EINVAL);
	EXPECT_NE(sim::dmesg_text().find("ION_QUARNA_FLAG_PROTECTED is set to non-secure heap rbin@90000000"),
		  std::string::npos);

	/* A cache operation in flight makes the region busy: the allocation fails and gives back what it took. */
	sim::advance(6ULL * 1000 * 1000 * 1000); /* past the cache pause the heap's last take began */
	// Stands in for a running cache operation. It must be paired with put_rbincache(), or the
	// region stays busy for later steps.
	ASSERT_TRUE(try_get_rbincache());
	EXPECT_EQ(PTR_ERR(ion_alloc(PAGE_SIZE, mask, 0)), -ENOMEM);
	put_rbincache();
	EXPECT_EQ(atomic_read(&rbin_free_pages), free_before);
	dma_buf_put(half);
}

TEST_F(rbin_heap_fixture, boost_fills_the_pools_and_the_end_of_the_cache_pause_empties_them)
{
	ASSERT_EQ(sim::trace_enable("ion_rbin", "ion_rbin_partial_alloc_end", true), 0);
	// The write starts filling in the background; quiesce() waits for it before the counters are
	// read.
	ASSERT_EQ(sim::node_write("/sys/kernel/mm/vmscan/mem_boost_mode", "2"), 1);
	sim::quiesce();
	EXPECT_EQ(atomic_read(&rbin_pool_pages), (int)RBIN_PAGES);
	EXPECT_EQ(atomic_read(&rbin_free_pages), 0);
	std::vector<std::string> prints;
	for (auto &r : sim::trace_prints())
		prints.push_back(r.text);
	ASSERT_GE(prints.size(), 2u);
	// Looked at from the end, because earlier runs may have left prints in front. The number is in
	// bytes: 2048 * 4096 = 8388608.
	EXPECT_EQ(prints[prints.size() - 2], "start");
	EXPECT_EQ(prints.back(), "end 8388608");
	auto ev = sim::trace_records("ion_rbin", "ion_rbin_partial_alloc_end");
	ASSERT_FALSE(ev.empty());
	// rfind with position 0 is a prefix test; the buffer pointer that follows differs between
	// runs.
	EXPECT_EQ(ev[0].text.rfind("heap_name=(null) buffer=", 0), 0u) << ev[0].text;
	EXPECT_EQ(ev[0].field("size"), (long long)(4UL << 20));

	/* Pooled chunks serve allocations without touching the region. */
	struct dma_buf *d = ion_alloc(1UL << 20, mask, 0);
	ASSERT_FALSE(IS_ERR(d));
	// 1 MiB is 256 pages, so 1792 stay pooled.
	EXPECT_EQ(atomic_read(&rbin_pool_pages), (int)(RBIN_PAGES - 256));
	dma_buf_put(d);

	/* The first cache operation after the pause wakes "rbin_shrink". */
	sim::trace_clear();
	// Six seconds in nanoseconds, enough to outlast the pause in cache use.
	sim::advance(6ULL * 1000 * 1000 * 1000);
	ASSERT_TRUE(try_get_rbincache());
	put_rbincache();
	sim::quiesce();
	EXPECT_EQ(atomic_read(&rbin_pool_pages), 0);
	EXPECT_EQ(atomic_read(&rbin_free_pages), (int)RBIN_PAGES);
	prints.clear();
	for (auto &r : sim::trace_prints())
		prints.push_back(r.text);
	ASSERT_EQ(prints.size(), 2u);
	EXPECT_EQ(prints[0], "start");
	// The shrinker reports 1792 * 4096 = 7340032 bytes. The 256 pages of the released buffer are
	// missing because they had gone back to the region, not into the pools.
	EXPECT_EQ(prints[1], std::to_string((RBIN_PAGES - 256) * PAGE_SIZE));
}

TEST_F(rbin_heap_fixture, prereclaim_gives_up_while_the_region_stays_busy)
{
	// Held across the whole attempt so that each retry finds the region busy.
	ASSERT_TRUE(try_get_rbincache());
	prereclaim();
	/* It retries with short sleeps, for 25 jiffies at most. */
	sim::advance(200ULL * 1000 * 1000);
	sim::quiesce();
	EXPECT_EQ(atomic_read(&rbin_pool_pages), 0);
	auto prints = sim::trace_prints();
	ASSERT_FALSE(prints.empty());
	// The run still ends with its closing print, showing 0 bytes gathered.
	EXPECT_EQ(prints.back().text, "end 0");
	put_rbincache();
}

// Uses no fixture, because it needs the default device tree in place of the small test one.
TEST(rbin_heap_boot, the_phone_tree_lends_its_rbin_region_to_cleancache)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	EXPECT_NE(sim::dmesg_text().find("Registered ion rbin heap successfully"), std::string::npos);
	std::string s;
	ASSERT_EQ(sim::node_read("/sys/kernel/mm/rbincache/stats", &s), 0);
	EXPECT_NE(s.find("total_pages"), std::string::npos);
	// 64 MiB in 4 KiB pages is 16384.
	EXPECT_EQ(totalrbin_pages, (long)((64UL << 20) >> PAGE_SHIFT));
}

} // namespace
