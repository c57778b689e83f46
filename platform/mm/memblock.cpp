// SPDX-License-Identifier: GPL-2.0
/*
 * memblock of Linux 5.4 (mm/memblock.c) as far as boot uses it: sorted,
 * non-overlapping region arrays per type, adjacent regions of equal flags
 * merged, removal splitting regions, top-down placement below the current
 * limit, and memblock_free_all() handing whole free pages over. The
 * accounting hooks run where 5.4's vendor tree calls them: after a
 * successful add, after a removal, and per free range in __free_memory_core.
 *
 * Boot is single-threaded: nothing here takes a lock, as in the kernel.
 */
#include <algorithm>
#include <vector>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/init.h>
#include <linux/memblock.h>
#include <linux/mm.h>
#include <linux/pfn.h>
#include <linux/printk.h>
#include <linux/string.h>
#include "page_internal.h"

namespace {
// Fixed arrays, because region lists are needed before there is an allocator to grow them. A full
// array therefore makes add and remove fail instead of expanding.
struct memblock_region memory_regions[INIT_MEMBLOCK_REGIONS];
struct memblock_region reserved_regions[INIT_MEMBLOCK_REGIONS];
} // namespace

// Both types start with a count and total of zero; the second field is the capacity that add and
// remove check against before they touch the array.
struct memblock memblock = {
	.bottom_up = false,
	.current_limit = MEMBLOCK_ALLOC_ANYWHERE,
	.memory = { 0, INIT_MEMBLOCK_REGIONS, 0, memory_regions, "memory" },
	.reserved = { 0, INIT_MEMBLOCK_REGIONS, 0, reserved_regions, "reserved" },
};
int memblock_debug;

