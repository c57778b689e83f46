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
#include <thread>
#include <sim/mm.h>
#include "page_internal.h"

#if defined(__SANITIZE_ADDRESS__)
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
#if defined(__SANITIZE_ADDRESS__)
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

namespace sim {

bool ram_prefault()
{
	if (!g_arena || !g_arena_size)
		return false;
	/*
	 * One thread (more only contend on the host's shmem locks), 2 MiB at
	 * a time from the top, where the allocator hands out frames first;
	 * each step holds the host's mmap lock only briefly, so the phone's
	 * own mappings (vmap, user mappings) are not held up. Only page
	 * tables and backing change, never the bytes, so it races harmlessly
	 * with the phone using the same pages.
	 */
	std::thread([base = g_arena, size = g_arena_size] {
		constexpr size_t step = 2u << 20;
		for (size_t end = size; end > 0;) {
			size_t len = end >= step ? step : end;
			end -= len;
			if (madvise(base + end, len, MADV_POPULATE_WRITE) && errno == EINVAL)
				return; /* a host without MADV_POPULATE_WRITE */
		}
	}).detach();
	return true;
}

} // namespace sim
