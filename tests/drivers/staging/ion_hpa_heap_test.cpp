/*
 * Exercises the ION heaps of type 16, which build buffers from 64 KiB chunks and can hand them to
 * the secure world. Tests allocate by heap name through the fixture's mask table, then compare the
 * buffer's scatter list with the zeroing, the log and the recorded secure monitor calls. For
 * protected buffers decode_at() reads the descriptor named in the call, so its chunk list can be
 * held against chunk_addrs(). Dropping a buffer's last reference triggers the unprotect call, so
 * the order of allocation, queued results and release matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <asm/memory.h>
#include <linux/dma-buf.h>
#include <linux/err.h>
#include <linux/mm.h>
#include <linux/scatterlist.h>
#include <sim/arch.h>
#include <sim/boot.h>
#include <sim/pages.h>
#include <sim/printk.h>

#include "drivers/staging/android/ion/ion.h"

namespace {

constexpr unsigned long SMC_PROT = 0x82002110UL, SMC_UNPROT = 0x82002111UL;
// 16 pages of 4 KiB, which is why the tests use order 4 for page blocks of this size.
constexpr size_t CHUNK = 64 * 1024;

struct hpa_fixture : ::testing::Test {
	// Heap name to its one-bit allocation mask. Ids are given out at registration, so they are
	// looked up on each boot instead of being fixed here.
	std::map<std::string, unsigned int> mask;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 512ULL << 20;
		ASSERT_EQ(sim::boot(cfg), 0);
		ion_heap_data hd[16] = {};
		int n = ion_query_heaps_kernel(hd, 16);
		for (int i = 0; i < n; i++)
			if (hd[i].type == 16)
				mask[hd[i].name] = 1u << hd[i].heap_id;
	}

	static struct ion_buffer *buffer_of(struct dma_buf *d) { return (struct ion_buffer *)d->priv; }

	// Physical address of each chunk in scatter list order. It walks orig_nents, the entries as
	// built, since nents may be smaller after DMA mapping.
	static std::vector<u64> chunk_addrs(struct dma_buf *d)
	{
		std::vector<u64> v;
		struct scatterlist *sg;
		unsigned int i;
		struct sg_table *t = buffer_of(d)->sg_table;
		for_each_sg(t->sgl, sg, t->orig_nents, i) {
			EXPECT_EQ(sg->length, CHUNK);
			v.push_back(page_to_phys(sg_page(sg)));
		}
		return v;
	}
};

/* The protection descriptor as the secure world sees it: decoded here from raw bytes, not through the heap's record. */
struct decoded_desc {
	u32 count, dma_addr, prot_id, chunk_size;
	std::vector<u64> chunks;
};

// Reads four little-endian 32-bit words and then a 64-bit address at offset 16. That address is
// the chunk itself when count is 1, and otherwise points to an array of count 64-bit entries, so
// the two cases must not be mixed up.
decoded_desc decode_at(u64 phys)
{
	decoded_desc d{};
	const u8 *b = (const u8 *)__va(phys);
	auto le32 = [&](int off) { return (u32)b[off] | (u32)b[off + 1] << 8 | (u32)b[off + 2] << 16 | (u32)b[off + 3] << 24; };
	d.count = le32(0);
	d.dma_addr = le32(4);
	d.prot_id = le32(8);
	d.chunk_size = le32(12);
	u64 bus = (u64)le32(16) | (u64)le32(20) << 32;
	if (d.count == 1) {
		d.chunks.push_back(bus);
	} else {
		const u8 *a = (const u8 *)__va(bus);
		for (u32 i = 0; i < d.count; i++) {
			u64 v = 0;
			// Starts at the highest byte because entries are little-endian: each step shifts the
			// value up and adds the next lower byte.
			for (int k = 7; k >= 0; k--)
				v = v << 8 | a[i * 8 + k];
			d.chunks.push_back(v);
		}
	}
	return d;
}

TEST_F(hpa_fixture, four_heaps_of_type_16_are_registered)
{
	for (const char *name : {"vfw_heap", "vframe_heap", "vscaler_heap", "gpu_buffer"})
		EXPECT_TRUE(mask.count(name)) << name;
	EXPECT_NE(sim::dmesg_text().find("Register ion hpa heap gpu_buffer successfully"), std::string::npos);
}

TEST_F(hpa_fixture, sixty_four_mib_is_allowed_and_one_page_more_is_refused_with_blocks_zeroed)
{
	/* Leave stale data in free memory the heap may take. */
	std::vector<struct page *> dirty;
	// 256 blocks of 64 KiB make 16 MiB of 0xa5. They are held together before being freed, so that
	// one block is not simply handed out again and again.
	for (int i = 0; i < 256; i++) {
		struct page *p = alloc_pages(GFP_KERNEL, 4);
		ASSERT_NE(p, nullptr);
		memset(page_address(p), 0xa5, CHUNK);
		dirty.push_back(p);
	}
	for (auto *p : dirty)
		__free_pages(p, 4);

	struct dma_buf *d = ion_alloc(64UL << 20, mask["vfw_heap"], 0);
	ASSERT_FALSE(IS_ERR(d));
	auto v = chunk_addrs(d);
	// 64 MiB / 64 KiB = 1024 chunks.
	ASSERT_EQ(v.size(), 1024u);
	for (size_t i = 0; i < v.size(); i++) {
		EXPECT_EQ(v[i] % CHUNK, 0u);
		if (i) {
			EXPECT_GT(v[i], v[i - 1]) << "blocks in ascending physical order";
		}
		const u8 *b = (const u8 *)__va(v[i]);
		// One byte in every 64 is sampled, enough to catch the 0xa5 fill without reading all 64
		// MiB.
		for (size_t k = 0; k < CHUNK; k += 64)
			ASSERT_EQ(b[k], 0) << "chunk " << i;
	}
	EXPECT_EQ(sim::page_alloc_check(), "");
	dma_buf_put(d);
	EXPECT_EQ(sim::page_alloc_check(), "");

	sim::log_clear();
	// One page over the limit; 67108864 in the message is 64 << 20.
	EXPECT_EQ(PTR_ERR(ion_alloc((64UL << 20) + PAGE_SIZE, mask["vfw_heap"], 0)), -ENOMEM);
	EXPECT_NE(sim::dmesg_text().find("ION HPA heap does not allow buffers > 67108864"), std::string::npos);
}

