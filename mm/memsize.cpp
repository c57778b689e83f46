// SPDX-License-Identifier: GPL-2.0
/*
 * Boot memory-size accounting. memblock, the device-tree scans and the
 * page allocator's hand-over call in while boot lays memory out; the table
 * keeps named regions (reserved memory, holes, firmware reservations) and
 * kernel_init_size what the kernel itself took. /proc/memsize/reserved
 * shows both with totals; `corememsize` sizes the movable zone.
 */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/memblock.h>
#include <linux/mm.h>
#include <linux/mutex.h>
#include <linux/pfn.h>
#include <linux/printk.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>
#include <linux/sort.h>
#include <linux/string.h>
#include <asm/sections.h>

#include "memsize.h"

struct memsize_rgn_struct memsize_rgn[MAX_MEMBLOCK_MEMSIZE];
int memsize_rgn_count;
s64 kernel_init_size;
unsigned long required_corepages;

namespace {

constexpr u64 SZ_1M = 1ULL << 20;
constexpr u64 SZ_256M = 256ULL << 20;
/* corememsize boundaries fall on 32,768 pages (128 MiB). */
constexpr unsigned long CORE_ALIGN_PAGES = 32768;

DEFINE_MUTEX(memsize_lock);
bool memsize_paused;               /* boot thread only */
const char *memblock_memsize_name; /* never set by the system: stays NULL */

void set_name(struct memsize_rgn_struct *rgn, const char *name)
{
	size_t n = 0;
	if (!name || !*name)
		name = "unknown";
	/* The unit address after '@' is not part of a region's name. */
	while (name[n] && name[n] != '@' && n < sizeof(rgn->name) - 1)
		n++;
	memcpy(rgn->name, name, n);
	rgn->name[n] = '\0';
}

void mod_kernel_size(const char *who, long delta)
{
	if (memblock_debug)
		pr_info("%s: kernel %lu %+ld\n", who, (unsigned long)kernel_init_size, delta);
	kernel_init_size += delta;
}

unsigned long whole_pages(const struct memblock_region *reg)
{
	unsigned long first = PFN_UP(reg->base), last = PFN_DOWN(reg->base + reg->size);
	return last > first ? last - first : 0;
}

} // namespace

void memblock_memsize_record(const char *name, phys_addr_t base, phys_addr_t size, bool nomap, bool reusable)
{
	if (memsize_rgn_count == MAX_MEMBLOCK_MEMSIZE) {
		pr_err("not enough space on memsize_rgn\n");
		return;
	}
	struct memsize_rgn_struct *rgn = &memsize_rgn[memsize_rgn_count++];
	rgn->base = base;
	rgn->size = size;
	rgn->nomap = nomap;
	rgn->reusable = reusable;
	set_name(rgn, name);
	if (memblock_debug) {
		phys_addr_t end = base + size;
		pr_info("%s %pa..%pa nomap:%d reusable:%d\n", __func__, &base, &end, (int)nomap, (int)reusable);
	}
}

void memblock_memsize_free(phys_addr_t base, phys_addr_t size)
{
	if (memblock_debug) {
		phys_addr_t end = base + size;
		pr_info("%s %pa..%pa\n", __func__, &base, &end);
	}
	for (int i = 0; i < memsize_rgn_count; i++) {
		struct memsize_rgn_struct *rgn = &memsize_rgn[i];
		u64 rgn_end = rgn->base + rgn->size;
		if (base < rgn->base || base >= rgn_end)
			continue;
		/* Never past the record: what lies beyond belongs to no one here. */
		u64 end = size < rgn_end - base ? base + size : rgn_end;
		if (base == rgn->base) {
			rgn->size -= end - base;
			if (rgn->size)
				rgn->base = end;
		} else if (end == rgn_end) {
			rgn->size -= end - base;
		} else if (memsize_rgn_count == MAX_MEMBLOCK_MEMSIZE) {
			/* No room for the part after: keep the record whole rather than lose that part. */
			pr_err("not enough space on memsize_rgn\n");
		} else {
			memblock_memsize_record(rgn->name, end, rgn_end - end, rgn->nomap, rgn->reusable);
			rgn->size = base - rgn->base;
		}
		return;
	}
}

