/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Name hashing of the dcache, the generic (byte-at-a-time) form of
 * fs/namei.c: full_name_hash(salt, name, len).
 */
#include <linux/types.h>
#include <linux/hash.h>

#define init_name_hash(salt) (unsigned long)(salt)

static inline unsigned long partial_name_hash(unsigned long c, unsigned long prevhash)
{
	return (prevhash + (c << 4) + (c >> 4)) * 11;
}

static inline unsigned int end_name_hash(unsigned long hash)
{
	return (unsigned int)hash_long(hash, 32);
}

static inline unsigned int full_name_hash(const void *salt, const char *name, unsigned int len)
{
	unsigned long hash = init_name_hash(salt);

	while (len--)
		hash = partial_name_hash((unsigned char)*name++, hash);
	return end_name_hash(hash);
}
