// The free-area dump of an IOVA domain when an allocation in it fails.
#include "debug_fixture.h"
#include <linux/device.h>
#include <linux/dma-mapping.h>
#include <linux/gfp.h>
#include <linux/iova.h>
#include <linux/mm.h>
#include <linux/scatterlist.h>
#include <sim/dma.h>
#include <sim/time.h>

namespace {

// Covers the dump from two sides: one test plants ranges in the fixture's own domain and calls the
// dump directly, the other exhausts a device's domain so that failing dma_map_sg calls trigger it.
// Both read the result back from the simulated log.
class IovaDump : public DebugBoot {
protected:
	void TearDown() override { put_iova_domain(&iovad); }

	// Descends by pfn_lo alone and checks neither overlap nor limit, so callers must pass disjoint
	// ranges. A start equal to a node's pfn_lo goes to the right.
	void reserve(unsigned long lo, unsigned long hi)
	{
		struct iova *iova = (struct iova *)kzalloc(sizeof(*iova), GFP_KERNEL);
		ASSERT_NE(iova, nullptr);
		iova->pfn_lo = lo;
		iova->pfn_hi = hi;
		/* Straight into the tree: ranges the allocator would never place (above a later limit). */
		struct rb_node **link = &iovad.rbroot.rb_node, *parent = nullptr;
		while (*link) {
			parent = *link;
			link = lo < rb_entry(parent, struct iova, node)->pfn_lo ? &parent->rb_left : &parent->rb_right;
		}
		// Linking only hangs the node as a leaf; the colour step after it restores the red-black
		// balance.
		rb_link_node(&iova->node, parent, link);
		rb_insert_color(&iova->node, &iovad.rbroot);
	}

	// Matches the closing text of a dump, so each returned string is one whole dump line.
	static std::vector<std::string> dumps()
	{
		std::vector<std::string> out;
		for (const sim::log_record &r : sim::log_records())
			if (r.text.find(" free with shift ") != std::string::npos)
				out.push_back(r.text);
		return out;
	}

	struct iova_domain iovad = {};
};

TEST_F(IovaDump, gaps_below_the_limit_highest_first_without_wrapping_on_ranges_over_it)
{
	struct {
		const char *what;
		std::vector<std::pair<unsigned long, unsigned long>> ranges;
		unsigned long limit;
		// Each term is gap@pfn_hi of the range below the gap. For "two ranges", 4096 - 527 - 1 =
		// 3568 and 512 - 271 - 1 = 240, together 3808; room under the lowest range is not listed.
		// Null marks the row whose numbers depend on IOVA_ANCHOR and are computed in the loop.
		const char *dump;
	} cases[] = {
		{"two ranges", {{0x100, 0x10f}, {0x200, 0x20f}}, 0x1000,
		 "3568@0x20f+240@0x10f => 3808 free with shift 12"},
		{"a range wholly above the limit is skipped", {{0x100, 0x10f}, {0x2000, 0x200f}}, 0x1000,
		 "3824@0x10f => 3824 free with shift 12"},
		{"a range over the limit leaves no gap", {{0x100, 0x10f}, {0xff0, 0x100f}}, 0x1000,
		 "0@0x100f+3808@0x10f => 3808 free with shift 12"},
		{"the anchor bounds a limit above it", {{0x100, 0x10f}}, IOVA_ANCHOR,
		 nullptr},
		{"an empty domain", {}, 0x1000, " => 0 free with shift 12"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		init_iova_domain(&iovad, PAGE_SIZE, 1);
		for (auto [lo, hi] : c.ranges)
			reserve(lo, hi);
		sim::log_clear();
		iova_debug_show_areas(&iovad, c.limit);
		auto d = dumps();
		ASSERT_EQ(d.size(), 1u);
		if (c.dump)
			EXPECT_EQ(d[0], c.dump);
		else
			EXPECT_EQ(d[0], std::to_string(IOVA_ANCHOR - 0x10f - 1) + "@0x10f => " +
						std::to_string(IOVA_ANCHOR - 0x10f - 1) + " free with shift 12");
		put_iova_domain(&iovad);
		sim::advance(10'004'000'000ULL); /* past the dump's rate limit */
	}
}

/* A full domain fails on every mapping: the first failure dumps, the next within 10 s only says why. */
TEST_F(IovaDump, two_failures_within_ten_seconds_print_one_dump)
{
	struct device dev = {};
	dev.init_name = "iova_dev";
	sim::iommu_attach(&dev, sim::iommu_domain_new(0xff0000)); /* pfns 0xff0..0xfff */
	ASSERT_EQ(dma_set_mask(&dev, DMA_BIT_MASK(24)), 0);
	struct page *pg = alloc_page(GFP_KERNEL);
	ASSERT_NE(pg, nullptr);
	// Sixteen entries fill the sixteen pages between the domain's base and the 24-bit mask; the
	// seventeenth is the one that finds no room.
	struct scatterlist sg[17];
	for (int i = 0; i < 16; i++) {
		sg_init_table(&sg[i], 1);
		sg_set_page(&sg[i], pg, PAGE_SIZE, 0);
		ASSERT_EQ(dma_map_sg(&dev, &sg[i], 1, DMA_TO_DEVICE), 1) << i;
	}
	// Addresses are handed out from the top down, so the first mapping gets the highest page and
	// the sixteenth the lowest.
	EXPECT_EQ(sg_dma_address(&sg[0]), 0xfff000u);
	EXPECT_EQ(sg_dma_address(&sg[15]), 0xff0000u);
	sg_init_table(&sg[16], 1);
	sg_set_page(&sg[16], pg, PAGE_SIZE, 0);
	sim::log_clear();
	EXPECT_EQ(dma_map_sg(&dev, &sg[16], 1, DMA_TO_DEVICE), 0);
	EXPECT_EQ(dma_map_sg(&dev, &sg[16], 1, DMA_TO_DEVICE), 0);
	auto d = dumps();
	ASSERT_EQ(d.size(), 1u);
	// The one-page ranges touch each other and the limit, so every gap is 0: 0@0xfff+0@0xffe and
	// so on down to 0@0xff0.
	std::string full;
	for (unsigned long pfn = 0xfff; pfn >= 0xff0; pfn--) {
		char piece[16];
		snprintf(piece, sizeof(piece), "%s0@%#lx", pfn == 0xfff ? "" : "+", pfn);
		full += piece;
	}
	EXPECT_EQ(d[0], full + " => 0 free with shift 12");
	EXPECT_TRUE(logged("__alloc_and_insert_iova_range: size 1 limit_pfn 4096, align 1"));
	EXPECT_TRUE(logged("__alloc_and_insert_iova_range: size 1 limit 4096 dma32bitpfn 1048576 max32 1 align 1"));

	sim::advance(10'004'000'000ULL);
	EXPECT_EQ(dma_map_sg(&dev, &sg[16], 1, DMA_TO_DEVICE), 0);
	// The log was not cleared since the first failure, so the count includes that dump as well as
	// the new one.
	EXPECT_EQ(dumps().size(), 2u);

	/* Freed room is found again, and the refusal of known-too-large requests is lifted. */
	dma_unmap_sg(&dev, &sg[3], 1, DMA_TO_DEVICE);
	EXPECT_EQ(dma_map_sg(&dev, &sg[16], 1, DMA_TO_DEVICE), 1);
	// Entry 3 held 0xffc000, the only free page now, so the new mapping has to land there.
	EXPECT_EQ(sg_dma_address(&sg[16]), sg_dma_address(&sg[3]));
	__free_page(pg);
}

} // namespace
