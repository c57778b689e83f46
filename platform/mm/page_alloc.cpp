// SPDX-License-Identifier: GPL-2.0
/*
 * RAM, struct page and the buddy allocator of Linux 5.4 (mm/page_alloc.c,
 * mm/sparse.c): one node with zones DMA32 (below 4 GiB) and Normal, sparse
 * sections of 128 MiB that have struct pages only where RAM is present,
 * free_area[MAX_ORDER].free_list[MIGRATE_TYPES] per zone, pageblock
 * migratetypes with fallback stealing, watermarks, vm_stat counters, and
 * direct reclaim through the shrinkers before a failed allocation gives up.
 * Order-0 pages go through per-CPU page lists, refilled from and drained to
 * the buddy lists a batch at a time; pages on them are not counted free.
 *
 * Lock order: a CPU's page-list lock, then zone->lock.
 */
#include <atomic>
#include <mutex>

#include <vector>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/init.h>
#include <linux/mm.h>
#include <linux/memblock.h>
#include <linux/shrinker.h>
#include <linux/spinlock.h>
#include <linux/sched.h>
#include <linux/ratelimit.h>
#include <linux/printk.h>
#include <linux/memcontrol.h>
#include <linux/migrate.h>
#include <linux/jiffies.h>
#include <linux/log2.h>
#include <linux/sched/clock.h>
#include <sim/boot.h>
#include <sim/pages.h>
#include <sim/phys.h>
#include "page_internal.h"

struct pglist_data contig_page_data;
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
atomic_long_t _totalram_pages;
int min_free_kbytes = 1024;