// The arguments are evaluated only when memblock_debug is set, so they must not have side effects
// the caller relies on.
#define memblock_dbg(fmt, ...)                                                                     \
	do {                                                                                       \
		if (memblock_debug)                                                                \
			pr_info(fmt, ##__VA_ARGS__);                                               \
	} while (0)

/* The accounting of mm/memsize; nothing without it. */
__attribute__((weak)) void memblock_memsize_record(const char *, phys_addr_t, phys_addr_t, bool, bool) {}
// Weak definitions give way to strong ones at link time, so the calls below need no test for
// whether the accounting is built in.
__attribute__((weak)) void memblock_memsize_free(phys_addr_t, phys_addr_t) {}
__attribute__((weak)) void memblock_memsize_mod_kernel_size(long) {}
__attribute__((weak)) void memblock_memsize_detect_hole(void) {}
__attribute__((weak)) void memblock_memsize_record_add(struct memblock_type *, phys_addr_t, phys_addr_t) {}
__attribute__((weak)) void memblock_memsize_record_remove(struct memblock_type *, phys_addr_t, phys_addr_t) {}
__attribute__((weak)) void memblock_memsize_disable_tracking(void) {}
__attribute__((weak)) void memblock_memsize_enable_tracking(void) {}
__attribute__((weak)) void memblock_memsize_set_name(const char *) {}
__attribute__((weak)) void memblock_memsize_unset_name(void) {}
__attribute__((weak)) phys_addr_t memblock_memsize_core_limit(void)
{
	return 0;
}
__attribute__((weak)) unsigned long memblock_memsize_movable_start_pfn(void)
{
	return 0;
}

namespace {

/* Clamps size so that base + size does not wrap, as memblock_cap_size(). */
phys_addr_t cap_size(phys_addr_t base, phys_addr_t *size)
{
	// With 64-bit addresses, base 0xfffffffffffff000 and size 0x2000 give 0xfff: the end stays
	// representable, at the cost of the very last byte. The new size is also returned, so callers
	// can treat zero as nothing to do.
	return *size = std::min(*size, (phys_addr_t)~(phys_addr_t)0 - base);
}

phys_addr_t region_end(const struct memblock_region &r)
{
	return r.base + r.size;
}

// Summed afresh after each change rather than adjusted, so splits, overlaps and merges need no
// arithmetic of their own.
void recount(struct memblock_type *type)
{
	type->total_size = 0;
	for (unsigned long i = 0; i < type->cnt; i++)
		type->total_size += type->regions[i].size;
}

// Opens a slot at idx by shifting the tail up one. It checks neither capacity nor order: callers
// must have made sure that cnt is below max and that idx keeps the array sorted.
void insert_region(struct memblock_type *type, unsigned long idx, phys_addr_t base, phys_addr_t size,
		   enum memblock_flags flags)
{
	memmove(&type->regions[idx + 1], &type->regions[idx], (type->cnt - idx) * sizeof(type->regions[0]));
	type->regions[idx] = { base, size, flags };
	type->cnt++;
}

void merge_regions(struct memblock_type *type)
{
	unsigned long i = 0;
	while (i + 1 < type->cnt) {
		struct memblock_region *this_r = &type->regions[i], *next = &type->regions[i + 1];
		if (region_end(*this_r) != next->base || this_r->flags != next->flags) {
			i++;
			continue;
		}
		// i stays put after a merge, so the grown region is compared with its new neighbour and a
		// whole run of adjacent regions collapses into one.
		this_r->size += next->size;
		memmove(next, next + 1, (type->cnt - (i + 2)) * sizeof(*next));
		type->cnt--;
	}
}

/*
 * Adds the parts of [base, base + size) no region covers yet. Counts the
 * new pieces first so that a full array refuses the whole range.
 */
int memblock_add_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size, enum memblock_flags flags)
{
	if (!cap_size(base, &size))
		return 0;
	phys_addr_t end = base + size;
	// Pass 0 only counts, pass 1 inserts. With [0x2000-0x3000) present, adding [0x1000-0x4000)
	// counts two pieces, then inserts [0x1000-0x2000) at index 0 and [0x3000-0x4000) at index 2.
	// Parts already covered keep their old flags.
	for (int pass = 0; pass < 2; pass++) {
		unsigned long pieces = 0;
		phys_addr_t at = base;
		unsigned long idx = 0;
		for (; idx < type->cnt && at < end; idx++) {
			const struct memblock_region &r = type->regions[idx];
			if (region_end(r) <= at)
				continue;
			if (r.base > at) {
				phys_addr_t piece_end = std::min(r.base, end);
				if (pass)
					insert_region(type, idx++, at, piece_end - at, flags);
				pieces++;
			}
			// Indexes the array again instead of using r: after an insertion r refers to the new
			// piece, while idx has moved on to the region that was shifted up.
			at = std::max(at, region_end(type->regions[idx]));
		}
		if (at < end) {
			if (pass)
				insert_region(type, idx, at, end - at, flags);
			pieces++;
		}
		// Pieces are counted before merging, so even a range that would melt into its neighbour
		// needs a free slot. Nothing has been modified yet when this fails.
		if (!pass && type->cnt + pieces > type->max) {
			pr_err("memblock: %s: no room for [%#018llx-%#018llx]\n", type->name, (unsigned long long)base,
			       (unsigned long long)(end - 1));
			return -ENOMEM;
		}
	}
	merge_regions(type);
	recount(type);
	memblock_memsize_record_add(type, base, size);
	return 0;
}

/* Cuts [base, base + size) out of every region; a region around it splits in two. */
int memblock_remove_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	if (!cap_size(base, &size))
		return 0;
	phys_addr_t end = base + size;
	unsigned long splits = 0;
	// Only a region reaching past both ends of the cut needs an extra slot. Checking this first
	// means a failure leaves the array untouched.
	for (unsigned long i = 0; i < type->cnt; i++)
		if (type->regions[i].base < base && region_end(type->regions[i]) > end)
			splits++;
	if (type->cnt + splits > type->max)
		return -ENOMEM;
	for (unsigned long i = 0; i < type->cnt;) {
		// A copy, not a reference: the memmove below overwrites this slot while the old bounds and
		// flags are still needed.
		struct memblock_region r = type->regions[i];
		phys_addr_t rend = region_end(r);
		if (rend <= base || r.base >= end) {
			i++;
			continue;
		}
		memmove(&type->regions[i], &type->regions[i + 1], (type->cnt - i - 1) * sizeof(r));
		type->cnt--;
		// Cutting [0x2000-0x3000) out of [0x1000-0x4000) puts back [0x1000-0x2000) and
		// [0x3000-0x4000). Each insertion steps i past its remnant; if none is left, i already
		// points at the region that slid down.
		if (r.base < base)
			insert_region(type, i++, r.base, base - r.base, r.flags);
		if (rend > end)
			insert_region(type, i++, end, rend - end, r.flags);
	}
	recount(type);
	memblock_memsize_record_remove(type, base, size);
	return 0;
}

