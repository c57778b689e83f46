/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * memblock, the early memory map of setup_arch(): the "memory" type (RAM
 * ranges from the device tree, no-map regions removed) and the "reserved"
 * type (the kernel image, reserved memory, early allocations), and the
 * limit below which early allocations are placed. memblock_free_all()
 * hands the free ranges (memory minus reserved) to the page allocator;
 * after that the map is read-only. Each type holds INIT_MEMBLOCK_REGIONS
 * regions (no array doubling): an add beyond that fails with -ENOMEM.
 */
#include <linux/types.h>

#define INIT_MEMBLOCK_REGIONS 128
#define MEMBLOCK_ALLOC_ANYWHERE (~(phys_addr_t)0)
#define MEMBLOCK_ALLOC_ACCESSIBLE 0

enum memblock_flags {
	MEMBLOCK_NONE = 0x0,
	MEMBLOCK_HOTPLUG = 0x1,
	MEMBLOCK_MIRROR = 0x2,
	MEMBLOCK_NOMAP = 0x4,
};

struct memblock_region {
	phys_addr_t base;
	phys_addr_t size;
	enum memblock_flags flags;
};

struct memblock_type {
	unsigned long cnt;
	unsigned long max;
	phys_addr_t total_size;
	struct memblock_region *regions;
	const char *name;
};

struct memblock {
	bool bottom_up;
	phys_addr_t current_limit;
	struct memblock_type memory;
	struct memblock_type reserved;
};

extern struct memblock memblock;
/* "memblock=debug": every change is traced at info level. */
extern int memblock_debug;

#define for_each_memblock(memblock_type, region)                                                   \
	for (region = memblock.memblock_type.regions;                                               \
	     region < (memblock.memblock_type.regions + memblock.memblock_type.cnt); region++)

int memblock_add(phys_addr_t base, phys_addr_t size);
int memblock_remove(phys_addr_t base, phys_addr_t size);
int memblock_reserve(phys_addr_t base, phys_addr_t size);
/* Gives back a reserved range (memblock_remove_range() on the reserved type). */
int memblock_free(phys_addr_t base, phys_addr_t size);

/* Top-down search of a free range in [start, end); end 0 means the current limit. 0 when none. */
phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size, phys_addr_t align);
/* Finds and reserves; 0 when nothing fits. */
phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end);
void memblock_set_current_limit(phys_addr_t limit);
phys_addr_t memblock_get_current_limit(void);

phys_addr_t memblock_start_of_DRAM(void);
phys_addr_t memblock_end_of_DRAM(void);
phys_addr_t memblock_phys_mem_size(void);
bool memblock_is_memory(phys_addr_t addr);
bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size);
/* True when the byte at addr is RAM with a linear map (not a hole). */
bool memblock_is_map_memory(phys_addr_t addr);
bool memblock_is_reserved(phys_addr_t addr);
bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);

/* mem_init(): every free range to the page allocator, whole pages only. */
void memblock_free_all(void);

/*
 * Boot memory-size accounting, called at the hook sites of memblock, the
 * device-tree scans, the CMA reservation and the page allocator's hand-over.
 * The platform's defaults do nothing.
 */
void memblock_memsize_record(const char *name, phys_addr_t base, phys_addr_t size, bool nomap, bool reusable);
void memblock_memsize_free(phys_addr_t base, phys_addr_t size);
void memblock_memsize_mod_kernel_size(long size);
void memblock_memsize_detect_hole(void);
void memblock_memsize_record_add(struct memblock_type *type, phys_addr_t base, phys_addr_t size);
void memblock_memsize_record_remove(struct memblock_type *type, phys_addr_t base, phys_addr_t size);
void memblock_memsize_disable_tracking(void);
void memblock_memsize_enable_tracking(void);
void memblock_memsize_set_name(const char *name);
void memblock_memsize_unset_name(void);
/* "corememsize": the early allocation limit (0: leave it) and the first pfn of the movable zone (0: none). */
phys_addr_t memblock_memsize_core_limit(void);
unsigned long memblock_memsize_movable_start_pfn(void);

/* Boot steps of setup_arch() (arch/arm64/mm/init.c, drivers/of/fdt.c, kernel/dma/contiguous.c). */
/* The memory nodes into memblock; mem_size non-zero replaces them with one bank of that size. */
void early_init_dt_scan_nodes(u64 mem_size);
void arm64_memblock_init(void);
/* The zone boundaries mem_init() uses: DMA32 below 4 GiB, Normal up to the movable zone, if any. */
void zone_sizes_init(unsigned long *dma32_end_pfn, unsigned long *normal_end_pfn);
