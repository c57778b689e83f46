/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * 64-bit division and multiply-shift helpers. The divisions themselves
 * (div_u64, div64_u64, div_u64_rem, ...) come with <linux/kernel.h>.
 */
#include <linux/kernel.h>

#define DIV64_U64_ROUND_UP(ll, d) ({ u64 _d__ = (d); div64_u64((ll) + _d__ - 1, _d__); })
#define DIV64_U64_ROUND_CLOSEST(dividend, divisor) \
	({ u64 _tmp__ = (divisor); div64_u64((dividend) + _tmp__ / 2, _tmp__); })
#define DIV_S64_ROUND_CLOSEST(dividend, divisor)                                           \
	({                                                                                 \
		s64 __x = (dividend);                                                      \
		s32 __d = (divisor);                                                       \
		((__x > 0) == (__d > 0)) ? div_s64((__x + (__d / 2)), __d) : div_s64((__x - (__d / 2)), __d); \
	})

static inline s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	*remainder = (s32)(dividend % divisor);
	return dividend / divisor;
}

static inline u64 mul_u32_u32(u32 a, u32 b)
{
	return (u64)a * b;
}

/* (a * mul) >> shift without losing the high bits of the product. */
static inline u64 mul_u64_u32_shr(u64 a, u32 mul, unsigned int shift)
{
	return (u64)(((unsigned __int128)a * mul) >> shift);
}

static inline u64 mul_u64_u64_shr(u64 a, u64 mul, unsigned int shift)
{
	return (u64)(((unsigned __int128)a * mul) >> shift);
}

/* a * mul / divisor with a 96-bit intermediate. */
static inline u64 mul_u64_u32_div(u64 a, u32 mul, u32 divisor)
{
	return (u64)(((unsigned __int128)a * mul) / divisor);
}
