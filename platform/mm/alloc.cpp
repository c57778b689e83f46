// SPDX-License-Identifier: GPL-2.0
/*
 * Accounting and fault injection common to every allocator of the stand-in
 * (kmalloc, slab caches, vmalloc), and their control interface (sim/mm.h).
 */
#include <atomic>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <sim/mm.h>

#include "alloc.h"

namespace {

struct thread_stats {
	u64 count = 0;
	gfp_t last_gfp = 0;
	size_t last_size = 0;
};

thread_local thread_stats stats;

std::atomic<unsigned int> fail_next{0};
std::atomic<size_t> fail_at_least{0};
std::atomic<u64> injected{0};

/* Takes one of the "fail the next N" tokens, if any are left. */
bool take_fail_token()
{
	unsigned int n = fail_next.load(std::memory_order_relaxed);
	while (n && !fail_next.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
		;
	return n != 0;
}

} // namespace

namespace mm_alloc {

bool admit(size_t size, gfp_t flags)
{
	might_sleep_if(gfpflags_allow_blocking(flags));
	stats.count++;
	stats.last_gfp = flags;
	stats.last_size = size;
	if (flags & __GFP_NOFAIL)
		return true;
	size_t limit = fail_at_least.load(std::memory_order_relaxed);
	if ((limit && size >= limit) || take_fail_token()) {
		injected.fetch_add(1, std::memory_order_relaxed);
		return false;
	}
	return true;
}

void *host_alloc(size_t size, size_t align)
{
	if (!size)
		size = 1;
	if (align <= alignof(std::max_align_t))
		return malloc(size);
	void *p;
	if (posix_memalign(&p, align, size))
		return nullptr;
	return p;
}

void fill_new(void *p, size_t size, gfp_t flags)
{
	memset(p, (flags & __GFP_ZERO) ? 0 : POISON_INUSE, size);
}

} // namespace mm_alloc

namespace sim {

u64 alloc_count()
{
	return stats.count;
}

gfp_t last_alloc_gfp()
{
	return stats.last_gfp;
}

size_t last_alloc_size()
{
	return stats.last_size;
}

void fail_next_allocs(unsigned int n)
{
	fail_next.store(n, std::memory_order_relaxed);
}

void fail_allocs_at_least(size_t size)
{
	fail_at_least.store(size, std::memory_order_relaxed);
}

void clear_alloc_faults()
{
	fail_next.store(0, std::memory_order_relaxed);
	fail_at_least.store(0, std::memory_order_relaxed);
}

u64 alloc_faults_injected()
{
	return injected.load(std::memory_order_relaxed);
}

} // namespace sim
