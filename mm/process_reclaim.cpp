// SPDX-License-Identifier: GPL-2.0
/*
 * Per-process reclaim: /proc/<pid>/reclaim reclaims the pages only that
 * process maps ("file", "anon", "all"), hands its swapped-out pages to
 * zram's per-process writeback ("writeback") or brings them back
 * ("prefetch"); /proc/<pid>/filemap_list lists its mapped files under
 * /data and /system.
 *
 * A walk gives way to a task waiting for mmap_sem: the write ends with
 * -EAGAIN (the pages isolated so far are reclaimed first), so the caller
 * can tell a yielded request from a finished one and retry.
 *
 * Lock order: writeback_lock is a leaf. mmap_sem (read) > page-table lock;
 * the page-table lock is dropped around batch reclaims and zram prefetches.
 */
#include <linux/atomic.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/pagewalk.h>
#include <linux/proc_fs.h>
#include <linux/ptrace.h>
#include <linux/sched.h>
#include <linux/sched/mm.h>
#include <linux/sched/task.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/swap.h>
#include <linux/swapops.h>
#include <linux/task_mmu.h>
#include <linux/uaccess.h>

#include "drivers/block/zram/zram_drv.h"
#include "mm/process_reclaim.h"

// Each write to the reclaim entry names one job, which reclaim_write turns into a page-table walk
// over the target's VMAs. Reclaim isolates privately mapped pages and shrinks them in batches of
// 32 while the walk runs; writeback gathers zram slots on a queue that is written out after
// mmap_sem is released; prefetch passes slots to zram one at a time. A flag under writeback_lock
// admits one writeback at a time across the system. The second entry lists mapped files through
// the proc maps iterator and is likewise limited to one open file.
#define RECLAIM_BATCH 32 /* SWAP_CLUSTER_MAX */
#define RECLAIM_PRIORITY 12

enum reclaim_type {
	RECLAIM_FILE,
	RECLAIM_ANON,
	RECLAIM_ALL,
	RECLAIM_WRITEBACK,
	RECLAIM_PREFETCH,
};

// Guards the flag below for the short test-and-set; the flag, not the lock, is what stays held
// through a whole writeback.
static DEFINE_SPINLOCK(writeback_lock);
static bool writeback_ongoing; /* under writeback_lock */
static atomic_t filemap_list_open = ATOMIC_INIT(0);

// Isolating a page adds 1 and putting it back adds -1. The counter is picked by PageAnon, so a
// page must be counted out as the same kind it was counted in.
static void count_isolated(struct page *page, long delta)
{
	mod_node_page_state(page_pgdat(page), PageAnon(page) ? NR_ISOLATED_ANON : NR_ISOLATED_FILE, delta);
}

// Expects pages already isolated and counted by count_isolated. Each page is counted by kind
// first, because a reclaimed page is gone from the list afterwards and can no longer be asked.
unsigned long reclaim_pages_from_list(struct list_head *page_list)
{
	struct scan_control sc = {};
	struct reclaim_stat stat = {};
	struct page *page, *next;
	unsigned long nr_reclaimed;
	long anon = 0, file = 0;
	LIST_HEAD(unevictable);

	sc.gfp_mask = GFP_KERNEL;
	sc.priority = RECLAIM_PRIORITY;
	sc.may_writepage = 1;
	sc.may_unmap = 1;
	sc.may_swap = 1;
	list_for_each_entry_safe(page, next, page_list, lru) {
		if (PageAnon(page))
			anon++;
		else
			file++;
		// Unevictable pages are kept out of the shrink and spliced back after it, so the loop
		// below returns them to the LRU with the other leftovers.
		if (PageUnevictable(page)) {
			list_move(&page->lru, &unevictable);
			continue;
		}
		// shrink_page_list expects inactive pages and asserts that the active flag is clear.
		ClearPageActive(page);
	}
	nr_reclaimed = shrink_page_list(page_list, NULL, &sc, TTU_IGNORE_ACCESS, &stat, true);
	list_splice(&unevictable, page_list);
	// What is still listed was not reclaimed. With 32 anon pages in and 2 left over, the loop
	// counts out 2 and lowers anon to 30, and the final update takes off those 30.
	while (!list_empty(page_list)) {
		page = list_first_entry(page_list, struct page, lru);
		list_del(&page->lru);
		if (PageAnon(page))
			anon--;
		else
			file--;
		count_isolated(page, -1);
		putback_lru_page(page);
	}
	/* The reclaimed pages are gone from the list: count them out too. */
	mod_node_page_state(&contig_page_data, NR_ISOLATED_ANON, -anon);
	mod_node_page_state(&contig_page_data, NR_ISOLATED_FILE, -file);
	return nr_reclaimed;
}

