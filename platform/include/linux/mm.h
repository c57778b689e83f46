/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * linux/mm.h: page geometry, the kv* allocators, struct page helpers, the
 * page allocator (buddy, zones), vmstat counters, user mappings of pages and
 * vmap. Address spaces and the rest of the memory manager come later.
 */
#include <linux/types.h>
#include <linux/gfp.h>
#include <linux/slab.h>
#include <linux/vmalloc.h>
#include <asm/page.h>
#include <linux/mm_types.h>
#include <linux/page-flags.h>
#include <linux/mmzone.h>

#define PAGE_ALIGNED(addr) (((unsigned long)(addr) & (PAGE_SIZE - 1)) == 0)

/*
 * kmalloc for small sizes; above a page (with GFP_KERNEL-compatible flags)
 * the vmalloc area, as the kernel falls back when a high-order kmalloc fails.
 * One call is one allocation for the counters and fault injection.
 */
void *kvmalloc_node(size_t size, gfp_t flags, int node);

static inline void *kvmalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags, NUMA_NO_NODE);
}

static inline void *kvzalloc(size_t size, gfp_t flags)
{
	return kvmalloc_node(size, flags | __GFP_ZERO, NUMA_NO_NODE);
}

static inline void *kvzalloc_node(size_t size, gfp_t flags, int node)
{
	return kvmalloc_node(size, flags | __GFP_ZERO, node);
}

static inline void *kvmalloc_array(size_t n, size_t size, gfp_t flags)
{
	return __alloc_array(kvmalloc, n, size, flags);
}

static inline void *kvcalloc(size_t n, size_t size, gfp_t flags)
{
	return kvmalloc_array(n, size, flags | __GFP_ZERO);
}

void kvfree(const void *addr);

/* ---- struct page and page frame numbers (sparse sections, one node) ---- */

#define SECTION_SIZE_BITS 27
#define PFN_SECTION_SHIFT (SECTION_SIZE_BITS - PAGE_SHIFT)
#define PAGES_PER_SECTION (1UL << PFN_SECTION_SHIFT)

/* True for a page frame of RAM that has a struct page and a mapping (memblock holes excluded). */
int pfn_valid(unsigned long pfn);
struct page *pfn_to_page(unsigned long pfn);
unsigned long page_to_pfn(const struct page *page);
#define page_to_phys(page) ((phys_addr_t)page_to_pfn(page) << PAGE_SHIFT)
#define phys_to_page(phys) pfn_to_page((unsigned long)((phys) >> PAGE_SHIFT))
/* One virtually contiguous memory map, as arm64's vmemmap. */
#define nth_page(page, n) ((page) + (n))
/* The page's address in the kernel's linear map. */
void *page_address(const struct page *page);
/* The page of a linear-map or vmap address (NULL for other memory). */
struct page *virt_to_page(const void *addr);
struct page *vmalloc_to_page(const void *addr);

static inline struct zone *page_zone(const struct page *page)
{
	return &contig_page_data.node_zones[(page->flags >> ZONES_PGSHIFT) & ZONES_MASK];
}

static inline pg_data_t *page_pgdat(const struct page *page)
{
	return &contig_page_data;
}

static inline int page_to_nid(const struct page *page)
{
	return 0;
}

static inline int page_ref_count(const struct page *page)
{
	return atomic_read(&page->_refcount);
}

static inline void set_page_count(struct page *page, int v)
{
	atomic_set(&page->_refcount, v);
}

static inline void init_page_count(struct page *page)
{
	set_page_count(page, 1);
}

static inline int page_count(const struct page *page)
{
	return atomic_read(&compound_head(page)->_refcount);
}

static inline int put_page_testzero(struct page *page)
{
	return atomic_dec_and_test(&page->_refcount);
}

static inline int page_mapcount(const struct page *page)
{
	return atomic_read(&page->_mapcount) + 1;
}

static inline unsigned int compound_order(const struct page *page)
{
	if (!PageHead(page))
		return 0;
	return page[1].compound_order;
}

static inline unsigned long page_private(const struct page *page)
{
	return page->private_;
}

static inline void set_page_private(struct page *page, unsigned long v)
{
	page->private_ = v;
}

void get_page(struct page *page);
void put_page(struct page *page);

void lock_page(struct page *page);
void unlock_page(struct page *page);

/* Zeroes the page at addr (page-aligned) without reading it first (platform/arch/clear_page.cpp). */
void clear_page(void *addr);

static inline void copy_page(void *to, const void *from)
{
	__builtin_memcpy(to, from, PAGE_SIZE);
}

/* ---- the page allocator ---- */

/* The order of the smallest block holding size bytes. */
static inline constexpr int get_order(unsigned long size)
{
	if (size <= PAGE_SIZE)
		return 0;
	return 64 - __builtin_clzl((size - 1) >> PAGE_SHIFT);
}

