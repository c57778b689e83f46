/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Private to platform/mm (and platform/dma): the RAM arena behind struct
 * page. RAM is one memfd mapped once as the linear map; any other mapping of
 * a page (vmap, user mappings) maps the same memfd offset again, so all
 * mappings alias the same bytes.
 *
 * Lock order: a CPU's page-list lock (page_alloc.cpp), then zone->lock,
 * then nothing; the vmap registry lock is a leaf.
 */
#include <utility>
#include <vector>
#include <linux/mm.h>

namespace mm_host {
/* Creates the memfd of size bytes and maps it shared; NULL on failure. */
u8 *arena_create(size_t size);
/*
 * Maps at hint when that range is free, elsewhere otherwise: RAM and
 * reserved memory sit at the same host addresses on every boot, so what the
 * kernel prints of them is the same from run to run (the hints avoid the
 * sanitizers' fixed ranges).
 */
void *map_at_hint(void *hint, size_t size, int prot, int flags, int fd);
inline void *const arena_hint = (void *)0x500000000000ULL;
inline void *const reserved_hint = (void *)0x510000000000ULL;
/* Reserves len bytes of address space (no access) for an alias mapping. */
void *alias_reserve(size_t len);
/* Maps arena bytes [offset, offset + len) at addr (inside a reservation); 0 or -errno. */
int alias_map(void *addr, u64 offset, size_t len);
void alias_release(void *addr, size_t len);
/* Drops the arena bytes [offset, offset + len) (page aligned): they read as zeroes afterwards; false on failure. */
bool arena_discard(u8 *arena, u64 offset, size_t len);
/* Zeroed memory for the memory map, backed by huge pages where the host
 * allows: boot touches every struct page once; NULL on failure. */
void *memmap_alloc(size_t size);
/* The page cache took the frame at arena offset: once sim::ram_prefault()
 * is on, the frames the allocator hands out next are faulted in ahead. */
void prefault_near(u64 offset);
/* A map of per_frame bytes per page frame from start_pfn on (nr frames):
 * its entries are faulted in with the frames they describe. One map. */
void prefault_companion(void *base, size_t per_frame, unsigned long start_pfn, unsigned long nr);
} // namespace mm_host

namespace mm_core {
/* Arena offset of a page frame (pfn_valid pfns only). */
u64 pfn_offset(unsigned long pfn);
/* Maps the pages in order at a fresh reservation; NULL on failure. */
void *map_pages(struct page **pages, unsigned int count);
/* memblock_free_all(): the whole pages [start_pfn, end_pfn) leave the reserved state and count as RAM. */
void free_pages_memory(unsigned long start_pfn, unsigned long end_pfn);
/* A reserved pageblock of a CMA area to the buddy lists as MIGRATE_CMA. */
void init_cma_reserved_pageblock(unsigned long pfn);
/* One reserved page to the buddy lists (free_reserved_area()). */
void free_reserved_page(struct page *page);
/* The free ranges of memblock, memory minus reserved, in address order. */
void memblock_free_ranges(std::vector<std::pair<phys_addr_t, phys_addr_t>> *out);
/* The pfn range of RAM, for iteration. */
unsigned long start_pfn();
unsigned long end_pfn();
/* Whether each of the count frames from pfn is valid (pfn_valid). */
bool pfn_range_valid(unsigned long pfn, unsigned long count);
/* Whether addr lies in the linear map of RAM. */
bool in_linear_map(const void *addr);
/* Cached pages of block devices' own inodes (the Buffers figure). */
void nr_blockdev_pages_add(long nr);
unsigned long nr_blockdev_pages();
/* Slab bytes in use, reclaimable (SLAB_RECLAIM_ACCOUNT caches) or not; kept as pages in the node counters. */
void slab_account(bool reclaimable, long bytes);
} // namespace mm_core

/*
 * Process memory (memory.cpp, swapfile.cpp, vmscan.cpp). Lock order:
 * mmap_sem > page lock > page_table_lock > rmap_lock > swap cache lock >
 * lru_lock.
 */
#include <linux/swap.h>
struct vm_area_struct;
int handle_mm_fault_sim(struct vm_area_struct *vma, unsigned long addr);
/* Unmaps every pte of page (anonymous: to entry); 0 when none is left. */
int try_to_unmap_sim(struct page *page, swp_entry_t entry);
void remap_swapped_page(struct page *page, swp_entry_t entry);
bool page_referenced_sim(struct page *page);
/* Takes a page whose last mapping went off the LRU (not when isolated). */
void lru_del_unmapped(struct page *page);
/* The swap cache: pages being written to their slot. */
int add_to_swap_cache(struct page *page, swp_entry_t entry);
void delete_from_swap_cache(struct page *page);
/* The page of entry with a reference, or NULL. */
struct page *lookup_swap_cache(swp_entry_t entry);