TEST_F(hpa_fixture, protected_gpu_buffer_is_handed_to_the_secure_world_at_the_first_secure_iova)
{
	sim::smc_clear();
	struct dma_buf *d = ion_alloc(3 * CHUNK, mask["gpu_buffer"], ION_FLAG_CACHED | ION_QUARNA_FLAG_PROTECTED);
	ASSERT_FALSE(IS_ERR(d));
	unsigned long flags = 0;
	ASSERT_EQ(dma_buf_get_flags(d, &flags), 0);
	EXPECT_EQ(flags, 0x13000010001UL);

	auto calls = sim::smc_calls();
	ASSERT_EQ(calls.size(), 1u);
	// The whole buffer is protected by one call: the function number, the descriptor's physical
	// address, and zeros in the remaining arguments.
	EXPECT_EQ(calls[0].args[0], SMC_PROT);
	for (int i = 2; i < 8; i++)
		EXPECT_EQ(calls[0].args[i], 0u);
	decoded_desc desc = decode_at(calls[0].args[1]);
	EXPECT_EQ(desc.count, 3u);
	EXPECT_EQ(desc.dma_addr, 0x40000000u);
	EXPECT_EQ(desc.prot_id, 9u);
	EXPECT_EQ(desc.chunk_size, 0x10000u);
	EXPECT_EQ(desc.chunks, chunk_addrs(d));
	auto regions = sim::secure_regions();
	ASSERT_EQ(regions.size(), 1u);
	EXPECT_EQ(regions[0].chunks, desc.chunks) << "the secure world decoded the same chunks";
	// An address inside the second chunk, to show that protection covers more than the chunk
	// starts.
	EXPECT_TRUE(sim::secure_phys_protected(desc.chunks[1] + 100));

	dma_buf_put(d);
	// calls is a copy, so it has to be fetched again to see the unprotect call.
	calls = sim::smc_calls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[1].args[0], SMC_UNPROT);
	EXPECT_TRUE(sim::secure_regions().empty());

	/* A one-chunk buffer names its chunk directly and reuses the freed secure address. */
	d = ion_alloc(CHUNK, mask["vfw_heap"], ION_QUARNA_FLAG_PROTECTED);
	ASSERT_FALSE(IS_ERR(d));
	desc = decode_at(sim::smc_calls().back().args[1]);
	EXPECT_EQ(desc.count, 1u);
	EXPECT_EQ(desc.dma_addr, 0x40000000u);
	EXPECT_EQ(desc.prot_id, 2u);
	EXPECT_EQ(desc.chunks, chunk_addrs(d));
	dma_buf_put(d);
}

TEST_F(hpa_fixture, failed_protection_and_failed_unprotection_keep_memory_safe)
{
	// The baseline is taken before the failing allocation, so that any chunk or record it leaves
	// behind shows as a difference.
	unsigned long before = sim::pages_allocated();
	sim::log_clear();
	// Makes the next protect call answer 5, which appears as err=5 in the log and as -EACCES to
	// the caller.
	sim::smc_queue_result(SMC_PROT, {5, 0, 0, 0});
	EXPECT_EQ(PTR_ERR(ion_alloc(2 * CHUNK, mask["vframe_heap"], ION_QUARNA_FLAG_PROTECTED)), -EACCES);
	EXPECT_NE(sim::dmesg_text().find("hpa_secure_protect: PROT:0x82002110 (err=5,va=0x40000000,len=0x20000,cnt=2,flg=5)"),
		  std::string::npos);
	EXPECT_NE(sim::dmesg_text().find("ion_hpa_protect: protection failure (id5,chk65536,count2,align0x10000"),
		  std::string::npos);
	EXPECT_EQ(sim::pages_allocated(), before) << "the blocks went back";

	/* The secure address was returned: the next buffer gets it. */
	struct dma_buf *d = ion_alloc(2 * CHUNK, mask["vframe_heap"], ION_QUARNA_FLAG_PROTECTED);
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_EQ(decode_at(sim::smc_calls().back().args[1]).dma_addr, 0x40000000u);
	unsigned long held = sim::pages_allocated();
	// Must be queued before the put, since releasing the last reference is what makes the
	// unprotect call.
	sim::smc_queue_result(SMC_UNPROT, {7, 0, 0, 0});
	dma_buf_put(d);
	// The function number is printed as a signed 32-bit value here: 0x82002111 - 2^32 =
	// -2113920751.
	EXPECT_NE(sim::dmesg_text().find("hpa_secure_unprotect: UNPROT:-2113920751(err=7,va=0x40000000,len=0x20000,cnt=2,flg=5)"),
		  std::string::npos);
	// The two chunks are 32 pages. Releasing the buffer may free pages of its bookkeeping, so the
	// test asks for a drop below 32 and not for none; the casts keep the difference signed.
	EXPECT_LT((long)held - (long)sim::pages_allocated(), 32L) << "still-protected blocks never return to the allocator";
}

} // namespace
