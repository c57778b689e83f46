/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The per-open state and iterator of /proc/<pid>/maps-like files
 * (fs/proc/task_mmu.c), for per-process files that list mappings: start
 * takes an mm user reference and mmap_sem (read), stop releases both; the
 * records are the mappings in address order.
 */
#include <linux/fs.h>
#include <linux/seq_file.h>
#include <linux/swap.h>

struct proc_maps_private {
	struct inode *inode;
	struct task_struct *task;
	struct mm_struct *mm;
	struct vm_area_struct *tail_vma;
};

void *proc_maps_start(struct seq_file *m, loff_t *ppos);
void *proc_maps_next(struct seq_file *m, void *v, loff_t *pos);
void proc_maps_stop(struct seq_file *m, void *v);
/* What the maps show records for the iterator after printing a mapping. */
void proc_maps_record(struct seq_file *m, struct vm_area_struct *vma);

/*
 * smaps hook sites: for each swap entry of a mapping, zram_swap_entry_ok
 * tells whether it is a slot of the zram device the memory extensions
 * manage, and zram_get_entry_type gives its kind (1 packed written-back, 2
 * whole written-back block, 3 same-filled, 4 huge, 0 other). Both read 0
 * without the extensions.
 */
bool zram_swap_entry_ok(swp_entry_t entry);
int zram_get_entry_type(unsigned long index);