static bool walk_table(pmd_t *pmd)
{
	return pmd_present(*pmd) && !pmd_bad(*pmd);
}

// Handles one page table. A page qualifies when it is present, not compound and mapped exactly
// once, so that no other process loses it. The isolated pages collect on a local list, and each
// exit either empties that list first or happens before anything was isolated.
static int reclaim_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = (struct vm_area_struct *)walk->private_;
	struct mm_struct *mm = walk->mm;
	/* Only the system's own writer skips recently used pages. */
	bool test_young = !strcmp(current->comm, "PerProcessNands");
	int isolated = 0;
	LIST_HEAD(page_list);
	spinlock_t *ptl;
	pte_t *pte;

	if (!walk_table(pmd))
		return 0;
	if (rwsem_is_contended(&mm->mmap_sem))
		return -EAGAIN;
	pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		pte_t ptent = ptep_get(pte);
		struct page *page;

		if (!pte_present(ptent))
			continue;
		page = pfn_to_page(pte_pfn(ptent));
		/* Compound pages are never mapped by pte here: nothing to split. */
		if (PageCompound(page) || page_mapcount(page) != 1)
			continue;
		if (test_young && ptep_test_and_clear_young(vma, addr, pte))
			continue;
		// Zero means the page was isolated; anything else means it was not on an LRU list, and it
		// is skipped.
		if (isolate_lru_page(page))
			continue;
		if (PageAnon(page) && !PageSwapBacked(page)) {
			/* Lazily freed: its own path drops it. */
			putback_lru_page(page);
			continue;
		}
		list_add(&page->lru, &page_list);
		count_isolated(page, 1);
		if (++isolated < RECLAIM_BATCH)
			continue;
		// Reclaim can sleep and takes page-table locks itself to unmap pages, so this one has to
		// be released first. The table is mapped again at the same addr, and the loop then steps
		// on to the next entry.
		pte_unmap_unlock(pte, ptl);
		reclaim_pages_from_list(&page_list);
		isolated = 0;
		if (rwsem_is_contended(&mm->mmap_sem))
			return -EAGAIN;
		pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
	}
	// The loop leaves pte one past the last entry, which may lie in the next page; stepping back
	// unmaps the right one.
	pte_unmap_unlock(pte - 1, ptl);
	reclaim_pages_from_list(&page_list);
	return 0;
}

// Changes no pte: it queues swap offsets, and the I/O waits until reclaim_write has left mmap_sem.
static int writeback_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	struct list_head *queue = (struct list_head *)walk->private_;
	spinlock_t *ptl;
	pte_t *pte;

	if (!walk_table(pmd))
		return 0;
	if (rwsem_is_contended(&walk->mm->mmap_sem))
		return -EAGAIN;
	// An app launch stops the walk with -EBUSY; slots queued by earlier tables are still written
	// back by reclaim_write.
	if (zram_is_app_launch())
		return -EBUSY;
	pte = pte_offset_map_lock(walk->mm, pmd, addr, &ptl);
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		pte_t ptent = ptep_get(pte);
		swp_entry_t entry;

		if (!is_swap_pte(ptent))
			continue;
		entry = pte_to_swp_entry(ptent);
		/* Slots of another swap device are not zram's to write back. */
		if (non_swap_entry(entry) || !zram_swap_entry_ok(entry))
			continue;
		// A higher count means that another pte shares the slot, so it does not belong to this
		// process alone.
		if (__swap_count(entry) <= 1)
			zram_add_to_writeback_list(queue, swp_offset(entry));
	}
	pte_unmap_unlock(pte - 1, ptl);
	return 0;
}

