/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Page flags and page types of Linux 5.4 (the ones the system and the allocator use). */
#include <linux/mm_types.h>
#include <linux/bitops.h>

enum pageflags {
	PG_locked,
	PG_referenced,
	PG_uptodate,
	PG_dirty,
	PG_lru,
	PG_active,
	PG_workingset,
	PG_waiters,
	PG_error,
	PG_slab,
	PG_owner_priv_1,
	PG_arch_1,
	PG_reserved,
	PG_private,
	PG_private_2,
	PG_writeback,
	PG_head,
	PG_mappedtodisk,
	PG_reclaim,
	PG_swapbacked,
	PG_unevictable,
	PG_mlocked,
	PG_zero, /* the page is known to hold zeroes */
	__NR_PAGEFLAGS,
};

/* Zone index kept in the top bits of flags. */
#define ZONES_PGSHIFT 60
#define ZONES_MASK 0x3UL

static inline struct page *compound_head(const struct page *page)
{
	unsigned long head = page->compound_head;
	if (head & 1)
		return (struct page *)(head - 1);
	return (struct page *)page;
}

static inline int PageTail(const struct page *page)
{
	return page->compound_head & 1;
}

#define __PAGEFLAG(uname, lname)                                                                   \
	static inline int Page##uname(const struct page *page) { return test_bit(PG_##lname, &page->flags); } \
	static inline void SetPage##uname(struct page *page) { set_bit(PG_##lname, &page->flags); }      \
	static inline void ClearPage##uname(struct page *page) { clear_bit(PG_##lname, &page->flags); }  \
	static inline void __SetPage##uname(struct page *page) { __set_bit(PG_##lname, &page->flags); }  \
	static inline void __ClearPage##uname(struct page *page) { __clear_bit(PG_##lname, &page->flags); }

__PAGEFLAG(Locked, locked)
__PAGEFLAG(Referenced, referenced)
__PAGEFLAG(Uptodate, uptodate)
__PAGEFLAG(Dirty, dirty)
__PAGEFLAG(LRU, lru)
__PAGEFLAG(Active, active)
__PAGEFLAG(Error, error)
__PAGEFLAG(Slab, slab)
__PAGEFLAG(Reserved, reserved)
__PAGEFLAG(Private, private)
__PAGEFLAG(Writeback, writeback)
__PAGEFLAG(Head, head)
__PAGEFLAG(Reclaim, reclaim)
__PAGEFLAG(SwapBacked, swapbacked)
__PAGEFLAG(Unevictable, unevictable)
__PAGEFLAG(Zero, zero)
#undef __PAGEFLAG

static inline int PageCompound(const struct page *page)
{
	return test_bit(PG_head, &page->flags) || PageTail(page);
}

static inline int trylock_page(struct page *page)
{
	return !test_and_set_bit_lock(PG_locked, &page->flags);
}

/* Page types live in page_type, which is -1 (no type) for ordinary pages; a set type clears its bit. */
#define PAGE_TYPE_BASE 0xf0000000u
#define PG_buddy 0x00000080u
#define PG_offline 0x00000100u
#define PG_table 0x00000200u

/*
 * Read and written a word at a time (the kernel's READ_ONCE/WRITE_ONCE): the
 * buddy allocator reads a neighbour's type under zone->lock while its owner
 * may be freeing it and resetting _mapcount, which shares the word.
 */
#define PageType(page, flag) \
	((__atomic_load_n(&(page)->page_type, __ATOMIC_RELAXED) & (PAGE_TYPE_BASE | (flag))) == PAGE_TYPE_BASE)
#define __page_type_store(page, v) __atomic_store_n(&(page)->page_type, (v), __ATOMIC_RELAXED)

#define PAGE_TYPE_OPS(uname, lname)                                                                         \
	static inline int Page##uname(const struct page *page) { return PageType(page, PG_##lname); }          \
	static inline void __SetPage##uname(struct page *page)                                               \
	{                                                                                                     \
		__page_type_store(page, __atomic_load_n(&page->page_type, __ATOMIC_RELAXED) & ~PG_##lname);  \
	}                                                                                                     \
	static inline void __ClearPage##uname(struct page *page)                                             \
	{                                                                                                     \
		__page_type_store(page, __atomic_load_n(&page->page_type, __ATOMIC_RELAXED) | PG_##lname);   \
	}

/*
 * Non-LRU movable pages: the low bit 1 of page->mapping marks a page whose
 * driver moves it through its mapping's isolate_page/migratepage/putback_page.
 * PG_isolated shares PG_reclaim's bit, as in the kernel.
 */
#define PAGE_MAPPING_ANON 0x1UL
#define PAGE_MAPPING_MOVABLE 0x2UL
#define PAGE_MAPPING_FLAGS (PAGE_MAPPING_ANON | PAGE_MAPPING_MOVABLE)
#define PG_isolated PG_reclaim

static inline int __PageMovable(const struct page *page)
{
	return ((unsigned long)page->mapping & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_MOVABLE;
}

static inline void __SetPageMovable(struct page *page, struct address_space *mapping)
{
	page->mapping = (struct address_space *)((unsigned long)mapping | PAGE_MAPPING_MOVABLE);
}

/* Keeps the movable bit so that a racing isolation still sees the page as movable, as 5.4 does. */
static inline void __ClearPageMovable(struct page *page)
{
	page->mapping = (struct address_space *)((unsigned long)page->mapping & PAGE_MAPPING_MOVABLE);
}

static inline int PageIsolated(const struct page *page) { return test_bit(PG_isolated, &page->flags); }
static inline void __SetPageIsolated(struct page *page) { __set_bit(PG_isolated, &page->flags); }
static inline void __ClearPageIsolated(struct page *page) { __clear_bit(PG_isolated, &page->flags); }

PAGE_TYPE_OPS(Buddy, buddy)
PAGE_TYPE_OPS(Offline, offline)
#undef PAGE_TYPE_OPS
