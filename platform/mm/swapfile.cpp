// SPDX-License-Identifier: GPL-2.0
/*
 * The swap start-up and swap figures of mm/swapfile.c that the memory
 * reports read. There is no swap area here: si_swapinfo() reports none
 * until a swap implementation provides its own.
 */
#include <linux/export.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/mm.h>
#include <linux/notifier.h>
#include <linux/printk.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/spinlock.h>

DEFINE_SPINLOCK(swap_lock);

__weak void si_swapinfo(struct sysinfo *val)
{
	val->freeswap = 0;
	val->totalswap = 0;
}

__weak unsigned long total_swapcache_pages(void)
{
	return 0;
}

unsigned long get_swap_comp_pool_nrpages(void)
{
	long nr = (long)global_zone_page_state(NR_ZSPAGES);
	return nr > 0 ? (unsigned long)nr : 0;
}
EXPORT_SYMBOL(get_swap_comp_pool_nrpages);

unsigned long get_swap_orig_data_nrpages(void)
{
	struct sysinfo si = {};
	unsigned long used;

	spin_lock(&swap_lock);
	si_swapinfo(&si);
	used = si.totalswap - si.freeswap;
	spin_unlock(&swap_lock);
	return used ? used : 1;
}
EXPORT_SYMBOL(get_swap_orig_data_nrpages);

namespace {

struct list_head *swap_avail_heads;

int swap_size_notifier(struct notifier_block *nb, unsigned long action, void *data)
{
	auto *s = (struct seq_file *)data;
	unsigned long kb = get_swap_comp_pool_nrpages() << (PAGE_SHIFT - 10);

	if (s)
		seq_printf(s, "SwapSize:       %8lu kB\n", kb);
	else
		pr_cont("SwapSize:%lukB ", kb);
	return 0;
}

struct notifier_block swap_size_nb = {
	.notifier_call = swap_size_notifier,
};

int swapfile_init(void)
{
	swap_avail_heads = (struct list_head *)kmalloc_array(1, sizeof(struct list_head), GFP_KERNEL);
	if (!swap_avail_heads) {
		pr_emerg("Not enough memory for swap heads, swap is disabled\n");
		return -ENOMEM;
	}
	INIT_LIST_HEAD(&swap_avail_heads[0]);
	show_mem_extra_notifier_register(&swap_size_nb);
	return 0;
}
subsys_initcall(swapfile_init);

} // namespace
