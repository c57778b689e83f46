/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Per-process reclaim (process_reclaim.cpp).
 *
 * Lock order: mmap_sem (read) > page-table lock; writeback_lock is a leaf.
 */
#include <linux/list.h>

/* Reclaims a list of isolated pages; the ones left go back to the LRU.
 * Returns the number reclaimed. */
unsigned long reclaim_pages_from_list(struct list_head *page_list);