/* Also after boot (free_reserved_area()), beside a reader of the show. */
void memblock_memsize_mod_kernel_size(long size)
{
	mutex_lock(&memsize_lock);
	mod_kernel_size(__func__, size);
	mutex_unlock(&memsize_lock);
}

void memblock_memsize_record_add(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	if (memblock_memsize_name) {
		if (type == &memblock.reserved)
			memblock_memsize_record(memblock_memsize_name, base, size, false, false);
		else if (type == &memblock.memory)
			memblock_memsize_free(base, size);
	} else if (!memsize_paused && type == &memblock.reserved) {
		mod_kernel_size(__func__, (long)size);
	}
}

void memblock_memsize_record_remove(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	if (memblock_memsize_name) {
		if (type == &memblock.reserved)
			memblock_memsize_free(base, size);
		else if (type == &memblock.memory)
			memblock_memsize_record(memblock_memsize_name, base, size, true, false);
	} else if (!memsize_paused && type == &memblock.reserved) {
		mod_kernel_size(__func__, -(long)size);
	}
}

void memblock_memsize_disable_tracking(void)
{
	memsize_paused = true;
}

void memblock_memsize_enable_tracking(void)
{
	memsize_paused = false;
}

void memblock_memsize_set_name(const char *name)
{
	memblock_memsize_name = name;
}

void memblock_memsize_unset_name(void)
{
	memblock_memsize_name = NULL;
}

/*
 * DRAM comes in 256 MiB blocks: a short gap between two banks is one hole;
 * across a longer one only the unfilled ends of the two banks' blocks are.
 */
void memblock_memsize_detect_hole(void)
{
	struct memblock_region *reg;
	if (!memblock.memory.cnt)
		return;
	phys_addr_t prev_end = ALIGN_DOWN(memblock.memory.regions[0].base, SZ_256M);
	for_each_memblock(memory, reg) {
		phys_addr_t base = reg->base;
		phys_addr_t gap = base - prev_end;
		if (gap && gap < SZ_256M) {
			memblock_memsize_record(NULL, prev_end, gap, true, false);
		} else if (gap) {
			if (prev_end & (SZ_256M - 1))
				memblock_memsize_record(NULL, prev_end, ALIGN(prev_end, SZ_256M) - prev_end, true, false);
			if (base & (SZ_256M - 1))
				memblock_memsize_record(NULL, ALIGN_DOWN(base, SZ_256M), base & (SZ_256M - 1), true,
							false);
		}
		prev_end = base + reg->size;
	}
	if (prev_end & (SZ_256M - 1))
		memblock_memsize_record(NULL, prev_end, ALIGN(prev_end, SZ_256M) - prev_end, true, false);
}