namespace {

const char *const zone_names[MAX_NR_ZONES] = {"DMA32", "Normal", "Movable"};

struct arena {
	phys_addr_t base = 0;
	u64 size = 0;
	u8 *host = nullptr;
	unsigned long start_pfn = 0, end_pfn = 0;
	unsigned long first_section = 0;
	std::vector<struct page *> sections; /* NULL: no RAM in the section */
	struct page *memmap = nullptr;       /* struct pages of every section, in pfn order (vmemmap) */
	/* Per pfn from start_pfn: RAM with a linear map. A byte each, so a run
	 * of frames is checked with one memchr (vmap of a buffer's pages). */
	std::vector<u8> map_memory;
	unsigned long dma32_end = 0, normal_end = 0; /* zone boundaries (pfns) */
};
/* Never destroyed: kernel threads may still free pages while the process exits. */
arena &g = *new arena;

int pfn_zone(unsigned long pfn)
{
	return pfn < g.dma32_end ? ZONE_DMA32 : pfn < g.normal_end ? ZONE_NORMAL : ZONE_MOVABLE;
}

/* Pages handed out, counted per CPU on lines of their own: every allocation
 * and free changes the count, and one shared counter moved its line (and
 * the arena pointer beside it, which every page_address reads) between
 * CPUs on each. */
struct alignas(64) allocated_count {
	std::atomic<long> n{0};
};
allocated_count g_allocated[NR_CPUS];

inline void count_allocated(long pages)
{
	g_allocated[(unsigned int)raw_smp_processor_id() % NR_CPUS].n.fetch_add(pages, std::memory_order_relaxed);
}
std::mutex g_fault_lock;
std::atomic<unsigned int> g_fail_n; /* changed under g_fault_lock; read without it while 0 */
int g_fail_order = -1;

bool inject_failure(unsigned int order)
{
	/* No fault armed: every allocation passes without a shared lock. */
	if (likely(!g_fail_n.load(std::memory_order_relaxed)))
		return false;
	std::lock_guard<std::mutex> lk(g_fault_lock);
	if (!g_fail_n || (g_fail_order >= 0 && (unsigned)g_fail_order != order))
		return false;
	g_fail_n--;
	return true;
}

inline unsigned int buddy_order(const struct page *page)
{
	return (unsigned int)page_private(page);
}

inline void set_buddy_order(struct page *page, unsigned int order)
{
	set_page_private(page, order);
	__SetPageBuddy(page);
}

inline void clear_buddy_order(struct page *page)
{
	__ClearPageBuddy(page);
	set_page_private(page, 0);
}

unsigned long pageblock_index(const struct zone *zone, unsigned long pfn)
{
	return (pfn - zone->zone_start_pfn) >> pageblock_order;
}

/* Read under zone->lock, or without it where a stale type is harmless (the per-CPU free path). */
int pageblock_mt_locked(const struct zone *zone, unsigned long pfn)
{
	return __atomic_load_n(&zone->pageblock_flags[pageblock_index(zone, pfn)], __ATOMIC_RELAXED);
}

void set_pageblock_mt_locked(struct zone *zone, unsigned long pfn, int mt)
{
	__atomic_store_n(&zone->pageblock_flags[pageblock_index(zone, pfn)], (u8)mt, __ATOMIC_RELAXED);
}

void add_to_free_list(struct page *page, struct zone *zone, unsigned int order, int mt)
{
	struct free_area *area = &zone->free_area[order];
	list_add(&page->lru, &area->free_list[mt]);
	area->nr_free++;
}

void del_from_free_list(struct page *page, struct zone *zone, unsigned int order)
{
	list_del(&page->lru);
	clear_buddy_order(page);
	zone->free_area[order].nr_free--;
}

void account_free(struct zone *zone, long nr, int mt)
{
	mod_zone_page_state(zone, NR_FREE_PAGES, nr);
	if (is_migrate_cma(mt))
		mod_zone_page_state(zone, NR_FREE_CMA_PAGES, nr);
}

/* __free_one_page(): merge with free buddies as far as they go. */
void free_one_page_locked(struct zone *zone, struct page *page, unsigned long pfn, unsigned int order, int mt)
{
	unsigned long zone_end = zone->zone_start_pfn + zone->spanned_pages;
	while (order < MAX_ORDER - 1) {
		unsigned long buddy_pfn = pfn ^ (1UL << order);
		if (buddy_pfn < zone->zone_start_pfn || buddy_pfn >= zone_end || !pfn_valid(buddy_pfn))
			break;
		struct page *buddy = pfn_to_page(buddy_pfn);
		if (!PageBuddy(buddy) || buddy_order(buddy) != order)
			break;
		/* Isolated and other pageblocks do not merge into one block above a pageblock. */
		if (order >= pageblock_order - 1 &&
		    (is_migrate_isolate(mt) != is_migrate_isolate(pageblock_mt_locked(zone, buddy_pfn))))
			break;
		del_from_free_list(buddy, zone, order);
		unsigned long combined = buddy_pfn & pfn;
		page = pfn_to_page(combined);
		pfn = combined;
		order++;
	}
	set_buddy_order(page, order);
	add_to_free_list(page, zone, order, mt);
}

/* expand(): split a block of @high down to @low, returning the upper halves. */
void expand_locked(struct zone *zone, struct page *page, unsigned int low, unsigned int high, int mt)
{
	unsigned long size = 1UL << high;
	unsigned long pfn = page_to_pfn(page);
	while (high > low) {
		high--;
		size >>= 1;
		struct page *half = pfn_to_page(pfn + size);
		set_buddy_order(half, high);
		add_to_free_list(half, zone, high, mt);
	}
}

struct page *rmqueue_smallest_locked(struct zone *zone, unsigned int order, int mt)
{
	for (unsigned int o = order; o < MAX_ORDER; o++) {
		struct free_area *area = &zone->free_area[o];
		if (list_empty(&area->free_list[mt]))
			continue;
		struct page *page = list_first_entry(&area->free_list[mt], struct page, lru);
		del_from_free_list(page, zone, o);
		expand_locked(zone, page, order, o, mt);
		return page;
	}
	return nullptr;
}

const int fallbacks[MIGRATE_TYPES][2] = {
	[MIGRATE_UNMOVABLE] = {MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE},
	[MIGRATE_MOVABLE] = {MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE},
	[MIGRATE_RECLAIMABLE] = {MIGRATE_UNMOVABLE, MIGRATE_MOVABLE},
};

/* move_freepages_block(): free pages of the pageblock of @page change lists. */
void move_freepages_block_locked(struct zone *zone, struct page *page, int mt)
{
	unsigned long start = page_to_pfn(page) & ~(pageblock_nr_pages - 1);
	unsigned long end = start + pageblock_nr_pages;
	if (start < zone->zone_start_pfn || end > zone->zone_start_pfn + zone->spanned_pages)
		return;
	for (unsigned long pfn = start; pfn < end;) {
		if (!pfn_valid(pfn)) {
			pfn++;
			continue;
		}
		struct page *p = pfn_to_page(pfn);
		if (!PageBuddy(p)) {
			pfn++;
			continue;
		}
		unsigned int o = buddy_order(p);
		list_move(&p->lru, &zone->free_area[o].free_list[mt]);
		pfn += 1UL << o;
	}
	set_pageblock_mt_locked(zone, start, mt);
}

/* __rmqueue_fallback(): steal the largest free block of another type. */
struct page *rmqueue_fallback_locked(struct zone *zone, unsigned int order, int start_mt)
{
	for (int o = MAX_ORDER - 1; o >= (int)order; o--) {
		for (int fallback_mt : fallbacks[start_mt]) {
			struct free_area *area = &zone->free_area[o];
			if (list_empty(&area->free_list[fallback_mt]))
				continue;
			struct page *page = list_first_entry(&area->free_list[fallback_mt], struct page, lru);
			if (o >= pageblock_order / 2 || start_mt != MIGRATE_MOVABLE) {
				if (o >= pageblock_order) {
					for (unsigned long i = 0; i < (1UL << o); i += pageblock_nr_pages)
						set_pageblock_mt_locked(zone, page_to_pfn(page) + i, start_mt);
					list_move(&page->lru, &area->free_list[start_mt]);
				} else {
					move_freepages_block_locked(zone, page, start_mt);
				}
			}
			return rmqueue_smallest_locked(zone, order, start_mt) ?:
			       rmqueue_smallest_locked(zone, order, fallback_mt);
		}
	}
	return nullptr;
}

/* __rmqueue(): the smallest block of the type, then CMA for movable requests, then stealing. */
struct page *rmqueue_locked(struct zone *zone, unsigned int order, int mt, int *got_mt)
{
	struct page *page = rmqueue_smallest_locked(zone, order, mt);
	if (!page && mt == MIGRATE_MOVABLE)
		page = rmqueue_smallest_locked(zone, order, MIGRATE_CMA);
	if (!page && mt < MIGRATE_PCPTYPES)
		page = rmqueue_fallback_locked(zone, order, mt);
	if (page) {
		*got_mt = pageblock_mt_locked(zone, page_to_pfn(page));
		account_free(zone, -(1L << order), *got_mt);
	}
	return page;
}

/*
 * struct per_cpu_pages: order-0 pages kept per CPU and migratetype. A page
 * on a list keeps the type of its pageblock in index (the kernel's
 * set_pcppage_migratetype) and carries the list's page type, so a second
 * free of it is caught. Each list has a lock of its own: threads of the
 * stand-in may run on one CPU number at once, so disabling interrupts would
 * not exclude the others as it does on the phone.
 */
struct alignas(128) per_cpu_pages { /* a CPU's own lines, as in the per-CPU area: no false sharing */
	spinlock_t lock;
	int count;                                /* lock */
	struct list_head lists[MIGRATE_PCPTYPES]; /* lock */
};

struct zone_pcp {
	int high;  /* set at boot: lists hold at most this many pages */
	int batch; /* set at boot: pages moved per refill or drain; 0: no lists */
	struct per_cpu_pages cpu[NR_CPUS];
};

zone_pcp g_pcp[MAX_NR_ZONES];

/* A page type of the stand-in's own: on a per-CPU list. */
constexpr unsigned int PG_pcp = 0x00001000u;

inline bool PagePcp(const struct page *page)
{
	return PageType(page, PG_pcp);
}

zone_pcp &pcp_of(struct zone *zone)
{
	return g_pcp[zone - contig_page_data.node_zones];
}

struct per_cpu_pages *this_cpu_pcp(struct zone *zone)
{
	return &pcp_of(zone).cpu[(unsigned int)raw_smp_processor_id() % NR_CPUS];
}

/* free_pcppages_bulk(): count pages back to the buddy lists, taking the lists in turn. */
void free_pcppages_bulk_locked(struct zone *zone, int count, struct per_cpu_pages *pcp)
{
	unsigned long flags;
	int mt = 0;
	spin_lock_irqsave(&zone->lock, flags);
	while (count > 0 && pcp->count > 0) {
		struct list_head *list;
		do {
			mt = (mt + 1) % MIGRATE_PCPTYPES;
			list = &pcp->lists[mt];
		} while (list_empty(list));
		struct page *page = list_last_entry(list, struct page, lru);
		list_del(&page->lru);
		pcp->count--;
		count--;
		__page_type_store(page, page->page_type | PG_pcp);
		unsigned long pfn = page_to_pfn(page);
		int block_mt = (int)page->index;
		/* A pageblock isolated since the free takes its pages on its isolated list. */
		if (is_migrate_isolate(pageblock_mt_locked(zone, pfn)))
			block_mt = MIGRATE_ISOLATE;
		page->index = 0;
		free_one_page_locked(zone, page, pfn, 0, block_mt);
		account_free(zone, 1, block_mt);
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

/* rmqueue_pcplist(): a page of the CPU's list, refilled with batch pages when empty. */
struct page *rmqueue_pcplist(struct zone *zone, int mt, int *got_mt)
{
	zone_pcp &zp = pcp_of(zone);
	struct per_cpu_pages *pcp = this_cpu_pcp(zone);
	struct list_head *list = &pcp->lists[mt];
	struct page *page = nullptr;
	unsigned long flags;
	spin_lock_irqsave(&pcp->lock, flags);
	if (list_empty(list)) {
		unsigned long zflags;
		spin_lock_irqsave(&zone->lock, zflags);
		for (int i = 0; i < zp.batch; i++) {
			int block_mt;
			struct page *p = rmqueue_locked(zone, 0, mt, &block_mt);
			if (!p)
				break;
			p->index = (pgoff_t)block_mt;
			__page_type_store(p, p->page_type & ~PG_pcp);
			list_add_tail(&p->lru, list);
			pcp->count++;
		}
		spin_unlock_irqrestore(&zone->lock, zflags);
	}
	if (!list_empty(list)) {
		page = list_first_entry(list, struct page, lru);
		list_del(&page->lru);
		pcp->count--;
		*got_mt = (int)page->index;
		page->index = 0;
		__page_type_store(page, page->page_type | PG_pcp);
	}
	spin_unlock_irqrestore(&pcp->lock, flags);
	return page;
}

/* free_unref_page(): an order-0 page to the CPU's list, a batch back to the zone past high. */
void free_unref_page(struct zone *zone, struct page *page, unsigned long pfn)
{
	zone_pcp &zp = pcp_of(zone);
	int block_mt = pageblock_mt_locked(zone, pfn);
	int list_mt = block_mt;
	unsigned long flags;
	if (unlikely(block_mt >= MIGRATE_PCPTYPES)) {
		if (unlikely(is_migrate_isolate(block_mt))) {
			spin_lock_irqsave(&zone->lock, flags);
			block_mt = pageblock_mt_locked(zone, pfn);
			free_one_page_locked(zone, page, pfn, 0, block_mt);
			account_free(zone, 1, block_mt);
			spin_unlock_irqrestore(&zone->lock, flags);
			return;
		}
		list_mt = MIGRATE_MOVABLE;
	}
	struct per_cpu_pages *pcp = this_cpu_pcp(zone);
	spin_lock_irqsave(&pcp->lock, flags);
	page->index = (pgoff_t)block_mt;
	__page_type_store(page, page->page_type & ~PG_pcp);
	list_add(&page->lru, &pcp->lists[list_mt]);
	pcp->count++;
	if (pcp->count >= zp.high)
		free_pcppages_bulk_locked(zone, zp.batch, pcp);
	spin_unlock_irqrestore(&pcp->lock, flags);
}

struct page *rmqueue(struct zone *zone, unsigned int order, int mt, int *got_mt)
{
	if (likely(order == 0 && mt < MIGRATE_PCPTYPES && pcp_of(zone).batch))
		return rmqueue_pcplist(zone, mt, got_mt);
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	struct page *page = rmqueue_locked(zone, order, mt, got_mt);
	spin_unlock_irqrestore(&zone->lock, flags);
	return page;
}

/* drain_pages_zone(): every page of one CPU's lists back to the buddy lists. */
void drain_pages_zone(struct zone *zone, unsigned int cpu)
{
	struct per_cpu_pages *pcp = &pcp_of(zone).cpu[cpu];
	unsigned long flags;
	spin_lock_irqsave(&pcp->lock, flags);
	if (pcp->count)
		free_pcppages_bulk_locked(zone, pcp->count, pcp);
	spin_unlock_irqrestore(&pcp->lock, flags);
}

/* zone_batchsize(): about a quarter of a thousandth of the zone, at most 512 KiB, 2^n - 1 pages. */
int zone_batchsize(struct zone *zone)
{
	unsigned long batch = zone_managed_pages(zone) / 1024;
	if (batch * PAGE_SIZE > 512 * 1024)
		batch = (512 * 1024) / PAGE_SIZE;
	batch /= 4;
	if (batch < 1)
		batch = 1;
	return (int)rounddown_pow_of_two(batch + batch / 2) - 1;
}

/* setup_per_cpu_pageset(): empty lists, high at six batches. */
void setup_pcp_lists()
{
	struct zone *zone;
	for_each_zone(zone) {
		zone_pcp &zp = pcp_of(zone);
		for (auto &pcp : zp.cpu) {
			spin_lock_init(&pcp.lock);
			pcp.count = 0;
			for (auto &l : pcp.lists)
				INIT_LIST_HEAD(&l);
		}
		zp.batch = zone_managed_pages(zone) ? zone_batchsize(zone) : 0;
		zp.high = 6 * zp.batch;
	}
}

int gfp_zone(gfp_t gfp)
{
	if (gfp & __GFP_DMA32)
		return ZONE_DMA32;
	if ((gfp & (__GFP_MOVABLE | __GFP_HIGHMEM)) == (__GFP_MOVABLE | __GFP_HIGHMEM))
		return ZONE_MOVABLE;
	return ZONE_NORMAL;
}

int gfp_migratetype(gfp_t gfp)
{
	return (int)((gfp & GFP_MOVABLE_MASK) >> GFP_MOVABLE_SHIFT);
}

constexpr unsigned ALLOC_WMARK_MIN = WMARK_MIN;
constexpr unsigned ALLOC_WMARK_LOW = WMARK_LOW;
constexpr unsigned ALLOC_HIGH = 0x20;
constexpr unsigned ALLOC_HARDER = 0x10;

struct page *get_page_from_freelist(gfp_t gfp, unsigned int order, unsigned alloc_flags)
{
	int mt = gfp_migratetype(gfp);
	for (int z = gfp_zone(gfp); z >= 0; z--) {
		struct zone *zone = &contig_page_data.node_zones[z];
		if (!populated_zone(zone))
			continue;
		unsigned long mark = zone->_watermark[alloc_flags & 3];
		if (!zone_watermark_ok(zone, order, mark, z, alloc_flags))
			continue;
		int got_mt;
		struct page *page = rmqueue(zone, order, mt, &got_mt);
		if (page)
			return page;
	}
	return nullptr;
}

/*
 * Zeroing for __GFP_ZERO. Large blocks are cleared by giving their arena
 * range back to the host (it reads as zeroes again), so a zeroed huge page
 * costs neither a 2 MiB memset nor resident host memory.
 */
void clear_block(struct page *page, unsigned long nr)
{
	if (nr >= (1UL << HPAGE_PMD_ORDER) && mm_host::arena_discard(g.host, mm_core::pfn_offset(page_to_pfn(page)), nr << PAGE_SHIFT))
		return;
	memset(page_address(page), 0, nr * PAGE_SIZE);
}

void prep_compound_page_(struct page *page, unsigned int order)
{
	unsigned long nr = 1UL << order;
	__SetPageHead(page);
	for (unsigned long i = 1; i < nr; i++) {
		struct page *p = page + i;
		set_page_count(p, 0);
		p->compound_head = (unsigned long)page | 1;
	}
	page[1].compound_order = (unsigned char)order;
	page[1].compound_dtor = 1;
	atomic_set(&page[1].compound_mapcount, -1);
}

} // namespace

void prep_compound_page(struct page *page, unsigned int order)
{
	prep_compound_page_(page, order);
}
EXPORT_SYMBOL(prep_compound_page);

namespace {

/* Pages of one allocation are consecutive struct pages: sections are whole and blocks never cross one. */
void prep_new_page_(struct page *page, unsigned int order, gfp_t gfp)
{
	unsigned long nr = 1UL << order;
	for (unsigned long i = 0; i < nr; i++) {
		page[i].flags &= ~((1UL << __NR_PAGEFLAGS) - 1) | (1UL << PG_reserved);
		page[i].mapping = nullptr;
		page[i].index = 0;
		page[i].private_ = 0;
		atomic_set(&page[i]._mapcount, -1);
	}
	set_page_count(page, 1);
	if (gfp & __GFP_ZERO)
		clear_block(page, nr);
	if ((gfp & __GFP_COMP) && order)
		prep_compound_page_(page, order);
}

void prep_counted_page(struct page *page, unsigned int order, gfp_t gfp)
{
	prep_new_page_(page, order, gfp);
	count_allocated(1L << order);
}

void warn_alloc(gfp_t gfp, unsigned int order)
{
	if (gfp & __GFP_NOWARN)
		return;
	static DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
	if (!__ratelimit(&rs))
		return;
	pr_warn("%s: page allocation failure: order:%u, mode:%#x(%pGg)\n", current->comm, order, gfp, &gfp);
}

bool bad_page(struct page *page, const char *reason)
{
	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", current->comm, page_to_pfn(page));
	pr_alert("page:%px refcount:%d mapcount:%d\n", page, page_ref_count(page), page_mapcount(page));
	pr_alert("bad because of flags: %s\n", reason);
	return false;
}

bool free_pages_prepare(struct page *page, unsigned int order)
{
	if (PageBuddy(page) || PagePcp(page))
		return bad_page(page, "page is already free");
	if (PageReserved(page))
		return bad_page(page, "PAGE_FLAGS_CHECK_AT_FREE flag(s) set");
	/*
	 * Scanners read the flags of pages they do not own without a lock (a
	 * high-order allocator looking for free ranges): the flag words change
	 * by single untorn stores they may race with.
	 */
	if (PageHead(page)) {
		unsigned long nr = 1UL << order;
		for (unsigned long i = 1; i < nr; i++)
			page[i].compound_head = 0;
		page[1].compound_order = 0;
		page[1].compound_dtor = 0;
		atomic_set(&page[1]._mapcount, -1);
		ClearPageHead(page);
	}
	unsigned long nr = 1UL << order;
	for (unsigned long i = 0; i < nr; i++) {
		page[i].mapping = nullptr;
		unsigned long flags = __atomic_load_n(&page[i].flags, __ATOMIC_RELAXED);
		__atomic_store_n(&page[i].flags, flags & ~((1UL << __NR_PAGEFLAGS) - 1), __ATOMIC_RELAXED);
		atomic_set(&page[i]._mapcount, -1);
	}
	return true;
}

/* The struct page array of a section (holes inside stay PG_reserved). */
/* Sections without RAM leave their part of the map untouched (never resident). */
struct page *alloc_section(unsigned long sec)
{
	return g.memmap + sec * PAGES_PER_SECTION;
}

void init_zone(struct zone *zone, int idx, unsigned long start, unsigned long end)
{
	zone->zone_pgdat = &contig_page_data;
	zone->name = zone_names[idx];
	spin_lock_init(&zone->lock);
	for (auto &area : zone->free_area)
		for (auto &l : area.free_list)
			INIT_LIST_HEAD(&l);
	if (end <= start)
		return;
	zone->zone_start_pfn = start;
	zone->spanned_pages = end - start;
	size_t blocks = (zone->spanned_pages + pageblock_nr_pages - 1) / pageblock_nr_pages;
	zone->pageblock_flags = (u8 *)calloc(blocks, 1);
	for (size_t i = 0; i < blocks; i++)
		zone->pageblock_flags[i] = MIGRATE_MOVABLE;
}

/* Hands the present pages of a zone to its free lists in the largest aligned blocks. */
void free_zone_range(struct zone *zone)
{
	unsigned long pfn = zone->zone_start_pfn, end = pfn + zone->spanned_pages;
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	while (pfn < end) {
		if (!pfn_valid(pfn)) {
			pfn++;
			continue;
		}
		unsigned int order = MAX_ORDER - 1;
		while (order && ((pfn & ((1UL << order) - 1)) || pfn + (1UL << order) > end))
			order--;
		bool whole = true;
		for (unsigned long i = 0; i < (1UL << order) && whole; i++)
			whole = pfn_valid(pfn + i) && !PageReserved(pfn_to_page(pfn + i));
		if (!whole)
			order = 0;
		struct page *page = pfn_to_page(pfn);
		if (PageReserved(page)) {
			pfn++;
			continue;
		}
		free_one_page_locked(zone, page, pfn, order, pageblock_mt_locked(zone, pfn));
		account_free(zone, 1L << order, MIGRATE_MOVABLE);
		pfn += 1UL << order;
	}
	spin_unlock_irqrestore(&zone->lock, flags);
}

void setup_watermarks()
{
	unsigned long total = totalram_pages();
	unsigned long lowmem_kb = total * (PAGE_SIZE >> 10);
	unsigned long mfk = 0;
	while ((mfk + 1) * (mfk + 1) <= lowmem_kb * 16)
		mfk++;
	min_free_kbytes = (int)clamp(mfk, 128UL, 65536UL);
	unsigned long min_pages = (unsigned long)min_free_kbytes >> (PAGE_SHIFT - 10);
	struct zone *zone;
	for_each_zone(zone) {
		unsigned long managed = zone_managed_pages(zone);
		if (!managed || !total)
			continue;
		unsigned long min = min_pages * managed / total;
		unsigned long delta = max(min / 4, managed * 10 / 10000);
		zone->_watermark[WMARK_MIN] = min;
		zone->_watermark[WMARK_LOW] = min + delta;
		zone->_watermark[WMARK_HIGH] = min + delta * 2;
	}
}

/* mem_init(): the arena, the memory map of present sections, the zones, and memblock's free ranges to the buddy lists. */
int page_alloc_init()
{
	g.base = memblock_start_of_DRAM() & PAGE_MASK;
	g.size = (memblock_end_of_DRAM() - g.base) & PAGE_MASK;
	g.start_pfn = g.base >> PAGE_SHIFT;
	g.end_pfn = g.start_pfn + (g.size >> PAGE_SHIFT);
	g.host = mm_host::arena_create(g.size);
	if (!g.host)
		panic("mm: cannot create the RAM arena of %llu bytes", (unsigned long long)g.size);
	unsigned long nr = g.end_pfn - g.start_pfn;
	g.map_memory.assign(nr, 0);
	/* Gaps between the banks and ranges already backed (reserved memory, device windows) are holes. */
	unsigned long run = 0;
	bool in_run = false;
	auto flush_run = [&](unsigned long upto) {
		if (in_run)
			sim::phys_map((phys_addr_t)(g.start_pfn + run) << PAGE_SHIFT, (upto - run) << PAGE_SHIFT,
				      g.host + (run << PAGE_SHIFT));
		in_run = false;
	};
	for (unsigned long i = 0; i < nr; i++) {
		phys_addr_t phys = (phys_addr_t)(g.start_pfn + i) << PAGE_SHIFT;
		bool hole = !memblock_is_memory(phys) || sim::phys_to_host(phys, 1) != nullptr;
		g.map_memory[i] = !hole;
		if (hole) {
			flush_run(i);
		} else if (!in_run) {
			run = i;
			in_run = true;
		}
	}
	flush_run(nr);

	g.first_section = g.start_pfn >> PFN_SECTION_SHIFT;
	unsigned long last_section = (g.end_pfn - 1) >> PFN_SECTION_SHIFT;
	g.sections.assign(last_section - g.first_section + 1, nullptr);
	/* One virtually contiguous map, as arm64's vmemmap: page_to_pfn() is a subtraction. */
	g.memmap = (struct page *)mm_host::memmap_alloc(g.sections.size() * PAGES_PER_SECTION * sizeof(struct page));
	if (!g.memmap)
		panic("mm: cannot allocate the memory map of %zu sections", g.sections.size());

	pg_data_t *pgdat = &contig_page_data;
	pgdat->node_start_pfn = g.start_pfn;
	pgdat->node_spanned_pages = nr;
	pgdat->nr_zones = MAX_NR_ZONES;
	zone_sizes_init(&g.dma32_end, &g.normal_end);
	init_zone(&pgdat->node_zones[ZONE_DMA32], ZONE_DMA32, g.start_pfn, g.dma32_end);
	init_zone(&pgdat->node_zones[ZONE_NORMAL], ZONE_NORMAL, g.dma32_end, g.normal_end);
	init_zone(&pgdat->node_zones[ZONE_MOVABLE], ZONE_MOVABLE, g.normal_end, g.end_pfn);

	/* Every page of RAM starts reserved; memblock_free_all() releases the free ones. */
	for (unsigned long i = 0; i < nr; i++) {
		unsigned long pfn = g.start_pfn + i;
		unsigned long sec = (pfn >> PFN_SECTION_SHIFT) - g.first_section;
		if (!g.map_memory[i] && !g.sections[sec])
			continue;
		if (!g.sections[sec])
			g.sections[sec] = alloc_section(sec);
		struct page *page = &g.sections[sec][pfn & (PAGES_PER_SECTION - 1)];
		page->flags = (unsigned long)pfn_zone(pfn) << ZONES_PGSHIFT;
		INIT_LIST_HEAD(&page->lru);
		atomic_set(&page->_mapcount, -1);
		__SetPageReserved(page);
	}
	for (auto &zp : g_pcp)
		zp.batch = 0;
	memblock_free_all();
	struct zone *zone;
	for_each_zone(zone)
		if (zone->spanned_pages)
			free_zone_range(zone);
	setup_watermarks();
	setup_pcp_lists();
	pr_info("Memory: %luK/%lluK available (%s %luK, %s %luK)\n", totalram_pages() << (PAGE_SHIFT - 10),
		(unsigned long long)(g.size >> 10), zone_names[0],
		zone_managed_pages(&pgdat->node_zones[0]) << (PAGE_SHIFT - 10), zone_names[1],
		zone_managed_pages(&pgdat->node_zones[1]) << (PAGE_SHIFT - 10));
	return 0;
}

/* Before every other initcall of the image: the page allocator exists from mem_init() on. */
early_initcall(page_alloc_init);

} // namespace

namespace mm_core {
void free_pages_memory(unsigned long start_pfn, unsigned long end_pfn)
{
	start_pfn = max(start_pfn, g.start_pfn);
	end_pfn = min(end_pfn, g.end_pfn);
	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		struct page *page = pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
		if (!page || !PageReserved(page))
			continue;
		__ClearPageReserved(page);
		struct zone *zone = &contig_page_data.node_zones[pfn_zone(pfn)];
		zone->present_pages++;
		atomic_long_inc(&zone->managed_pages);
		contig_page_data.node_present_pages++;
		atomic_long_inc(&_totalram_pages);
	}
}

void init_cma_reserved_pageblock(unsigned long pfn)
{
	struct page *page = pfn_valid(pfn) ? pfn_to_page(pfn) : nullptr;
	if (!page)
		return;
	free_pages_memory(pfn, pfn + pageblock_nr_pages);
	for (unsigned long i = 1; i < pageblock_nr_pages; i++)
		set_page_count(page + i, 0);
	set_pageblock_migratetype(page, MIGRATE_CMA);
	set_page_count(page, 1);
	__free_pages(page, pageblock_order);
}

void free_reserved_page(struct page *page)
{
	__ClearPageReserved(page);
	set_page_count(page, 1);
	atomic_long_inc(&page_zone(page)->managed_pages);
	atomic_long_inc(&_totalram_pages);
	__free_pages(page, 0);
}

u64 pfn_offset(unsigned long pfn)
{
	return (u64)(pfn - g.start_pfn) << PAGE_SHIFT;
}
unsigned long start_pfn()
{
	return g.start_pfn;
}
unsigned long end_pfn()
{
	return g.end_pfn;
}
bool pfn_range_valid(unsigned long pfn, unsigned long count)
{
	if (pfn < g.start_pfn || pfn >= g.end_pfn || count > g.end_pfn - pfn)
		return false;
	return !memchr(g.map_memory.data() + (pfn - g.start_pfn), 0, count);
}
bool in_linear_map(const void *addr)
{
	const u8 *p = (const u8 *)addr;
	return g.host && p >= g.host && p < g.host + g.size;
}
} // namespace mm_core

int pfn_valid(unsigned long pfn)
{
	if (pfn < g.start_pfn || pfn >= g.end_pfn)
		return 0;
	return g.map_memory[pfn - g.start_pfn];
}
EXPORT_SYMBOL(pfn_valid);

struct page *pfn_to_page(unsigned long pfn)
{
	if (pfn < g.start_pfn || pfn >= g.end_pfn)
		return nullptr;
	struct page *sec = g.sections[(pfn >> PFN_SECTION_SHIFT) - g.first_section];
	return sec ? &sec[pfn & (PAGES_PER_SECTION - 1)] : nullptr;
}
EXPORT_SYMBOL(pfn_to_page);

unsigned long page_to_pfn(const struct page *page)
{
	uintptr_t off = (uintptr_t)page - (uintptr_t)g.memmap;
	size_t idx = off / sizeof(struct page);
	if (!g.memmap || off % sizeof(struct page) || idx >= g.sections.size() * PAGES_PER_SECTION ||
	    !g.sections[idx / PAGES_PER_SECTION])
		BUG();
	return (g.first_section << PFN_SECTION_SHIFT) + idx;
}
EXPORT_SYMBOL(page_to_pfn);

void *page_address(const struct page *page)
{
	return g.host + mm_core::pfn_offset(page_to_pfn(page));
}
EXPORT_SYMBOL(page_address);

struct page *virt_to_page(const void *addr)
{
	const u8 *p = (const u8 *)addr;
	if (g.host && p >= g.host && p < g.host + g.size)
		return pfn_to_page(g.start_pfn + (unsigned long)((p - g.host) >> PAGE_SHIFT));
	return vmalloc_to_page(addr);
}
EXPORT_SYMBOL(virt_to_page);

void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	atomic_long_add(delta, &zone->vm_stat[item]);
	atomic_long_add(delta, &vm_zone_stat[item]);
}
EXPORT_SYMBOL(mod_zone_page_state);

