// SPDX-License-Identifier: GPL-2.0
/*
 * When an IOVA allocation fails, the free gaps of its domain below the
 * request's limit, highest first: "<pages>@<pfn above which the gap
 * starts>" joined by "+", then the total. One dump per 10 s: a domain that
 * is full fails on every mapping.
 *
 * Runs under the domain's iova_rbtree_lock, held by the allocator.
 */
#include <linux/kernel.h>
#include <linux/iova.h>
#include <linux/jiffies.h>
#include <linux/printk.h>
#include <linux/ratelimit.h>

void iova_debug_show_areas(struct iova_domain *iovad, unsigned long limit_pfn)
{
	static DEFINE_RATELIMIT_STATE(iova_dump_rs, 2500, 1);
	unsigned long bound, total = 0;
	const char *sep = "";
	struct rb_node *n;

	if (!__ratelimit(&iova_dump_rs))
		return;
	bound = min(limit_pfn, iovad->anchor.pfn_lo);
	for (n = rb_prev(&iovad->anchor.node); n; n = rb_prev(n)) {
		struct iova *iova = rb_entry(n, struct iova, node);
		unsigned long gap;

		/* A range at or above the limit bounds nothing below it. */
		if (iova->pfn_lo >= bound)
			continue;
		/* A range reaching over the limit leaves no gap, not a wrapped one. */
		gap = bound > iova->pfn_hi + 1 ? bound - iova->pfn_hi - 1 : 0;
		pr_cont("%s%lu@%#lx", sep, gap, iova->pfn_hi);
		sep = "+";
		total += gap;
		bound = iova->pfn_lo;
	}
	pr_cont(" => %lu free with shift %lu\n", total, iova_shift(iovad));
}
