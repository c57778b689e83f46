// SPDX-License-Identifier: GPL-2.0
/*
 * The physical-address arena: physical ranges backed by host memory, and the
 * kernel's virtual/physical translation (__pa/__va) over them plus the linear
 * map for all other kernel memory (asm/memory.h).
 */
#include <map>
#include <mutex>
#include <shared_mutex>
#include <linux/kernel.h>
#include <linux/export.h>
#include <asm/page.h>
#include <sim/phys.h>

#include "phys_arena.h"

namespace {

// Keeps a registry of disjoint physical ranges, each backed by a host block, and translates
// addresses both ways through it. A range is stored once under its physical base; a second map
// leads from its host start to that base, so a host lookup takes two steps and both maps must
// change together under the lock. Lookups hold the lock shared and copy the region out, so no
// pointer into the maps escapes. Addresses outside the registry fall back to a fixed-offset linear
// map.
struct entry {
	phys_arena::region r;
	bool owned;
};

struct registry {
	std::shared_mutex lock;
	std::map<phys_addr_t, entry> by_phys;   /* key: base */
	std::map<uintptr_t, phys_addr_t> by_host; /* key: host start -> base */
	std::atomic<int> nr_mmio{0};
	std::atomic<int> nr_regions{0};
};

/* Never destroyed: static destructors of other objects may still translate addresses. */
registry &reg()
{
	static registry *r = new registry;
	return *r;
}

bool overlaps(const registry &r, phys_addr_t base, size_t size)
{
	// Stored ranges are disjoint, so only the two neighbours of base can collide. With [0x1000,
	// 0x3000) stored, base 0x2000 collides through the lower neighbour, while 0x3000 merely
	// touches it and is accepted.
	auto it = r.by_phys.lower_bound(base);
	if (it != r.by_phys.end() && it->first < base + size)
		return true;
	if (it == r.by_phys.begin())
		return false;
	--it;
	return it->first + it->second.r.size > base;
}

bool host_overlaps(const registry &r, uintptr_t host, size_t size)
{
	auto it = r.by_host.lower_bound(host);
	if (it != r.by_host.end() && it->first < host + size)
		return true;
	if (it == r.by_host.begin())
		return false;
	--it;
	// The host map holds no size; at() relies on each host entry having its partner in by_phys.
	return it->first + r.by_phys.at(it->second).r.size > host;
}

const entry *lookup_phys_locked(const registry &r, phys_addr_t phys, size_t size)
{
	auto it = r.by_phys.upper_bound(phys);
	if (it == r.by_phys.begin())
		return nullptr;
	--it;
	const phys_arena::region &reg = it->second.r;
	// Comparing offsets instead of end addresses avoids wraparound. For base 0x1000 and size
	// 0x2000, phys 0x2800 leaves 0x800 bytes, so size 0x801 fails.
	if (phys - reg.base >= reg.size || size > reg.size - (phys - reg.base))
		return nullptr;
	return &it->second;
}

const entry *lookup_host_locked(const registry &r, uintptr_t host)
{
	auto it = r.by_host.upper_bound(host);
	if (it == r.by_host.begin())
		return nullptr;
	--it;
	const entry &e = r.by_phys.at(it->second);
	if (host - it->first >= e.r.size)
		return nullptr;
	return &e;
}

} // namespace

