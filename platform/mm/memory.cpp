// SPDX-License-Identifier: GPL-2.0
/*
 * Process address spaces: mm_struct with its mappings and page tables, the
 * page-table walk, the fault path (anonymous pages through the fault hook,
 * file pages from the page cache, swap entries read back through the swap
 * device), the reverse map reclaim unmaps with, and the tests' view of a
 * process (sim/mm.h: create, map, read and write its memory, fork, exit).
 *
 * Page tables: mm->pgd maps a pmd index (addr >> PMD_SHIFT) to a pmd entry
 * that holds a table of PTRS_PER_PTE ptes. Lock order: mmap_sem >
 * page lock > page_table_lock > rmap_lock > lru_lock (vmscan.cpp).
 */
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <linux/cred.h>
#include <linux/err.h>
#include <linux/export.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/pagemap.h>
#include <linux/pagewalk.h>
#include <linux/ptrace.h>
#include <linux/sched.h>
#include <linux/sched/mm.h>
#include <linux/sched/task.h>
#include <linux/slab.h>
#include <linux/swapops.h>
#include <sim/mm.h>

#include "page_internal.h"

// Gives simulated tasks demand-paged memory. access, behind mm_read and mm_write, finds the
// mapping, has handle_mm_fault_sim fill the pte, then copies under page_table_lock and faults
// again if reclaim took the page in between. Each present pte goes with one page reference, one
// _mapcount step, one reverse-map entry and one rss count, so code that sets or clears such a pte
// must change them together. mm_users keeps the mappings and page contents alive until free_mm,
// while mm_count keeps the mm_struct itself.
struct mm_sim {
	std::map<unsigned long, pmd_t> pmds; /* pmd index -> table; under page_table_lock */
	unsigned long next_addr = 0x10000000UL; /* where the next mapping goes; under mmap_sem */
};