namespace {

/* The address below which the first `pages` whole pages of memory lie, or 0 when memory holds fewer. */
phys_addr_t addr_after_lowest_pages(unsigned long pages)
{
	struct memblock_region *reg;
	for_each_memblock(memory, reg) {
		unsigned long n = whole_pages(reg);
		if (n >= pages)
			return PFN_PHYS(PFN_UP(reg->base) + pages);
		pages -= n;
	}
	return 0;
}

/* The first pfn of the topmost `pages` whole pages of memory, or 0 when memory holds fewer. */
unsigned long pfn_below_highest_pages(unsigned long pages)
{
	for (unsigned long i = memblock.memory.cnt; i-- > 0;) {
		struct memblock_region *reg = &memblock.memory.regions[i];
		unsigned long n = whole_pages(reg);
		if (n >= pages)
			return PFN_DOWN(reg->base + reg->size) - pages;
		pages -= n;
	}
	return 0;
}

unsigned long total_whole_pages(void)
{
	unsigned long total = 0;
	struct memblock_region *reg;
	for_each_memblock(memory, reg)
		total += whole_pages(reg);
	return total;
}

/* The movable zone's first pfn for required_corepages, 0 for none, -1UL when it would take all memory. */
unsigned long movable_start(void)
{
	unsigned long total = total_whole_pages();
	if (!required_corepages || total <= required_corepages)
		return 0;
	unsigned long pfn = pfn_below_highest_pages(total - required_corepages);
	if (!pfn)
		return 0;
	pfn = ALIGN_DOWN(pfn, CORE_ALIGN_PAGES);
	return pfn <= PFN_UP(memblock_start_of_DRAM()) ? -1UL : pfn;
}

void refuse_corememsize(const char *why)
{
	pr_err("corememsize: %lu core pages would leave %s, ignored\n", required_corepages, why);
	required_corepages = 0;
}

} // namespace

phys_addr_t memblock_memsize_core_limit(void)
{
	if (!required_corepages)
		return 0;
	phys_addr_t limit = addr_after_lowest_pages(required_corepages);
	if (!limit)
		return memblock_end_of_DRAM();
	limit = ALIGN_DOWN(limit, PFN_PHYS(CORE_ALIGN_PAGES));
	if (limit <= memblock_start_of_DRAM()) {
		refuse_corememsize("no early memory");
		return 0;
	}
	if (movable_start() == -1UL) {
		refuse_corememsize("no memory outside the movable zone");
		return 0;
	}
	return limit;
}

unsigned long memblock_memsize_movable_start_pfn(void)
{
	unsigned long pfn = movable_start();
	if (pfn == -1UL) {
		refuse_corememsize("no memory outside the movable zone");
		return 0;
	}
	return pfn;
}