namespace {

/*
 * The fold threshold of a CPU's node diffs: the kernel's
 * calculate_normal_threshold() gives 2 * fls(cpus) * (1 + fls(MB / 128)),
 * 40 for a 1 GiB phone of 8 CPUs; a fixed value of that order keeps the
 * lag of vm_node_stat small on every machine here.
 */
constexpr s8 node_stat_threshold = 32;

void node_page_state_add(long x, struct pglist_data *pgdat, enum node_stat_item item)
{
	atomic_long_add(x, &pgdat->vm_stat[item]);
	atomic_long_add(x, &vm_node_stat[item]);
}

} // namespace

/*
 * As the kernel's __mod_node_page_state(): the change goes to the CPU's diff
 * and is folded into the node's and the global counts once the diff passes
 * the threshold. Two host threads may run "on" one CPU at once, so the diff
 * is changed by compare-and-swap rather than read-modify-write.
 */
void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta)
{
	struct per_cpu_nodestat *pcp = &pgdat->per_cpu_nodestats[(unsigned int)raw_smp_processor_id() % NR_CPUS];
	s8 *p = &pcp->vm_node_stat_diff[item];
	s8 old = __atomic_load_n(p, __ATOMIC_RELAXED);
	long t = node_stat_threshold;

	for (;;) {
		long x = delta + old;
		if (unlikely(x > t || x < -t)) {
			if (__atomic_compare_exchange_n(p, &old, (s8)0, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
				node_page_state_add(x, pgdat, item);
				return;
			}
			continue;
		}
		if (__atomic_compare_exchange_n(p, &old, (s8)x, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED))
			return;
	}
}
EXPORT_SYMBOL(mod_node_page_state);

unsigned long global_node_page_state(enum node_stat_item item)
{
	long x = atomic_long_read(&vm_node_stat[item]);

	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		x += __atomic_load_n(&contig_page_data.per_cpu_nodestats[cpu].vm_node_stat_diff[item], __ATOMIC_RELAXED);
	return x < 0 ? 0 : (unsigned long)x;
}
EXPORT_SYMBOL(global_node_page_state);

/* __zone_watermark_ok(): free pages above the mark plus the reserve, with __GFP_HIGH/ATOMIC dipping below. */
bool zone_watermark_ok(struct zone *z, unsigned int order, unsigned long mark, int classzone_idx,
		       unsigned int alloc_flags)
{
	long min = (long)mark;
	long free_pages = (long)zone_page_state(z, NR_FREE_PAGES) - (1L << order) + 1;
	if (alloc_flags & ALLOC_HIGH)
		min -= min / 2;
	if (alloc_flags & ALLOC_HARDER)
		min -= min / 4;
	return free_pages > min;
}

void add_to_free_area(struct page *page, struct free_area *area, int migratetype)
{
	list_add(&page->lru, &area->free_list[migratetype]);
	area->nr_free++;
	count_allocated(-(1L << page_order(page)));
}
EXPORT_SYMBOL(add_to_free_area);

void del_page_from_free_area(struct page *page, struct free_area *area)
{
	count_allocated(1L << page_order(page));
	list_del(&page->lru);
	rmv_page_order(page);
	area->nr_free--;
}
EXPORT_SYMBOL(del_page_from_free_area);

int get_pageblock_migratetype(struct page *page)
{
	struct zone *zone = page_zone(page);
	return pageblock_mt_locked(zone, page_to_pfn(page));
}

void set_pageblock_migratetype(struct page *page, int migratetype)
{
	struct zone *zone = page_zone(page);
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	move_freepages_block_locked(zone, page, migratetype);
	spin_unlock_irqrestore(&zone->lock, flags);
}

namespace {

std::atomic<unsigned long> pcp_drains;

long node_pages_kb(enum node_stat_item item)
{
	long v = (long)global_node_page_state(item);
	return v > 0 ? v << (PAGE_SHIFT - 10) : 0;
}

/*
 * The alloc-stall report of a slow-path call: when the caller's system time
 * grew by at least 257 ms (virtual time stands in for it: only busy waits
 * and sleeps of reclaim move it), one info line on the common return path.
 */
struct slowpath_stall {
	unsigned long start_jiffies = jiffies;
	u64 start_stime = local_clock();
	unsigned long last_reclaim = 0;
	unsigned long total_reclaim = 0;

	void report(gfp_t gfp, unsigned int order, int retries) const
	{
		u64 stime = local_clock() - start_stime;
		if (stime < 257000000ULL)
			return;
		pr_info("alloc stall: timeJS(ms):%u|%llu rec:%lu|%lu ret:%d o:%d gfp:%#x(%pGg) AaiFai:%lukB|%lukB|%lukB|%lukB\n",
			(unsigned)((jiffies - start_jiffies) * 4), (unsigned long long)(stime / 1000000), last_reclaim,
			total_reclaim, retries, (int)order, gfp, &gfp, node_pages_kb(NR_ACTIVE_ANON),
			node_pages_kb(NR_INACTIVE_ANON), node_pages_kb(NR_ACTIVE_FILE), node_pages_kb(NR_INACTIVE_FILE));
	}
};

} // namespace

struct page *__alloc_pages_nodemask(gfp_t gfp, unsigned int order, int preferred_nid, void *nodemask)
{
	if (order >= MAX_ORDER) {
		WARN_ON_ONCE(!(gfp & __GFP_NOWARN));
		return nullptr;
	}
	if (gfpflags_allow_blocking(gfp))
		might_sleep();
	if (!(gfp & __GFP_NOFAIL) && inject_failure(order)) {
		warn_alloc(gfp, order);
		return nullptr;
	}
	unsigned alloc_flags = ALLOC_WMARK_LOW;
	struct page *page = get_page_from_freelist(gfp, order, alloc_flags);
	if (page) {
		prep_counted_page(page, order, gfp);
		return page;
	}
	/* The slow path: down to the min watermark, dipping below it for __GFP_HIGH and atomic requests. */
	slowpath_stall stall;
	alloc_flags = ALLOC_WMARK_MIN;
	if (gfp & __GFP_HIGH)
		alloc_flags |= ALLOC_HIGH;
	if ((gfp & __GFP_ATOMIC) && !(gfp & __GFP_NOMEMALLOC))
		alloc_flags |= ALLOC_HARDER;
	page = get_page_from_freelist(gfp, order, alloc_flags);
	int retries = 0;
	bool drained = false;
	for (; !page && (gfp & __GFP_DIRECT_RECLAIM) && retries < 3; retries++) {
		stall.last_reclaim = shrink_slab(gfp, 0, nullptr, 0);
		stall.total_reclaim += stall.last_reclaim;
		page = get_page_from_freelist(gfp, order, alloc_flags);
		if (!page && !drained) {
			/* The per-CPU list drain before the retry; skipped while boosting. */
			drained = true;
			if (!need_memory_boosting(NULL)) {
				pcp_drains++;
				drain_all_pages(NULL);
			}
			page = get_page_from_freelist(gfp, order, alloc_flags);
		}
		if (!stall.last_reclaim || (gfp & __GFP_NORETRY))
			break;
	}
	stall.report(gfp, order, retries);
	if (!page) {
		warn_alloc(gfp, order);
		return nullptr;
	}
	prep_counted_page(page, order, gfp);
	return page;
}
EXPORT_SYMBOL(__alloc_pages_nodemask);

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order)
{
	struct page *page = alloc_pages(gfp_mask & ~__GFP_HIGHMEM, order);
	return page ? (unsigned long)page_address(page) : 0;
}
EXPORT_SYMBOL(__get_free_pages);

