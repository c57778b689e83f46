// SPDX-License-Identifier: GPL-2.0
/*
 * The LRU of process pages and reclaim of an isolated page list (mm/swap.c,
 * mm/vmscan.c's shrink_page_list): anonymous pages are swapped out through
 * the swap cache, clean file pages leave the page cache. One list, one lock;
 * the active/inactive split and the node-wide balance stay in the reclaim
 * model of memcontrol.cpp.
 */
#include <linux/export.h>
#include <linux/mm.h>
#include <linux/pagemap.h>
#include <linux/swapops.h>

#include "page_internal.h"

namespace {

spinlock_t lru_lock = __SPIN_LOCK_UNLOCKED(lru_lock);
LIST_HEAD(lru_list_head); /* under lru_lock */
unsigned long nr_lru;     /* under lru_lock */

enum { KEEP, RECLAIMED };

int reclaim_anon(struct page *page, struct scan_control *sc)
{
	if (!sc->may_swap || !sc->may_writepage)
		return KEEP;
	swp_entry_t entry = get_swap_page(page);
	if (!entry.val)
		return KEEP;
	if (add_to_swap_cache(page, entry)) {
		swap_free(entry);
		return KEEP;
	}
	if (try_to_unmap_sim(page, entry)) {
		/* Still mapped somewhere: the entries made stay valid with the page in the cache only while it is written. */
		delete_from_swap_cache(page);
		swap_free(entry);
		return KEEP;
	}
	int err = swap_writepage_entry(page, entry);
	if (err) {
		remap_swapped_page(page, entry);
		delete_from_swap_cache(page);
		return KEEP;
	}
	delete_from_swap_cache(page);
	if (page_mapcount(page) > 0)
		return KEEP; /* faulted back in from the cache meanwhile */
	page->mapping = NULL;
	ClearPageSwapBacked(page);
	return RECLAIMED;
}

int reclaim_file(struct page *page)
{
	if (PageDirty(page) || PageWriteback(page))
		return KEEP;
	if (try_to_unmap_sim(page, swp_entry_t{ 0 }))
		return KEEP;
	if (page->mapping)
		delete_from_page_cache(page);
	return RECLAIMED;
}

} // namespace

void lru_cache_add(struct page *page)
{
	spin_lock(&lru_lock);
	if (!PageLRU(page)) {
		SetPageLRU(page);
		list_add(&page->lru, &lru_list_head);
		nr_lru++;
	}
	spin_unlock(&lru_lock);
}
EXPORT_SYMBOL(lru_cache_add);

void lru_del_unmapped(struct page *page)
{
	spin_lock(&lru_lock);
	if (PageLRU(page)) {
		ClearPageLRU(page);
		list_del_init(&page->lru);
		nr_lru--;
	}
	spin_unlock(&lru_lock);
}

int isolate_lru_page(struct page *page)
{
	int ret = -EBUSY;
	spin_lock(&lru_lock);
	if (PageLRU(page)) {
		get_page(page);
		ClearPageLRU(page);
		list_del_init(&page->lru);
		nr_lru--;
		ret = 0;
	}
	spin_unlock(&lru_lock);
	return ret;
}
EXPORT_SYMBOL(isolate_lru_page);

void putback_lru_page(struct page *page)
{
	/* A page no pte maps any more goes with its isolation reference. */
	if (page_mapcount(page) > 0)
		lru_cache_add(page);
	else if (PageAnon(page)) {
		page->mapping = NULL;
	}
	put_page(page);
}
EXPORT_SYMBOL(putback_lru_page);

unsigned long lru_pages_count(void)
{
	spin_lock(&lru_lock);
	unsigned long n = nr_lru;
	spin_unlock(&lru_lock);
	return n;
}

unsigned long shrink_page_list(struct list_head *page_list, struct pglist_data *pgdat, struct scan_control *sc,
			       enum ttu_flags ttu_flags, struct reclaim_stat *stat, bool ignore_references)
{
	LIST_HEAD(ret_pages);
	unsigned long nr_reclaimed = 0;
	(void)pgdat;

	while (!list_empty(page_list)) {
		struct page *page = list_last_entry(page_list, struct page, lru);
		list_del(&page->lru);
		sc->nr_scanned++;
		int res = KEEP;
		if (PageUnevictable(page) || !sc->may_unmap || !trylock_page(page)) {
			list_add(&page->lru, &ret_pages);
			continue;
		}
		if (!ignore_references && !(ttu_flags & TTU_IGNORE_ACCESS) && page_referenced_sim(page)) {
			if (stat)
				stat->nr_ref_keep++;
		} else {
			res = PageAnon(page) ? reclaim_anon(page, sc) : reclaim_file(page);
			if (res == KEEP && stat)
				stat->nr_unmap_fail++;
		}
		unlock_page(page);
		if (res == RECLAIMED) {
			nr_reclaimed++;
			put_page(page); /* the isolation reference: the page is freed */
			continue;
		}
		list_add(&page->lru, &ret_pages);
	}
	list_splice(&ret_pages, page_list);
	sc->nr_reclaimed += nr_reclaimed;
	return nr_reclaimed;
}
EXPORT_SYMBOL(shrink_page_list);