namespace {

/* Reverse map: every pte mapping a process page (file or anonymous). */
struct rmap_item {
	struct mm_struct *mm;
	unsigned long addr;
};
spinlock_t rmap_lock = __SPIN_LOCK_UNLOCKED(rmap_lock);
// Made on first use and not freed, so no destructor runs at exit. The reference is only usable
// while rmap_lock is held.
std::unordered_map<struct page *, std::vector<rmap_item>> &rmap() /* rmap_lock */
{
	static auto *m = new std::unordered_map<struct page *, std::vector<rmap_item>>;
	return *m;
}

/* The stand-in's credentials of processes (tasks carry none). */
std::mutex uid_lock;
// Keyed by tgid, so all threads of a process share one entry; uid_lock guards it.
std::unordered_map<pid_t, uid_t> &task_uids()
{
	static auto *m = new std::unordered_map<pid_t, uid_t>;
	return *m;
}

std::atomic<unsigned long> tlb_flushes;
/* task->mm of user tasks (the kernel's task_lock). */
spinlock_t task_mm_lock = __SPIN_LOCK_UNLOCKED(task_mm_lock);

// Has no operations; its address merely marks a file mapping, since the fault path takes a null
// vm_ops to mean anonymous memory.
const struct vm_operations_struct file_vm_ops = {};

void rmap_add(struct page *page, struct mm_struct *mm, unsigned long addr)
{
	spin_lock(&rmap_lock);
	rmap()[page].push_back({ mm, addr });
	spin_unlock(&rmap_lock);
}

void rmap_del(struct page *page, struct mm_struct *mm, unsigned long addr)
{
	spin_lock(&rmap_lock);
	auto it = rmap().find(page);
	if (it != rmap().end()) {
		auto &v = it->second;
		for (size_t i = 0; i < v.size(); i++) {
			// Both fields must match, because the same page can be mapped by several processes.
			// One call removes one entry, matching one pte.
			if (v[i].mm == mm && v[i].addr == addr) {
				v.erase(v.begin() + (long)i);
				break;
			}
		}
		// Dropping empty lists means a page found in the map has at least one mapping recorded.
		if (v.empty())
			rmap().erase(it);
	}
	spin_unlock(&rmap_lock);
}

/* The pmd entry of addr, with a table made when create; page_table_lock held. */
pmd_t *pmd_lookup(struct mm_struct *mm, unsigned long addr, bool create)
{
	auto &pmds = mm->pgd->pmds;
	unsigned long idx = addr >> PMD_SHIFT;
	auto it = pmds.find(idx);
	if (it != pmds.end())
		return &it->second;
	// Walks and reclaim pass create as false so that merely looking at an address does not build a
	// table.
	if (!create)
		return NULL;
	// The trailing parentheses zero the table, so its ptes start out empty.
	auto *table = new pte_t[PTRS_PER_PTE]();
	// std::map does not move its elements on insertion, so pmd pointers handed out earlier stay
	// valid when other tables are added.
	pmd_t &pmd = pmds[idx];
	pmd = __pmd((u64)(uintptr_t)table | PMD_TYPE_TABLE);
	return &pmd;
}

struct vm_area_struct *find_vma_locked(struct mm_struct *mm, unsigned long addr)
{
	// vm_end is exclusive: an address equal to it lies outside the mapping.
	for (struct vm_area_struct *v = mm->mmap; v; v = v->vm_next)
		if (addr >= v->vm_start && addr < v->vm_end)
			return v;
	return NULL;
}

/* Drops one pte's hold on what it maps; page_table_lock held, pte cleared by the caller. */
void zap_pte(struct mm_struct *mm, unsigned long addr, pte_t pte)
{
	if (pte_present(pte)) {
		struct page *page = pfn_to_page(pte_pfn(pte));
		// Read before the mapping is cleared below, since PageAnon depends on it and the rss
		// counter must be the one map_page raised.
		bool anon = PageAnon(page);
		rmap_del(page, mm, addr);
		atomic_long_dec(&mm->rss_stat.count[anon ? MM_ANONPAGES : MM_FILEPAGES]);
		// _mapcount is -1 for an unmapped page, so a negative result means that this was the last
		// pte, the counterpart of the first-mapping test in map_page.
		if (atomic_add_negative(-1, &page->_mapcount)) {
			lru_del_unmapped(page);
			if (anon)
				page->mapping = NULL;
		}
		// Comes last because it may free the page.
		put_page(page);
	} else if (!pte_none(pte)) {
		swp_entry_t entry = pte_to_swp_entry(pte);
		atomic_long_dec(&mm->rss_stat.count[MM_SWAPENTS]);
		// Only a real swap entry holds a reference on a swap slot; other entries have none to give
		// back.
		if (!non_swap_entry(entry))
			swap_free(entry);
	}
}

void free_mm(struct mm_struct *mm)
{
	spin_lock(&mm->page_table_lock);
	for (auto &kv : mm->pgd->pmds) {
		pte_t *table = pmd_page_vaddr(kv.second);
		for (unsigned i = 0; i < PTRS_PER_PTE; i++) {
			pte_t pte = ptep_get_and_clear(mm, 0, &table[i]);
			// Rebuilds the address that rmap_del must match: with 4 KiB pages and 2 MiB tables,
			// table 128 and slot 3 give 0x10000000 + 0x3000 = 0x10003000.
			if (!pte_none(pte))
				zap_pte(mm, (kv.first << PMD_SHIFT) + ((unsigned long)i << PAGE_SHIFT), pte);
		}
		delete[] table;
	}
	mm->pgd->pmds.clear();
	spin_unlock(&mm->page_table_lock);
	for (struct vm_area_struct *v = mm->mmap, *next; v; v = next) {
		// Read before kfree, as v is gone afterwards.
		next = v->vm_next;
		// Gives back the file reference that add_vma took.
		if (v->vm_file)
			fput(v->vm_file);
		kfree(v);
	}
	mm->mmap = NULL;
	mm->map_count = 0;
}

/* Maps page at addr; page_table_lock held, the pte empty or the swap entry being replaced. */
void map_page(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, pte_t *ptep, struct page *page,
	      bool anon)
{
	if (anon) {
		// Stores the mm with a tag in the pointer's low bits. PageAnon sees the tag, and
		// remap_swapped_page masks it off to get back to the mm; index likewise holds the virtual
		// page number instead of a file offset.
		page->mapping = (struct address_space *)((unsigned long)mm | PAGE_MAPPING_ANON);
		page->index = addr >> PAGE_SHIFT;
		SetPageSwapBacked(page);
	}
	// The count goes from -1 to 0 on the first mapping. Only then does the page join the LRU
	// below, so a page mapped twice is not added twice.
	bool first = atomic_inc_return(&page->_mapcount) == 0;
	rmap_add(page, mm, addr);
	atomic_long_inc(&mm->rss_stat.count[anon ? MM_ANONPAGES : MM_FILEPAGES]);
	// The pte takes over the reference the caller holds on the page; no new one is taken here.
	set_pte_at(mm, addr, ptep, pfn_pte(page_to_pfn(page), vma->vm_page_prot));
	if (first)
		lru_cache_add(page);
}

} // namespace

