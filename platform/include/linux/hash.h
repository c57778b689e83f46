/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Multiplicative hashes with the kernel's golden-ratio constants: the top
 * bits of val * GOLDEN_RATIO_{32,64}.
 */
#include <linux/types.h>

#define GOLDEN_RATIO_32 0x61C88647
#define GOLDEN_RATIO_64 0x61C8864680B583EBull

static constexpr inline u32 __hash_32(u32 val)
{
	return val * GOLDEN_RATIO_32;
}

/* The top bits bits (1..32) of the hash. */
static constexpr inline u32 hash_32(u32 val, unsigned int bits)
{
	return __hash_32(val) >> (32 - bits);
}

static constexpr inline u32 hash_64(u64 val, unsigned int bits)
{
	return (u32)(val * GOLDEN_RATIO_64 >> (64 - bits));
}

#define hash_long(val, bits) hash_64((val), (bits))

static inline u32 hash_ptr(const void *ptr, unsigned int bits)
{
	return hash_long((unsigned long)ptr, bits);
}

static inline u32 hash32_ptr(const void *ptr)
{
	unsigned long val = (unsigned long)ptr;

	val ^= (val >> 32);
	return (u32)val;
}
