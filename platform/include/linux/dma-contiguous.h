/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The default contiguous-memory area of kernel/dma/contiguous.c: sized by
 * "cma=" and reserved from memblock below a limit at boot; its pageblocks
 * go to the page allocator as MIGRATE_CMA at the core initcall level, so
 * movable allocations use them (nothing here hands out contiguous ranges).
 */
#include <linux/types.h>

struct cma;

extern struct cma *dma_contiguous_default_area;

/* From arm64_memblock_init(): the "cma=" area below @limit, if one was asked for. */
void dma_contiguous_reserve(phys_addr_t limit);
/* Reserves @size bytes at @base (or anywhere below @limit unless @fixed); 0 or -errno. */
int dma_contiguous_reserve_area(phys_addr_t size, phys_addr_t base, phys_addr_t limit, struct cma **res_cma,
				bool fixed);
/* The area's first physical address and size, for reports. */
phys_addr_t cma_get_base(const struct cma *cma);
unsigned long cma_get_size(const struct cma *cma);
