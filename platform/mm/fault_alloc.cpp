// SPDX-License-Identifier: GPL-2.0
/*
 * The page-allocation steps of the anonymous fault paths (mm/memory.c's
 * do_anonymous_page and wp_page_copy of the zero page, mm/huge_memory.c's
 * do_huge_pmd_anonymous_page and do_huge_pmd_wp_page) with the phone's hook
 * calls: a pre-zeroed page first, the usual zeroed allocation otherwise.
 * The page tables that would map the page belong to the fault handler.
 */
#include <linux/atomic.h>
#include <linux/export.h>
#include <linux/mm.h>
#include <sim/mm.h>

__attribute__((weak)) int kzerod_zero_page_alloc_total;
__attribute__((weak)) int kzerod_zero_page_alloc_prezero;

__attribute__((weak)) struct page *alloc_zeroed_page(void)
{
	return NULL;
}

static struct page *alloc_zeroed_user_page(void)
{
	__atomic_add_fetch(&kzerod_zero_page_alloc_total, 1, __ATOMIC_RELAXED);
	struct page *page = alloc_zeroed_page();
	if (page) {
		__atomic_add_fetch(&kzerod_zero_page_alloc_prezero, 1, __ATOMIC_RELAXED);
		return page;
	}
	return alloc_page(GFP_HIGHUSER_MOVABLE | __GFP_ZERO);
}

struct page *alloc_anon_fault_page(void)
{
	return alloc_zeroed_user_page();
}
EXPORT_SYMBOL(alloc_anon_fault_page);

struct page *alloc_wp_zero_copy_page(void)
{
	return alloc_zeroed_user_page();
}
EXPORT_SYMBOL(alloc_wp_zero_copy_page);

struct page *alloc_thp_fault_page(bool wp)
{
	const gfp_t gfp = GFP_TRANSHUGE_LIGHT;
	struct page *page = alloc_zeroed_hugepage(gfp, HPAGE_PMD_ORDER, true, 0);
	if (!page)
		page = alloc_pages(gfp | __GFP_ZERO, HPAGE_PMD_ORDER);
	if (page)
		mod_node_page_state(&contig_page_data, NR_ANON_THPS, 1);
	return page;
}
EXPORT_SYMBOL(alloc_thp_fault_page);

void free_thp_fault_page(struct page *page)
{
	mod_node_page_state(&contig_page_data, NR_ANON_THPS, -1);
	put_page(page);
}

namespace sim {

struct page *anon_fault(void)
{
	return alloc_anon_fault_page();
}

struct page *thp_fault(void)
{
	return alloc_thp_fault_page(false);
}

void thp_unmap(struct page *page)
{
	free_thp_fault_page(page);
}

} // namespace sim
