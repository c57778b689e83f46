// SPDX-License-Identifier: GPL-2.0
/*
 * /proc/<pid>/smaps (fs/proc/task_mmu.c): one record per mapping with its
 * resident, shared/private, swap and swap-kind totals, and the maps
 * iterator that per-process mapping lists share.
 */
#include <linux/err.h>
#include <linux/export.h>
#include <linux/mm.h>
#include <linux/pagewalk.h>
#include <linux/proc_fs.h>
#include <linux/ptrace.h>
#include <linux/sched/mm.h>
#include <linux/sched/task.h>
#include <linux/slab.h>
#include <linux/swapops.h>
#include <linux/task_mmu.h>

// Prints a process's mappings with memory totals for each, gathered by walking page tables.
// Opening the file pins the mm structure; each read then goes through proc_maps_start(), show and
// proc_maps_next(), which hold a user reference and mmap_sem from a successful start until the
// list ends or proc_maps_stop() runs. For each mapping, show_smap() has smaps_pte_range() add up a
// mem_size_stats and then prints it. The two weak functions are defaults under which no swap entry
// gets a kind, so the swap-kind totals stay zero unless another definition is linked in.
__attribute__((weak)) bool zram_swap_entry_ok(swp_entry_t entry)
{
	(void)entry;
	return false;
}

__attribute__((weak)) int zram_get_entry_type(unsigned long index)
{
	(void)index;
	return 0;
}

namespace {

// Totals for one mapping, starting at zero for each record. All are in bytes, except that pss and
// swap_pss carry PSS_SHIFT extra fraction bits.
struct mem_size_stats {
	unsigned long resident;
	unsigned long shared_clean, shared_dirty, private_clean, private_dirty;
	unsigned long referenced, anonymous;
	unsigned long swap;
	u64 pss, swap_pss;
	unsigned long writeback, writeback_huge, same, huge, swap_shared;
};

// Fraction bits keep division losses small: 300 pages of 4096 bytes, each mapped three times, sum
// to 409599 bytes after the final shift, where whole-byte division would give 409500.
#define PSS_SHIFT 12

int smaps_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	auto *mss = (struct mem_size_stats *)walk->private_;
	spinlock_t *ptl;
	// The page table lock is held for the whole loop, so entries do not change between the tests
	// on them.
	pte_t *pte = pte_offset_map_lock(walk->mm, pmd, addr, &ptl);

	for (; addr != end; pte++, addr += PAGE_SIZE) {
		pte_t v = ptep_get(pte);
		if (pte_present(v)) {
			struct page *page = pfn_to_page(pte_pfn(v));
			int mapcount = page_mapcount(page);
			// Dirtiness may be recorded in the entry or already moved to the page, so either one
			// counts.
			bool dirty = pte_dirty(v) || PageDirty(page);
			mss->resident += PAGE_SIZE;
			if (pte_young(v) || PageReferenced(page))
				mss->referenced += PAGE_SIZE;
			if (PageAnon(page))
				mss->anonymous += PAGE_SIZE;
			// A page mapped twice or more is shared and its cost is split among its mappings.
			// Lower counts take the other branch, so the division never sees zero.
			if (mapcount >= 2) {
				*(dirty ? &mss->shared_dirty : &mss->shared_clean) += PAGE_SIZE;
				mss->pss += ((u64)PAGE_SIZE << PSS_SHIFT) / (u64)mapcount;
			} else {
				*(dirty ? &mss->private_dirty : &mss->private_clean) += PAGE_SIZE;
				mss->pss += (u64)PAGE_SIZE << PSS_SHIFT;
			}
		} else if (is_swap_pte(v)) {
			swp_entry_t entry = pte_to_swp_entry(v);
			// Non-swap entries use the same encoding but name no swap slot, so they add to no
			// total.
			if (non_swap_entry(entry))
				continue;
			// Takes the swap area's lock inside the page table lock, so code holding an area lock
			// must not take a page table lock. A result of 0 is charged in full, like 1.
			int mapcount = __swap_count(entry);
			mss->swap += PAGE_SIZE;
			if (mapcount >= 2) {
				mss->swap_pss += ((u64)PAGE_SIZE << PSS_SHIFT) / (u64)mapcount;
				mss->swap_shared += PAGE_SIZE;
			} else {
				mss->swap_pss += (u64)PAGE_SIZE << PSS_SHIFT;
			}
			// The offset is passed on only for entries the check accepts; all others get type 0
			// and count as plain swap.
			int type = zram_swap_entry_ok(entry) ? zram_get_entry_type(swp_offset(entry)) : 0;
			// Type 2 counts in both writeback and writeback_huge, while types 3 and 4 each add to
			// a single total.
			if (type == 1 || type == 2)
				mss->writeback += PAGE_SIZE;
			if (type == 2)
				mss->writeback_huge += PAGE_SIZE;
			else if (type == 3)
				mss->same += PAGE_SIZE;
			else if (type == 4)
				mss->huge += PAGE_SIZE;
		}
	}
	// The loop leaves pte one past the last entry, which may already be in the next page; stepping
	// back keeps the unmap on the table that was mapped. This relies on a non-empty range.
	pte_unmap_unlock(pte - 1, ptl);
	return 0;
}

