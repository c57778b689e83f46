/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Boot memory-size accounting: where physical memory went from the first
 * memblock change on (firmware and device-tree reservations, DRAM holes,
 * what the kernel took), shown in /proc/memsize/reserved; and `corememsize`,
 * which keeps early allocations low and gives the rest of DRAM to the
 * movable zone.
 *
 * Lock order: memsize_lock is a leaf. During boot the table and
 * kernel_init_size change from the single boot thread without it (as the
 * memblock they follow); afterwards only the show (which may shrink or split
 * records) and free_reserved_area() (kernel_init_size) change them, the
 * show under memsize_lock.
 */
#include <linux/memblock.h>
#include <linux/types.h>

#define MAX_MEMBLOCK_MEMSIZE 64

struct memsize_rgn_struct {
	u64 base;   /* memsize_lock */
	u64 size;   /* memsize_lock */
	u8 nomap;   /* immutable once recorded */
	u8 reusable;
	char name[30];
};

extern struct memsize_rgn_struct memsize_rgn[MAX_MEMBLOCK_MEMSIZE];
extern int memsize_rgn_count;
extern s64 kernel_init_size;
extern unsigned long required_corepages;
