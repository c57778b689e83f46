// SPDX-License-Identifier: GPL-2.0
/*
 * The vmalloc area over the host allocator (linux/vmalloc.h) and the kv*
 * allocators (linux/mm.h). Areas are tracked so is_vmalloc_addr() answers
 * and vfree() refuses what vmalloc did not return. As in the kernel, an area
 * larger than the phone's RAM is refused (NULL, as for -ENOMEM).
 */
#include <map>
#include <mutex>
#include <shared_mutex>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/mm.h>
#include <linux/vmalloc.h>
#include <linux/init.h>
#include <linux/notifier.h>
#include <linux/printk.h>
#include <linux/seq_file.h>

#include "alloc.h"

namespace {

struct vm_areas {
	std::shared_mutex lock;
	std::map<uintptr_t, size_t> areas; /* start -> size */
	std::atomic<long> nr{0};
};

/* Pages of live vmalloc areas: VmallocUsed and VmallocAPIsize. */
std::atomic<long> nr_vmalloc_pages{0};

vm_areas &areas()
{
	static vm_areas *a = new vm_areas;
	return *a;
}

/* vmalloc after admission: page-aligned block of exactly size bytes. */
void *vmalloc_admitted(unsigned long size, gfp_t flags)
{
	if (!size) {
		if (!(flags & __GFP_NOWARN))
			pr_warn("vmalloc: allocation failure: 0 bytes\n");
		return nullptr;
	}
	/* The kernel refuses an area larger than all of RAM before mapping a
	 * page (unit tests that boot no RAM are not bounded). */
	unsigned long ram = totalram_pages();
	if (ram && PAGE_ALIGN(size) >> PAGE_SHIFT > ram) {
		if (!(flags & __GFP_NOWARN))
			pr_warn("vmalloc: allocation failure: %lu bytes\n", size);
		return nullptr;
	}
	void *p = mm_alloc::host_alloc(size, PAGE_SIZE);
	if (!p)
		return nullptr;
	mm_alloc::fill_new(p, size, flags);
	vm_areas &a = areas();
	std::unique_lock guard(a.lock);
	a.areas.emplace((uintptr_t)p, size);
	a.nr.fetch_add(1, std::memory_order_release);
	nr_vmalloc_pages.fetch_add((long)(PAGE_ALIGN(size) >> PAGE_SHIFT), std::memory_order_relaxed);
	return p;
}

void *vmalloc_flags(unsigned long size, gfp_t flags)
{
	if (!mm_alloc::admit(size, flags))
		return nullptr;
	return vmalloc_admitted(size, flags);
}

} // namespace

void *vmalloc(unsigned long size)
{
	return vmalloc_flags(size, GFP_KERNEL);
}
EXPORT_SYMBOL(vmalloc);

void *vzalloc(unsigned long size)
{
	return vmalloc_flags(size, GFP_KERNEL | __GFP_ZERO);
}
EXPORT_SYMBOL(vzalloc);

void *vmalloc_node(unsigned long size, int node)
{
	return vmalloc(size);
}
EXPORT_SYMBOL(vmalloc_node);

void *vzalloc_node(unsigned long size, int node)
{
	return vzalloc(size);
}
EXPORT_SYMBOL(vzalloc_node);

/* Zeroed, as memory later mapped to user space must be. */
void *vmalloc_user(unsigned long size)
{
	return vmalloc_flags(size, GFP_KERNEL | __GFP_ZERO);
}
EXPORT_SYMBOL(vmalloc_user);

void *vmalloc_32(unsigned long size)
{
	return vmalloc_flags(size, GFP_KERNEL);
}
EXPORT_SYMBOL(vmalloc_32);

bool is_vmalloc_addr(const void *x)
{
	vm_areas &a = areas();
	if (!a.nr.load(std::memory_order_acquire))
		return false;
	std::shared_lock guard(a.lock);
	auto it = a.areas.upper_bound((uintptr_t)x);
	if (it == a.areas.begin())
		return false;
	--it;
	/* Only the bytes the host allocator gave us: the page-rounded tail may be someone's kmalloc. */
	return (uintptr_t)x - it->first < it->second;
}
EXPORT_SYMBOL(is_vmalloc_addr);

void vfree(const void *addr)
{
	if (!addr)
		return;
	vm_areas &a = areas();
	{
		std::unique_lock guard(a.lock);
		auto it = a.areas.find((uintptr_t)addr);
		if (it == a.areas.end()) {
			guard.unlock();
			WARN(1, "Trying to vfree() nonexistent vm area (%p)\n", addr);
			return;
		}
		nr_vmalloc_pages.fetch_sub((long)(PAGE_ALIGN(it->second) >> PAGE_SHIFT), std::memory_order_relaxed);
		a.areas.erase(it);
		a.nr.fetch_sub(1, std::memory_order_release);
	}
	free((void *)addr);
}
EXPORT_SYMBOL(vfree);

void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	/* Flags that are not GFP_KERNEL-compatible cannot use vmalloc: plain kmalloc. */
	if ((flags & GFP_KERNEL) != GFP_KERNEL || size <= PAGE_SIZE)
		return __kmalloc_node(size, flags, node);
	if (!mm_alloc::admit(size, flags))
		return nullptr;
	return vmalloc_admitted(size, flags);
}
EXPORT_SYMBOL(kvmalloc_node);

void kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}
EXPORT_SYMBOL(kvfree);

unsigned long vmalloc_nr_pages(void)
{
	long nr = nr_vmalloc_pages.load(std::memory_order_relaxed);
	return nr > 0 ? (unsigned long)nr : 0;
}
EXPORT_SYMBOL(vmalloc_nr_pages);

namespace {

int vmalloc_size_notifier(struct notifier_block *nb, unsigned long action, void *data)
{
	auto *s = (struct seq_file *)data;
	unsigned long kb = vmalloc_nr_pages() << (PAGE_SHIFT - 10);

	if (s)
		seq_printf(s, "VmallocAPIsize: %8lu kB\n", kb);
	else
		pr_cont("VmallocAPIsize:%lukB ", kb);
	return 0;
}

struct notifier_block vmalloc_size_nb = {
	.notifier_call = vmalloc_size_notifier,
};

/*
 * The /proc/vmallocinfo start-up puts the vmalloc figure on the chain of
 * extra memory lines. Areas made before it stay counted: zeroing the count
 * here would let their vfree() drive it below zero.
 */
int proc_vmalloc_init(void)
{
	show_mem_extra_notifier_register(&vmalloc_size_nb);
	return 0;
}
device_initcall(proc_vmalloc_init);

} // namespace