unsigned long get_zeroed_page(gfp_t gfp_mask)
{
	return __get_free_pages(gfp_mask | __GFP_ZERO, 0);
}
EXPORT_SYMBOL(get_zeroed_page);

void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags)
{
	/* A block kept out of the buddy lists (a pool) is prepared again: it is still counted as allocated. */
	prep_new_page_(page, order, gfp_flags);
}
EXPORT_SYMBOL(prep_new_page);

__attribute__((weak)) bool insert_hugepage_pool(struct page *page, int order)
{
	return false;
}

__attribute__((weak)) struct page *alloc_zeroed_hugepage(gfp_t gfp_mask, int order, bool global_has_priority,
							   int type)
{
	return nullptr;
}

void ___free_pages_ok(struct page *page, unsigned int order, bool skip_pool)
{
	if (!free_pages_prepare(page, order))
		return;
	if (!skip_pool && order == HPAGE_PMD_ORDER && insert_hugepage_pool(page, (int)order))
		return;
	count_allocated(-(1L << order));
	struct zone *zone = page_zone(page);
	unsigned long pfn = page_to_pfn(page);
	if (likely(order == 0 && pcp_of(zone).batch)) {
		free_unref_page(zone, page, pfn);
		return;
	}
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	int mt = pageblock_mt_locked(zone, pfn);
	free_one_page_locked(zone, page, pfn, order, mt);
	account_free(zone, 1L << order, mt);
	spin_unlock_irqrestore(&zone->lock, flags);
}
EXPORT_SYMBOL(___free_pages_ok);

