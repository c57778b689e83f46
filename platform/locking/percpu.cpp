// SPDX-License-Identifier: GPL-2.0
/*
 * The registry of per-CPU areas: each DEFINE_PER_CPU variable and each
 * alloc_percpu() block registers CPU 0's copy and the stride to the next
 * CPU's, so a pointer into CPU 0's copy maps to any CPU's.
 */
#include <atomic>
#include <cstdlib>
#include <map>
#include <shared_mutex>
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/percpu.h>
#include <linux/printk.h>
#include "context.h"

namespace {

// Maps an address inside CPU 0's copy of a per-CPU area to the same offset in another CPU's copy.
// Registration records start and stride under the exclusive lock. Lookups try a per-thread cache
// first and search the map under the shared lock on a miss. The cache holds only while gen is
// unchanged, and unregistering an area advances gen, so an area must be unregistered before its
// memory is freed.
struct pcpu_registry {
	std::shared_mutex lock;
	std::map<uintptr_t, size_t> areas; /* CPU 0's copy -> stride */
	std::atomic<u64> gen{1};
};

pcpu_registry &registry()
{
	// Allocated once and never deleted, so lookups during process exit still find it.
	static auto *r = new pcpu_registry;
	return *r;
}

struct lookup_cache {
	uintptr_t start = 0;
	size_t stride = 0;
	// Zero never equals the registry's gen, which starts at 1, so an unfilled cache cannot hit.
	u64 gen = 0;
};

[[noreturn]] void not_percpu(const void *p)
{
	sim_die("per-CPU access through %px, which is not in CPU 0's copy of a per-CPU area", p);
}

} // namespace

void __pcpu_register(void *base, size_t stride)
{
	pcpu_registry &r = registry();
	std::unique_lock<std::shared_mutex> g(r.lock);
	r.areas[(uintptr_t)base] = stride;
}
EXPORT_SYMBOL(__pcpu_register);

void __pcpu_unregister(void *base)
{
	pcpu_registry &r = registry();
	std::unique_lock<std::shared_mutex> g(r.lock);
	r.areas.erase((uintptr_t)base);
	r.gen++;
}
EXPORT_SYMBOL(__pcpu_unregister);

void __pcpu_bad_cpu(unsigned int cpu)
{
	sim_die("per-CPU access for CPU %u (NR_CPUS %d)", cpu, NR_CPUS);
}
EXPORT_SYMBOL(__pcpu_bad_cpu);

void *__pcpu_lookup(const void *p, unsigned int cpu)
{
	thread_local lookup_cache cache;
	pcpu_registry &r = registry();
	uintptr_t a = (uintptr_t)p;

	if (unlikely(cpu >= NR_CPUS))
		__pcpu_bad_cpu(cpu);
	if (cache.gen == r.gen.load(std::memory_order_acquire) && a >= cache.start && a < cache.start + cache.stride)
		return (char *)p + (size_t)cpu * cache.stride;
	std::shared_lock<std::shared_mutex> g(r.lock);
	// upper_bound() gives the first area starting above a, so the one before it is the only
	// candidate. With areas at 0x1000 and 0x2000, a = 0x1008 finds 0x2000 and steps back to
	// 0x1000.
	auto it = r.areas.upper_bound(a);
	if (it == r.areas.begin())
		not_percpu(p);
	--it;
	if (a >= it->first + it->second)
		not_percpu(p);
	// gen cannot advance here, because unregistering needs the lock exclusively.
	cache = { it->first, it->second, r.gen.load(std::memory_order_acquire) };
	return (char *)p + (size_t)cpu * it->second;
}
EXPORT_SYMBOL(__pcpu_lookup);

void __percpu *__alloc_percpu(size_t size, size_t align)
{
	size_t a = max(align, sizeof(void *));
	// A size of 0 still gets a distinct address. On a 64-bit host, size 12 with align 4 gives a =
	// 8 and stride = 16, so CPU 2's copy starts at base + 32.
	size_t stride = ALIGN(max(size, (size_t)1), a);
	void *base = aligned_alloc(a, ALIGN(stride * NR_CPUS, a));

	if (!base)
		return NULL;
	memset(base, 0, stride * NR_CPUS);
	__pcpu_register(base, stride);
	return base;
}
EXPORT_SYMBOL(__alloc_percpu);

void __percpu *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return __alloc_percpu(size, align);
}
EXPORT_SYMBOL(__alloc_percpu_gfp);

void free_percpu(void __percpu *ptr)
{
	if (!ptr)
		return;
	// Unregister first: once freed, the address could be handed out and registered again by
	// another thread, and the erase would then remove the new area.
	__pcpu_unregister(ptr);
	free(ptr);
}
EXPORT_SYMBOL(free_percpu);
