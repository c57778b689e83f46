/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Translation between kernel virtual and physical addresses.
 *
 * Physical ranges registered in the physical-address arena (sim/phys.h:
 * reserved memory, device windows, simulated DRAM) translate both ways to
 * their host backing. Any other kernel memory (kmalloc, vmalloc, static data)
 * is reached through a linear map: its physical address is its host address
 * plus LINEAR_MAP_PHYS_BASE, far above every registered range, so __pa() of
 * a kmalloc'd buffer handed to a device or the secure monitor comes back
 * through __va() to the same buffer.
 */
#include <linux/types.h>

#define LINEAR_MAP_PHYS_BASE (1ULL << 48)

phys_addr_t __virt_to_phys(unsigned long x);
void *__phys_to_virt(phys_addr_t x);

#define __pa(x) __virt_to_phys((unsigned long)(x))
#define __pa_symbol(x) __pa(x)
#define __va(x) ((void *)__phys_to_virt((phys_addr_t)(x)))
#define __phys_to_pfn(paddr) ((unsigned long)((paddr) >> PAGE_SHIFT))
#define __pfn_to_phys(pfn) ((phys_addr_t)(pfn) << PAGE_SHIFT)
#define virt_to_pfn(x) __phys_to_pfn(__pa(x))

static inline phys_addr_t virt_to_phys(const volatile void *x)
{
	return __virt_to_phys((unsigned long)x);
}

static inline void *phys_to_virt(phys_addr_t x)
{
	return __phys_to_virt(x);
}