void __free_pages_ok(struct page *page, unsigned int order)
{
	___free_pages_ok(page, order, false);
}

void __free_pages(struct page *page, unsigned int order)
{
	if (put_page_testzero(page))
		__free_pages_ok(page, order);
}
EXPORT_SYMBOL(__free_pages);

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(virt_to_page((void *)addr), order);
}
EXPORT_SYMBOL(free_pages);

void split_page(struct page *page, unsigned int order)
{
	for (unsigned long i = 1; i < (1UL << order); i++)
		set_page_count(page + i, 1);
}
EXPORT_SYMBOL(split_page);

void get_page(struct page *page)
{
	atomic_inc(&compound_head(page)->_refcount);
}
EXPORT_SYMBOL(get_page);

void put_page(struct page *page)
{
	struct page *head = compound_head(page);
	if (put_page_testzero(head))
		__free_pages_ok(head, compound_order(head));
}
EXPORT_SYMBOL(put_page);

void lock_page(struct page *page)
{
	might_sleep();
	while (!trylock_page(page))
		__sim_cpu_relax(); /* the holder runs on another stand-in thread */
}
EXPORT_SYMBOL(lock_page);

void unlock_page(struct page *page)
{
	clear_bit_unlock(PG_locked, &page->flags);
}
EXPORT_SYMBOL(unlock_page);


