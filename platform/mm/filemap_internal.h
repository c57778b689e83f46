/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Private to the page cache (filemap.cpp, page-writeback.cpp): the dirty and
 * write-back tags of a mapping, so that write-back finds its pages without
 * walking every cached page. A tag is set when the page bit is, and may
 * outlive it: lookups check the bit and drop stale tags.
 *
 * Lock order: the mapping's tree lock is a leaf.
 */
#include <linux/mm.h>

/* Tags @page's index in its mapping for @bit (PG_dirty or PG_writeback). */
void page_cache_tag(struct page *page, int bit);
