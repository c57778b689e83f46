/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * bsearch(): the C library's, whose contract is the kernel's (any matching
 * element of a sorted array, or NULL). Declared here rather than by
 * <stdlib.h>, which would bring the host's allocator and process calls in.
 */
#include <linux/types.h>

typedef int (*cmp_func_t)(const void *a, const void *b);

extern "C" void *bsearch(const void *key, const void *base, size_t num, size_t size,
			 int (*cmp)(const void *a, const void *b));
