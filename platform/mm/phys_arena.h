/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Private interface of the physical-address arena, shared by platform/mm
 * (registry, __pa/__va) and platform/arch (register windows, ioremap).
 *
 * Lock order: the arena's registry lock is a leaf; nothing is called under it.
 */
#include <linux/types.h>

namespace sim {
class mmio_window;
}

namespace phys_arena {

struct region {
	phys_addr_t base;
	size_t size;
	u8 *host;
	sim::mmio_window *mmio; /* NULL for plain memory */
};

/* Registers a range; -EINVAL for an empty or wrapping range, -EBUSY on overlap. */
int add(phys_addr_t base, size_t size, u8 *host, bool owned, sim::mmio_window *mmio);
/* Removes the range at base; returns its owned backing (or NULL) for the caller to free. */
bool remove(phys_addr_t base, region *out, bool *owned);
/* The region holding all of [phys, phys + size). */
bool find_phys(phys_addr_t phys, size_t size, region *out);
/* The region whose host backing holds the byte at host. */
bool find_host(const void *host, region *out);
/* True when at least one register window is registered (barriers are logged only then). */
bool have_mmio();

} // namespace phys_arena
