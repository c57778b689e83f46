/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Swap areas, the LRU of process pages and the page-list reclaim step.
 * The stand-in has one kind of swap area: a block device (the zram disk)
 * given to swapon_bdev(), page-sized slots counted in swap_map; slot 0 is
 * the area's header and never handed out. When a slot's count drops to 0 the
 * device's swap_slot_free_notify hears of it. Reclaim works on the pages of
 * process mappings (anonymous pages go to swap, clean file pages leave the
 * page cache); the node-wide reclaim model of memcontrol.h is separate.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/spinlock.h>
#include <linux/gfp.h>
#include <linux/page-flags.h>

struct page;
struct block_device;
struct pglist_data;
struct vm_area_struct;

typedef struct {
	unsigned long val;
} swp_entry_t;

#define MAX_SWAPFILES_SHIFT 5
#define SWP_DEVICE_NUM 2
#define SWP_MIGRATION_NUM 2
#define MAX_SWAPFILES ((1 << MAX_SWAPFILES_SHIFT) - SWP_DEVICE_NUM - SWP_MIGRATION_NUM)
#define SWP_DEVICE_WRITE (MAX_SWAPFILES)
#define SWP_DEVICE_READ (MAX_SWAPFILES + 1)
#define SWP_MIGRATION_READ (MAX_SWAPFILES + SWP_DEVICE_NUM)
#define SWP_MIGRATION_WRITE (MAX_SWAPFILES + SWP_DEVICE_NUM + 1)

#define SWAP_MAP_MAX 0x3e
#define SWAP_HAS_CACHE 0x40

#define SWP_USED (1 << 0)
#define SWP_WRITEOK (1 << 1)

struct swap_info_struct {
	unsigned long flags; /* SWP_*, under lock */
	signed char type;
	unsigned int max;          /* slots, the header included */
	unsigned char *swap_map;   /* per-slot count, under lock */
	unsigned int inuse_pages;  /* under lock */
	unsigned int cluster_next; /* where the next slot search starts, under lock */
	struct block_device *bdev;
	spinlock_t lock;
};

/* The area of a swap entry (NULL for a type without one). */
struct swap_info_struct *swp_swap_info(swp_entry_t entry);
/* Turns the whole of bdev into a swap area of the given priority; its type, or -errno. */
int swapon_bdev(struct block_device *bdev, int prio);
/* Refuses (-EBUSY) while slots are in use; 0 once the area is gone. */
int swapoff_type(int type);
/* A free slot with count 1 (SWAP_HAS_CACHE is not modelled), or val 0 when full. */
swp_entry_t get_swap_page(struct page *page);
/* One more mapping of the entry: 0, or -EINVAL for a free or foreign slot. */
int swap_duplicate(swp_entry_t entry);
/* One mapping fewer; the last one frees the slot (and notifies the device). */
void swap_free(swp_entry_t entry);
/* The number of mappings of the entry's slot (0 for free or foreign). */
int __swap_count(swp_entry_t entry);
static inline int swp_swapcount(swp_entry_t entry) { return __swap_count(entry); }
/* Pages of swap in use and in all, over every area. */
unsigned long swap_used_pages(void);
unsigned long total_swap_pages_count(void);

/* Writes page to / reads page from the slot entry with one bio, waiting for it: 0 or -errno. */
int swap_writepage_entry(struct page *page, swp_entry_t entry);
int swap_readpage_entry(struct page *page, swp_entry_t entry);

/* ---- the LRU of mapped pages ---- */

/* Puts a newly mapped page on the LRU (PageLRU set). */
void lru_cache_add(struct page *page);
/* Takes page off the LRU with a reference: 0, or -EBUSY when it is not on it. */
int isolate_lru_page(struct page *page);
/* Returns an isolated page to the LRU and drops the isolation reference. */
void putback_lru_page(struct page *page);
unsigned long lru_pages_count(void);

/* ---- page-list reclaim ---- */

struct scan_control {
	unsigned long nr_to_reclaim;
	gfp_t gfp_mask;
	int priority;
	unsigned int may_writepage : 1;
	unsigned int may_unmap : 1;
	unsigned int may_swap : 1;
	unsigned int target_mem_cgroup_unused : 1;
	unsigned long nr_scanned;
	unsigned long nr_reclaimed;
};

struct reclaim_stat {
	unsigned nr_dirty;
	unsigned nr_writeback;
	unsigned nr_activate[2];
	unsigned nr_ref_keep;
	unsigned nr_unmap_fail;
};

enum ttu_flags {
	TTU_MIGRATION = 0x1,
	TTU_MUNLOCK = 0x2,
	TTU_SPLIT_HUGE_PMD = 0x4,
	TTU_IGNORE_MLOCK = 0x8,
	TTU_IGNORE_ACCESS = 0x10,
	TTU_IGNORE_HWPOISON = 0x20,
	TTU_BATCH_FLUSH = 0x40,
	TTU_RMAP_LOCKED = 0x80,
	TTU_SPLIT_FREEZE = 0x100,
};

/*
 * Reclaims the isolated pages of page_list: an anonymous page is given a
 * swap slot, written to it, and every pte of it becomes the swap entry; a
 * clean file page is unmapped and leaves the page cache. Reclaimed pages
 * are freed and leave the list; the others stay on it (still isolated).
 * Unless ignore_references, a page whose ptes were accessed is kept (the
 * accessed bits are cleared). Returns the pages reclaimed.
 */
unsigned long shrink_page_list(struct list_head *page_list, struct pglist_data *pgdat, struct scan_control *sc,
			       enum ttu_flags ttu_flags, struct reclaim_stat *stat, bool ignore_references);

/* A page in the swap cache has its swap entry in page->private_. */
static inline int PageSwapCache(const struct page *page) { return test_bit(PG_owner_priv_1, &page->flags); }
static inline void SetPageSwapCache(struct page *page) { set_bit(PG_owner_priv_1, &page->flags); }
static inline void ClearPageSwapCache(struct page *page) { clear_bit(PG_owner_priv_1, &page->flags); }

/*
 * Anonymous pages of processes: page->mapping is the mm with
 * PAGE_MAPPING_ANON, page->index the page's address >> PAGE_SHIFT (the
 * stand-in's reverse map).
 */
static inline int PageAnon(const struct page *page)
{
	return ((unsigned long)page->mapping & PAGE_MAPPING_FLAGS) == PAGE_MAPPING_ANON;
}
