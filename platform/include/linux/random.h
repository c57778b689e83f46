/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Random numbers for kernel code. The stand-in's generator is a fixed-seed
 * sequence, so a run is reproducible.
 */
#include <linux/types.h>

u32 get_random_u32(void);
u64 get_random_u64(void);
static inline unsigned long get_random_long(void)
{
	return (unsigned long)get_random_u64();
}
