// SPDX-License-Identifier: GPL-2.0
/*
 * The high-order allocator. Each pass takes free blocks straight off the
 * zones' free lists, then empties pageblocks by migrating their movable
 * pages away, starting at a random pageblock and wrapping around; when that
 * is still short it drops the slab caches, kills the user process with the
 * highest OOM score adjustment (at least 101) and starts over. It gives up
 * only when no process is left to kill, returning every block it took.
 */
#include <linux/delay.h>
#include <linux/gfp.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/memblock.h>
#include <linux/mm.h>
#include <linux/mmzone.h>
#include <linux/pagemap.h>
#include <linux/printk.h>
#include <linux/random.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>
#include <linux/spinlock.h>

#include "hpa.h"

#define HPA_MIN_OOMADJ 101
#define HPA_PAGEBLOCK 1024UL
#define HPA_MAX_ORDER 10
/* A killed victim frees its memory as it exits: the next pass waits this long for it. */
#define HPA_KILL_WAIT_MS 20

namespace {

enum hpa_reclaim_status {
	HPA_SKIP_CMA_ISOLATE,
	HPA_SKIP_INVALID_PFN,
	HPA_SKIP_RESERVED,
	HPA_SKIP_ANON_PINNED,
	HPA_SKIP_COMPOUND,
	HPA_SKIP_UNMOVABLE,
	HPA_RECLAIM_EBUSY,
	HPA_RECLAIM_FAIL,
	HPA_RECLAIM_SUCCESS,
	HPA_NR_STATUS,
};

const char *const hpa_reclaim_status_text[HPA_NR_STATUS] = {
	"skip cma or isolate migratetype",
	"skip invalid pfn",
	"skip reserved page",
	"skip anonmyous pinned page",
	"skip compound page",
	"skip unmovable page",
	"reclaim fail (-EBUSY)",
	"reclaim fail",
	"reclaim success",
};

bool is_in_except_range(phys_addr_t phys, phys_addr_t (*ranges)[2], int nr, int *which)
{
	for (int i = 0; i < nr; i++)
		if (phys >= ranges[i][0] && phys <= ranges[i][1]) {
			if (which)
				*which = i;
			return true;
		}
	return false;
}

/* The first block on a list whose start is not excluded (zone lock held). */
struct page *first_allowed_locked(struct list_head *list, phys_addr_t (*ranges)[2], int nr)
{
	struct page *page;