const struct memblock_region *find_region(const struct memblock_type *type, phys_addr_t addr)
{
	const struct memblock_region *first = type->regions, *last = type->regions + type->cnt;
	// Finds the first region starting above addr, so only the one before it can contain addr. This
	// depends on the array being sorted and free of overlaps.
	const struct memblock_region *it = std::upper_bound(
		first, last, addr, [](phys_addr_t a, const struct memblock_region &r) { return a < r.base; });
	if (it == first)
		return nullptr;
	--it;
	// Comparing the offset with the size avoids computing an end. It yields null when addr falls
	// in the gap after the region.
	return addr - it->base < it->size ? it : nullptr;
}

} // namespace

/* The free ranges, memory minus reserved, in address order. */
namespace mm_core {
// Produces start and end pairs, not start and size. Regions marked MEMBLOCK_NOMAP are left out.
// Memory [0x1000-0x9000) with [0x3000-0x4000) reserved gives [0x1000-0x3000) and [0x4000-0x9000).
void memblock_free_ranges(std::vector<std::pair<phys_addr_t, phys_addr_t>> *out)
{
	out->clear();
	for (unsigned long m = 0; m < memblock.memory.cnt; m++) {
		const struct memblock_region &mr = memblock.memory.regions[m];
		if (mr.flags & MEMBLOCK_NOMAP)
			continue;
		phys_addr_t at = mr.base, mend = region_end(mr);
		// Restarts from the first reservation for each memory region, since one reservation may
		// span several of them.
		for (unsigned long r = 0; r < memblock.reserved.cnt && at < mend; r++) {
			const struct memblock_region &rr = memblock.reserved.regions[r];
			if (region_end(rr) <= at)
				continue;
			if (rr.base >= mend)
				break;
			if (rr.base > at)
				out->emplace_back(at, rr.base);
			at = std::max(at, region_end(rr));
		}
		if (at < mend)
			out->emplace_back(at, mend);
	}
}
} // namespace mm_core

namespace {
void dbg_range(const char *fn, phys_addr_t base, phys_addr_t size)
{
	memblock_dbg("%s: [%#018llx-%#018llx]\n", fn, (unsigned long long)base, (unsigned long long)(base + size - 1));
}
} // namespace

int memblock_add(phys_addr_t base, phys_addr_t size)
{
	dbg_range(__func__, base, size);
	return memblock_add_range(&memblock.memory, base, size, MEMBLOCK_NONE);
}

int memblock_remove(phys_addr_t base, phys_addr_t size)
{
	dbg_range(__func__, base, size);
	return memblock_remove_range(&memblock.memory, base, size);
}

int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	dbg_range(__func__, base, size);
	return memblock_add_range(&memblock.reserved, base, size, MEMBLOCK_NONE);
}

int memblock_free(phys_addr_t base, phys_addr_t size)
{
	dbg_range(__func__, base, size);
	return memblock_remove_range(&memblock.reserved, base, size);
}

// Only searches; nothing is reserved, so a second call with the same arguments finds the same
// place. Zero means failure.
phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size, phys_addr_t align)
{
	if (end == MEMBLOCK_ALLOC_ACCESSIBLE)
		end = memblock.current_limit;
	// Page 0 is never handed out, because address 0 is the failure value.
	start = std::max(start, (phys_addr_t)PAGE_SIZE);
	// std::clamp needs its lower bound not to exceed the upper one; an inverted window becomes an
	// empty one here.
	end = std::max(start, end);
	if (!size || !align || (align & (align - 1)))
		return 0;
	std::vector<std::pair<phys_addr_t, phys_addr_t>> ranges;
	mm_core::memblock_free_ranges(&ranges);
	// Walking the ranges backwards gives the highest fitting address.
	for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
		phys_addr_t this_start = std::clamp(it->first, start, end);
		phys_addr_t this_end = std::clamp(it->second, start, end);
		// Keeps the subtraction below from wrapping.
		if (this_end < size)
			continue;
		// For [0x1000-0x9800), size 0x1000 and align 0x1000, 0x8800 rounds down to 0x8000.
		// Rounding down can drop below the range's start, hence the test that follows.
		phys_addr_t cand = ALIGN_DOWN(this_end - size, align);
		if (cand >= this_start)
			return cand;
	}
	return 0;
}

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end)
{
	// Returns 0 both when nothing fits and when the reserved array has no room to record the find.
	phys_addr_t found = memblock_find_in_range(start, end, size, align);
	if (found && !memblock_reserve(found, size))
		return found;
	return 0;
}