// Takes the page-table lock afresh for each entry and holds it just long enough to copy the pte,
// so that zram is called without a spinlock held.
static int prefetch_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	spinlock_t *ptl;

	if (!walk_table(pmd))
		return 0;
	for (; addr != end; addr += PAGE_SIZE) {
		pte_t *pte = pte_offset_map_lock(walk->mm, pmd, addr, &ptl);
		pte_t ptent = ptep_get(pte);
		swp_entry_t entry;

		pte_unmap_unlock(pte, ptl);
		if (!is_swap_pte(ptent))
			continue;
		entry = pte_to_swp_entry(ptent);
		if (!non_swap_entry(entry) && zram_swap_entry_ok(entry))
			zram_prefetch_entry(swp_offset(entry));
	}
	return 0;
}

static const struct mm_walk_ops reclaim_walk_ops = {
	.pmd_entry = reclaim_pte_range,
};

static const struct mm_walk_ops writeback_walk_ops = {
	.pmd_entry = writeback_pte_range,
};

static const struct mm_walk_ops prefetch_walk_ops = {
	.pmd_entry = prefetch_pte_range,
};

// The match is exact, so surrounding blanks must be stripped beforehand. On -EINVAL the output is
// left unset.
static int parse_reclaim_type(const char *s, enum reclaim_type *type)
{
	static const struct {
		const char *word;
		enum reclaim_type type;
	} words[] = {
		{ "file", RECLAIM_FILE },	    { "anon", RECLAIM_ANON },	  { "all", RECLAIM_ALL },
		{ "writeback", RECLAIM_WRITEBACK }, { "prefetch", RECLAIM_PREFETCH },
	};

	for (const auto &w : words) {
		if (!strcmp(s, w.word)) {
			*type = w.type;
			return 0;
		}
	}
	return -EINVAL;
}

static void end_writeback(void)
{
	spin_lock(&writeback_lock);
	writeback_ongoing = false;
	spin_unlock(&writeback_lock);
}

// Runs the named job on the task behind the proc inode. Any walk error stops the loop over the
// VMAs and becomes the result of the write.
static ssize_t reclaim_write(struct file *file, const char __user *buffer, size_t count, loff_t *ppos)
{
	char buf[13] = {};
	// At most 12 bytes are read, leaving the 13th as the terminator. The longest word with its
	// newline, "writeback\n", takes 10.
	size_t len = count < 12 ? count : 12;
	enum reclaim_type type;
	struct task_struct *task;
	struct mm_struct *mm;
	struct vm_area_struct *vma;
	LIST_HEAD(queue);
	const struct mm_walk_ops *ops;
	int err = 0;

	if (copy_from_user(buf, buffer, len))
		return -EFAULT;
	if (parse_reclaim_type(strstrip(buf), &type))
		return -EINVAL;

	// Claimed before the task is looked up, so each later exit has to pass through end_writeback;
	// a second writer gets -EBUSY.
	if (type == RECLAIM_WRITEBACK) {
		spin_lock(&writeback_lock);
		if (writeback_ongoing) {
			spin_unlock(&writeback_lock);
			return -EBUSY;
		}
		writeback_ongoing = true;
		spin_unlock(&writeback_lock);
	}

	task = get_proc_task(file_inode(file));
	if (!task) {
		err = -ESRCH;
		goto out_wb;
	}
	/* Reclaiming, writing back or prefetching another process's memory is
	 * a control over it: the caller must be allowed to attach to it. */
	if (!ptrace_may_access(task, PTRACE_MODE_ATTACH_FSCREDS)) {
		err = -EACCES;
		goto out_task;
	}
	mm = get_task_mm(task);
	// A task without an address space, such as a kernel thread, has nothing to reclaim: err is
	// still 0 and the write counts as done.
	if (!mm)
		goto out_task;

	ops = type == RECLAIM_WRITEBACK ? &writeback_walk_ops :
	      type == RECLAIM_PREFETCH	? &prefetch_walk_ops :
					  &reclaim_walk_ops;
	down_read(&mm->mmap_sem);
	for (vma = mm->mmap; vma; vma = vma->vm_next) {
		bool anon = !vma->vm_ops;
		void *priv = vma;

		switch (type) {
		case RECLAIM_FILE:
			if (anon)
				continue;
			break;
		case RECLAIM_ANON:
			if (!anon)
				continue;
			break;
		case RECLAIM_ALL:
			break;
		case RECLAIM_WRITEBACK:
			// The private pointer must fit the callback: writeback_pte_range reads it as the
			// queue, reclaim_pte_range as the VMA.
			priv = &queue;
			fallthrough;
		case RECLAIM_PREFETCH:
			if (vma->vm_file)
				continue;
			break;
		}
		err = walk_page_range(mm, vma->vm_start, vma->vm_end, ops, priv);
		if (err)
			break;
	}
	// ptep_test_and_clear_young does not flush the TLB, so one flush after the walk covers the
	// young bits it cleared.
	flush_tlb_mm(mm);
	up_read(&mm->mmap_sem);
	mmput(mm);
	put_task_struct(task);

	// Runs even when the walk ended early, so slots already queued are not lost. The flag is
	// cleared last, after the queue has been flushed.
	if (type == RECLAIM_WRITEBACK) {
		zram_writeback_list(&queue);
		flush_writeback_buffer(&queue);
		end_writeback();
	}
	return err ? err : (ssize_t)len;

out_task:
	put_task_struct(task);
out_wb:
	if (type == RECLAIM_WRITEBACK)
		end_writeback();
	return err ? err : (ssize_t)len;
}