struct page *__alloc_pages_nodemask(gfp_t gfp_mask, unsigned int order, int preferred_nid, void *nodemask);

static inline struct page *__alloc_pages(gfp_t gfp_mask, unsigned int order, int preferred_nid)
{
	return __alloc_pages_nodemask(gfp_mask, order, preferred_nid, NULL);
}

static inline struct page *alloc_pages(gfp_t gfp_mask, unsigned int order)
{
	return __alloc_pages_nodemask(gfp_mask, order, 0, NULL);
}

static inline struct page *alloc_page(gfp_t gfp_mask)
{
	return alloc_pages(gfp_mask, 0);
}

static inline struct page *alloc_pages_node(int nid, gfp_t gfp_mask, unsigned int order)
{
	return __alloc_pages_nodemask(gfp_mask, order, 0, NULL);
}

unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order);
unsigned long get_zeroed_page(gfp_t gfp_mask);
#define __get_free_page(gfp_mask) __get_free_pages((gfp_mask), 0)

/* Drops a reference; the last one frees the block of 2^order pages. */
void __free_pages(struct page *page, unsigned int order);
#define __free_page(page) __free_pages((page), 0)
void free_pages(unsigned long addr, unsigned int order);
#define free_page(addr) free_pages((addr), 0)

/*
 * The freeing path every free takes: with skip_pool false an order-9 block is
 * first offered to the zeroed huge-page pool (insert_hugepage_pool), which
 * keeps it when it returns true; otherwise it goes back to the buddy lists.
 */
void __free_pages_ok(struct page *page, unsigned int order);
void ___free_pages_ok(struct page *page, unsigned int order, bool skip_pool);
bool insert_hugepage_pool(struct page *page, int order);

/*
 * A pre-zeroed huge page from the zeroed huge-page pool for a user of type
 * @type (1: ION), or NULL when the pool has none. Until the pre-zeroed page
 * daemon is built in, the platform's own definition always returns NULL.
 */
struct page *alloc_zeroed_hugepage(gfp_t gfp_mask, int order, bool global_has_priority, int type);

/*
 * The fault paths' zeroed pages (hook sites of handle_mm_fault, wp_page_copy
 * and the huge-pmd faults): a pre-zeroed page when the daemon has one, else
 * a fresh zeroed allocation. kzerod counts every page wanted and every page
 * served from its list. NULL when memory is exhausted.
 */
extern int kzerod_zero_page_alloc_total;
extern int kzerod_zero_page_alloc_prezero;
struct page *alloc_zeroed_page(void);
struct page *alloc_anon_fault_page(void);
struct page *alloc_wp_zero_copy_page(void);
struct page *alloc_thp_fault_page(bool wp);

void split_page(struct page *page, unsigned int order);
/* Readies a block taken outside the allocator's own path (zeroing, compound head) as a fresh allocation. */
void prep_new_page(struct page *page, unsigned int order, gfp_t gfp_flags, unsigned int alloc_flags);
void prep_compound_page(struct page *page, unsigned int order);

/*
 * Contiguous ranges [start, end) of page frames: the pageblocks are isolated,
 * movable pages migrated out, and the free pages taken; each page of the
 * range then holds one reference. -EBUSY when a page cannot be moved or a
 * pageblock is already isolated. With @drain clear the LRU and per-CPU list
 * drains around the migration are skipped (the caller drained once).
 */
int __alloc_contig_range(unsigned long start, unsigned long end, unsigned int migratetype, gfp_t gfp_mask,
			 bool drain);
int alloc_contig_range(unsigned long start, unsigned long end, unsigned int migratetype, gfp_t gfp_mask);
int alloc_contig_range_fast(unsigned long start, unsigned long end, unsigned int migratetype);
void free_contig_range(unsigned long pfn, unsigned int nr_pages);
/* Gives the reserved pages of [start, end) to the buddy lists (poison 0..255 fills them first); the number freed. */
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);
/* The LRU add caches and per-CPU free lists of every CPU (the model has neither: the calls are counted). */
void lru_add_drain_all(void);
void drain_all_pages(struct zone *zone);
/* Asynchronous compaction of the node (the vendor kernel's compact_node_async). */
void compact_node_async(void);
/* Shrinks every slab cache, as echo 2 > drop_caches does. */
void drop_slab(void);
/* The page of a valid, online frame, or NULL (all memory is online here). */
static inline struct page *pfn_to_online_page(unsigned long pfn)
{
	return pfn_valid(pfn) ? pfn_to_page(pfn) : NULL;
}

