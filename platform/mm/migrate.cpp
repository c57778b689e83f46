// SPDX-License-Identifier: GPL-2.0
/*
 * Migration of non-LRU movable pages, as Linux 5.4's mm/migrate.c does it
 * for driver pages: isolation takes a reference and asks the driver; a move
 * allocates the new page, locks both, lets the driver copy and re-link, and
 * drops the isolation reference of the old page (which frees it once the
 * driver has dropped its own). The model has no LRU pages to migrate.
 */
#include <linux/migrate.h>
#include <linux/export.h>
#include <linux/pagemap.h>
#include <linux/printk.h>

static struct address_space *movable_mapping(struct page *page)
{
	return (struct address_space *)((unsigned long)page->mapping & ~PAGE_MAPPING_FLAGS);
}

bool PageMovable(struct page *page)
{
	if (!__PageMovable(page))
		return false;
	struct address_space *mapping = movable_mapping(page);
	return mapping && mapping->a_ops && mapping->a_ops->isolate_page;
}
EXPORT_SYMBOL(PageMovable);

int isolate_movable_page(struct page *page, isolate_mode_t mode)
{
	if (!atomic_inc_not_zero(&page->_refcount))
		return -EBUSY;
	if (!__PageMovable(page) || !trylock_page(page)) {
		put_page(page);
		return -EBUSY;
	}
	struct address_space *mapping = movable_mapping(page);
	if (!PageMovable(page) || PageIsolated(page) || !mapping->a_ops->isolate_page(page, mode)) {
		unlock_page(page);
		put_page(page);
		return -EBUSY;
	}
	__SetPageIsolated(page);
	unlock_page(page);
	return 0;
}
EXPORT_SYMBOL(isolate_movable_page);

void putback_movable_page(struct page *page)
{
	lock_page(page);
	struct address_space *mapping = movable_mapping(page);
	if (mapping && mapping->a_ops->putback_page)
		mapping->a_ops->putback_page(page);
	__ClearPageIsolated(page);
	unlock_page(page);
	put_page(page);
}
EXPORT_SYMBOL(putback_movable_page);

int migrate_movable_page(struct page *page, gfp_t gfp_mask, enum migrate_mode mode)
{
	struct page *newpage = alloc_page(gfp_mask);
	if (!newpage) {
		putback_movable_page(page);
		return -ENOMEM;
	}
	lock_page(page);
	int rc = -EAGAIN;
	struct address_space *mapping = movable_mapping(page);
	if (!trylock_page(newpage))
		goto out_unlock;
	/* The driver may have released the page meanwhile (its mark is gone): freeing it is enough. */
	if (!mapping || !__PageMovable(page) || !mapping->a_ops->migratepage) {
		rc = MIGRATEPAGE_SUCCESS;
		unlock_page(newpage);
		goto out_released;
	}
	rc = mapping->a_ops->migratepage(mapping, newpage, page, mode);
	unlock_page(newpage);
	if (rc != MIGRATEPAGE_SUCCESS)
		goto out_unlock;
out_released:
	__ClearPageIsolated(page);
	unlock_page(page);
	put_page(page);    /* the isolation reference */
	put_page(newpage); /* the driver holds its own */
	return MIGRATEPAGE_SUCCESS;
out_unlock:
	unlock_page(page);
	put_page(newpage);
	putback_movable_page(page);
	return rc;
}
EXPORT_SYMBOL(migrate_movable_page);