static const struct file_operations proc_reclaim_operations = {
	.llseek = noop_llseek,
	.write = reclaim_write,
};
PROC_PID_ENTRY("reclaim", S_IWUSR | S_IWGRP | S_IWOTH, proc_reclaim_operations);

/* ---- filemap_list ---- */

static int show_filemap(struct seq_file *m, void *v)
{
	struct vm_area_struct *vma = (struct vm_area_struct *)v;
	char buf[256];

	if (vma->vm_file) {
		// file_path builds the name at the end of buf and returns an error pointer when it does
		// not fit; such a file gets no path line.
		char *path = file_path(vma->vm_file, buf, sizeof(buf));
		if (!IS_ERR(path) && (!strncmp(path, "/data", 5) || !strncmp(path, "/system", 7)))
			seq_printf(m, "%s\n", path);
	}
	proc_maps_record(m, vma);
	return 0;
}

static const struct seq_operations proc_pid_filemap_list_op = {
	.start = proc_maps_start,
	.stop = proc_maps_stop,
	.next = proc_maps_next,
	.show = show_filemap,
};

static int pid_filemap_list_open(struct inode *inode, struct file *file)
{
	struct proc_maps_private *priv;
	struct task_struct *task;
	struct mm_struct *mm;

	priv = (struct proc_maps_private *)__seq_open_private(file, &proc_pid_filemap_list_op,
							       sizeof(struct proc_maps_private));
	if (!priv)
		return -ENOMEM;
	// The previous value must be 0. A second opener takes its increment back and fails, leaving
	// the first one's count in place.
	if (atomic_fetch_inc(&filemap_list_open) != 0) {
		atomic_dec(&filemap_list_open);
		seq_release_private(inode, file);
		return -EINVAL;
	}
	priv->inode = inode;
	task = get_proc_task(inode);
	// mm_access checks read permission and returns a users reference, NULL for a task without an
	// mm, or an error pointer.
	mm = task ? mm_access(task, PTRACE_MODE_READ_FSCREDS) : (struct mm_struct *)ERR_PTR(-ESRCH);
	if (task)
		put_task_struct(task);
	if (IS_ERR(mm)) {
		atomic_dec(&filemap_list_open);
		seq_release_private(inode, file);
		return (int)PTR_ERR(mm);
	}
	// Trading the users reference for a count reference keeps the mm_struct valid while letting
	// the address space be torn down if the task exits with the file still open.
	if (mm) {
		/* Held for the open file as the count reference; reads take users. */
		mmgrab(mm);
		mmput(mm);
	}
	priv->mm = mm;
	return 0;
}

// Undoes a successful open: the mm reference, the open count, then the private data, which is
// freed last because priv points into it.
static int proc_filemap_release(struct inode *inode, struct file *file)
{
	struct seq_file *seq = (struct seq_file *)file->private_data;
	struct proc_maps_private *priv = (struct proc_maps_private *)seq->private_;

	if (priv->mm)
		mmdrop(priv->mm);
	atomic_dec(&filemap_list_open);
	return seq_release_private(inode, file);
}

static const struct file_operations proc_filemap_list_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = pid_filemap_list_open,
	.release = proc_filemap_release,
};
PROC_PID_ENTRY("filemap_list", S_IRUGO, proc_filemap_list_operations);