/* ---- references ---- */

void mmdrop(struct mm_struct *mm)
{
	// The page-table holder is freed here and not in free_mm, so whoever still holds mm_count
	// finds an empty set of tables rather than a dangling pointer.
	if (atomic_dec_and_test(&mm->mm_count)) {
		delete mm->pgd;
		kfree(mm);
	}
}
EXPORT_SYMBOL(mmdrop);

void mmput(struct mm_struct *mm)
{
	// The last put closes files and frees tables, so this must not be called with a spinlock held.
	might_sleep();
	if (atomic_dec_and_test(&mm->mm_users)) {
		free_mm(mm);
		// Drops the one mm_count that all users hold together.
		mmdrop(mm);
	}
}
EXPORT_SYMBOL(mmput);

struct mm_struct *get_task_mm(struct task_struct *task)
{
	struct mm_struct *mm;

	spin_lock(&task_mm_lock);
	mm = task->mm;
	// A kernel thread does not own a user address space, so none is reported for it.
	if (mm && (task->flags & PF_KTHREAD))
		mm = NULL;
	// Fails once mm_users has reached zero, so an mm being torn down is not revived. On success
	// the caller owes an mmput.
	if (mm && !mmget_not_zero(mm))
		mm = NULL;
	spin_unlock(&task_mm_lock);
	return mm;
}
EXPORT_SYMBOL(get_task_mm);

// There are three outcomes: a referenced mm, NULL when the task has none, or an ERR_PTR on
// refusal. Callers must tell them apart before using the result.
struct mm_struct *mm_access(struct task_struct *task, unsigned int mode)
{
	struct mm_struct *mm = get_task_mm(task);
	struct task_struct *me = current;

	// A task may reach its own mm without a permission check; with no current task the check
	// decides.
	if (mm && (!me || mm != me->mm) && !ptrace_may_access(task, mode)) {
		mmput(mm);
		return (struct mm_struct *)ERR_PTR(-EACCES);
	}
	return mm;
}
EXPORT_SYMBOL(mm_access);

void flush_tlb_mm(struct mm_struct *mm)
{
	(void)mm;
	// There is no TLB to flush, so the call is just counted for tlb_flush_count.
	tlb_flushes.fetch_add(1, std::memory_order_relaxed);
}
EXPORT_SYMBOL(flush_tlb_mm);