const struct mm_walk_ops smaps_walk_ops = {
	.pmd_entry = smaps_pte_range,
};

// Prints the header line of a record. The device number is printed as 00:00 throughout, and a
// mapping without a file shows inode 0 and no path.
void show_map_vma(struct seq_file *m, struct vm_area_struct *vma)
{
	unsigned long flags = vma->vm_flags;
	char head[128];

	int len = snprintf(head, sizeof(head), "%08lx-%08lx %c%c%c%c %08llx %02x:%02x %lu ", vma->vm_start,
			   vma->vm_end, flags & VM_READ ? 'r' : '-', flags & VM_WRITE ? 'w' : '-',
			   flags & VM_EXEC ? 'x' : '-', flags & VM_SHARED ? 's' : 'p',
			   (unsigned long long)vma->vm_pgoff << PAGE_SHIFT, 0, 0,
			   vma->vm_file ? vma->vm_file->f_inode->i_ino : 0UL);
	seq_puts(m, head);
	if (vma->vm_file) {
		char path[256];
		char *p = file_path(vma->vm_file, path, sizeof(path));
		// Pads the path to column 72 with 8-byte pointers (25 + 48 - 1). A 40-character head gets
		// 32 spaces; one of 72 or more gets none, as its format already ends in a space.
		for (int pad = len; pad < 25 + (int)sizeof(void *) * 6 - 1; pad++)
			seq_putc(m, ' ');
		seq_puts(m, IS_ERR(p) ? "" : p);
	}
	seq_putc(m, '\n');
}

int show_smap(struct seq_file *m, void *v)
{
	auto *vma = (struct vm_area_struct *)v;
	struct mem_size_stats mss = {};

	// Safe against mapping changes because proc_maps_start() took mmap_sem for reading before this
	// vma was returned.
	walk_page_range(vma->vm_mm, vma->vm_start, vma->vm_end, &smaps_walk_ops, &mss);
	show_map_vma(m, vma);
	/* The sizes in kB end in one column, whatever the label's length. */
	const struct {
		const char *label;
		unsigned long bytes;
	} lines[] = {
		{"Size:           ", vma->vm_end - vma->vm_start},
		{"KernelPageSize: ", PAGE_SIZE},
		{"MMUPageSize:    ", PAGE_SIZE},
		{"Rss:            ", mss.resident},
		{"Pss:            ", (unsigned long)(mss.pss >> PSS_SHIFT)},
		{"Shared_Clean:   ", mss.shared_clean},
		{"Shared_Dirty:   ", mss.shared_dirty},
		{"Private_Clean:  ", mss.private_clean},
		{"Private_Dirty:  ", mss.private_dirty},
		{"Referenced:     ", mss.referenced},
		{"Anonymous:      ", mss.anonymous},
		{"LazyFree:       ", 0},
		{"AnonHugePages:  ", 0},
		{"ShmemPmdMapped: ", 0},
		{"FilePmdMapped:  ", 0},
		{"Shared_Hugetlb:", 0},
		{"Private_Hugetlb:", 0},
		{"Swap:           ", mss.swap},
		{"SwapPss:        ", (unsigned long)(mss.swap_pss >> PSS_SHIFT)},
		{"Writeback:      ", mss.writeback},
		{"WritebackHuge:  ", mss.writeback_huge},
		{"Same:           ", mss.same},
		{"Huge:           ", mss.huge},
		{"SwapShared:     ", mss.swap_shared},
		{"Locked:         ", 0},
	};
	// Shifting by 10 rounds down, so 4095 bytes print as 3 kB.
	for (const auto &line : lines)
		seq_printf(m, "%s%8lu kB\n", line.label, line.bytes >> 10);
	seq_printf(m, "THPeligible:    %d\n", 0);
	seq_printf(m, "VmFlags:%s%s%s%s\n", vma->vm_flags & VM_READ ? " rd" : "", vma->vm_flags & VM_WRITE ? " wr" : "",
		   vma->vm_flags & VM_EXEC ? " ex" : "", vma->vm_flags & VM_SHARED ? " sh" : "");
	proc_maps_record(m, vma);
	return 0;
}

