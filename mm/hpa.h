/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The high-order allocator: blocks of one buddy order gathered from all of
 * DRAM, avoiding given physical ranges (each a pair {start, end}, both
 * inclusive). It may migrate pages, drop slab caches and kill a process.
 *
 * Lock order: zone->lock only while taking blocks off the free lists;
 * stealing holds no lock of its own; the victim search holds the RCU read
 * lock and each examined task's task_lock.
 */
#include <linux/types.h>

struct page;

int alloc_pages_highorder_except(int order, struct page **pages, int nents, phys_addr_t (*except_ranges)[2],
				 int nr_except);
int free_pages_highorder(int order, struct page **pages, int nents);
