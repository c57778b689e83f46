/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Swap entries: the arch-independent form (type above offset) and its pte encoding. */
#include <linux/swap.h>
#include <asm/pgtable.h>

/* Packs a type and an offset into one word and moves them to and from the bit positions of a pte,
   so an unmapped page's pte can say where its contents went. The type also tells swap areas from
   migration and device entries. */
#define SWP_TYPE_SHIFT (BITS_PER_LONG - 1 - MAX_SWAPFILES_SHIFT)
/* With 64-bit longs the shift is 58: offset in bits 0-57, type in 58-62. */
#define SWP_OFFSET_MASK ((1UL << SWP_TYPE_SHIFT) - 1)

static inline swp_entry_t swp_entry(unsigned long type, pgoff_t offset)
{
	swp_entry_t ret;
	/* The offset is masked but the type is not, so it must stay below 32. */
	ret.val = (type << SWP_TYPE_SHIFT) | (offset & SWP_OFFSET_MASK);
	return ret;
}
static inline unsigned swp_type(swp_entry_t entry) { return (unsigned)(entry.val >> SWP_TYPE_SHIFT); }
static inline pgoff_t swp_offset(swp_entry_t entry) { return entry.val & SWP_OFFSET_MASK; }

/* A pte that is neither empty nor present holds a swap entry. */
static inline bool is_swap_pte(pte_t pte) { return !pte_none(pte) && !pte_present(pte); }

static inline swp_entry_t pte_to_swp_entry(pte_t pte)
{
	u64 v = pte_val(pte);
	return swp_entry((v >> __SWP_TYPE_SHIFT) & __SWP_TYPE_MASK, (v >> __SWP_OFFSET_SHIFT) & __SWP_OFFSET_MASK);
}
/* Type 0 with offset 0 gives an all-zero pte; slot 0 is never handed out. */
static inline pte_t swp_entry_to_pte(swp_entry_t entry)
{
	return __pte(((u64)(swp_type(entry) & __SWP_TYPE_MASK) << __SWP_TYPE_SHIFT) |
		     ((u64)(swp_offset(entry) & __SWP_OFFSET_MASK) << __SWP_OFFSET_SHIFT));
}

/* Types 0-27 are swap areas, 28-31 special. */
static inline int non_swap_entry(swp_entry_t entry) { return swp_type(entry) >= MAX_SWAPFILES; }
static inline int is_migration_entry(swp_entry_t entry)
{
	return swp_type(entry) == SWP_MIGRATION_READ || swp_type(entry) == SWP_MIGRATION_WRITE;
}
static inline int is_device_private_entry(swp_entry_t entry)
{
	return swp_type(entry) == SWP_DEVICE_READ || swp_type(entry) == SWP_DEVICE_WRITE;
}
