// SPDX-License-Identifier: GPL-2.0
/*
 * ioremap/memremap over the physical-address arena: a mapping is the host
 * backing of the registered range, so every mapping of one physical range
 * shares the same bytes, as mappings of one device or one reserved region do.
 */
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/io.h>
#include <sim/phys.h>

#include "../mm/phys_arena.h"

namespace {

void __iomem *remap(phys_addr_t phys, size_t size, const char *who)
{
	phys_arena::region r;
	if (!size || !phys_arena::find_phys(phys, size, &r)) {
		pr_warn("%s: nothing at physical %#llx size %#zx\n", who, (unsigned long long)phys, size);
		return nullptr;
	}
	return r.host + (phys - r.base);
}

} // namespace

/* Device memory: a register window or an arena range; ordinary kernel memory is refused like RAM. */
void __iomem *ioremap(phys_addr_t phys_addr, size_t size)
{
	return remap(phys_addr, size, "ioremap");
}
EXPORT_SYMBOL(ioremap);

void __iomem *ioremap_wc(phys_addr_t phys_addr, size_t size)
{
	return remap(phys_addr, size, "ioremap_wc");
}
EXPORT_SYMBOL(ioremap_wc);

void __iomem *ioremap_cache(phys_addr_t phys_addr, size_t size)
{
	return remap(phys_addr, size, "ioremap_cache");
}
EXPORT_SYMBOL(ioremap_cache);

void iounmap(volatile void __iomem *addr)
{
	/* The backing belongs to its range; nothing to undo. */
}
EXPORT_SYMBOL(iounmap);

/*
 * memremap: an arena range (reserved memory) maps to its backing; memory of
 * the linear map (ordinary kernel memory) to itself, as the kernel returns
 * __va() for System RAM with MEMREMAP_WB.
 */
void *memremap(resource_size_t offset, size_t size, unsigned long flags)
{
	if (!flags || !size)
		return nullptr;
	phys_arena::region r;
	if (phys_arena::find_phys(offset, size, &r))
		return r.host + (offset - r.base);
	if ((flags & MEMREMAP_WB) && offset >= LINEAR_MAP_PHYS_BASE)
		return __va(offset);
	pr_warn("memremap: nothing at physical %#llx size %#zx\n", (unsigned long long)offset, size);
	return nullptr;
}
EXPORT_SYMBOL(memremap);

void memunmap(void *addr)
{
}
EXPORT_SYMBOL(memunmap);
