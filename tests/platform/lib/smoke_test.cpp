/*
 * Round-trips an error code through a pointer and formats one integer.
 */
#include <gtest/gtest.h>
#include <linux/kernel.h>

TEST(Smoke, ErrPtrRoundTrip)
{
	int *p = ERR_PTR(-ENOMEM);
	EXPECT_TRUE(IS_ERR(p));
	EXPECT_EQ(PTR_ERR(p), -ENOMEM);
	char buf[8];
	EXPECT_EQ(snprintf(buf, sizeof(buf), "%d", 42), 2);
}
