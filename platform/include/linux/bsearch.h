/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * bsearch(): the C library's, whose contract is the kernel's (any matching
 * element of a sorted array, or NULL).
 */
#include <linux/types.h>
#include <stdlib.h>

typedef int (*cmp_func_t)(const void *a, const void *b);
