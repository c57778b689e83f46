// SPDX-License-Identifier: GPL-2.0
/*
 * Host side of the RAM arena: one memfd, mapped once for the linear map and
 * again for every alias (vmap, user mappings), so a write through any
 * mapping is seen through all the others, as with page tables over the same
 * frames.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include <sim/mm.h>
#include "page_internal.h"

#ifdef Q8_ASAN
#include <sanitizer/lsan_interface.h>
#endif

namespace {
int g_fd = -1;
u8 *g_arena;
size_t g_arena_size;
}

namespace mm_host {

void *map_at_hint(void *hint, size_t size, int prot, int flags, int fd)
{
	void *p = mmap(hint, size, prot, flags | MAP_FIXED_NOREPLACE, fd, 0);
	if (p != MAP_FAILED && p != hint) { /* a kernel without MAP_FIXED_NOREPLACE */
		munmap(p, size);
		p = MAP_FAILED;
	}
	if (p == MAP_FAILED)
		p = mmap(nullptr, size, prot, flags, fd, 0);
	return p;
}

u8 *arena_create(size_t size)
{
	int fd = memfd_create("quarna8-ram", MFD_CLOEXEC);
	if (fd < 0)
		return nullptr;
	if (ftruncate(fd, (off_t)size)) {
		close(fd);
		return nullptr;
	}
	void *p = map_at_hint(arena_hint, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd);
	if (p == MAP_FAILED) {
		close(fd);
		return nullptr;
	}
	/* The phone ages its own pages: the host need not, and unmapping
	 * the arena then skips marking every page of it accessed. */
	madvise(p, size, MADV_RANDOM);
	g_fd = fd;
	g_arena = (u8 *)p;
	g_arena_size = size;
	return (u8 *)p;
}

void *alias_reserve(size_t len)
{
	void *p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	return p == MAP_FAILED ? nullptr : p;
}

int alias_map(void *addr, u64 offset, size_t len)
{
	void *p = mmap(addr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, g_fd, (off_t)offset);
	return p == MAP_FAILED ? -errno : 0;
}

bool arena_discard(u8 *arena, u64 offset, size_t len)
{
	return g_fd >= 0 && fallocate(g_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, (off_t)offset, (off_t)len) == 0;
}

void *memmap_alloc(size_t size)
{
	void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (p == MAP_FAILED)
		return nullptr;
	madvise(p, size, MADV_HUGEPAGE); /* a hint: 4 KiB pages work too */
#ifdef Q8_ASAN
	/* Buffer heads and mappings hang off struct page: the leak checker must
	 * see the map as it saw the heap block the map used to be. */
	__lsan_register_root_region(p, size);
#endif
	return p;
}

