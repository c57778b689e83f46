// SPDX-License-Identifier: GPL-2.0
/*
 * /proc/meminfo (fs/proc/meminfo.c) with si_meminfo() and
 * si_mem_available() (mm/page_alloc.c), computed from the counters of the
 * page allocator, the page cache, the slab, vmalloc and zsmalloc. The
 * memory extensions' figures join at their hook sites: the rbin region's
 * free and cached pages, the zeroed lists and the huge-page pool.
 */
#include <atomic>
#include <linux/export.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/memcontrol.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>

#include "page_internal.h"

// Formats memory statistics as the text of /proc/meminfo and offers the totals to other callers
// through si_meminfo and si_mem_available. The show function fills one sysinfo from si_meminfo and
// si_swapinfo, reads further global counters, and prints each figure in kB. Slab bytes and
// block-device pages arrive through the mm_core functions, and slab changes go into the node
// counters that the report later reads back. Figures are read one after another without a common
// lock, so lines of one report can reflect slightly different moments.
unsigned long totalreserve_pages;
unsigned long totalcma_pages;
int sysctl_overcommit_ratio = 50;
atomic_long_t vm_committed_as;

namespace {

// Pages in one 2 MiB huge page: with 4 KiB pages, 1 << (21 - 12) = 512.
constexpr unsigned long HPAGE_PMD_NR = 1UL << (21 - PAGE_SHIFT);
/* arm64 with 39-bit virtual addresses: the vmalloc area between the modules and the vmemmap. */
constexpr unsigned long long VMALLOC_TOTAL = 263061440ULL << 10;

std::atomic<long> blockdev_pages{0};
// Indexed by the reclaimable flag: 0 is unreclaimable, 1 is reclaimable.
std::atomic<long> slab_bytes[2];

unsigned long slab_pages(long bytes)
{
	// Part pages count whole: with 4 KiB pages, 4096 bytes give 1 and 4097 give 2. Zero and
	// negative totals give 0, since the cast would turn a negative into a huge number.
	return bytes > 0 ? DIV_ROUND_UP((unsigned long)bytes, PAGE_SIZE) : 0;
}

/* calculate_totalreserve_pages(): per zone, the largest lowmem reserve plus the high watermark. */
unsigned long reserve_pages(void)
{
	unsigned long reserve = 0;
	struct zone *zone;

	for_each_zone(zone) {
		// Starting from 0 means a zone without reserves contributes just its high watermark.
		long most = 0;
		for (int j = 0; j < MAX_NR_ZONES; j++)
			most = max(most, zone->lowmem_reserve[j]);
		unsigned long r = (unsigned long)most + high_wmark_pages(zone);
		// A zone cannot hold back more than it manages: a reserve of 500 plus a watermark of 100
		// in a zone of 400 pages counts as 400.
		reserve += min(r, zone_managed_pages(zone));
	}
	return reserve;
}

unsigned long vm_commit_limit(void)
{
	struct sysinfo si = {};
	si_swapinfo(&si);
	// Multiplying before dividing keeps the percentage exact to the page: 1000 pages at 50 percent
	// give 500, to which all of swap is added.
	return totalram_pages() * (unsigned long)sysctl_overcommit_ratio / 100 + si.totalswap;
}

unsigned long pcpu_nr_pages(void)
{
	/* Per-CPU areas of the stand-in are host blocks outside RAM. */
	return 0;
}

void show_val_kb(struct seq_file *m, const char *s, unsigned long num)
{
	// Shifts pages to kB: with 4 KiB pages, 3 becomes 3 << 2 = 12. The label is printed as given,
	// so the padding inside each label is what lines up the columns.
	seq_printf(m, "%s%8lu kB\n", s, num << (PAGE_SHIFT - 10));
}

unsigned long rbin_counter(const atomic_t *v)
{
	// A counter that is below zero is reported as 0 instead of wrapping in the unsigned result.
	int x = atomic_read(v);
	return x > 0 ? (unsigned long)x : 0;
}

int meminfo_proc_show(struct seq_file *m, void *v)
{
	struct sysinfo i = {};
	unsigned long committed;
	long cached;
	long available;
	unsigned long pages[NR_LRU_LISTS];
	unsigned long sreclaimable, sunreclaim;
	// These figures are read once and reused on several lines, so that MemFree and HugepagePool,
	// for example, agree on the pool's size.
	unsigned long hugepool = total_hugepage_pool_pages();
	unsigned long rbin_free = rbin_counter(&rbin_free_pages);
	unsigned long rbin_cached = rbin_counter(&rbin_cached_pages);
	unsigned long rbin_pool = rbin_counter(&rbin_pool_pages);

	si_meminfo(&i);
	si_swapinfo(&i);
	committed = atomic_long_read(&vm_committed_as) > 0 ? (unsigned long)atomic_long_read(&vm_committed_as) : 0;

	// The file-page count includes swap-cache and block-device pages, which have their own lines,
	// so they are taken out. The sum is signed because the counters are read at different moments:
	// 100 - 30 - 80 + 5 = -5 is then shown as 0.
	cached = (long)global_node_page_state(NR_FILE_PAGES) - (long)total_swapcache_pages() - (long)i.bufferram +
		 (long)rbin_cached;
	if (cached < 0)
		cached = 0;

	// Relies on the node counters from NR_LRU_BASE on having the same order as enum lru_list.
	for (int lru = LRU_INACTIVE_ANON; lru < NR_LRU_LISTS; lru++)
		pages[lru] = global_node_page_state((enum node_stat_item)(NR_LRU_BASE + lru));

	available = si_mem_available();
	sreclaimable = global_node_page_state(NR_SLAB_RECLAIMABLE);
	sunreclaim = global_node_page_state(NR_SLAB_UNRECLAIMABLE);

	show_val_kb(m, "MemTotal:       ", i.totalram);
	show_val_kb(m, "MemFree:        ", i.freeram + hugepool + rbin_free);
	// si_mem_available leaves out the huge-page pool and the free rbin pages, so they are added
	// here. Its result is not negative, which makes the cast harmless.
	show_val_kb(m, "MemAvailable:   ", (unsigned long)available + hugepool + rbin_free);
	show_val_kb(m, "Buffers:        ", i.bufferram);
	show_val_kb(m, "Cached:         ", (unsigned long)cached);
	show_val_kb(m, "SwapCached:     ", total_swapcache_pages());
	show_val_kb(m, "Active:         ", pages[LRU_ACTIVE_ANON] + pages[LRU_ACTIVE_FILE]);
	show_val_kb(m, "Inactive:       ", pages[LRU_INACTIVE_ANON] + pages[LRU_INACTIVE_FILE]);
	show_val_kb(m, "Active(anon):   ", pages[LRU_ACTIVE_ANON]);
	show_val_kb(m, "Inactive(anon): ", pages[LRU_INACTIVE_ANON]);
	show_val_kb(m, "Active(file):   ", pages[LRU_ACTIVE_FILE]);
	show_val_kb(m, "Inactive(file): ", pages[LRU_INACTIVE_FILE]);
	show_val_kb(m, "Unevictable:    ", pages[LRU_UNEVICTABLE]);
	show_val_kb(m, "Mlocked:        ", global_zone_page_state(NR_MLOCK));
	show_val_kb(m, "RbinTotal:      ", totalrbin_pages > 0 ? (unsigned long)totalrbin_pages : 0);
	// Pool pages are counted as allocated as well as having the next line to themselves.
	show_val_kb(m, "RbinAlloced:    ", rbin_counter(&rbin_allocated_pages) + rbin_pool);
	show_val_kb(m, "RbinPool:       ", rbin_pool);
	show_val_kb(m, "RbinFree:       ", rbin_free);
	show_val_kb(m, "RbinCached:     ", rbin_cached);
	show_val_kb(m, "ZeroedFree:     ", kzerod_get_zeroed_size());
	show_val_kb(m, "SwapTotal:      ", i.totalswap);
	show_val_kb(m, "SwapFree:       ", i.freeswap);
	show_val_kb(m, "Dirty:          ", global_node_page_state(NR_FILE_DIRTY));
	show_val_kb(m, "Writeback:      ", global_node_page_state(NR_WRITEBACK));
	show_val_kb(m, "AnonPages:      ", global_node_page_state(NR_ANON_MAPPED));
	show_val_kb(m, "Mapped:         ", global_node_page_state(NR_FILE_MAPPED));
	show_val_kb(m, "Shmem:          ", i.sharedram);
	show_val_kb(m, "KReclaimable:   ", sreclaimable + global_node_page_state(NR_KERNEL_MISC_RECLAIMABLE));
	show_val_kb(m, "Slab:           ", sreclaimable + sunreclaim);
	show_val_kb(m, "SReclaimable:   ", sreclaimable);
	show_val_kb(m, "SUnreclaim:     ", sunreclaim);
	// This counter is already in kB; show_val_kb would scale it a second time.
	seq_printf(m, "KernelStack:    %8lu kB\n", global_zone_page_state(NR_KERNEL_STACK_KB));
	show_val_kb(m, "PageTables:     ", global_zone_page_state(NR_PAGETABLE));
	show_val_kb(m, "NFS_Unstable:   ", global_node_page_state(NR_UNSTABLE_NFS));
	show_val_kb(m, "Bounce:         ", global_zone_page_state(NR_BOUNCE));
	show_val_kb(m, "WritebackTmp:   ", global_node_page_state(NR_WRITEBACK_TEMP));
	show_val_kb(m, "CommitLimit:    ", vm_commit_limit());
	show_val_kb(m, "Committed_AS:   ", committed);
	seq_printf(m, "VmallocTotal:   %8lu kB\n", (unsigned long)(VMALLOC_TOTAL >> 10));
	show_val_kb(m, "VmallocUsed:    ", vmalloc_nr_pages());
	show_val_kb(m, "VmallocChunk:   ", 0ul);
	show_val_kb(m, "Percpu:         ", pcpu_nr_pages());
	// The huge-page counters count whole huge pages: 3 of them become 1536 base pages, printed as
	// 6144 kB with 4 KiB pages.
	show_val_kb(m, "AnonHugePages:  ", global_node_page_state(NR_ANON_THPS) * HPAGE_PMD_NR);
	show_val_kb(m, "ShmemHugePages: ", global_node_page_state(NR_SHMEM_THPS) * HPAGE_PMD_NR);
	show_val_kb(m, "ShmemPmdMapped: ", global_node_page_state(NR_SHMEM_PMDMAPPED) * HPAGE_PMD_NR);
	show_val_kb(m, "HugepagePool:   ", hugepool);
	show_val_kb(m, "FileHugePages:  ", global_node_page_state(NR_FILE_THPS) * HPAGE_PMD_NR);
	show_val_kb(m, "FilePmdMapped:  ", global_node_page_state(NR_FILE_PMDMAPPED) * HPAGE_PMD_NR);
	show_val_kb(m, "CmaTotal:       ", totalcma_pages);
	show_val_kb(m, "CmaFree:        ", global_zone_page_state(NR_FREE_CMA_PAGES));
	return 0;
}

int proc_meminfo_init(void)
{
	// procfs takes a mode of 0 as readable by everyone.
	proc_create_single("meminfo", 0, NULL, meminfo_proc_show);
	return 0;
}
fs_initcall(proc_meminfo_init);

} // namespace

