/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Page migration of non-LRU movable pages (Linux 5.4 mm/migrate.c): a driver
 * marks its pages with __SetPageMovable(page, mapping) and supplies
 * isolate_page/migratepage/putback_page in the mapping's operations.
 * Compaction and contiguous-range allocation isolate such a page, move its
 * content to a new page through migratepage, and free the old one.
 */
#include <linux/mm.h>
#include <linux/fs.h>
#include <linux/migrate_mode.h>

/* True for a non-LRU movable page whose mapping can isolate it. */
bool PageMovable(struct page *page);
/* Takes a reference and isolates the page through its driver; 0 or -EBUSY. */
int isolate_movable_page(struct page *page, isolate_mode_t mode);
/* Gives an isolated page back to its driver (putback_page) and drops the isolation reference. */
void putback_movable_page(struct page *page);
/*
 * Moves an isolated movable page to a new page allocated with @gfp_mask
 * (outside isolated pageblocks): MIGRATEPAGE_SUCCESS frees the old page;
 * otherwise the page is put back and -EAGAIN or -ENOMEM returned.
 */
int migrate_movable_page(struct page *page, gfp_t gfp_mask, enum migrate_mode mode);