const struct seq_operations proc_pid_smaps_op = {
	.start = proc_maps_start,
	.stop = proc_maps_stop,
	.next = proc_maps_next,
	.show = show_smap,
};

// On each failure after the seq_file is set up, seq_release_private() must undo it, because
// release is not called for an open that failed.
int pid_smaps_open(struct inode *inode, struct file *file)
{
	auto *priv = (struct proc_maps_private *)__seq_open_private(file, &proc_pid_smaps_op,
								     sizeof(struct proc_maps_private));
	if (!priv)
		return -ENOMEM;
	priv->inode = inode;
	struct task_struct *task = get_proc_task(inode);
	if (!task) {
		seq_release_private(inode, file);
		return -ESRCH;
	}
	priv->mm = mm_access(task, PTRACE_MODE_READ_FSCREDS);
	// The task is needed only to find the mm, so its reference goes at once and an open file does
	// not pin the task.
	put_task_struct(task);
	if (IS_ERR(priv->mm)) {
		int err = (int)PTR_ERR(priv->mm);
		// Clears the error pointer so that it cannot be taken for a real mm.
		priv->mm = NULL;
		seq_release_private(inode, file);
		return err;
	}
	if (priv->mm) {
		// Grab before put: mmput() may drop the last user, and the structure must outlive that. A
		// task without an mm skips this and the file reads as empty.
		mmgrab(priv->mm);
		mmput(priv->mm);
	}
	return 0;
}

int proc_map_release(struct inode *inode, struct file *file)
{
	auto *seq = (struct seq_file *)file->private_data;
	auto *priv = (struct proc_maps_private *)seq->private_;
	// Comes before seq_release_private(), which frees priv.
	if (priv->mm)
		mmdrop(priv->mm);
	return seq_release_private(inode, file);
}

const struct file_operations proc_pid_smaps_operations = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = pid_smaps_open,
	.release = proc_map_release,
};

PROC_PID_ENTRY("smaps", S_IRUGO, proc_pid_smaps_operations);

} // namespace

/*
 * The reference mm_access gave becomes a count reference for the open file
 * (as the kernel's proc_mem_open does); start takes a user reference per read.
 */
void *proc_maps_start(struct seq_file *m, loff_t *ppos)
{
	auto *priv = (struct proc_maps_private *)m->private_;
	struct mm_struct *mm = priv->mm;

	// Fails once the address space has lost its last user, so a file kept open past the process's
	// exit reads as ended.
	if (!mm || !mmget_not_zero(mm))
		return NULL;
	down_read(&mm->mmap_sem);
	loff_t n = *ppos;
	// The position is an index into the list: *ppos of 2 skips two mappings and returns the third.
	// On a match the lock and the user reference stay held for next or stop to release.
	for (struct vm_area_struct *vma = mm->mmap; vma; vma = vma->vm_next)
		if (n-- == 0)
			return vma;
	up_read(&mm->mmap_sem);
	mmput(mm);
	return NULL;
}
EXPORT_SYMBOL(proc_maps_start);

// The position advances even at the end, so a following start runs off the list and returns NULL
// instead of repeating the last mapping.
void *proc_maps_next(struct seq_file *m, void *v, loff_t *pos)
{
	auto *vma = (struct vm_area_struct *)v;
	auto *priv = (struct proc_maps_private *)m->private_;
	(*pos)++;
	if (vma->vm_next)
		return vma->vm_next;
	// Released here because the NULL return tells proc_maps_stop() there is nothing left to let
	// go.
	up_read(&priv->mm->mmap_sem);
	mmput(priv->mm);
	return NULL;
}
EXPORT_SYMBOL(proc_maps_next);

void proc_maps_stop(struct seq_file *m, void *v)
{
	auto *priv = (struct proc_maps_private *)m->private_;
	/* At the end start or next already let go. */
	if (v) {
		up_read(&priv->mm->mmap_sem);
		mmput(priv->mm);
	}
}
EXPORT_SYMBOL(proc_maps_stop);

// Remembers the mapping last shown. Only the pointer is stored, with no reference taken, so it
// must not be dereferenced after mmap_sem is dropped.
void proc_maps_record(struct seq_file *m, struct vm_area_struct *vma)
{
	auto *priv = (struct proc_maps_private *)m->private_;
	priv->tail_vma = vma;
}
EXPORT_SYMBOL(proc_maps_record);