	list_for_each_entry(page, list, lru)
		if (!is_in_except_range(page_to_phys(page), ranges, nr, NULL))
			return page;
	return NULL;
}

/* Free-list pass over one zone: the number of blocks stored from pages[0]. */
int alloc_freepages_range(struct zone *zone, unsigned int order, struct page **pages, int required,
			  phys_addr_t (*ranges)[2], int nr)
{
	static const int mts[] = {MIGRATE_UNMOVABLE, MIGRATE_MOVABLE, MIGRATE_RECLAIMABLE};
	unsigned long flags;
	int count = 0;

	spin_lock_irqsave(&zone->lock, flags);
	while (count < required) {
		unsigned long mark = min_wmark_pages(zone) + zone->watermark_boost + (1UL << order);
		struct page *page = NULL;
		unsigned int o = order;
		int mt = 0;

		if (order > HPA_MAX_ORDER)
			break;
		if (!zone_watermark_ok(zone, order, mark, 0, 0))
			break;
		for (unsigned int i = 0; i < ARRAY_SIZE(mts) && !page; i++)
			for (o = order; o <= HPA_MAX_ORDER && !page; o++) {
				page = first_allowed_locked(&zone->free_area[o].free_list[mts[i]], ranges, nr);
				if (page)
					mt = mts[i];
			}
		if (!page)
			break;
		o--; /* the loop stepped past the order it found */
		del_page_from_free_area(page, &zone->free_area[o]);
		while (o > order) {
			o--;
			struct page *half = pfn_to_page(page_to_pfn(page) + (1UL << o));
			set_page_order(half, o);
			add_to_free_area(half, &zone->free_area[o], mt);
		}
		__mod_zone_page_state(zone, NR_FREE_PAGES, -(1L << order));
		__count_zone_vm_events(PGALLOC_DMA32, zone, 1L << order);
		pages[count++] = page;
	}
	spin_unlock_irqrestore(&zone->lock, flags);

	for (int i = 0; i < count; i++) {
		set_page_private(pages[i], 0);
		set_page_count(pages[i], 1);
	}
	return count;
}

/* The whole pageblock within one zone, or NULL. */
struct page *pageblock_in_one_zone(unsigned long start_pfn, unsigned long end_pfn)
{
	if (!pfn_valid(start_pfn) || !pfn_valid(end_pfn - 1))
		return NULL;
	struct page *first = pfn_to_page(start_pfn);
	if (page_zone(first) != page_zone(pfn_to_page(end_pfn - 1)))
		return NULL;
	return first;
}

int steal_highorder_pages(struct page **pages, int wanted, unsigned int order, unsigned long start,
			  unsigned long end, phys_addr_t (*ranges)[2], int nr, int *stats)
{
	const unsigned long chunk = 1UL << order;
	int taken = 0;
	unsigned long pfn = start;

	while (pfn < end && taken < wanted) {
		int which;

		if (is_in_except_range((phys_addr_t)pfn << PAGE_SHIFT, ranges, nr, &which)) {
			/* Past the range's last frame: an aligned last frame must not bring pfn back to itself. */
			pfn = ALIGN((unsigned long)(ranges[which][1] >> PAGE_SHIFT) + 1, HPA_PAGEBLOCK);
			continue;
		}
		unsigned long block_end = pfn + HPA_PAGEBLOCK;
		if (!pageblock_in_one_zone(pfn, block_end)) {
			pfn = block_end;
			continue;
		}
		for (unsigned long cpfn = pfn; cpfn + chunk <= block_end && taken < wanted; cpfn += chunk) {
			int mt = get_pageblock_migratetype(pfn_to_page(cpfn));
			if (is_migrate_cma(mt) || is_migrate_isolate(mt)) {
				stats[HPA_SKIP_CMA_ISOLATE]++;
				break;
			}
			bool ok = true;
			for (unsigned long p = cpfn; p < cpfn + chunk;) {
				struct page *page = pfn_to_online_page(p);

				if (!page) {
					stats[HPA_SKIP_INVALID_PFN]++;
					ok = false;
					break;
				}
				if (PageBuddy(page)) {
					unsigned int bo = page_order(page);
					p += (bo >= 1 && bo <= HPA_MAX_ORDER) ? 1UL << bo : 1;
					continue;
				}
				if (PageCompound(page)) {
					stats[HPA_SKIP_COMPOUND]++;
					ok = false;
					break;
				}
				if (PageReserved(page)) {
					stats[HPA_SKIP_RESERVED]++;
					ok = false;
					break;
				}
				if (!PageLRU(page) && !__PageMovable(page)) {
					stats[HPA_SKIP_UNMOVABLE]++;
					ok = false;
					break;
				}
				if (!page_mapping(page) && page_count(page) > page_mapcount(page)) {
					stats[HPA_SKIP_ANON_PINNED]++;
					ok = false;
					break;
				}
				p++;
			}
			if (!ok)
				continue;
			int ret = __alloc_contig_range(cpfn, cpfn + chunk, (unsigned int)mt, GFP_KERNEL, false);
			if (ret == -EBUSY) {
				stats[HPA_RECLAIM_EBUSY]++;
				continue;
			}
			if (ret) {
				stats[HPA_RECLAIM_FAIL]++;
				continue;
			}
			for (unsigned long p = cpfn + 1; p < cpfn + chunk; p++)
				set_page_count(pfn_to_page(p), 0);
			set_page_private(pfn_to_page(cpfn), 0);
			pages[taken++] = pfn_to_page(cpfn);
			stats[HPA_RECLAIM_SUCCESS]++;
		}
		pfn = block_end;
	}
	return taken;
}

unsigned long task_footprint(struct mm_struct *mm)
{
	return get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES) +
	       get_mm_counter(mm, MM_SWAPENTS) + get_mm_counter(mm, MM_SHMEMPAGES) +
	       mm_pgtables_bytes(mm) / PAGE_SIZE;
}

/* The process to kill, with a reference held, or NULL. One already dying is passed over: killing it again frees nothing. */
struct task_struct *hpa_select_victim(unsigned long *footprint)
{
	struct task_struct *p, *best = NULL;
	short best_adj = 0;
	unsigned long best_size = 0;