bool ptrace_may_access(struct task_struct *task, unsigned int mode)
{
	uid_t caller = __kuid_val((mode & PTRACE_MODE_FSCREDS) ? current_fsuid() : current_uid());
	struct task_struct *me = current;

	if (me && same_thread_group(me, task))
		return true;
	if (caller == 0)
		return true; /* CAP_SYS_PTRACE */
	if (task->flags & PF_KTHREAD)
		return false;
	// A process without a recorded uid counts as owned by 0. Callers with uid 0 have already
	// returned, so the others are refused.
	uid_t owner = 0;
	{
		std::lock_guard<std::mutex> g(uid_lock);
		auto it = task_uids().find(task->tgid);
		if (it != task_uids().end())
			owner = it->second;
	}
	return owner == caller;
}
EXPORT_SYMBOL(ptrace_may_access);

/* ---- walks ---- */

/* A test's hook run before each page-middle-directory entry of a walk. */
static std::atomic<void (*)(struct mm_struct *, unsigned long)> walk_hook;

int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
		    void *private_)
{
	struct mm_walk walk = { ops, mm, NULL, private_ };
	int err = 0;

	if (start >= end || !mm)
		return -EINVAL;
	WARN_ON_ONCE(!rwsem_is_locked(&mm->mmap_sem));
	for (struct vm_area_struct *vma = mm->mmap; vma && !err; vma = vma->vm_next) {
		if (vma->vm_end <= start || vma->vm_start >= end)
			continue;
		walk.vma = vma;
		// Clips the walk to the part of the mapping inside the requested range.
		unsigned long addr = std::max(start, vma->vm_start), stop = std::min(end, vma->vm_end);
		while (addr < stop && !err) {
			// Stops at the next pmd boundary or at stop, whichever comes first: with 2 MiB tables,
			// 0x10001000 leads to 0x10200000.
			unsigned long next = pmd_addr_end(addr, stop);
			// Held for the lookup only, so that a pmd_entry callback can take page_table_lock
			// itself.
			spin_lock(&mm->page_table_lock);
			pmd_t *pmd = pmd_lookup(mm, addr, false);
			spin_unlock(&mm->page_table_lock);
			// Runs between lookup and callback with page_table_lock released, so a test can change
			// ptes at exactly this point.
			if (auto hook = walk_hook.load(std::memory_order_acquire))
				hook(mm, addr);
			/* Tables are freed only with the mm, so the entry stays valid unlocked. */
			if (pmd && ops->pmd_entry)
				err = ops->pmd_entry(pmd, addr, next, &walk);
			else if (!pmd && ops->pte_hole)
				err = ops->pte_hole(addr, next, &walk);
			addr = next;
		}
	}
	// The first nonzero callback result ends both loops and is returned unchanged.
	return err;
}
EXPORT_SYMBOL(walk_page_range);

/* ---- faults ---- */

/*
 * Resolves a fault at addr of vma: an empty pte gets a zeroed anonymous page
 * (the fault hook) or the file's page; a swap entry is read back from its
 * slot (or taken from the swap cache while reclaim writes it). 0, -ENOMEM,
 * -EIO (the slot could not be read) or -EFAULT. mmap_sem held.
 */
