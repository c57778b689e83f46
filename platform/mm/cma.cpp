// SPDX-License-Identifier: GPL-2.0
/*
 * The default CMA area (kernel/dma/contiguous.c, mm/cma.c): "cma=" sizes it,
 * dma_contiguous_reserve() places it top-down below the DMA limit, aligned
 * to the largest buddy block, and cma_init_reserved_areas() releases its
 * pageblocks to the buddy lists as MIGRATE_CMA. One area; cma_alloc() is
 * not stood in for (nothing calls it).
 */
#include <algorithm>
#include <linux/kernel.h>
#include <linux/dma-contiguous.h>
#include <linux/export.h>
#include <linux/init.h>
#include <linux/memblock.h>
#include <linux/mm.h>
#include <linux/mmzone.h>
#include <linux/pfn.h>
#include <linux/printk.h>
#include "page_internal.h"

struct cma {
	unsigned long base_pfn;
	unsigned long count;
	const char *name;
};

struct cma *dma_contiguous_default_area;

namespace {

struct cma cma_areas[1];
unsigned cma_area_count;
phys_addr_t size_cmdline; /* "cma=": 0 asks for no area */

int early_cma(char *p)
{
	if (!p) {
		pr_err("Config string not provided\n");
		return -EINVAL;
	}
	size_cmdline = memparse(p, &p);
	return 0;
}
early_param("cma", early_cma);

int cma_declare_contiguous(phys_addr_t base, phys_addr_t size, phys_addr_t limit, phys_addr_t alignment,
			   bool fixed, const char *name, struct cma **res_cma)
{
	if (cma_area_count == ARRAY_SIZE(cma_areas)) {
		pr_err("Not enough slots for CMA reserved regions!\n");
		return -ENOSPC;
	}
	alignment = std::max(alignment, (phys_addr_t)PAGE_SIZE << std::max(MAX_ORDER - 1, pageblock_order));
	size = ALIGN(size, alignment);
	if (!size)
		return -EINVAL;
	if (fixed) {
		if (base & (alignment - 1) || memblock_is_region_reserved(base, size) || memblock_reserve(base, size))
			return -EBUSY;
	} else {
		base = memblock_phys_alloc_range(size, alignment, 0, limit ? limit : MEMBLOCK_ALLOC_ACCESSIBLE);
		if (!base)
			return -ENOMEM;
	}
	struct cma *cma = &cma_areas[cma_area_count++];
	cma->base_pfn = PFN_DOWN(base);
	cma->count = size >> PAGE_SHIFT;
	cma->name = name;
	*res_cma = cma;
	pr_info("cma: Reserved %lu MiB at %pa\n", (unsigned long)(size >> 20), &base);
	return 0;
}

/* cma_activate_area(): every pageblock of the area to the buddy lists as MIGRATE_CMA. */
int cma_init_reserved_areas(void)
{
	for (unsigned i = 0; i < cma_area_count; i++) {
		struct cma *cma = &cma_areas[i];
		for (unsigned long pfn = cma->base_pfn; pfn < cma->base_pfn + cma->count; pfn += pageblock_nr_pages)
			mm_core::init_cma_reserved_pageblock(pfn);
		totalcma_pages += cma->count;
	}
	return 0;
}
core_initcall(cma_init_reserved_areas);

} // namespace

int dma_contiguous_reserve_area(phys_addr_t size, phys_addr_t base, phys_addr_t limit, struct cma **res_cma,
				bool fixed)
{
	memblock_memsize_disable_tracking();
	int ret = cma_declare_contiguous(base, size, limit, 0, fixed, "reserved", res_cma);
	memblock_memsize_enable_tracking();
	if (ret)
		return ret;
	memblock_memsize_record("dma_cma", cma_get_base(*res_cma), cma_get_size(*res_cma), false, true);
	return 0;
}

void dma_contiguous_reserve(phys_addr_t limit)
{
	if (!size_cmdline || dma_contiguous_default_area)
		return;
	pr_debug("dma_contiguous_reserve: reserving %ld MiB for global area\n", (long)(size_cmdline >> 20));
	dma_contiguous_reserve_area(size_cmdline, 0, limit, &dma_contiguous_default_area, false);
}

phys_addr_t cma_get_base(const struct cma *cma)
{
	return PFN_PHYS(cma->base_pfn);
}

unsigned long cma_get_size(const struct cma *cma)
{
	return cma->count << PAGE_SHIFT;
}
