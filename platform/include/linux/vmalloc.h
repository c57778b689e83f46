/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Virtually contiguous allocations: page-aligned host blocks of exactly the
 * requested size (the sanitizer sees overruns), poison-filled unless zeroed,
 * tracked so is_vmalloc_addr() and vfree() know them. vmalloc may sleep.
 * Page-backed forms (vmap, vmalloc_to_page) come with struct page.
 */
#include <linux/types.h>
#include <linux/gfp.h>

void *vmalloc(unsigned long size) __attribute__((__malloc__));
void *vzalloc(unsigned long size) __attribute__((__malloc__));
void *vmalloc_node(unsigned long size, int node) __attribute__((__malloc__));
void *vzalloc_node(unsigned long size, int node) __attribute__((__malloc__));
void *vmalloc_user(unsigned long size) __attribute__((__malloc__));
void *vmalloc_32(unsigned long size) __attribute__((__malloc__));
void vfree(const void *addr);
bool is_vmalloc_addr(const void *x);