void memblock_set_current_limit(phys_addr_t limit)
{
	memblock.current_limit = limit;
}

phys_addr_t memblock_get_current_limit(void)
{
	return memblock.current_limit;
}

phys_addr_t memblock_start_of_DRAM(void)
{
	return memblock.memory.cnt ? memblock.memory.regions[0].base : 0;
}

phys_addr_t memblock_end_of_DRAM(void)
{
	return memblock.memory.cnt ? region_end(memblock.memory.regions[memblock.memory.cnt - 1]) : 0;
}

phys_addr_t memblock_phys_mem_size(void)
{
	// Includes regions marked MEMBLOCK_NOMAP, as the total covers the whole array.
	return memblock.memory.total_size;
}

bool memblock_is_memory(phys_addr_t addr)
{
	return find_region(&memblock.memory, addr) != nullptr;
}

bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size)
{
	// The range must lie within a single region: neighbours left unmerged because their flags
	// differ do not count as one.
	const struct memblock_region *r = find_region(&memblock.memory, base);
	cap_size(base, &size);
	return r && base + size <= region_end(*r);
}

bool memblock_is_map_memory(phys_addr_t addr)
{
	return pfn_valid((unsigned long)(addr >> PAGE_SHIFT));
}

bool memblock_is_reserved(phys_addr_t addr)
{
	return find_region(&memblock.reserved, addr) != nullptr;
}

bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	cap_size(base, &size);
	for (unsigned long i = 0; i < memblock.reserved.cnt; i++) {
		const struct memblock_region &r = memblock.reserved.regions[i];
		// Half-open ranges: a reservation ending exactly at base does not overlap.
		if (r.base < base + size && base < region_end(r))
			return true;
	}
	return false;
}

namespace {

/*
 * One free range to the buddy lists, whole pages only. The bytes of the
 * partial pages at either end never reach the page allocator: the kernel
 * keeps them, so they are charged to it.
 */
unsigned long __free_memory_core(phys_addr_t start, phys_addr_t end)
{
	// Rounds inwards. With 4 KiB pages, [0x1800-0x5400) gives frames 2 to 4, and 0x800 + 0x400 =
	// 0xc00 bytes are charged to the kernel.
	unsigned long start_pfn = PFN_UP(start);
	unsigned long low_end = PFN_DOWN(end), max_low = mm_core::end_pfn();
	unsigned long end_pfn = std::min(low_end, max_low);
	// Reached when the range holds no whole page or starts at or above the end frame; all of its
	// bytes are charged.
	if (start_pfn >= end_pfn) {
		memblock_memsize_mod_kernel_size((long)(end - start));
		return 0;
	}
	long partial = (long)(PFN_PHYS(start_pfn) - start);
	// The tail is partial only if the range's own end set end_pfn; when max_low cut it short, just
	// the head is charged.
	if (end_pfn == low_end)
		partial += (long)(end - PFN_PHYS(end_pfn));
	if (partial)
		memblock_memsize_mod_kernel_size(partial);
	mm_core::free_pages_memory(start_pfn, end_pfn);
	return end_pfn - start_pfn;
}

} // namespace

// The region arrays stay as they are, so a second call would hand the same pages over again: call
// it once, after the last early reservation.
void memblock_free_all(void)
{
	std::vector<std::pair<phys_addr_t, phys_addr_t>> ranges;
	mm_core::memblock_free_ranges(&ranges);
	for (const auto &r : ranges)
		__free_memory_core(r.first, r.second);
	/* From here on only free_reserved_area() changes what the kernel holds. */
	memblock_memsize_disable_tracking();
}