void alias_release(void *addr, size_t len)
{
	munmap(addr, len);
}

} // namespace mm_host

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace {

/*
 * Faulting ahead of the page cache. The allocator hands out a 4 MiB block
 * from its start, then the block below it; each page the page cache takes
 * names its block, and a host thread of its own faults in the rest of that
 * block and the next blocks down before the phone gets there. Only page
 * tables and backing change, never the bytes, so it races harmlessly with
 * the phone using the same pages; a block is done once (a block the
 * allocator gives back to the host faults on demand again).
 */
constexpr unsigned block_shift = 22;
constexpr long blocks_ahead = 15; /* 64 MiB with the block entered */

/*
 * The host zeroes what it faults in, at about the rate a writer fills the
 * page cache, so RAM's blocks are shared by two threads (alternate blocks)
 * and a per-frame map kept beside RAM (the block layer's buffer rings) has
 * a thread of its own, faulting in the entries of the same blocks' frames.
 */
struct prefaulter {
	std::mutex lock;
	std::condition_variable wake;
	long want = -1;         /* the block the page cache entered; under lock */
	std::vector<bool> done; /* blocks faulted in; the thread's own */
	u8 *base;
	size_t per_frame; /* the map's bytes per frame */
	u64 first, len;   /* arena offset of the map's first frame; its bytes */
	unsigned phase, stride; /* this thread's blocks: k % stride == phase */
};
constexpr unsigned ram_threads = 2;
std::atomic<prefaulter *> g_pf[ram_threads + 1]; /* RAM's, the companion map's */
std::atomic<long> g_pf_seen{-1};   /* the last block named, to wake the threads once per block */
std::mutex g_pf_start;             /* starting the threads */
prefaulter *g_companion;           /* registered, not yet started; under g_pf_start */

void prefault_thread(prefaulter *pf)
{
	const long nblocks = (long)pf->done.size();

	for (;;) {
		long b;
		{
			std::unique_lock<std::mutex> g(pf->lock);
			pf->wake.wait(g, [pf] { return pf->want >= 0; });
			b = pf->want;
			pf->want = -1;
		}
		for (long k = b; k >= 0 && k >= b - blocks_ahead && k < nblocks; k--) {
			if (pf->done[(size_t)k] || (unsigned long)k % pf->stride != pf->phase)
				continue;
			pf->done[(size_t)k] = true;
			u64 off = (u64)k << block_shift, end = off + ((u64)1 << block_shift);
			if (end > pf->first) {
				u64 from = (std::max(off, pf->first) - pf->first) / PAGE_SIZE * pf->per_frame;
				u64 to = std::min((end - pf->first) / PAGE_SIZE * pf->per_frame, pf->len);
				from &= ~(u64)(PAGE_SIZE - 1);
				if (from < to && madvise(pf->base + from, (size_t)(to - from), MADV_POPULATE_WRITE) &&
				    errno == EINVAL)
					return; /* a host without MADV_POPULATE_WRITE */
			}
			std::lock_guard<std::mutex> g(pf->lock);
			if (pf->want >= 0)
				break; /* the phone moved on: follow it */
		}
	}
}

/* Starts pf's thread; under g_pf_start. */
void prefault_start(unsigned i, prefaulter *pf)
{
	pf->done.assign((g_arena_size + (1u << block_shift) - 1) >> block_shift, false);
	std::thread(prefault_thread, pf).detach();
	g_pf[i].store(pf, std::memory_order_release);
}

} // namespace

namespace mm_host {

void prefault_near(u64 offset)
{
	long b = (long)(offset >> block_shift);

	if (!g_pf[0].load(std::memory_order_acquire) || g_pf_seen.load(std::memory_order_relaxed) == b)
		return;
	g_pf_seen.store(b, std::memory_order_relaxed);
	for (auto &slot : g_pf) {
		prefaulter *pf = slot.load(std::memory_order_acquire);
		if (!pf)
			continue;
		{
			std::lock_guard<std::mutex> g(pf->lock);
			pf->want = b;
		}
		pf->wake.notify_one();
	}
}

void prefault_companion(void *base, size_t per_frame, unsigned long start_pfn, unsigned long nr)
{
	std::lock_guard<std::mutex> g(g_pf_start);
	if (g_companion || g_pf[ram_threads].load())
		return; /* one map only */
	auto *pf = new prefaulter();
	pf->base = (u8 *)base;
	pf->per_frame = per_frame;
	pf->first = mm_core::pfn_offset(start_pfn);
	pf->len = (u64)nr * per_frame;
	pf->phase = 0;
	pf->stride = 1;
	if (g_pf[0].load())
		prefault_start(ram_threads, pf);
	else
		g_companion = pf;
}

} // namespace mm_host

namespace sim {

bool ram_prefault()
{
	if (!g_arena || !g_arena_size)
		return false;
	{
		std::lock_guard<std::mutex> g(g_pf_start);
		if (g_pf[0].load())
			return true;
		for (unsigned i = 0; i < ram_threads; i++) {
			auto *pf = new prefaulter();
			pf->base = g_arena;
			pf->per_frame = PAGE_SIZE;
			pf->first = 0;
			pf->len = g_arena_size;
			pf->phase = i;
			pf->stride = ram_threads;
			prefault_start(i, pf);
		}
		if (g_companion)
			prefault_start(ram_threads, std::exchange(g_companion, nullptr));
	}
	/* Where the allocator stands now, so the first I/O finds its pages ready. */
	struct page *probe = alloc_page(GFP_KERNEL);
	if (probe) {
		mm_host::prefault_near(mm_core::pfn_offset(page_to_pfn(probe)));
		__free_page(probe);
	}
	return true;
}

} // namespace sim
