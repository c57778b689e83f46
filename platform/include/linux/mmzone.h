/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Zones and the buddy allocator's layout, as in Linux 5.4: one node
 * (contig_page_data) with the zones DMA32, Normal and Movable, each with
 * free_area[MAX_ORDER].free_list[MIGRATE_TYPES], watermarks and vm_stat.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/spinlock_types.h>
#include <linux/atomic.h>
#include <linux/page-flags.h>
#include <linux/percpu-defs.h>

#define MAX_ORDER 11
#define MAX_ORDER_NR_PAGES (1UL << (MAX_ORDER - 1))
#define pageblock_order 9
#define pageblock_nr_pages (1UL << pageblock_order)
#define HPAGE_PMD_ORDER 9

enum migratetype {
	MIGRATE_UNMOVABLE,
	MIGRATE_MOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_PCPTYPES,
	MIGRATE_HIGHATOMIC = MIGRATE_PCPTYPES,
	MIGRATE_CMA,
	MIGRATE_ISOLATE,
	MIGRATE_TYPES
};

static inline bool is_migrate_cma(int mt) { return mt == MIGRATE_CMA; }
static inline bool is_migrate_isolate(int mt) { return mt == MIGRATE_ISOLATE; }

struct free_area {
	struct list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free;
};

enum zone_type {
	ZONE_DMA32,
	ZONE_NORMAL,
	ZONE_MOVABLE,
	__MAX_NR_ZONES
};
#define MAX_NR_ZONES __MAX_NR_ZONES

enum zone_watermarks { WMARK_MIN, WMARK_LOW, WMARK_HIGH, NR_WMARK };

enum zone_stat_item {
	NR_FREE_PAGES,
	NR_ZONE_LRU_BASE,
	NR_ZONE_INACTIVE_ANON = NR_ZONE_LRU_BASE,
	NR_ZONE_ACTIVE_ANON,
	NR_ZONE_INACTIVE_FILE,
	NR_ZONE_ACTIVE_FILE,
	NR_ZONE_UNEVICTABLE,
	NR_ZONE_WRITE_PENDING,
	NR_MLOCK,
	NR_PAGETABLE,
	NR_KERNEL_STACK_KB,
	NR_BOUNCE,
	NR_FREE_CMA_PAGES,
	NR_ZSPAGES, /* pages of zsmalloc pools */
	NR_VM_ZONE_STAT_ITEMS
};

enum node_stat_item {
	NR_LRU_BASE,
	NR_INACTIVE_ANON = NR_LRU_BASE,
	NR_ACTIVE_ANON,
	NR_INACTIVE_FILE,
	NR_ACTIVE_FILE,
	NR_UNEVICTABLE,
	NR_SLAB_RECLAIMABLE,
	NR_SLAB_UNRECLAIMABLE,
	NR_ISOLATED_ANON,
	NR_ISOLATED_FILE,
	NR_FILE_PAGES,
	NR_FILE_DIRTY,
	NR_WRITEBACK,
	NR_SHMEM,
	NR_ANON_MAPPED,
	NR_FILE_MAPPED,
	NR_KERNEL_MISC_RECLAIMABLE,
	NR_ANON_THPS,
	NR_SHMEM_THPS,
	NR_SHMEM_PMDMAPPED,
	NR_FILE_THPS,
	NR_FILE_PMDMAPPED,
	NR_UNSTABLE_NFS,
	NR_WRITEBACK_TEMP,
	NR_VM_NODE_STAT_ITEMS
};

struct pglist_data;

/*
 * A CPU's share of the node counters not yet folded into the node's and the
 * global counts: updates stay on the CPU's own cache line until one passes
 * stat_threshold, as the kernel's vm_node_stat_diff.
 */
struct per_cpu_nodestat {
	s8 vm_node_stat_diff[NR_VM_NODE_STAT_ITEMS];
} __attribute__((aligned(64)));

struct zone {
	unsigned long _watermark[NR_WMARK];
	unsigned long watermark_boost;
	long lowmem_reserve[MAX_NR_ZONES];
	struct pglist_data *zone_pgdat;
	unsigned long zone_start_pfn;
	unsigned long spanned_pages;
	unsigned long present_pages;
	atomic_long_t managed_pages;
	const char *name;
	u8 *pageblock_flags; /* one migratetype per pageblock, from zone_start_pfn (lock) */
	spinlock_t lock;     /* free_area and pageblock_flags */
	struct free_area free_area[MAX_ORDER];
	atomic_long_t vm_stat[NR_VM_ZONE_STAT_ITEMS];
};

typedef struct pglist_data {
	struct zone node_zones[MAX_NR_ZONES];
	int nr_zones;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	atomic_long_t vm_stat[NR_VM_NODE_STAT_ITEMS]; /* folded; the CPUs' diffs below are not in it yet */
	struct per_cpu_nodestat per_cpu_nodestats[NR_CPUS];
} pg_data_t;

extern struct pglist_data contig_page_data;
#define NODE_DATA(nid) (&contig_page_data)
#define first_online_pgdat() (&contig_page_data)

#define min_wmark_pages(z) ((z)->_watermark[WMARK_MIN])
#define low_wmark_pages(z) ((z)->_watermark[WMARK_LOW])
#define high_wmark_pages(z) ((z)->_watermark[WMARK_HIGH])
#define wmark_pages(z, i) ((z)->_watermark[i])

static inline unsigned long zone_managed_pages(struct zone *zone)
{
	return (unsigned long)atomic_long_read(&zone->managed_pages);
}

static inline bool populated_zone(struct zone *zone)
{
	return zone->present_pages != 0;
}

static inline int zone_idx(const struct zone *zone)
{
	return (int)(zone - zone->zone_pgdat->node_zones);
}

#define for_each_zone(zone) \
	for (zone = contig_page_data.node_zones; zone < contig_page_data.node_zones + MAX_NR_ZONES; zone++)
#define for_each_populated_zone(zone) for_each_zone(zone) if (!populated_zone(zone)) ; else

/*
 * Free-list primitives of the buddy allocator (mm/internal.h and mmzone.h of
 * the kernel), for mm code that takes blocks off the lists itself under
 * zone->lock. A free block's head is PageBuddy with its order in private.
 */
static inline unsigned int page_order(struct page *page)
{
	return (unsigned int)page->private_;
}

static inline void set_page_order(struct page *page, unsigned int order)
{
	page->private_ = order;
	__SetPageBuddy(page);
}

static inline void rmv_page_order(struct page *page)
{
	__ClearPageBuddy(page);
	page->private_ = 0;
}

/* Out of line: the stand-in counts the pages such callers take off and put back as allocated and freed. */
void add_to_free_area(struct page *page, struct free_area *area, int migratetype);
void del_page_from_free_area(struct page *page, struct free_area *area);

bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int classzone_idx,
		       unsigned int alloc_flags);
int get_pageblock_migratetype(struct page *page);
void set_pageblock_migratetype(struct page *page, int migratetype);
