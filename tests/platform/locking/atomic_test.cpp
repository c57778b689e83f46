/*
 * Runs atomic, refcount and kref operations on one thread, checking both the returned value and
 * what is left stored. Steps build on the value left by earlier ones, so their order matters.
 */
#include <gtest/gtest.h>
#include <linux/atomic.h>
#include <linux/kref.h>
#include <linux/refcount.h>

namespace {

TEST(Atomic, ConditionalOpsMatchTheKernel)
{
	atomic_t v = ATOMIC_INIT(0);
	EXPECT_FALSE(atomic_inc_not_zero(&v));
	EXPECT_EQ(atomic_read(&v), 0);
	EXPECT_FALSE(atomic_add_unless(&v, 5, 0));
	atomic_set(&v, 3);
	EXPECT_TRUE(atomic_add_unless(&v, 5, 0));
	// 3 + 5 left 8, which is the excluded value: nothing is added and the old value is returned.
	EXPECT_EQ(atomic_fetch_add_unless(&v, 1, 8), 8);
	EXPECT_EQ(atomic_read(&v), 8);
	EXPECT_EQ(atomic_cmpxchg(&v, 7, 1), 8);
	EXPECT_EQ(atomic_cmpxchg(&v, 8, 1), 8);
	EXPECT_EQ(atomic_xchg(&v, 0), 1);
	// Returns the value the decrement would have given, -1, but stores nothing because the result
	// is negative.
	EXPECT_EQ(atomic_dec_if_positive(&v), -1);
	EXPECT_EQ(atomic_read(&v), 0);
	EXPECT_TRUE(atomic_dec_unless_positive(&v));
	EXPECT_EQ(atomic_read(&v), -1);
	EXPECT_TRUE(atomic_inc_and_test(&v));
	EXPECT_EQ(atomic_fetch_or(0x10, &v), 0);
	EXPECT_EQ(atomic_fetch_andnot(0x10, &v), 0x10);

	atomic64_t w = ATOMIC64_INIT(1LL << 40);
	EXPECT_EQ(atomic64_add_return(1, &w), (1LL << 40) + 1);
	atomic_long_t l = ATOMIC_LONG_INIT(-1);
	EXPECT_TRUE(atomic_long_add_negative(0, &l));
	long expected = -1;
	EXPECT_TRUE(atomic_long_try_cmpxchg(&l, &expected, 5));
	// On failure the current value, 5, is written into expected, ready for a retry.
	EXPECT_FALSE(atomic_long_try_cmpxchg(&l, &expected, 6));
	EXPECT_EQ(expected, 5);
}

TEST(Atomic, RefcountSaturatesInsteadOfReachingZeroTwice)
{
	refcount_t r = REFCOUNT_INIT(1);
	EXPECT_TRUE(refcount_dec_and_test(&r));
	/* An increment from 0 is a use after free: it WARNs and saturates. */
	refcount_inc(&r);
	EXPECT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);
	EXPECT_FALSE(refcount_dec_and_test(&r));
	refcount_set(&r, 2);
	// Goes from 2 to 1, then refuses to drop the last reference; refcount_dec_if_one() takes it to
	// 0, from where no new reference can be had.
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_FALSE(refcount_dec_not_one(&r));
	EXPECT_TRUE(refcount_dec_if_one(&r));
	EXPECT_FALSE(refcount_inc_not_zero(&r));
}

TEST(Atomic, KrefReleasesOnLastPut)
{
	// Static because the release callbacks capture nothing.
	static int released;
	struct kref k;
	released = 0;
	kref_init(&k);
	kref_get(&k);
	EXPECT_EQ(kref_put(&k, [](struct kref *) { released++; }), 0);
	EXPECT_EQ(kref_put(&k, [](struct kref *) { released++; }), 1);
	EXPECT_EQ(released, 1);
	EXPECT_FALSE(kref_get_unless_zero(&k));
}

} // namespace