int handle_mm_fault_sim(struct vm_area_struct *vma, unsigned long addr)
{
	struct mm_struct *mm = vma->vm_mm;
	bool anon = !vma->vm_ops;
	struct page *page = NULL;
	pte_t orig;
	pte_t *ptep;

	addr &= PAGE_MASK;
	spin_lock(&mm->page_table_lock);
	ptep = pte_offset_map(pmd_lookup(mm, addr, true), addr);
	// A snapshot. The lock is dropped because allocating and reading may sleep, so the pte is
	// compared again before anything is mapped. ptep itself stays valid, as tables live as long as
	// the mm's users.
	orig = ptep_get(ptep);
	spin_unlock(&mm->page_table_lock);
	if (pte_present(orig))
		return 0;

	if (pte_none(orig)) {
		if (anon) {
			page = alloc_anon_fault_page();
			if (!page)
				return -ENOMEM;
		} else {
			// A mapping that starts at file page 2 reads page 2 + 2 = 4 for its third page.
			pgoff_t index = vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT);
			page = read_mapping_page(vma->vm_file->f_mapping, index, vma->vm_file);
			if (IS_ERR(page))
				return (int)PTR_ERR(page);
		}
	} else {
		swp_entry_t entry = pte_to_swp_entry(orig);
		if (non_swap_entry(entry))
			return -EFAULT;
	retry:
		page = lookup_swap_cache(entry);
		if (page) {
			lock_page(page);
			// The page may have left the swap cache, or been reused for another entry, before the
			// lock was obtained, so its identity is checked again under the lock.
			if (!PageSwapCache(page) || page_private(page) != entry.val) {
				/* Written out meanwhile: the slot has it now. */
				unlock_page(page);
				put_page(page);
				goto retry;
			}
		} else {
			page = alloc_page(GFP_HIGHUSER_MOVABLE);
			if (!page)
				return -ENOMEM;
			int err = swap_readpage_entry(page, entry);
			if (err) {
				put_page(page);
				return err;
			}
			// Locks the new page too, so both branches go on with a page that is locked and
			// referenced.
			lock_page(page);
		}
		spin_lock(&mm->page_table_lock);
		// Compares the whole pte with the snapshot, so any change in between makes this fault drop
		// its page and leave the pte alone.
		if (pte_val(ptep_get(ptep)) != pte_val(orig)) {
			spin_unlock(&mm->page_table_lock);
			unlock_page(page);
			put_page(page);
			return 0; /* another fault got there first */
		}
		atomic_long_dec(&mm->rss_stat.count[MM_SWAPENTS]);
		map_page(mm, vma, addr, ptep, page, true);
		spin_unlock(&mm->page_table_lock);
		unlock_page(page);
		// The pte no longer names the slot, so the reference it held is given back.
		swap_free(entry);
		return 0;
	}

	spin_lock(&mm->page_table_lock);
	// Two threads can fault on the same empty pte; the loser drops its page and reports success,
	// because the address is now mapped.
	if (!pte_none(ptep_get(ptep))) {
		spin_unlock(&mm->page_table_lock);
		put_page(page);
		return 0;
	}
	map_page(mm, vma, addr, ptep, page, anon);
	spin_unlock(&mm->page_table_lock);
	return 0;
}

/* ---- reverse map, for reclaim ---- */

int try_to_unmap_sim(struct page *page, swp_entry_t entry)
{
	std::vector<rmap_item> items;
	bool anon = PageAnon(page);
	int unmapped = 0;

	spin_lock(&rmap_lock);
	auto it = rmap().find(page);
	// Works on a copy because page_table_lock ranks above rmap_lock; taking it inside would
	// reverse the order and could deadlock. The copy may be out of date, so each pte is checked
	// again below.
	if (it != rmap().end())
		items = it->second;
	spin_unlock(&rmap_lock);
	for (size_t i = 0; i < items.size(); i++) {
		struct mm_struct *mm = items[i].mm;
		unsigned long addr = items[i].addr;
		spin_lock(&mm->page_table_lock);
		pmd_t *pmd = pmd_lookup(mm, addr, false);
		pte_t *ptep = pmd ? pte_offset_map(pmd, addr) : NULL;
		if (!ptep || !pte_present(ptep_get(ptep)) || pte_pfn(ptep_get(ptep)) != page_to_pfn(page)) {
			spin_unlock(&mm->page_table_lock);
			continue;
		}
		// The first pte uses up the reference that came with entry, and each further pte needs one
		// of its own. If none can be had, the remaining ptes stay mapped and the result is -EBUSY.
		if (anon && unmapped && swap_duplicate(entry)) {
			spin_unlock(&mm->page_table_lock);
			break;
		}
		if (anon) {
			set_pte_at(mm, addr, ptep, swp_entry_to_pte(entry));
			atomic_long_inc(&mm->rss_stat.count[MM_SWAPENTS]);
		} else {
			// A file pte can simply become empty: the next fault finds the page through the file
			// again.
			ptep_get_and_clear(mm, addr, ptep);
		}
		rmap_del(page, mm, addr);
		atomic_long_dec(&mm->rss_stat.count[anon ? MM_ANONPAGES : MM_FILEPAGES]);
		// Unlike zap_pte, this leaves page->mapping and index in place; remap_swapped_page needs
		// them if the write-out fails.
		atomic_dec(&page->_mapcount);
		spin_unlock(&mm->page_table_lock);
		// Gives back the pte's reference. The caller must hold another, since the page is still
		// used below.
		put_page(page);
		unmapped++;
	}
	return page_mapcount(page) == 0 ? 0 : -EBUSY;
}

