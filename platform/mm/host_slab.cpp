// SPDX-License-Identifier: GPL-2.0
/* Host side of the slab caches: their reserved range and the sanitizer's view of free objects. */
#include <sys/mman.h>
#include "slab_internal.h"

#ifdef Q8_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace mm_host {

void *slab_range_reserve(size_t len)
{
	void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	return p == MAP_FAILED ? nullptr : p;
}

#ifdef Q8_ASAN
void slab_poison(const void *p, size_t len)
{
	ASAN_POISON_MEMORY_REGION(p, len);
}

void slab_unpoison(const void *p, size_t len)
{
	ASAN_UNPOISON_MEMORY_REGION(p, len);
}

bool slab_asan(void)
{
	return true;
}

void slab_chunk_live(const void *p, size_t len)
{
	/* Pointers kept in cached objects keep their targets reachable for the leak checker. */
	__lsan_register_root_region(p, len);
}
#else
void slab_poison(const void *, size_t)
{
}

void slab_unpoison(const void *, size_t)
{
}

bool slab_asan(void)
{
	return false;
}

void slab_chunk_live(const void *, size_t)
{
}
#endif

} // namespace mm_host
