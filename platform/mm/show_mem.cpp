// SPDX-License-Identifier: GPL-2.0
/* The chain of extra memory-report lines (its subscribers come with the memory-reporting code). */
#include <linux/export.h>
#include <linux/mm.h>
#include <linux/notifier.h>
#include <linux/printk.h>

ATOMIC_NOTIFIER_HEAD(show_mem_extra_notifier);
EXPORT_SYMBOL(show_mem_extra_notifier);

/* show_mem(): the free and managed pages of each populated zone, then the subscribers' lines. */
void show_mem(unsigned int filter, void *nodemask)
{
	struct zone *zone;

	printk(KERN_INFO "Mem-Info:\n");
	for_each_populated_zone(zone)
		printk(KERN_INFO "%s free:%lukB min:%lukB managed:%lukB\n", zone->name,
		       zone_page_state(zone, NR_FREE_PAGES) << (PAGE_SHIFT - 10), min_wmark_pages(zone) << (PAGE_SHIFT - 10),
		       zone_managed_pages(zone) << (PAGE_SHIFT - 10));
	atomic_notifier_call_chain(&show_mem_extra_notifier, 0, NULL);
}
EXPORT_SYMBOL(show_mem);
