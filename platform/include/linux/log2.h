/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Base-2 logarithms and powers of two, usable in constant expressions. */
#include <linux/bitops.h>

/* floor(log2(n)); n must be non-zero. */
template <typename T> constexpr int ilog2(T n)
{
	return 63 - __builtin_clzll((unsigned long long)n);
}

static constexpr inline bool is_power_of_2(unsigned long n)
{
	return n != 0 && (n & (n - 1)) == 0;
}

/* The smallest power of two >= n (1 for 0 and 1). */
static constexpr inline unsigned long roundup_pow_of_two(unsigned long n)
{
	return n <= 1 ? 1UL : 1UL << fls_long(n - 1);
}

/* The largest power of two <= n; n must be non-zero. */
static constexpr inline unsigned long rounddown_pow_of_two(unsigned long n)
{
	return 1UL << (fls_long(n) - 1);
}

/* ceil(log2(n)); 0 for 0 and 1. */
static constexpr inline int order_base_2(unsigned long n)
{
	return n > 1 ? ilog2(n - 1) + 1 : 0;
}

/* floor(log2(n)) of a u32/u64, -1 for 0. */
static constexpr inline int __ilog2_u32(u32 n)
{
	return fls(n) - 1;
}

static constexpr inline int __ilog2_u64(u64 n)
{
	return fls64(n) - 1;
}
