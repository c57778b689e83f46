/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Scatter lists: a table is one array of entries (no chaining); the last
 * entry carries the end mark in page_link bit 1, as in the kernel.
 */
#include <linux/types.h>
#include <linux/mm.h>
#include <linux/bug.h>

/* Describes a buffer as an array of page pieces, each with an offset and length, beside separate
   fields for its DMA address and length. The page pointer and two flag bits share page_link, so
   pages must be at least 4-byte aligned. Walkers step through the array until the entry with the
   end mark. */
struct scatterlist {
	unsigned long page_link;
	unsigned int offset;
	unsigned int length;
	dma_addr_t dma_address;
	unsigned int dma_length;
};

struct sg_table {
	struct scatterlist *sgl;
	unsigned int nents;      /* mapped entries */
	unsigned int orig_nents; /* entries */
};

#define SG_CHAIN 0x01UL
#define SG_END 0x02UL
#define SG_PAGE_LINK_MASK (SG_CHAIN | SG_END)

#define sg_dma_address(sg) ((sg)->dma_address)
#define sg_dma_len(sg) ((sg)->dma_length)

static inline struct page *sg_page(struct scatterlist *sg)
{
	return (struct page *)(sg->page_link & ~SG_PAGE_LINK_MASK);
}

static inline bool sg_is_last(const struct scatterlist *sg)
{
	return sg->page_link & SG_END;
}

static inline void sg_assign_page(struct scatterlist *sg, struct page *page)
{
	/* Keeps the flag bits, so refilling the last entry does not lose its end mark: page 0x1000
	   over a link of 0x2 gives 0x1002. */
	sg->page_link = (sg->page_link & SG_PAGE_LINK_MASK) | (unsigned long)page;
}

static inline void sg_set_page(struct scatterlist *sg, struct page *page, unsigned int len, unsigned int offset)
{
	sg_assign_page(sg, page);
	sg->offset = offset;
	sg->length = len;
}

static inline void sg_mark_end(struct scatterlist *sg)
{
	sg->page_link |= SG_END;
}

static inline void sg_unmark_end(struct scatterlist *sg)
{
	sg->page_link &= ~SG_END;
}

static inline dma_addr_t sg_phys(struct scatterlist *sg)
{
	return page_to_phys(sg_page(sg)) + sg->offset;
}

static inline void *sg_virt(struct scatterlist *sg)
{
	/* The char cast makes the offset count bytes, not pages. */
	return (char *)page_address(sg_page(sg)) + sg->offset;
}

static inline struct scatterlist *sg_next(struct scatterlist *sg)
{
	if (sg_is_last(sg))
		return NULL;
	return sg + 1;
}

/* The step also runs after the final pass, leaving sg NULL if that entry was marked; nr must not
   exceed the entries up to the mark. */
#define for_each_sg(sglist, sg, nr, __i) for (__i = 0, sg = (sglist); __i < (nr); __i++, sg = sg_next(sg))

void sg_init_table(struct scatterlist *sgl, unsigned int nents);
/* 0, -EINVAL for 0 entries, -ENOMEM. */
int sg_alloc_table(struct sg_table *table, unsigned int nents, gfp_t gfp_mask);
void sg_free_table(struct sg_table *table);
int sg_nents(struct scatterlist *sg);
