// SPDX-License-Identifier: GPL-2.0
/* Host side of the buffer-ring map (buffer_page.cpp): its reserved range in
 * huge pages, and the sanitizer's view of free and live slots (a chunk of
 * the map is known to it from its first use on). */
#include <sys/mman.h>
#include "block_private.h"
#include "../mm/page_internal.h"

#ifdef Q8_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace block_internal {

void *ring_map_reserve(size_t per_frame, unsigned long start_pfn, unsigned long nr)
{
	size_t len = per_frame * nr;
	void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (p == MAP_FAILED)
		return nullptr;
	madvise(p, len, MADV_HUGEPAGE); /* a hint: one fault per 2 MiB of slots where the host allows */
	/* The host's first touch of the slots (zeroing a huge page) comes with
	 * the RAM prefault, off the path of the page cache's writer. */
	mm_host::prefault_companion(p, per_frame, start_pfn, nr);
	return p;
}

#ifdef Q8_ASAN
void ring_slot_live(void *p, size_t len, bool live)
{
	if (live)
		ASAN_UNPOISON_MEMORY_REGION(p, len);
	else
		ASAN_POISON_MEMORY_REGION(p, len);
}

void ring_chunk_used(void *p, size_t len)
{
	/* Its slots start free; pointers kept in buffers keep their targets
	 * reachable for the leak checker. */
	ASAN_POISON_MEMORY_REGION(p, len);
	__lsan_register_root_region(p, len);
}
#else
void ring_slot_live(void *, size_t, bool)
{
}

void ring_chunk_used(void *, size_t)
{
}
#endif

} // namespace block_internal