atomic_long_t vm_event_states[NR_VM_EVENT_ITEMS];

namespace {

std::atomic<unsigned long> lru_drains, pcp_list_drains, compactions;

/* The free buddy block holding pfn, or NULL (zone lock held). */
struct page *buddy_block_of_locked(unsigned long pfn, unsigned int *order)
{
	for (unsigned int o = 0; o < MAX_ORDER; o++) {
		unsigned long head = pfn & ~((1UL << o) - 1);
		if (!pfn_valid(head))
			break;
		struct page *p = pfn_to_page(head);
		if (PageBuddy(p) && buddy_order(p) >= o && head + (1UL << buddy_order(p)) > pfn) {
			*order = buddy_order(p);
			return p;
		}
	}
	return nullptr;
}

/* start_isolate_page_range(): -EBUSY when a pageblock is isolated already. */
int isolate_pageblocks(struct zone *zone, unsigned long start, unsigned long end)
{
	unsigned long first = start & ~(pageblock_nr_pages - 1);
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	for (unsigned long pfn = first; pfn < end; pfn += pageblock_nr_pages) {
		if (is_migrate_isolate(pageblock_mt_locked(zone, pfn))) {
			for (unsigned long undo = first; undo < pfn; undo += pageblock_nr_pages)
				set_pageblock_mt_locked(zone, undo, MIGRATE_MOVABLE);
			spin_unlock_irqrestore(&zone->lock, flags);
			return -EBUSY;
		}
	}
	for (unsigned long pfn = first; pfn < end; pfn += pageblock_nr_pages) {
		int mt = pageblock_mt_locked(zone, pfn);
		/* Free pages of an isolated block are no longer counted as allocatable. */
		move_freepages_block_locked(zone, pfn_to_page(pfn), MIGRATE_ISOLATE);
		(void)mt;
	}
	spin_unlock_irqrestore(&zone->lock, flags);
	/* Pages of the blocks still on per-CPU lists come to the isolated lists (set_migratetype_isolate). */
	drain_all_pages(zone);
	return 0;
}

void undo_isolate_pageblocks(struct zone *zone, unsigned long start, unsigned long end, int mt)
{
	unsigned long first = start & ~(pageblock_nr_pages - 1);
	unsigned long flags;
	spin_lock_irqsave(&zone->lock, flags);
	for (unsigned long pfn = first; pfn < end; pfn += pageblock_nr_pages)
		move_freepages_block_locked(zone, pfn_to_page(pfn), mt);
	spin_unlock_irqrestore(&zone->lock, flags);
}

/* Moves every movable page of the range away; -EBUSY at the first page that is neither free nor movable. */
int migrate_range(struct zone *zone, unsigned long start, unsigned long end)
{
	for (unsigned long pfn = start; pfn < end;) {
		unsigned long flags;
		unsigned int order;
		spin_lock_irqsave(&zone->lock, flags);
		struct page *buddy = buddy_block_of_locked(pfn, &order);
		spin_unlock_irqrestore(&zone->lock, flags);
		if (buddy) {
			pfn = page_to_pfn(buddy) + (1UL << order);
			continue;
		}
		struct page *page = pfn_to_page(pfn);
		if (!__PageMovable(page) || isolate_movable_page(page, ISOLATE_UNMAPPED))
			return -EBUSY;
		if (migrate_movable_page(page, GFP_HIGHUSER_MOVABLE | __GFP_NOWARN, MIGRATE_SYNC))
			return -EBUSY;
		pfn++;
	}
	return 0;
}

} // namespace

