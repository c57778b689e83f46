/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * IO virtual-address range allocator (5.4 iova): one domain is a tree of
 * allocated page-frame ranges, closed at the top by an anchor range at
 * IOVA_ANCHOR; a request is placed top-down in the highest gap below its
 * limit. The IOMMU DMA layer takes one range per mapping from its domain.
 */
#include <linux/rbtree.h>
#include <linux/spinlock.h>
#include <linux/types.h>

#define IOVA_ANCHOR (~0UL)

struct iova {
	struct rb_node node;
	unsigned long pfn_hi; /* last pfn of the range */
	unsigned long pfn_lo; /* first pfn of the range */
};

struct iova_domain {
	spinlock_t iova_rbtree_lock; /* guards the tree and max32_alloc_size */
	struct rb_root rbroot;       /* ranges by pfn; iova_rbtree_lock */
	unsigned long granule;       /* the domain's page size (a power of two) */
	unsigned long start_pfn;     /* lowest pfn ever handed out */
	unsigned long dma_32bit_pfn; /* first pfn above the 32-bit space */
	/* smallest size a 32-bit request failed with since the last free; iova_rbtree_lock */
	unsigned long max32_alloc_size;
	struct iova anchor;          /* the tree's top, never handed out */
};

static inline unsigned long iova_shift(const struct iova_domain *iovad)
{
	return (unsigned long)__builtin_ctzl(iovad->granule);
}

void init_iova_domain(struct iova_domain *iovad, unsigned long granule, unsigned long start_pfn);
/* Frees every range of the domain (the anchor stays). */
void put_iova_domain(struct iova_domain *iovad);
/*
 * A range of size pfns at or below limit_pfn (inclusive), aligned to its
 * own size rounded up to a power of two when size_aligned; NULL when no gap
 * fits (after the free-area dump and an error line).
 */
struct iova *alloc_iova(struct iova_domain *iovad, unsigned long size, unsigned long limit_pfn,
			bool size_aligned);
struct iova *find_iova(struct iova_domain *iovad, unsigned long pfn);
void __free_iova(struct iova_domain *iovad, struct iova *iova);
/* Frees the range holding pfn, if any. */
void free_iova(struct iova_domain *iovad, unsigned long pfn);

/*
 * Crash-debug hook of the allocator's failure exits, called with
 * iova_rbtree_lock held: the domain's free gaps below limit_pfn,
 * rate-limited.
 */
void iova_debug_show_areas(struct iova_domain *iovad, unsigned long limit_pfn);
