/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * memblock as seen after boot: the RAM ranges and the ranges taken out of
 * them (reserved memory with no linear map). Read-only once the page
 * allocator has started.
 */
#include <linux/types.h>

phys_addr_t memblock_start_of_DRAM(void);
phys_addr_t memblock_end_of_DRAM(void);
phys_addr_t memblock_phys_mem_size(void);
/* True when the byte at addr is RAM with a linear map (not a hole). */
bool memblock_is_map_memory(phys_addr_t addr);
bool memblock_is_memory(phys_addr_t addr);
