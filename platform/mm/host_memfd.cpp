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
#include "page_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {
int g_fd = -1;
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
