/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Page-table walks of a process range (5.4's mm_walk_ops): pmd_entry is
 * called for each populated pmd slot of [start, end) that overlaps a
 * mapping, with walk->vma that mapping. A non-zero return ends the walk
 * and is its result. The caller holds mmap_sem.
 */
#include <asm/pgtable.h>

struct mm_walk;

struct mm_walk_ops {
	int (*pmd_entry)(pmd_t *pmd, unsigned long addr, unsigned long next, struct mm_walk *walk);
	int (*pte_hole)(unsigned long addr, unsigned long next, struct mm_walk *walk);
};

struct mm_walk {
	const struct mm_walk_ops *ops;
	struct mm_struct *mm;
	struct vm_area_struct *vma;
	void *private_;
};

int walk_page_range(struct mm_struct *mm, unsigned long start, unsigned long end, const struct mm_walk_ops *ops,
		    void *private_);
