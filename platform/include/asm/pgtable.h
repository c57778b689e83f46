/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * arm64 page-table entries with 4 KiB pages, as the memory manager reads
 * them. The stand-in keeps only the last two levels: a pmd entry holds the
 * address of a table of PTRS_PER_PTE ptes (PMD_TYPE_TABLE) or nothing; no
 * section (huge) mappings are made. A pte is valid (present, the page frame
 * in bits 12-47) or, when not valid and not zero, a swap entry: type in bits
 * 2-7, offset in bits 8-57.
 */
#include <linux/types.h>
#include <linux/mm_types.h>
#include <linux/spinlock.h>

typedef struct { u64 pte; } pte_t;
typedef struct { u64 pmd; } pmd_t;

#define pte_val(x) ((x).pte)
#define __pte(x) ((pte_t){ (x) })
#define pmd_val(x) ((x).pmd)
#define __pmd(x) ((pmd_t){ (x) })

#define PMD_SHIFT 21
#define PMD_SIZE (1UL << PMD_SHIFT)
#define PMD_MASK (~(PMD_SIZE - 1))
#define PTRS_PER_PTE 512

#define PTE_VALID (1ULL << 0)
#define PTE_RDONLY (1ULL << 7)
#define PTE_AF (1ULL << 10)
#define PTE_WRITE (1ULL << 51)
#define PTE_DIRTY (1ULL << 55)
#define PTE_ADDR_MASK (((1ULL << 48) - 1) & ~((1ULL << PAGE_SHIFT) - 1))
#define PMD_TYPE_TABLE (3ULL << 0)
#define PMD_TYPE_SECT (1ULL << 0)

static inline bool pte_none(pte_t pte) { return !pte_val(pte); }
static inline bool pte_present(pte_t pte) { return pte_val(pte) & PTE_VALID; }
static inline unsigned long pte_pfn(pte_t pte) { return (unsigned long)((pte_val(pte) & PTE_ADDR_MASK) >> PAGE_SHIFT); }
static inline pte_t pfn_pte(unsigned long pfn, pgprot_t prot)
{
	return __pte(((u64)pfn << PAGE_SHIFT) | PTE_VALID | PTE_AF | pgprot_val(prot));
}
static inline bool pte_young(pte_t pte) { return pte_val(pte) & PTE_AF; }
static inline bool pte_dirty(pte_t pte) { return pte_val(pte) & PTE_DIRTY; }
static inline bool pte_write(pte_t pte) { return pte_val(pte) & PTE_WRITE; }
static inline pte_t pte_mkold(pte_t pte) { return __pte(pte_val(pte) & ~PTE_AF); }
static inline pte_t pte_mkyoung(pte_t pte) { return __pte(pte_val(pte) | PTE_AF); }
static inline pte_t pte_mkdirty(pte_t pte) { return __pte(pte_val(pte) | PTE_DIRTY); }

static inline bool pmd_none(pmd_t pmd) { return !pmd_val(pmd); }
static inline bool pmd_present(pmd_t pmd) { return pmd_val(pmd) & PTE_VALID; }
/* A section mapping; the stand-in maps none. */
static inline bool pmd_trans_huge(pmd_t pmd) { return pmd_val(pmd) && !(pmd_val(pmd) & 2); }
static inline bool pmd_bad(pmd_t pmd) { return pmd_val(pmd) && (pmd_val(pmd) & 3) != PMD_TYPE_TABLE; }
static inline pte_t *pmd_page_vaddr(pmd_t pmd) { return (pte_t *)(uintptr_t)(pmd_val(pmd) & ~3ULL); }
static inline unsigned long pte_index(unsigned long addr) { return (addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1); }

/* The end of the pmd slot holding addr, or end if that comes first. */
static inline unsigned long pmd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PMD_SIZE) & PMD_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}

static inline pte_t *pte_offset_map(pmd_t *pmd, unsigned long addr)
{
	return pmd_page_vaddr(*pmd) + pte_index(addr);
}
#define pte_unmap(pte) ((void)(pte))

/* One lock for all of an mm's pte tables (the kernel's split locks are not modelled). */
static inline spinlock_t *pte_lockptr(struct mm_struct *mm, pmd_t *pmd)
{
	(void)pmd;
	return &mm->page_table_lock;
}

#define pte_offset_map_lock(mm, pmd, address, ptlp)                 \
	({                                                          \
		spinlock_t *__ptl = pte_lockptr(mm, pmd);           \
		pte_t *__pte = pte_offset_map(pmd, address);        \
		*(ptlp) = __ptl;                                    \
		spin_lock(__ptl);                                   \
		__pte;                                              \
	})
#define pte_unmap_unlock(pte, ptl) \
	do {                       \
		spin_unlock(ptl);  \
		pte_unmap(pte);    \
	} while (0)

static inline pte_t ptep_get(pte_t *ptep) { return __pte(__atomic_load_n(&ptep->pte, __ATOMIC_RELAXED)); }
static inline void set_pte_at(struct mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte)
{
	(void)mm;
	(void)addr;
	__atomic_store_n(&ptep->pte, pte_val(pte), __ATOMIC_RELEASE);
}
static inline pte_t ptep_get_and_clear(struct mm_struct *mm, unsigned long addr, pte_t *ptep)
{
	(void)mm;
	(void)addr;
	return __pte(__atomic_exchange_n(&ptep->pte, 0, __ATOMIC_ACQ_REL));
}
/* Clears the accessed flag; true when it was set. */
static inline int ptep_test_and_clear_young(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	(void)vma;
	(void)addr;
	return !!(__atomic_fetch_and(&ptep->pte, ~PTE_AF, __ATOMIC_ACQ_REL) & PTE_AF);
}

/* Swap entries in non-present ptes. */
#define __SWP_TYPE_SHIFT 2
#define __SWP_TYPE_BITS 6
#define __SWP_TYPE_MASK ((1UL << __SWP_TYPE_BITS) - 1)
#define __SWP_OFFSET_SHIFT (__SWP_TYPE_BITS + __SWP_TYPE_SHIFT)
#define __SWP_OFFSET_BITS 50
#define __SWP_OFFSET_MASK ((1UL << __SWP_OFFSET_BITS) - 1)
