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

struct prefaulter {
	std::mutex lock;
	std::condition_variable wake;
	long want = -1;               /* the block the page cache entered; under lock */
	std::vector<bool> done;       /* blocks faulted in; the thread's own */
};
std::atomic<prefaulter *> g_pf{nullptr};
std::atomic<long> g_pf_seen{-1}; /* the last block named, to wake the thread once per block */

void prefault_thread(prefaulter *pf, u8 *base, size_t size)
{
	const long nblocks = (long)((size + (1u << block_shift) - 1) >> block_shift);

	for (;;) {
		long b;
		{
			std::unique_lock<std::mutex> g(pf->lock);
			pf->wake.wait(g, [pf] { return pf->want >= 0; });
			b = pf->want;
			pf->want = -1;
		}
		for (long k = b; k >= 0 && k >= b - blocks_ahead && k < nblocks; k--) {
			if (pf->done[(size_t)k])
				continue;
			pf->done[(size_t)k] = true;
			size_t off = (size_t)k << block_shift;
			size_t len = std::min(size - off, (size_t)1 << block_shift);
			if (madvise(base + off, len, MADV_POPULATE_WRITE) && errno == EINVAL)
				return; /* a host without MADV_POPULATE_WRITE */
			std::lock_guard<std::mutex> g(pf->lock);
			if (pf->want >= 0)
				break; /* the phone moved on: follow it */
		}
	}
}

} // namespace

namespace mm_host {

void prefault_near(u64 offset)
{
	prefaulter *pf = g_pf.load(std::memory_order_acquire);
	long b = (long)(offset >> block_shift);

	if (!pf || g_pf_seen.load(std::memory_order_relaxed) == b)
		return;
	g_pf_seen.store(b, std::memory_order_relaxed);
	{
		std::lock_guard<std::mutex> g(pf->lock);
		pf->want = b;
	}
	pf->wake.notify_one();
}

} // namespace mm_host

namespace sim {

bool ram_prefault()
{
	if (!g_arena || !g_arena_size)
		return false;
	if (g_pf.load())
		return true;
	auto *pf = new prefaulter();
	pf->done.assign((g_arena_size + (1u << block_shift) - 1) >> block_shift, false);
	std::thread(prefault_thread, pf, g_arena, g_arena_size).detach();
	g_pf.store(pf, std::memory_order_release);
	/* Where the allocator stands now, so the first I/O finds its pages ready. */
	struct page *probe = alloc_page(GFP_KERNEL);
	if (probe) {
		mm_host::prefault_near(mm_core::pfn_offset(page_to_pfn(probe)));
		__free_page(probe);
	}
	return true;
}

} // namespace sim