int __alloc_contig_range(unsigned long start, unsigned long end, unsigned int migratetype, gfp_t gfp_mask,
			 bool drain)
{
	if (start >= end || !pfn_valid(start) || !pfn_valid(end - 1))
		return -EINVAL;
	struct zone *zone = page_zone(pfn_to_page(start));
	if (page_zone(pfn_to_page(end - 1)) != zone)
		return -EINVAL;
	for (unsigned long pfn = start; pfn < end; pfn++)
		if (!pfn_valid(pfn))
			return -EINVAL;
	int ret = isolate_pageblocks(zone, start, end);
	if (ret)
		return ret;
	if (drain)
		lru_add_drain_all();
	ret = migrate_range(zone, start, end);
	if (ret)
		goto out;
	if (drain) {
		lru_add_drain_all();
		drain_all_pages(zone);
	}
	{
		unsigned long flags;
		spin_lock_irqsave(&zone->lock, flags);
		/* test_pages_isolated(): every page must be free now. */
		for (unsigned long pfn = start; pfn < end;) {
			unsigned int order;
			struct page *b = buddy_block_of_locked(pfn, &order);
			if (!b) {
				spin_unlock_irqrestore(&zone->lock, flags);
				ret = -EBUSY;
				goto out;
			}
			pfn = page_to_pfn(b) + (1UL << order);
		}
		/* isolate_freepages_range(): take whole blocks, give back what lies outside. */
		for (unsigned long pfn = start; pfn < end;) {
			unsigned int order;
			struct page *b = buddy_block_of_locked(pfn, &order);
			unsigned long head = page_to_pfn(b), tail = head + (1UL << order);
			del_from_free_list(b, zone, order);
			account_free(zone, -(1L << order), MIGRATE_ISOLATE);
			for (unsigned long p = head; p < tail; p++) {
				if (p >= start && p < end)
					continue;
				free_one_page_locked(zone, pfn_to_page(p), p, 0, MIGRATE_ISOLATE);
				account_free(zone, 1, MIGRATE_ISOLATE);
			}
			pfn = tail;
		}
		spin_unlock_irqrestore(&zone->lock, flags);
	}
	for (unsigned long pfn = start; pfn < end; pfn++)
		prep_counted_page(pfn_to_page(pfn), 0, gfp_mask & ~(__GFP_ZERO | __GFP_COMP));
out:
	undo_isolate_pageblocks(zone, start, end, (int)migratetype);
	return ret;
}
EXPORT_SYMBOL(__alloc_contig_range);