/* Puts back the pte of a page whose write-out failed: its swap entry becomes the page again. */
void remap_swapped_page(struct page *page, swp_entry_t entry)
{
	struct mm_struct *mm = (struct mm_struct *)((unsigned long)page->mapping & ~PAGE_MAPPING_FLAGS);
	unsigned long addr = page->index << PAGE_SHIFT;

	if (!mm)
		return;
	spin_lock(&mm->page_table_lock);
	pmd_t *pmd = pmd_lookup(mm, addr, false);
	pte_t *ptep = pmd ? pte_offset_map(pmd, addr) : NULL;
	struct vm_area_struct *vma = find_vma_locked(mm, addr);
	// Acts only if the pte still holds this very entry; after an exit or another fault there is
	// nothing to put back.
	if (ptep && vma && pte_val(ptep_get(ptep)) == pte_val(swp_entry_to_pte(entry))) {
		// try_to_unmap_sim dropped the pte's reference, so the restored pte needs a new one.
		get_page(page);
		atomic_long_dec(&mm->rss_stat.count[MM_SWAPENTS]);
		map_page(mm, vma, addr, ptep, page, true);
		spin_unlock(&mm->page_table_lock);
		swap_free(entry);
		return;
	}
	spin_unlock(&mm->page_table_lock);
}

/* Tests the accessed bits of every pte of page, clearing them; true when any was set. */
bool page_referenced_sim(struct page *page)
{
	std::vector<rmap_item> items;
	bool young = false;

	spin_lock(&rmap_lock);
	auto it = rmap().find(page);
	if (it != rmap().end())
		items = it->second;
	spin_unlock(&rmap_lock);
	for (auto &r : items) {
		spin_lock(&r.mm->page_table_lock);
		pmd_t *pmd = pmd_lookup(r.mm, r.addr, false);
		pte_t *ptep = pmd ? pte_offset_map(pmd, r.addr) : NULL;
		// Goes through the whole list even after a hit, so that the accessed bit is cleared in
		// each pte still mapping the page and the next call sees only newer use.
		if (ptep && pte_present(ptep_get(ptep)) && pte_pfn(ptep_get(ptep)) == page_to_pfn(page))
			young |= ptep_test_and_clear_young(NULL, r.addr, ptep);
		spin_unlock(&r.mm->page_table_lock);
	}
	return young;
}

/* ---- the tests' processes ---- */

