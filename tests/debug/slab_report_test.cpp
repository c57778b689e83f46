#include <gtest/gtest.h>
#include "debug_fixture.h"
#include <linux/dov_debug_built.h>
#include <linux/slab.h>

namespace {

void log_hook(const char *, size_t, int)
{
}

constexpr size_t AUTO_COMMENT = 0x818;

class SlabReport : public DebugBoot {
protected:
	void SetUp() override
	{
		DebugBoot::SetUp();
		load_dov_debug();
		/* The crash comment captures once a log-buffer hook is in, as the snapshot hooks install one. */
		register_hook_logbuf(log_hook);
		cache = kmem_cache_create("t_cache", 32, 0, SLAB_CONSISTENCY_CHECKS | SLAB_POISON, NULL);
		ASSERT_NE(cache, nullptr);
	}

	void TearDown() override { kmem_cache_destroy(cache); }

	/* The text the crash comment holds for class "H". */
	std::string class_h_text() const
	{
		size_t slot = AUTO_COMMENT + 0x44 + 7 * 4112;
		u32 used = word32(slot + 12);
		return std::string((const char *)node + slot + 16, std::min<u32>(used, 4096));
	}

	struct kmem_cache *cache = nullptr;
};

/* A second free is refused and reported in class "H"; the object is not handed out twice. */
TEST_F(SlabReport, double_free_is_reported_and_refused)
{
	void *a = kmem_cache_alloc(cache, GFP_KERNEL);
	ASSERT_NE(a, nullptr);
	kmem_cache_free(cache, a);
	kmem_cache_free(cache, a);
	EXPECT_TRUE(logged("BUG t_cache ("));
	EXPECT_TRUE(logged("): Object already free"));
	bool classed = false;
	for (const sim::log_record &r : sim::log_records())
		if (r.text.find("Object already free") != std::string::npos)
			classed = r.cls == 'H';
	EXPECT_TRUE(classed);
	void *b = kmem_cache_alloc(cache, GFP_KERNEL);
	void *c = kmem_cache_alloc(cache, GFP_KERNEL);
	EXPECT_NE(b, c);
	kmem_cache_free(cache, b);
	kmem_cache_free(cache, c);
}

/* A write into a free object is found at the next allocation: the first bad byte, then a fresh object. */
TEST_F(SlabReport, write_after_free_is_reported_and_the_object_withheld)
{
	u8 *a = (u8 *)kmem_cache_alloc(cache, GFP_KERNEL);
	ASSERT_NE(a, nullptr);
	kmem_cache_free(cache, a);
	EXPECT_EQ(a[0], POISON_FREE);
	EXPECT_EQ(a[31], POISON_END);
	a[5] = 0x11;
	a[9] = 0x22;
	u8 *b = (u8 *)kmem_cache_alloc(cache, GFP_KERNEL);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(b, a);
	EXPECT_TRUE(logged("): Poison overwritten"));
	EXPECT_TRUE(logged("@offset=5. First byte 0x11 instead of 0x6b"));
	EXPECT_TRUE(logged("FIX t_cache: Restoring "));
	EXPECT_EQ(b[0], POISON_INUSE);
	kmem_cache_free(cache, b);
}

/* Only the first slab report of a boot reaches the crash comment. */
TEST_F(SlabReport, only_the_first_report_is_captured)
{
	void *a = kmem_cache_alloc(cache, GFP_KERNEL);
	kmem_cache_free(cache, a);
	kmem_cache_free(cache, a);
	u8 *b = (u8 *)kmem_cache_alloc(cache, GFP_KERNEL);
	kmem_cache_free(cache, b);
	b[0] = 0;
	void *c = kmem_cache_alloc(cache, GFP_KERNEL);
	EXPECT_TRUE(logged("Poison overwritten"));
	std::string text = class_h_text();
	EXPECT_NE(text.find("Object already free"), std::string::npos) << text;
	EXPECT_EQ(text.find("Poison overwritten"), std::string::npos) << text;
	EXPECT_NE(word32(AUTO_COMMENT + 0x04) & (1u << 7), 0u);
	kmem_cache_free(cache, c);
}

} // namespace
