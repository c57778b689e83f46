// SPDX-License-Identifier: GPL-2.0
/*
 * The early memory steps of arm64's setup_arch() in 5.4: the device tree's
 * memory nodes into memblock (drivers/of/fdt.c), arm64_memblock_init() with
 * the kernel image and reserved memory, zone_sizes_init() for mem_init(),
 * and free_reserved_area() (mm/page_alloc.c). The accounting hooks of the
 * boot memory-size report run where the vendor tree calls them.
 */
#include <algorithm>
#include <linux/kernel.h>
#include <linux/init.h>
#include <linux/dma-contiguous.h>
#include <linux/export.h>
#include <linux/memblock.h>
#include <linux/mm.h>
#include <linux/of.h>
#include <linux/of_reserved_mem.h>
#include <linux/pfn.h>
#include <linux/printk.h>
#include <asm/sections.h>
#include "page_internal.h"

namespace {

/* arm64 without KASLR: the image sits TEXT_OFFSET above the 2 MiB aligned start of DRAM. */
constexpr phys_addr_t TEXT_OFFSET = 0x80000;
/* The image's segments, and so its end, are 64 KiB aligned. */
constexpr phys_addr_t SEGMENT_ALIGN = 0x10000;
constexpr unsigned long DMA32_END_PFN = 1UL << (32 - PAGE_SHIFT);

int memblock_debug_setup(char *val)
{
	if (val && !strcmp(val, "debug"))
		memblock_debug = 1;
	return 0;
}
early_param("memblock", memblock_debug_setup);

/* early_init_dt_scan_memory(): every (base, size) of every memory node. */
void scan_memory_nodes()
{
	struct device_node *np;
	for_each_node_by_type(np, "memory") {
		int na = of_n_addr_cells(np), ns = of_n_size_cells(np), len = 0;
		const __be32 *reg = (const __be32 *)of_get_property(np, "reg", &len);
		if (!reg || na <= 0 || ns <= 0 || na > 2 || ns > 2)
			continue;
		int cells = len / 4, one = na + ns;
		for (int at = 0; at + one <= cells; at += one) {
			u64 base = of_read_number(reg + at, na), size = of_read_number(reg + at + na, ns);
			if (!size)
				continue;
			pr_debug(" - %llx ,  %llx\n", (unsigned long long)base, (unsigned long long)size);
			memblock_add(base, size);
		}
	}
}

} // namespace

void early_init_dt_scan_nodes(u64 mem_size)
{
	memblock_memsize_disable_tracking();
	scan_memory_nodes();
	if (mem_size) {
		/* The configured size replaces the tree's banks: one bank from the first base. */
		phys_addr_t base = memblock.memory.cnt ? memblock_start_of_DRAM() : 0x80000000ULL;
		memblock_remove(0, MEMBLOCK_ALLOC_ANYWHERE);
		memblock_add(base, mem_size);
	} else if (!memblock.memory.cnt) {
		memblock_add(0x80000000ULL, 1ULL << 30);
	}
	memblock_memsize_enable_tracking();
	memblock_memsize_detect_hole();
}

void arm64_memblock_init(void)
{
	phys_addr_t limit = memblock_memsize_core_limit();
	if (limit)
		memblock_set_current_limit(limit);
	/* The kernel image: what the kernel takes before anything else. */
	phys_addr_t kbase = ALIGN(memblock_start_of_DRAM(), 2ULL << 20) + TEXT_OFFSET;
	memblock_reserve(kbase, ALIGN((phys_addr_t)(_end - _text), SEGMENT_ALIGN));
	early_init_fdt_scan_reserved_mem();
	/* arm64_dma_phys_limit: the end of the 32-bit DMA range, or of DRAM below it. */
	dma_contiguous_reserve(std::min(memblock_end_of_DRAM(), (phys_addr_t)PFN_PHYS(DMA32_END_PFN)));
}

void zone_sizes_init(unsigned long *dma32_end_pfn, unsigned long *normal_end_pfn)
{
	unsigned long start = PFN_DOWN(memblock_start_of_DRAM()), end = PFN_DOWN(memblock_end_of_DRAM());
	unsigned long movable = memblock_memsize_movable_start_pfn();
	*dma32_end_pfn = std::min(end, std::max(start, DMA32_END_PFN));
	*normal_end_pfn = end;
	if (movable > start && movable < end) {
		*normal_end_pfn = movable;
		*dma32_end_pfn = std::min(*dma32_end_pfn, movable);
	}
}

unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long pos = PFN_UP(__pa(start)), last = PFN_DOWN(__pa(end)), pages = 0;
	for (; pos < last; pos++) {
		struct page *page = pfn_to_page(pos);
		if (!page || !PageReserved(page))
			continue;
		void *direct = page_address(page);
		if ((unsigned)poison <= 0xFF)
			memset(direct, poison, PAGE_SIZE);
		mm_core::free_reserved_page(page);
		pages++;
	}
	if (pages && s)
		pr_info("Freeing %s memory: %ldK\n", s, (long)(pages << (PAGE_SHIFT - 10)));
	if (s && (!strcmp(s, "initrd") || !strcmp(s, "unused kernel")))
		memblock_memsize_mod_kernel_size(-(long)(pages << PAGE_SHIFT));
	return pages;
}
EXPORT_SYMBOL(free_reserved_area);
