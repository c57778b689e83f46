// SPDX-License-Identifier: GPL-2.0
/*
 * The IOVA range allocator of 5.4: ranges kept in an rbtree by pfn, the
 * anchor at the top; a request takes the highest gap below its limit that
 * fits it (aligned to its size rounded up to a power of two when asked).
 * A 32-bit request at least as large as one that already failed is refused
 * at once until something is freed. Both failure exits run the free-area
 * dump of the crash-debug code and print the request. No per-CPU range
 * caches (alloc_iova_fast): every request searches the tree.
 */
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/iova.h>
#include <linux/printk.h>
#include <linux/slab.h>

namespace {

void insert_range(struct rb_root *root, struct iova *iova)
{
	struct rb_node **link = &root->rb_node, *parent = nullptr;

	while (*link) {
		struct iova *cur = rb_entry(*link, struct iova, node);

		parent = *link;
		link = iova->pfn_lo < cur->pfn_lo ? &(*link)->rb_left : &(*link)->rb_right;
	}
	rb_link_node(&iova->node, parent, link);
	rb_insert_color(&iova->node, root);
}

/* limit_pfn is exclusive here: the anchor's pfn_lo bounds every range the same way. */
int __alloc_and_insert_iova_range(struct iova_domain *iovad, unsigned long size, unsigned long limit_pfn,
				  struct iova *new_iova, bool size_aligned)
{
	unsigned long align_mask = ~0UL;
	unsigned long high = limit_pfn, new_pfn = 0;
	unsigned long flags;
	struct rb_node *curr;

	if (size_aligned)
		align_mask <<= fls_long(size - 1);

	spin_lock_irqsave(&iovad->iova_rbtree_lock, flags);
	if (limit_pfn <= iovad->dma_32bit_pfn && size >= iovad->max32_alloc_size) {
		iova_debug_show_areas(iovad, limit_pfn);
		pr_err("%s: size %lu limit %lu dma32bitpfn %lu max32 %lu align %d\n", __func__, size, limit_pfn,
		       iovad->dma_32bit_pfn, iovad->max32_alloc_size, size_aligned);
		goto fail;
	}
	/* From the anchor down: stop at the first range the candidate lies above. */
	curr = &iovad->anchor.node;
	do {
		struct iova *ci = rb_entry(curr, struct iova, node);

		high = min(high, ci->pfn_lo);
		new_pfn = (high - size) & align_mask;
		curr = rb_prev(curr);
	} while (curr && new_pfn <= rb_entry(curr, struct iova, node)->pfn_hi);

	if (high < size || new_pfn < iovad->start_pfn) {
		iovad->max32_alloc_size = size;
		iova_debug_show_areas(iovad, limit_pfn);
		pr_err("%s: size %lu limit_pfn %lu, align %d\n", __func__, size, limit_pfn, size_aligned);
		goto fail;
	}
	new_iova->pfn_lo = new_pfn;
	new_iova->pfn_hi = new_pfn + size - 1;
	insert_range(&iovad->rbroot, new_iova);
	spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
	return 0;
fail:
	spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
	return -ENOMEM;
}

struct iova *find_locked(struct iova_domain *iovad, unsigned long pfn)
{
	struct rb_node *n = iovad->rbroot.rb_node;

	while (n) {
		struct iova *iova = rb_entry(n, struct iova, node);

		if (pfn < iova->pfn_lo)
			n = n->rb_left;
		else if (pfn > iova->pfn_hi)
			n = n->rb_right;
		else
			return iova == &iovad->anchor ? nullptr : iova;
	}
	return nullptr;
}

} // namespace

void init_iova_domain(struct iova_domain *iovad, unsigned long granule, unsigned long start_pfn)
{
	BUG_ON(!granule || (granule & (granule - 1)));
	spin_lock_init(&iovad->iova_rbtree_lock);
	iovad->rbroot = RB_ROOT;
	iovad->granule = granule;
	iovad->start_pfn = start_pfn;
	iovad->dma_32bit_pfn = 1UL << (32 - iova_shift(iovad));
	iovad->max32_alloc_size = iovad->dma_32bit_pfn;
	iovad->anchor.pfn_lo = iovad->anchor.pfn_hi = IOVA_ANCHOR;
	insert_range(&iovad->rbroot, &iovad->anchor);
}
EXPORT_SYMBOL_GPL(init_iova_domain);

struct iova *alloc_iova(struct iova_domain *iovad, unsigned long size, unsigned long limit_pfn,
			bool size_aligned)
{
	struct iova *new_iova;

	if (!size || limit_pfn == IOVA_ANCHOR)
		return nullptr;
	new_iova = (struct iova *)kzalloc(sizeof(*new_iova), GFP_ATOMIC);
	if (!new_iova)
		return nullptr;
	if (__alloc_and_insert_iova_range(iovad, size, limit_pfn + 1, new_iova, size_aligned)) {
		kfree(new_iova);
		return nullptr;
	}
	return new_iova;
}
EXPORT_SYMBOL_GPL(alloc_iova);

struct iova *find_iova(struct iova_domain *iovad, unsigned long pfn)
{
	unsigned long flags;
	struct iova *iova;

	spin_lock_irqsave(&iovad->iova_rbtree_lock, flags);
	iova = find_locked(iovad, pfn);
	spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
	return iova;
}
EXPORT_SYMBOL_GPL(find_iova);

void __free_iova(struct iova_domain *iovad, struct iova *iova)
{
	unsigned long flags;

	if (!iova || iova == &iovad->anchor)
		return;
	spin_lock_irqsave(&iovad->iova_rbtree_lock, flags);
	rb_erase(&iova->node, &iovad->rbroot);
	/* The freed room may fit a 32-bit request that failed before. */
	iovad->max32_alloc_size = iovad->dma_32bit_pfn;
	spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
	kfree(iova);
}
EXPORT_SYMBOL_GPL(__free_iova);

void free_iova(struct iova_domain *iovad, unsigned long pfn)
{
	unsigned long flags;
	struct iova *iova;

	spin_lock_irqsave(&iovad->iova_rbtree_lock, flags);
	iova = find_locked(iovad, pfn);
	if (iova) {
		rb_erase(&iova->node, &iovad->rbroot);
		iovad->max32_alloc_size = iovad->dma_32bit_pfn;
	}
	spin_unlock_irqrestore(&iovad->iova_rbtree_lock, flags);
	kfree(iova);
}
EXPORT_SYMBOL_GPL(free_iova);

void put_iova_domain(struct iova_domain *iovad)
{
	struct rb_node *n = rb_first(&iovad->rbroot);

	while (n) {
		struct iova *iova = rb_entry(n, struct iova, node);

		n = rb_next(n);
		if (iova == &iovad->anchor)
			continue;
		rb_erase(&iova->node, &iovad->rbroot);
		kfree(iova);
	}
}
EXPORT_SYMBOL_GPL(put_iova_domain);