namespace phys_arena {

int add(phys_addr_t base, size_t size, u8 *host, bool owned, sim::mmio_window *mmio)
{
	// The overlap tests add base and size, so a wrapping range must be refused first.
	if (!size || !host || base + size < base)
		return -EINVAL;
	registry &r = reg();
	std::unique_lock guard(r.lock);
	// Host blocks must be disjoint too, or a host address would have two physical ones. Both
	// checks precede the inserts, so a refusal changes nothing.
	if (overlaps(r, base, size) || host_overlaps(r, (uintptr_t)host, size))
		return -EBUSY;
	r.by_phys.emplace(base, entry{region{base, size, host, mmio}, owned});
	r.by_host.emplace((uintptr_t)host, base);
	r.nr_regions.fetch_add(1, std::memory_order_release);
	if (mmio)
		r.nr_mmio.fetch_add(1, std::memory_order_relaxed);
	return 0;
}

bool remove(phys_addr_t base, region *out, bool *owned)
{
	registry &r = reg();
	std::unique_lock guard(r.lock);
	auto it = r.by_phys.find(base);
	if (it == r.by_phys.end())
		return false;
	*out = it->second.r;
	*owned = it->second.owned;
	// The host key is read through the iterator, so this must precede the by_phys erase.
	r.by_host.erase((uintptr_t)it->second.r.host);
	r.nr_regions.fetch_sub(1, std::memory_order_release);
	if (it->second.r.mmio)
		r.nr_mmio.fetch_sub(1, std::memory_order_relaxed);
	r.by_phys.erase(it);
	return true;
}

bool find_phys(phys_addr_t phys, size_t size, region *out)
{
	registry &r = reg();
	std::shared_lock guard(r.lock);
	const entry *e = lookup_phys_locked(r, phys, size);
	if (!e)
		return false;
	*out = e->r;
	return true;
}

bool find_host(const void *host, region *out)
{
	registry &r = reg();
	if (!r.nr_regions.load(std::memory_order_acquire))
		return false;	/* every __pa() of kmalloc memory before anything is mapped */
	std::shared_lock guard(r.lock);
	const entry *e = lookup_host_locked(r, (uintptr_t)host);
	if (!e)
		return false;
	*out = e->r;
	return true;
}

bool have_mmio()
{
	return reg().nr_mmio.load(std::memory_order_relaxed) > 0;
}

} // namespace phys_arena

namespace sim {

void *phys_map(phys_addr_t base, size_t size, void *host)
{
	bool owned = !host;
	if (owned) {
		if (!size)
			return nullptr;
		// The block is whole pages, but the unrounded size is registered, so the tail does not
		// translate.
		host = aligned_alloc(PAGE_SIZE, PAGE_ALIGN(size));
		if (!host)
			return nullptr;
		memset(host, 0, PAGE_ALIGN(size));
	}
	if (phys_arena::add(base, size, (u8 *)host, owned, nullptr)) {
		if (owned)
			free(host);
		return nullptr;
	}
	return host;
}

void phys_unmap(phys_addr_t base)
{
	phys_arena::region r;
	// Set only when remove() succeeds, hence the order of the test below.
	bool owned;
	/* Register windows go away with mmio_remove() only. */
	if (!phys_arena::find_phys(base, 1, &r) || r.base != base || r.mmio)
		return;
	if (phys_arena::remove(base, &r, &owned) && owned)
		free(r.host);
}

void *phys_to_host(phys_addr_t phys, size_t size)
{
	phys_arena::region r;
	// A zero size still requires phys itself to lie inside a region.
	if (!phys_arena::find_phys(phys, size ? size : 1, &r))
		return nullptr;
	return r.host + (phys - r.base);
}

bool host_to_phys(const void *host, phys_addr_t *phys)
{
	phys_arena::region r;
	if (!phys_arena::find_host(host, &r))
		return false;
	*phys = r.base + ((const u8 *)host - r.host);
	return true;
}

} // namespace sim

/* arm64 __virt_to_phys: an arena range translates to its physical base, anything else through the linear map. */
phys_addr_t __virt_to_phys(unsigned long x)
{
	phys_addr_t phys;
	if (sim::host_to_phys((const void *)x, &phys))
		return phys;
	return (phys_addr_t)x + LINEAR_MAP_PHYS_BASE;
}
EXPORT_SYMBOL(__virt_to_phys);

/* arm64 __phys_to_virt; NULL for a physical address nothing backs. */
void *__phys_to_virt(phys_addr_t x)
{
	if (void *host = sim::phys_to_host(x, 1))
		return host;
	// The first test keeps the subtraction from wrapping; the second limits the linear window to
	// LINEAR_MAP_PHYS_BASE bytes.
	if (x >= LINEAR_MAP_PHYS_BASE && x - LINEAR_MAP_PHYS_BASE < LINEAR_MAP_PHYS_BASE)
		return (void *)(uintptr_t)(x - LINEAR_MAP_PHYS_BASE);
	return nullptr;
}
EXPORT_SYMBOL(__phys_to_virt);