	rcu_read_lock();
	for_each_process(p) {
		if (p->tgid == 1 || (p->flags & PF_KTHREAD))
			continue;
		struct task_struct *t = find_lock_task_mm(p);
		if (!t)
			continue;
		short adj = t->signal->oom_score_adj;
		if (t->tgid == current->tgid || adj < HPA_MIN_OOMADJ || (best && adj < best_adj) ||
		    test_bit(MMF_OOM_SKIP, &t->mm->flags) || (t->vfork_done && t->real_parent &&
							    t->real_parent->mm == t->mm) ||
		    (READ_ONCE(t->state) & TASK_UNINTERRUPTIBLE)) {
			task_unlock(t);
			continue;
		}
		if (fatal_signal_pending(t) || (t->flags & PF_EXITING)) {
			task_unlock(t);
			continue;
		}
		unsigned long size = task_footprint(t->mm);
		if (!best || adj > best_adj || size > best_size) {
			if (best)
				put_task_struct(best);
			best = get_task_struct(t);
			best_adj = adj;
			best_size = size;
		}
		task_unlock(t);
	}
	rcu_read_unlock();
	*footprint = best_size;
	return best;
}

void free_taken(int order, struct page **pages, int n)
{
	for (int i = 0; i < n; i++)
		__free_pages(pages[i], (unsigned int)order);
}

} // namespace

int alloc_pages_highorder_except(int order, struct page **pages, int nents, phys_addr_t (*except_ranges)[2],
				 int nr_except)
{
	unsigned long dram_start = ALIGN((unsigned long)(memblock_start_of_DRAM() >> PAGE_SHIFT), HPA_PAGEBLOCK);
	unsigned long dram_end = ALIGN_DOWN((unsigned long)(memblock_end_of_DRAM() >> PAGE_SHIFT), HPA_PAGEBLOCK);
	int stats[HPA_NR_STATUS];
	int allocated = 0, nr_killed = 0;

	if (nents <= 0)
		return 0;
	for (;;) {
		struct zone *zone;

		memset(stats, 0, sizeof(stats));
		for_each_populated_zone(zone) {
			if (allocated >= nents)
				break;
			allocated += alloc_freepages_range(zone, (unsigned int)order, pages + allocated,
							   nents - allocated, except_ranges, nr_except);
		}
		if (allocated >= nents)
			return 0;

		/* One memory region here: its first frame plus a random offset within it. */
		unsigned long total = (unsigned long)(memblock_phys_mem_size() >> PAGE_SHIFT);
		unsigned long start = total ? (unsigned long)(memblock_start_of_DRAM() >> PAGE_SHIFT) +
						      (unsigned long)(get_random_u64() % total) : 0;
		if (start == 0 || start >= dram_end)
			start = dram_start;
		start = ALIGN_DOWN(start, HPA_PAGEBLOCK);
		if (start < dram_start)
			start = dram_start;
		lru_add_drain_all();
		allocated += steal_highorder_pages(pages + allocated, nents - allocated, (unsigned int)order, start,
						   dram_end, except_ranges, nr_except, stats);
		if (allocated < nents)
			allocated += steal_highorder_pages(pages + allocated, nents - allocated, (unsigned int)order,
							   dram_start, start, except_ranges, nr_except, stats);
		if (allocated >= nents)
			return 0;

		for (int i = 0; i < HPA_NR_STATUS; i++)
			pr_info("HPA: %s -> %d\n", hpa_reclaim_status_text[i], stats[i]);
		drop_slab();
		count_vm_event(DROP_SLAB);

		unsigned long footprint;
		struct task_struct *victim = hpa_select_victim(&footprint);
		if (!victim) {
			pr_err("HPA: no killable task\n");
			free_taken(order, pages, allocated);
			pr_err("HPA: grabbed only %d/%d %d-order pages\n", allocated, nents, order);
			show_mem(0, NULL);
			return -ENOMEM;
		}
		pr_info("HPA: Killing '%s' (%d), adj %hd to free %lukB\n", victim->comm, victim->pid,
			victim->signal->oom_score_adj, footprint * (PAGE_SIZE / 1024));
		do_send_sig_info(SIGKILL, SEND_SIG_PRIV, victim, PIDTYPE_TGID);
		put_task_struct(victim);
		nr_killed++;
		pr_info("HPA: discarded slabs and killed a process: %d times\n", nr_killed);
		/* Give the victim a bounded time to exit and free its memory before the next pass. */
		msleep(HPA_KILL_WAIT_MS);
	}
}

int free_pages_highorder(int order, struct page **pages, int nents)
{
	free_taken(order, pages, nents);
	return 0;
}