namespace {

int early_corememsize(char *p)
{
	if (!p)
		return -EINVAL;
	required_corepages = (unsigned long)(memparse(p, &p) >> PAGE_SHIFT);
	pr_info("required core pages: %#lx\n", required_corepages);
	return 0;
}
early_param("corememsize", early_corememsize);

int rgn_cmp(const void *a, const void *b)
{
	const struct memsize_rgn_struct *ra = (const struct memsize_rgn_struct *)a;
	const struct memsize_rgn_struct *rb = (const struct memsize_rgn_struct *)b;
	return ra->base > rb->base ? -1 : ra->base < rb->base ? 1 : 0;
}

bool step_freed(phys_addr_t addr)
{
	struct page *page = pfn_valid(PFN_DOWN(addr)) ? pfn_to_page(PFN_DOWN(addr)) : NULL;
	return page && !PageReserved(page);
}

/* Drops from a record the 1 MiB steps whose pages went to the page allocator since boot. */
void trim_freed_locked(int i)
{
	u64 base = memsize_rgn[i].base, end = base + memsize_rgn[i].size;
	u64 run_start = 0;
	bool in_run = false;
	for (u64 addr = base; addr < end; addr += SZ_1M) {
		bool freed = step_freed(addr);
		if (freed && !in_run) {
			run_start = addr;
			in_run = true;
		} else if (!freed && in_run) {
			memblock_memsize_free(run_start, addr - run_start);
			in_run = false;
		}
		if (end - addr <= SZ_1M)
			break;
	}
	if (in_run)
		memblock_memsize_free(run_start, end - run_start);
}

unsigned long kb_up(u64 bytes)
{
	return (unsigned long)DIV_ROUND_UP(bytes, 1024);
}

/* mem_init_print_info()'s correction: a section inside another is not counted twice. */
void adj_init_size(const char *start, const char *end, long *size, const char *pos, long adj)
{
	if (start <= pos && pos < end && *size > adj)
		*size -= adj;
}

int memblock_memsize_show(struct seq_file *m, void *v)
{
	u64 reusable_total = 0, unusable_total = 0;
	long codesize = _etext - _stext, datasize = _edata - _sdata, rosize = __end_rodata - __start_rodata;
	long bss_size = __bss_stop - __bss_start, init_data_size = __init_end - __init_begin;
	long init_code_size = _einittext - _sinittext;

	adj_init_size(__init_begin, __init_end, &init_data_size, _sinittext, init_code_size);
	adj_init_size(_stext, _etext, &codesize, _sinittext, init_code_size);
	adj_init_size(_sdata, _edata, &datasize, __init_begin, init_data_size);
	adj_init_size(_stext, _etext, &codesize, __start_rodata, rosize);
	adj_init_size(_sdata, _edata, &datasize, __start_rodata, rosize);

	mutex_lock(&memsize_lock);
	sort(memsize_rgn, memsize_rgn_count, sizeof(memsize_rgn[0]), rgn_cmp, NULL);
	seq_puts(m, "v2\n");
	/* A split appends the part after a freed run: it is shown, and checked, at the end. */
	for (int i = 0; i < memsize_rgn_count; i++) {
		struct memsize_rgn_struct *rgn = &memsize_rgn[i];
		const char *label;
		if (rgn->reusable) {
			label = "reusable";
			reusable_total += rgn->size;
		} else {
			if (!rgn->nomap)
				trim_freed_locked(i);
			label = "unusable";
			unusable_total += rgn->size;
		}
		seq_printf(m, "0x%09lx-0x%09lx 0x%08lx ( %7lu KB ) %s %s %s\n", 0UL, 0UL, (unsigned long)rgn->size,
			   kb_up(rgn->size), "xxxxx", label, rgn->name);
	}
	s64 kernel = kernel_init_size;
	mutex_unlock(&memsize_lock);

	u64 system = ((u64)totalram_pages() + (u64)(totalrbin_pages > 0 ? totalrbin_pages : 0)) << PAGE_SHIFT;
	u64 kernel_bytes = kernel > 0 ? (u64)kernel : 0;
	u64 sections = (u64)(codesize + datasize + rosize + bss_size);
	u64 etc = kernel_bytes > sections ? kernel_bytes - sections : 0;
	u64 total = kernel_bytes + unusable_total + system;

	seq_puts(m, "\n");
	seq_printf(m, "Reserved    : %7lu KB\n", kb_up(kernel_bytes + unusable_total));
	seq_printf(m, " .kernel    : %7lu KB\n", kb_up(kernel_bytes));
	seq_printf(m,
		   "  .text     : %7lu KB\n  .rwdata   : %7lu KB\n  .rodata   : %7lu KB\n  .bss      : %7lu KB\n"
		   "  .etc      : %7lu KB\n",
		   kb_up((u64)codesize), kb_up((u64)datasize), kb_up((u64)rosize), kb_up((u64)bss_size), kb_up(etc));
	seq_printf(m, " .unusable  : %7lu KB\n", kb_up(unusable_total));
	seq_printf(m, "System      : %7lu KB\n", (unsigned long)(system >> 10));
	seq_printf(m, " .common    : %7lu KB\n", kb_up(system > reusable_total ? system - reusable_total : 0));
	seq_printf(m, " .reusable  : %7lu KB\n", kb_up(reusable_total));
	seq_printf(m, "Total       : %7lu KB ( %5lu.%02lu MB )\n", kb_up(total), (unsigned long)(total >> 20),
		   (unsigned long)(((total & (SZ_1M - 1)) * 100) >> 20));
	return 0;
}

int memblock_memsize_init(void)
{
	struct proc_dir_entry *root = proc_mkdir("memsize", NULL);
	if (!root)
		return 0;
	proc_create_single("reserved", 0, root, memblock_memsize_show);
	return 0;
}
device_initcall(memblock_memsize_init);

} // namespace