namespace sim {

int mm_create(struct task_struct *t)
{
	auto *mm = (struct mm_struct *)kzalloc(sizeof(struct mm_struct), GFP_KERNEL);
	if (!mm)
		return -ENOMEM;
	init_rwsem(&mm->mmap_sem);
	spin_lock_init(&mm->page_table_lock);
	atomic_set(&mm->mm_users, 1);
	// One count stands for all users together; mmput drops it when the last user leaves.
	atomic_set(&mm->mm_count, 1);
	mm->owner = t;
	mm->pgd = new mm_sim;
	spin_lock(&task_mm_lock);
	t->mm = t->active_mm = mm;
	spin_unlock(&task_mm_lock);
	return 0;
}

void mm_exit(struct task_struct *t)
{
	spin_lock(&task_mm_lock);
	struct mm_struct *mm = t->mm;
	// Detached under the lock, so get_task_mm finds either a live mm or none. The put follows
	// after unlocking because it may sleep.
	t->mm = t->active_mm = NULL;
	spin_unlock(&task_mm_lock);
	if (mm)
		mmput(mm);
}

// Returns the start address, or a negative errno in the same long.
static long add_vma(struct task_struct *t, size_t len, struct file *file, unsigned long pgoff)
{
	struct mm_struct *mm = t->mm;
	if (!mm || !len)
		return -EINVAL;
	struct vm_area_struct *vma = (struct vm_area_struct *)kzalloc(sizeof(struct vm_area_struct), GFP_KERNEL);
	if (!vma)
		return -ENOMEM;
	len = PAGE_ALIGN(len);
	down_write(&mm->mmap_sem);
	vma->vm_start = mm->pgd->next_addr;
	vma->vm_end = vma->vm_start + len;
	// Leaves a gap of at least one PMD_SIZE and starts the next mapping on a pmd boundary, so no
	// two mappings share a table. With 2 MiB, a mapping ending at 0x10002000 is followed by one at
	// 0x10400000.
	mm->pgd->next_addr = ALIGN(vma->vm_end + PMD_SIZE, PMD_SIZE);
	vma->vm_mm = mm;
	vma->vm_flags = VM_READ | VM_WRITE;
	vma->vm_page_prot = PAGE_KERNEL;
	vma->vm_pgoff = pgoff;
	if (file) {
		get_file(file);
		vma->vm_file = file;
		vma->vm_ops = &file_vm_ops;
		vma->vm_flags = VM_READ;
	}
	// Appends at the tail; as addresses only grow, the list stays sorted by address.
	struct vm_area_struct **link = &mm->mmap, *prev = NULL;
	while (*link) {
		prev = *link;
		link = &(*link)->vm_next;
	}
	vma->vm_prev = prev;
	*link = vma;
	mm->map_count++;
	up_write(&mm->mmap_sem);
	return (long)vma->vm_start;
}

long mm_mmap_anon(struct task_struct *t, size_t len)
{
	return add_vma(t, len, NULL, 0);
}

long mm_mmap_file(struct task_struct *t, struct file *file, size_t len, unsigned long pgoff)
{
	// A null file must be refused here, because add_vma would take it for an anonymous mapping.
	return file ? add_vma(t, len, file, pgoff) : -EINVAL;
}

static int access(struct task_struct *t, unsigned long addr, void *buf, size_t len, bool write)
{
	struct mm_struct *mm = t->mm;
	int err = 0;

	if (!mm)
		return -EFAULT;
	down_read(&mm->mmap_sem);
	while (len && !err) {
		struct vm_area_struct *vma = find_vma_locked(mm, addr);
		// File mappings are read-only. A failure on a later page leaves the earlier pages already
		// copied.
		if (!vma || (write && vma->vm_file)) {
			err = -EFAULT;
			break;
		}
		err = handle_mm_fault_sim(vma, addr);
		if (err)
			break;
		// Limits each turn to one page: with 4 KiB pages, 1000 bytes at offset 3840 are copied as
		// 256 and then 744.
		size_t off = addr & ~PAGE_MASK, n = std::min(len, PAGE_SIZE - off);
		// Held across the copy, so reclaim cannot unmap the page halfway through.
		spin_lock(&mm->page_table_lock);
		pte_t *ptep = pte_offset_map(pmd_lookup(mm, addr, false), addr);
		pte_t pte = ptep_get(ptep);
		if (!pte_present(pte)) {
			spin_unlock(&mm->page_table_lock);
			continue; /* reclaimed between fault and access: fault again */
		}
		u8 *kaddr = (u8 *)page_address(pfn_to_page(pte_pfn(pte))) + off;
		if (write) {
			memcpy(kaddr, buf, n);
			// Sets by hand the dirty and accessed bits that hardware would set;
			// page_referenced_sim reads the accessed one.
			set_pte_at(mm, addr, ptep, pte_mkdirty(pte_mkyoung(pte)));
		} else {
			memcpy(buf, kaddr, n);
			set_pte_at(mm, addr, ptep, pte_mkyoung(pte));
		}
		spin_unlock(&mm->page_table_lock);
		addr += n;
		buf = (u8 *)buf + n;
		len -= n;
	}
	up_read(&mm->mmap_sem);
	return err;
}

int mm_write(struct task_struct *t, unsigned long addr, const void *buf, size_t len)
{
	return access(t, addr, (void *)buf, len, true);
}

int mm_read(struct task_struct *t, unsigned long addr, void *buf, size_t len)
{
	return access(t, addr, buf, len, false);
}

int mm_fork(struct task_struct *parent, struct task_struct *child)
{
	struct mm_struct *src = parent->mm;
	int err = mm_create(child);
	if (err || !src)
		return err ? err : -EINVAL;
	struct mm_struct *dst = child->mm;
	down_write(&src->mmap_sem);
	for (struct vm_area_struct *v = src->mmap; v; v = v->vm_next) {
		struct vm_area_struct *copy;
		long at = add_vma(child, v->vm_end - v->vm_start, v->vm_file, v->vm_pgoff);
		if (at < 0) {
			up_write(&src->mmap_sem);
			return (int)at;
		}
		copy = find_vma_locked(dst, (unsigned long)at);
		for (unsigned long a = v->vm_start; a < v->vm_end; a += PAGE_SIZE) {
			// Translates the parent's address by its offset into the mapping that add_vma made for
			// the child.
			unsigned long d = (unsigned long)at + (a - v->vm_start);
			spin_lock(&src->page_table_lock);
			pmd_t *pmd = pmd_lookup(src, a, false);
			pte_t pte = pmd ? ptep_get(pte_offset_map(pmd, a)) : __pte(0);
			if (pte_present(pte)) {
				struct page *page = pfn_to_page(pte_pfn(pte));
				// The child's pte needs its own reference and its own share of the counts, because
				// zap_pte later gives them back for each process separately.
				get_page(page);
				spin_lock(&dst->page_table_lock);
				pte_t *dp = pte_offset_map(pmd_lookup(dst, d, true), d);
				bool anon = PageAnon(page);
				// The parent's pte already maps the page, so this cannot be the first mapping and
				// no LRU insertion is needed.
				atomic_inc(&page->_mapcount);
				rmap_add(page, dst, d);
				atomic_long_inc(&dst->rss_stat.count[anon ? MM_ANONPAGES : MM_FILEPAGES]);
				set_pte_at(dst, d, dp, pfn_pte(page_to_pfn(page), copy->vm_page_prot));
				spin_unlock(&dst->page_table_lock);
			} else if (!pte_none(pte) && !swap_duplicate(pte_to_swp_entry(pte))) {
				spin_lock(&dst->page_table_lock);
				// The child gets the same swap entry, backed by the extra slot reference that
				// swap_duplicate just took; each process then reads the page back on its own
				// fault.
				set_pte_at(dst, d, pte_offset_map(pmd_lookup(dst, d, true), d), pte);
				atomic_long_inc(&dst->rss_stat.count[MM_SWAPENTS]);
				spin_unlock(&dst->page_table_lock);
			}
			spin_unlock(&src->page_table_lock);
		}
	}
	up_write(&src->mmap_sem);
	return 0;
}

void task_set_uid(struct task_struct *t, uid_t uid)
{
	std::lock_guard<std::mutex> g(uid_lock);
	task_uids()[t->tgid] = uid;
}

void set_walk_hook(void (*fn)(struct mm_struct *mm, unsigned long addr))
{
	// Storing null turns the hook off, since walk_page_range tests the pointer before calling it.
	walk_hook.store(fn, std::memory_order_release);
}

unsigned long tlb_flush_count()
{
	return tlb_flushes.load(std::memory_order_relaxed);
}

} // namespace sim
