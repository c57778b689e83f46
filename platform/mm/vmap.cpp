// SPDX-License-Identifier: GPL-2.0
/*
 * vmap/vunmap, vm_map_ram and user mappings of page frames: each maps the
 * frames' bytes of the RAM arena again at a new address, so the mapping
 * aliases the pages (a write through it is seen through page_address).
 * A kernel mapping of one run of consecutive frames is their linear-map
 * address: the same bytes, without the host mapping calls and first-touch
 * faults a fresh alias costs (which made a temporary mapping cost many
 * times the work done through it).
 */
#include <atomic>
#include <map>
#include <mutex>
#include <vector>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/mm.h>
#include <linux/printk.h>
#include <sim/pages.h>
#include "page_internal.h"
#include "../time/simloop.h"

namespace {

struct vm_area {
	size_t len;
	std::vector<unsigned long> pfns;
};

std::mutex &g_lock = *new std::mutex;
std::map<uintptr_t, vm_area> &areas()
{
	static auto *m = new std::map<uintptr_t, vm_area>;
	return *m;
}

/* Maps runs of consecutive frames with one host mapping each. */
int map_pfns(u8 *at, const std::vector<unsigned long> &pfns)
{
	size_t i = 0;
	while (i < pfns.size()) {
		size_t j = i + 1;
		while (j < pfns.size() && pfns[j] == pfns[j - 1] + 1)
			j++;
		int err = mm_host::alias_map(at + i * PAGE_SIZE, mm_core::pfn_offset(pfns[i]), (j - i) * PAGE_SIZE);
		if (err)
			return err;
		i = j;
	}
	return 0;
}

std::atomic<unsigned> g_fail_vmaps{0};

/* Virtual time a kernel mapping costs per page (its page-table entry and
 * TLB upkeep), so work the system times itself is never all zero. */
constexpr u64 vmap_ns_per_page = 50;

bool vmap_fault()
{
	unsigned n = g_fail_vmaps.load();
	while (n && !g_fail_vmaps.compare_exchange_weak(n, n - 1))
		;
	return n != 0;
}

} // namespace

void sim::fail_next_vmaps(unsigned int n)
{
	g_fail_vmaps = n;
}

void *mm_core::map_pages(struct page **pages, unsigned int count)
{
	if (!count || vmap_fault())
		return nullptr;
	/* One run of consecutive frames (their struct pages are consecutive in the memory map). */
	unsigned long first = page_to_pfn(pages[0]);
	unsigned int n = 1;
	while (n < count && pages[n] == pages[0] + n)
		n++;
	if (n == count && mm_core::pfn_range_valid(first, count))
		return page_address(pages[0]);
	std::vector<unsigned long> pfns(count);
	bool run = true;
	for (unsigned int i = 0; i < count; i++) {
		pfns[i] = page_to_pfn(pages[i]);
		if (!pfn_valid(pfns[i]))
			return nullptr;
		run = run && (i == 0 || pfns[i] == pfns[i - 1] + 1);
	}
	if (run)
		return page_address(pages[0]);
	size_t len = (size_t)count * PAGE_SIZE;
	u8 *at = (u8 *)mm_host::alias_reserve(len);
	if (!at)
		return nullptr;
	if (map_pfns(at, pfns)) {
		mm_host::alias_release(at, len);
		return nullptr;
	}
	std::lock_guard<std::mutex> lk(g_lock);
	areas().emplace((uintptr_t)at, vm_area{len, std::move(pfns)});
	return at;
}

void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot)
{
	might_sleep();
	void *addr = mm_core::map_pages(pages, count);
	if (addr)
		simclock::add(vmap_ns_per_page * count);
	return addr;
}
EXPORT_SYMBOL(vmap);

void vunmap(const void *addr)
{
	if (!addr || mm_core::in_linear_map(addr))
		return;
	size_t len;
	{
		std::lock_guard<std::mutex> lk(g_lock);
		auto it = areas().find((uintptr_t)addr);
		if (it == areas().end()) {
			pr_err("Trying to vunmap() nonexistent vm area (%px)\n", addr);
			WARN_ON(1);
			return;
		}
		len = it->second.len;
		areas().erase(it);
	}
	mm_host::alias_release((void *)addr, len);
}
EXPORT_SYMBOL(vunmap);

void *vm_map_ram(struct page **pages, unsigned int count, int node, pgprot_t prot)
{
	return mm_core::map_pages(pages, count);
}
EXPORT_SYMBOL(vm_map_ram);

void vm_unmap_ram(const void *mem, unsigned int count)
{
	vunmap(mem);
}
EXPORT_SYMBOL(vm_unmap_ram);

struct page *vmalloc_to_page(const void *addr)
{
	if (mm_core::in_linear_map(addr))
		return virt_to_page(addr);
	std::lock_guard<std::mutex> lk(g_lock);
	auto it = areas().upper_bound((uintptr_t)addr);
	if (it == areas().begin())
		return nullptr;
	--it;
	uintptr_t off = (uintptr_t)addr - it->first;
	if (off >= it->second.len)
		return nullptr;
	return pfn_to_page(it->second.pfns[off >> PAGE_SHIFT]);
}
EXPORT_SYMBOL(vmalloc_to_page);

/*
 * remap_pfn_range(): the vma's range [vm_start, vm_end) is host address space
 * reserved by whoever set the vma up (sim::user_mmap); the frames are mapped
 * over it.
 */
int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
		    pgprot_t prot)
{
	size = PAGE_ALIGN(size);
	if (addr < vma->vm_start || addr >= vma->vm_end || size > vma->vm_end - addr)
		return -EINVAL;
	std::vector<unsigned long> pfns(size >> PAGE_SHIFT);
	for (size_t i = 0; i < pfns.size(); i++) {
		pfns[i] = pfn + i;
		if (!pfn_valid(pfns[i]))
			return -EINVAL;
	}
	vma->vm_flags |= VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP;
	return map_pfns((u8 *)addr, pfns) ? -ENOMEM : 0;
}
EXPORT_SYMBOL(remap_pfn_range);

int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page)
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	std::vector<unsigned long> pfns{page_to_pfn(page)};
	return map_pfns((u8 *)addr, pfns) ? -ENOMEM : 0;
}
EXPORT_SYMBOL(vm_insert_page);