int alloc_contig_range(unsigned long start, unsigned long end, unsigned int migratetype, gfp_t gfp_mask)
{
	return __alloc_contig_range(start, end, migratetype, gfp_mask, true);
}
EXPORT_SYMBOL(alloc_contig_range);

int alloc_contig_range_fast(unsigned long start, unsigned long end, unsigned int migratetype)
{
	return __alloc_contig_range(start, end, migratetype, GFP_KERNEL, false);
}
EXPORT_SYMBOL(alloc_contig_range_fast);

void free_contig_range(unsigned long pfn, unsigned int nr_pages)
{
	for (; nr_pages--; pfn++)
		__free_page(pfn_to_page(pfn));
}
EXPORT_SYMBOL(free_contig_range);

void lru_add_drain_all(void)
{
	lru_drains++;
}
EXPORT_SYMBOL(lru_add_drain_all);

/* Every CPU's lists of zone (of every zone for NULL) back to the buddy lists. */
void drain_all_pages(struct zone *zone)
{
	pcp_list_drains++;
	struct zone *z;
	for_each_zone(z) {
		if ((zone && z != zone) || !pcp_of(z).batch)
			continue;
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			drain_pages_zone(z, cpu);
	}
}
EXPORT_SYMBOL(drain_all_pages);

void compact_node_async(void)
{
	/* The model keeps no LRU pages to compact; the request is only counted. */
	compactions++;
}
EXPORT_SYMBOL(compact_node_async);

namespace sim {

unsigned long lru_add_drains()
{
	return lru_drains.load();
}

unsigned long node_compactions()
{
	return compactions.load();
}

unsigned long page_alloc_drains()
{
	return pcp_drains.load();
}

void fail_next_page_allocs(unsigned int n, int order)
{
	std::lock_guard<std::mutex> lk(g_fault_lock);
	g_fail_n = n;
	g_fail_order = order;
}

void clear_page_alloc_faults()
{
	fail_next_page_allocs(0, -1);
}

unsigned long pages_allocated()
{
	long n = 0;

	for (const allocated_count &c : g_allocated)
		n += c.n.load(std::memory_order_relaxed);
	return (unsigned long)n;
}

std::string page_alloc_check()
{
	char msg[160];
	std::vector<bool> seen(g.end_pfn - g.start_pfn, false);
	unsigned long free_total = 0, pcp_total = 0, managed = 0;
	struct zone *zone;
	for_each_zone(zone) {
		unsigned long flags;
		spin_lock_irqsave(&zone->lock, flags);
		unsigned long zone_free = 0;
		for (unsigned int o = 0; o < MAX_ORDER; o++) {
			unsigned long n = 0;
			for (int mt = 0; mt < MIGRATE_TYPES; mt++) {
				struct page *page;
				list_for_each_entry(page, &zone->free_area[o].free_list[mt], lru) {
					unsigned long pfn = page_to_pfn(page);
					if (!PageBuddy(page) || buddy_order(page) != o) {
						snprintf(msg, sizeof(msg), "pfn %#lx on order-%u list is not a buddy of that order", pfn, o);
						spin_unlock_irqrestore(&zone->lock, flags);
						return msg;
					}
					for (unsigned long i = 0; i < (1UL << o); i++) {
						if (seen[pfn + i - g.start_pfn]) {
							snprintf(msg, sizeof(msg), "pfn %#lx is free twice", pfn + i);
							spin_unlock_irqrestore(&zone->lock, flags);
							return msg;
						}
						seen[pfn + i - g.start_pfn] = true;
					}
					n++;
				}
			}
			if (n != zone->free_area[o].nr_free) {
				snprintf(msg, sizeof(msg), "zone %s order %u: nr_free %lu, lists hold %lu", zone->name, o,
					 zone->free_area[o].nr_free, n);
				spin_unlock_irqrestore(&zone->lock, flags);
				return msg;
			}
			zone_free += n << o;
		}
		spin_unlock_irqrestore(&zone->lock, flags);
		for (auto &pcp : pcp_of(zone).cpu) {
			spin_lock_irqsave(&pcp.lock, flags);
			long n = 0;
			for (auto &list : pcp.lists) {
				struct page *page;
				list_for_each_entry(page, &list, lru) {
					unsigned long pfn = page_to_pfn(page);
					if (!PagePcp(page) || PageBuddy(page) || seen[pfn - g.start_pfn]) {
						snprintf(msg, sizeof(msg), "pfn %#lx on a per-CPU list is %s", pfn,
							 PageBuddy(page) ? "a buddy" : seen[pfn - g.start_pfn] ? "free twice" : "not marked");
						spin_unlock_irqrestore(&pcp.lock, flags);
						return msg;
					}
					seen[pfn - g.start_pfn] = true;
					n++;
				}
			}
			bool counted = n == pcp.count;
			spin_unlock_irqrestore(&pcp.lock, flags);
			if (!counted) {
				snprintf(msg, sizeof(msg), "zone %s: a per-CPU count is %d, its lists hold %ld", zone->name, pcp.count, n);
				return msg;
			}
			pcp_total += (unsigned long)n;
		}
		if (zone_free != zone_page_state(zone, NR_FREE_PAGES)) {
			snprintf(msg, sizeof(msg), "zone %s: NR_FREE_PAGES %lu, lists hold %lu", zone->name,
				 zone_page_state(zone, NR_FREE_PAGES), zone_free);
			return msg;
		}
		free_total += zone_free;
		managed += zone_managed_pages(zone);
	}
	if (free_total + pcp_total + pages_allocated() != managed) {
		snprintf(msg, sizeof(msg), "free %lu + per-CPU %lu + allocated %lu != managed %lu", free_total, pcp_total,
			 pages_allocated(), managed);
		return msg;
	}
	return "";
}

} // namespace sim