namespace mm_core {

void nr_blockdev_pages_add(long nr)
{
	blockdev_pages.fetch_add(nr, std::memory_order_relaxed);
}

unsigned long nr_blockdev_pages()
{
	long nr = blockdev_pages.load(std::memory_order_relaxed);
	return nr > 0 ? (unsigned long)nr : 0;
}

void slab_account(bool reclaimable, long bytes)
{
	// fetch_add returns the total before this change, so concurrent callers each get their own
	// step and the page deltas add up without a lock. Going from 4000 to 4200 bytes gives 2 - 1 =
	// 1 page; going from 100 to 150 gives 0 and leaves the node counter alone.
	long before = slab_bytes[reclaimable].fetch_add(bytes, std::memory_order_relaxed);
	long delta = (long)slab_pages(before + bytes) - (long)slab_pages(before);
	if (delta)
		mod_node_page_state(&contig_page_data, reclaimable ? NR_SLAB_RECLAIMABLE : NR_SLAB_UNRECLAIMABLE, delta);
}

} // namespace mm_core

// Leaves the swap fields as they are, so a caller that wants them also calls si_swapinfo on the
// same struct.
void si_meminfo(struct sysinfo *val)
{
	val->totalram = totalram_pages() + (totalrbin_pages > 0 ? (unsigned long)totalrbin_pages : 0);
	val->sharedram = global_node_page_state(NR_SHMEM);
	val->freeram = global_zone_page_state(NR_FREE_PAGES);
	val->bufferram = mm_core::nr_blockdev_pages();
	val->totalhigh = 0;
	val->freehigh = 0;
	// The fields above are in pages, and this tells the reader so.
	val->mem_unit = PAGE_SIZE;
}
EXPORT_SYMBOL(si_meminfo);

