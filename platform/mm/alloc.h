/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Private allocation core shared by slab.cpp and vmalloc.cpp: the checks and
 * accounting every allocation call goes through, and host blocks.
 */
#include <linux/types.h>

namespace mm_alloc {

/*
 * Entry of one allocation call: might_sleep() for blocking flags, the
 * per-thread count and last flags, then fault injection. False when the
 * allocation must fail.
 */
bool admit(size_t size, gfp_t flags);
/* A host block of size bytes (at least 1) aligned to align (a power of two, 0 for the default). */
void *host_alloc(size_t size, size_t align);
/* New memory: zeroes when asked for, else POISON_INUSE. */
void fill_new(void *p, size_t size, gfp_t flags);

} // namespace mm_alloc