/* VM event counters (the ones the system counts). */
enum vm_event_item {
	PGALLOC_DMA32,
	PGALLOC_NORMAL,
	PGALLOC_MOVABLE,
	DROP_SLAB,
	NR_VM_EVENT_ITEMS
};
extern atomic_long_t vm_event_states[NR_VM_EVENT_ITEMS];
static inline void count_vm_events(enum vm_event_item item, long delta)
{
	atomic_long_add(delta, &vm_event_states[item]);
}
static inline void count_vm_event(enum vm_event_item item)
{
	count_vm_events(item, 1);
}
static inline void __count_zone_vm_events(enum vm_event_item item, struct zone *zone, long delta)
{
	count_vm_events((enum vm_event_item)(item + zone_idx(zone)), delta);
}
static inline void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);

/* ---- counters ---- */

extern atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
extern atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
extern atomic_long_t _totalram_pages;

static inline unsigned long totalram_pages(void)
{
	return (unsigned long)atomic_long_read(&_totalram_pages);
}

static inline unsigned long global_zone_page_state(enum zone_stat_item item)
{
	long x = atomic_long_read(&vm_zone_stat[item]);
	return x < 0 ? 0 : (unsigned long)x;
}

/*
 * The node counter with every CPU's unfolded diff added, so a reader sees
 * each update made before it (the kernel's snapshot form; vm_node_stat
 * alone lags by up to the threshold per CPU).
 */
unsigned long global_node_page_state(enum node_stat_item item);

static inline unsigned long zone_page_state(struct zone *zone, enum zone_stat_item item)
{
	long x = atomic_long_read(&zone->vm_stat[item]);
	return x < 0 ? 0 : (unsigned long)x;
}

void mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta);
static inline void __mod_zone_page_state(struct zone *zone, enum zone_stat_item item, long delta)
{
	mod_zone_page_state(zone, item, delta);
}
void mod_node_page_state(struct pglist_data *pgdat, enum node_stat_item item, long delta);
#define global_page_state(item) global_zone_page_state(item)
#define nr_free_pages() global_zone_page_state(NR_FREE_PAGES)

/* ---- mapping pages ---- */

/* Operations of a process mapping; a mapping without any is anonymous memory. */
struct vm_operations_struct {
	void (*open)(struct vm_area_struct *area);
	void (*close)(struct vm_area_struct *area);
};

static inline unsigned long vma_pages(const struct vm_area_struct *vma)
{
	return (vma->vm_end - vma->vm_start) >> PAGE_SHIFT;
}

/* Maps the page frames [pfn, pfn + size/PAGE_SIZE) at addr of the vma: the mapping aliases the frames. */
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
		    pgprot_t prot);
int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page);

#define VM_MAP 0x00000004
/* A kernel mapping of @count pages in order; the mapping aliases the pages. */
void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot);
void vunmap(const void *addr);
void *vm_map_ram(struct page **pages, unsigned int count, int node, pgprot_t prot);
void vm_unmap_ram(const void *mem, unsigned int count);

extern int min_free_kbytes;

/* Extra lines of show_mem() and of memory reports: subscribers print into the seq file given as data, or to the log when it is NULL. */
struct atomic_notifier_head;
extern struct atomic_notifier_head show_mem_extra_notifier;
/* The memory state in the log (zones, then the extra lines); filter and nodemask are ignored. */
void show_mem(unsigned int filter, void *nodemask);
struct notifier_block;
int show_mem_extra_notifier_register(struct notifier_block *nb);
int show_mem_extra_notifier_unregister(struct notifier_block *nb);
/* Runs the chain with no seq file (continuation text in the log), then ends the line. */
void show_mem_extra_call_notifiers(void);

/* The sysinfo figures of the memory reports, in pages (mem_unit 4096). */
struct sysinfo {
	long uptime;
	unsigned long loads[3];
	unsigned long totalram, freeram, sharedram, bufferram, totalswap, freeswap;
	unsigned short procs, pad;
	unsigned long totalhigh, freehigh;
	unsigned int mem_unit;
};
void si_meminfo(struct sysinfo *val);
/* The swap figures; without a swap area both are 0. */
void si_swapinfo(struct sysinfo *val);
long si_mem_available(void);
unsigned long vmalloc_nr_pages(void);
unsigned long total_swapcache_pages(void);
extern unsigned long totalreserve_pages;
extern unsigned long totalcma_pages;
/* The compressed swap pool's pages, and the swap pages in use (1 when none). */
unsigned long get_swap_comp_pool_nrpages(void);
unsigned long get_swap_orig_data_nrpages(void);

/* The memory extensions' figures the platform's reports add (pages). */
extern long totalrbin_pages;
extern atomic_t rbin_free_pages;
extern atomic_t rbin_cached_pages;
extern atomic_t rbin_pool_pages;
extern atomic_t rbin_allocated_pages;
unsigned long kzerod_get_zeroed_size(void);
unsigned long total_hugepage_pool_pages(void);

/* vm.mmap_readaround_limit (pages, default 32) and the read-around window of a file fault it caps. */
extern int mmap_readaround_limit;
unsigned long mmap_readaround_window(unsigned long ra_pages);
