#include <gtest/gtest.h>

#include <linux/genalloc.h>

// A pool's size counts every byte of its chunks; its free bytes follow the
// allocations and frees, whichever chunk they land in.

TEST(GenPool, size_spans_all_chunks_and_avail_follows_alloc_and_free)
{
	struct gen_pool *pool = gen_pool_create(12, -1); /* 4 KiB granules */
	ASSERT_NE(pool, nullptr);
	ASSERT_EQ(gen_pool_add(pool, 0x100000, 0x4000, -1), 0);
	ASSERT_EQ(gen_pool_add(pool, 0x200000, 0x2000, -1), 0);
	EXPECT_EQ(gen_pool_size(pool), 0x6000u);
	EXPECT_EQ(gen_pool_avail(pool), 0x6000u);

	unsigned long a = gen_pool_alloc(pool, 0x3000);
	unsigned long b = gen_pool_alloc(pool, 0x2000); /* no longer fits the first chunk */
	ASSERT_NE(a, 0ul);
	ASSERT_NE(b, 0ul);
	EXPECT_EQ(b, 0x200000ul);
	EXPECT_EQ(gen_pool_avail(pool), 0x1000u);
	EXPECT_EQ(gen_pool_size(pool), 0x6000u);

	gen_pool_free(pool, a, 0x3000);
	EXPECT_EQ(gen_pool_avail(pool), 0x4000u);
	gen_pool_free(pool, b, 0x2000);
	EXPECT_EQ(gen_pool_avail(pool), 0x6000u);
	gen_pool_destroy(pool);
}