long si_mem_available(void)
{
	long available;
	unsigned long pagecache;
	unsigned long wmark_low = 0;
	unsigned long reclaimable, reclaimable_cap;
	struct zone *zone;

	for_each_zone(zone)
		wmark_low += low_wmark_pages(zone);

	// Worked out afresh on each call, so the global holds the value from the latest call.
	totalreserve_pages = reserve_pages();
	// Signed, because the reserve can exceed the free pages.
	available = (long)global_zone_page_state(NR_FREE_PAGES) - (long)totalreserve_pages;

	pagecache = global_node_page_state(NR_ACTIVE_FILE) + global_node_page_state(NR_INACTIVE_FILE);
	// Holds back part of the page cache, at most half: with a low watermark sum of 300, a cache of
	// 1000 counts as 700 and one of 400 as 200.
	pagecache -= min(pagecache / 2, wmark_low);
	available += (long)pagecache;

	/* The cap comes from the platform's reclaimable memory alone; the rbin copies are added whole. */
	reclaimable = global_node_page_state(NR_SLAB_RECLAIMABLE) + global_node_page_state(NR_KERNEL_MISC_RECLAIMABLE);
	// Taken before the rbin pages are added: 200 reclaimable, a watermark sum of 300 and 50 rbin
	// pages give a cap of 100 and add 150.
	reclaimable_cap = min(reclaimable / 2, wmark_low);
	reclaimable += rbin_counter(&rbin_cached_pages);
	available += (long)(reclaimable - reclaimable_cap);

	if (available < 0)
		available = 0;
	return available;
}
EXPORT_SYMBOL(si_mem_available);
