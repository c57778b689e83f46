/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Cache prefetch hints: prefetch() for a line about to be read, prefetchw()
 * for one about to be written. Hints only: any address, even a stale one,
 * is safe.
 */
#define prefetch(x) __builtin_prefetch((const void *)(x), 0, 3)
#define prefetchw(x) __builtin_prefetch((const void *)(x), 1, 3)
