/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * sort(): the kernel's in-place heapsort (not stable; equal elements end up
 * in the same order as the kernel's would). swap_func may be NULL for the
 * built-in word or byte swap.
 */
#include <linux/types.h>

typedef int (*cmp_func_t)(const void *a, const void *b);
typedef void (*swap_func_t)(void *a, void *b, int size);

void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func);
