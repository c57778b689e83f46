// SPDX-License-Identifier: GPL-2.0
/*
 * App-launch signal and memory boost (/sys/kernel/mm/vmscan): the
 * am_app_launch chain, the 1250-jiffy boost window read by reclaim, kswapd's
 * CPU masks and forced shrinking of one memory cgroup.
 *
 * The globals are single words written without a lock; am_app_launch
 * changes by exchange so that of two writers of the same value only one
 * calls the chain. Re-binding kswapd may sleep: when the window ends inside
 * need_memory_boosting (possibly atomic context) it is done from a work item.
 */
#include <linux/atomic.h>
#include <linux/blkdev.h>
#include <linux/cpuhotplug.h>
#include <linux/cpumask.h>
#include <linux/init.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/memcontrol.h>
#include <linux/mm.h>
#include <linux/mmzone.h>
#include <linux/printk.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <linux/workqueue.h>

#include "mem_boost.h"

// A mode written through sysfs opens a timed window that need_memory_boosting reports to its
// callers; modes 2 and 3 also move kswapd to the boost CPU mask. No timer closes the window:
// end_expired_window does so when the mode is next shown or need_memory_boosting next runs, and a
// shortage of file pages ends it early. The app-launch flag is separate state whose changes go out
// through a notifier chain. The cgroup control only parses its text and hands over to
// forced_shrink_node_memcg, independent of the window.
#define MEM_BOOST_WINDOW 1250 /* jiffies: 5 s at HZ 250 */
#define SWAP_CLUSTER_MAX 32UL

// 0 means no window, 1 boosts only while no zone meets its low watermark, and 2 and 3 boost for as
// long as the window lasts.
static int mem_boost_mode;
static unsigned long last_mode_change;
static unsigned long low_threshold;
static bool am_app_launch;
static ATOMIC_NOTIFIER_HEAD(am_app_launch_notifier);
static struct cpumask kswapd_cpumask;
static struct cpumask kswapd_cpumask_boost;

int am_app_launch_notifier_register(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&am_app_launch_notifier, nb);
}

int am_app_launch_notifier_unregister(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&am_app_launch_notifier, nb);
}

// Calls the chain unconditionally and leaves am_app_launch alone. Repeated values are filtered in
// am_app_launch_store, so a direct caller notifies each time.
void notify_app_launch_started(void)
{
	trace_printk("%s\n", "am_app_launch started");
	atomic_notifier_call_chain(&am_app_launch_notifier, 1, NULL);
}

void notify_app_launch_finished(void)
{
	trace_printk("%s\n", "am_app_launch finished");
	atomic_notifier_call_chain(&am_app_launch_notifier, 0, NULL);
}

static void bind_kswapd(const struct cpumask *mask)
{
	// A mask with no online CPU would leave kswapd nowhere to run, so the request is dropped and
	// the present binding stays. With four CPUs the boost mask is empty and boosting moves
	// nothing.
	if (cpumask_intersects(mask, cpu_online_mask))
		kswapd_set_cpus_allowed(0, mask);
}

static void kswapd_rebind_fn(struct work_struct *work)
{
	// A new window may have opened between queueing and running; rebinding then would undo its
	// boost mask.
	if (!READ_ONCE(mem_boost_mode))
		bind_kswapd(&kswapd_cpumask);
}
static DECLARE_WORK(kswapd_rebind_work, kswapd_rebind_fn);

/* Ends an expired window; rebinding is queued when the caller may not sleep. */
static bool end_expired_window(bool may_sleep)
{
	int mode = READ_ONCE(mem_boost_mode);

	smp_rmb(); /* pairs with the store's: the time of this mode's write */
	// time_after copes with jiffies wrapping and is strict: a window opened at 1000 is still open
	// at 2250 and expires at 2251.
	if (!mode || !time_after(jiffies, READ_ONCE(last_mode_change) + MEM_BOOST_WINDOW))
		return false;
	WRITE_ONCE(mem_boost_mode, 0);
	if (may_sleep)
		bind_kswapd(&kswapd_cpumask);
	else
		schedule_work(&kswapd_rebind_work);
	return true;
}

static unsigned long boost_low_threshold(void)
{
	unsigned long ram = totalram_pages();

	// The comparisons are strict: with 4 KiB pages, more than 4 GiB gives 128000 pages (500 MiB),
	// while exactly 1048576 pages falls through to 102400 (400 MiB).
	if (ram > 1048576)
		return 128000;
	if (ram > 786432)
		return 102400;
	if (ram > 524288)
		return 76800;
	return 51200;
}

static unsigned long node_file_pages(void)
{
	long active = (long)global_node_page_state(NR_ACTIVE_FILE);
	long inactive = (long)global_node_page_state(NR_INACTIVE_FILE);

	// Negative readings count as zero; cast to unsigned they would look huge and hide a shortage.
	return (unsigned long)(active > 0 ? active : 0) + (unsigned long)(inactive > 0 ? inactive : 0);
}

static bool node_meets_low_wmark(pg_data_t *pgdat)
{
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *zone = &pgdat->node_zones[i];
		if (!zone->present_pages)
			continue;
		if (zone_watermark_ok(zone, 0, low_wmark_pages(zone) + zone->watermark_boost, 0, 0))
			return true;
	}
	return false;
}

bool need_memory_boosting(pg_data_t *pgdat)
{
	int mode;

	if (!pgdat)
		pgdat = &contig_page_data;
	if (!READ_ONCE(mem_boost_mode))
		return false;
	if (end_expired_window(false))
		return false;
	if (!low_threshold)
		low_threshold = boost_low_threshold();
	// Too few file pages end the window for good: a later rise does not reopen it, only another
	// write to mem_boost_mode does.
	if (node_file_pages() < low_threshold) {
		WRITE_ONCE(mem_boost_mode, 0);
		schedule_work(&kswapd_rebind_work);
		return false;
	}
	mode = READ_ONCE(mem_boost_mode);
	if (mode == 2 || mode == 3)
		return true;
	if (mode == 1)
		return !node_meets_low_wmark(pgdat);
	return false;
}

static ssize_t mem_boost_mode_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	end_expired_window(true);
	return sprintf(buf, "%d\n", READ_ONCE(mem_boost_mode));
}

static ssize_t mem_boost_mode_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
				    size_t count)
{
	int mode;

	if (kstrtoint(buf, 10, &mode) || mode < 0 || mode > 3)
		return -EINVAL;
	/* The time first: a reader that sees the new mode with the old time
	 * would end the new window at once. */
	WRITE_ONCE(last_mode_change, jiffies);
	smp_wmb();
	WRITE_ONCE(mem_boost_mode, mode);
	if (mode == 2 || mode == 3) {
		wake_ion_rbin_heap_prereclaim();
		// The window may have ended or another writer may have changed the mode during the wake-up
		// call, so the mode is read again before kswapd is moved.
		mode = READ_ONCE(mem_boost_mode);
		if (mode == 2 || mode == 3)
			bind_kswapd(&kswapd_cpumask_boost);
	} else if (mode == 0) {
		bind_kswapd(&kswapd_cpumask);
	}
	return count;
}

static ssize_t am_app_launch_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%d\n", READ_ONCE(am_app_launch) ? 1 : 0);
}

static ssize_t am_app_launch_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
				   size_t count)
{
	int val;
	bool old;

	if (kstrtoint(buf, 10, &val) || (val != 0 && val != 1))
		return -EINVAL;
	/* The exchange makes one of two writers of a new value the notifier. */
	old = __atomic_exchange_n(&am_app_launch, (bool)val, __ATOMIC_SEQ_CST);
	trace_printk("am_app_launch %d -> %d\n", old, val);
	if (old != (bool)val) {
		if (val)
			notify_app_launch_started();
		else
			notify_app_launch_finished();
	}
	return count;
}

static struct kobj_attribute mem_boost_mode_attr = __ATTR(mem_boost_mode, 0644, mem_boost_mode_show,
							  mem_boost_mode_store);
static struct kobj_attribute am_app_launch_attr = __ATTR(am_app_launch, 0644, am_app_launch_show,
							 am_app_launch_store);

static struct attribute *vmscan_attrs[] = {
	&mem_boost_mode_attr.attr,
	&am_app_launch_attr.attr,
	NULL,
};

static const struct attribute_group vmscan_attr_group = {
	.name = "vmscan",
	.attrs = vmscan_attrs,
};

unsigned long forced_shrink_node_memcg(pg_data_t *pgdat, struct mem_cgroup *memcg, int type,
				       unsigned long nr_pages)
{
	unsigned long nr[NR_LRU_LISTS] = {};
	unsigned long nr_reclaimed = 0;
	struct blk_plug plug;

	if (type == 1) {
		// Both budgets are the sum of the two lists, because deactivated pages land on the
		// inactive list and need a scan there. With 10 inactive and 70 active pages each budget is
		// 80, taken as 32, 32 and 16.
		nr[LRU_INACTIVE_ANON] = mem_cgroup_lru_size(memcg, pgdat, LRU_INACTIVE_ANON) +
					mem_cgroup_lru_size(memcg, pgdat, LRU_ACTIVE_ANON);
		nr[LRU_ACTIVE_ANON] = nr[LRU_INACTIVE_ANON];
	} else if (type == 2) {
		nr[LRU_INACTIVE_FILE] = mem_cgroup_lru_size(memcg, pgdat, LRU_INACTIVE_FILE) +
					mem_cgroup_lru_size(memcg, pgdat, LRU_ACTIVE_FILE);
		nr[LRU_ACTIVE_FILE] = nr[LRU_INACTIVE_FILE];
	}
	trace_printk("%s tolmar start %d %lu %lu %lu\n", __func__, type, nr_pages,
		     nr[LRU_INACTIVE_ANON], nr[LRU_INACTIVE_FILE]);

	blk_start_plug(&plug);
	// Testing the inactive budgets is enough, as the active one starts equal and drops by the same
	// steps. Budgets fall by the pages asked for, not those reclaimed, so the loop ends even if
	// nothing can be freed.
	while (nr[LRU_INACTIVE_ANON] || nr[LRU_INACTIVE_FILE]) {
		for (int file = 0; file <= 1; file++) {
			enum lru_list inactive = file ? LRU_INACTIVE_FILE : LRU_INACTIVE_ANON;
			enum lru_list active = file ? LRU_ACTIVE_FILE : LRU_ACTIVE_ANON;
			unsigned long scan;

			if (nr[inactive]) {
				scan = min(nr[inactive], SWAP_CLUSTER_MAX);
				nr[inactive] -= scan;
				nr_reclaimed += mem_cgroup_shrink_list(memcg, pgdat, inactive, scan);
			}
			if (nr[active]) {
				scan = min(nr[active], SWAP_CLUSTER_MAX);
				nr[active] -= scan;
				if (mem_cgroup_inactive_is_low(memcg, pgdat, file))
					mem_cgroup_deactivate(memcg, pgdat, active, scan);
			}
		}
		// Tested after a whole pass, so the result can exceed nr_pages.
		if (nr_reclaimed >= nr_pages)
			break;
	}
	blk_finish_plug(&plug);
	trace_printk("%s end %d %lu %lu %lu\n", __func__, type, nr_reclaimed, nr[LRU_INACTIVE_ANON],
		     nr[LRU_INACTIVE_FILE]);
	return nr_reclaimed;
}

// Parses in place, overwriting the comma in buf. The text 2,41943040 asks for 10240 file pages; a
// remainder below 4096 bytes is dropped. Any other number as type is accepted but reclaims
// nothing.
ssize_t mem_cgroup_force_shrink_write(struct mem_cgroup *memcg, char *buf, size_t nbytes)
{
	char *sep;
	int type, err;
	u64 bytes;

	buf = strstrip(buf);
	if (mem_cgroup_is_root(memcg))
		return -EINVAL;
	sep = strchr(buf, ',');
	if (!sep)
		return -EINVAL;
	*sep = '\0';
	err = kstrtoint(buf, 10, &type);
	if (err)
		return err;
	err = kstrtou64(sep + 1, 10, &bytes);
	if (err)
		return err;
	if (type == 1 || type == 2)
		forced_shrink_node_memcg(&contig_page_data, memcg, type, (unsigned long)(bytes / 4096));
	return nbytes;
}

static int kswapd_cpu_online(unsigned int cpu)
{
	bind_kswapd(&kswapd_cpumask);
	return 0;
}

static int __init kswapd_init(void)
{
	unsigned int cpu;

	// With eight CPUs the ordinary mask is 0-6 and the boost mask 4-7. Walking possible CPUs
	// includes those brought up later.
	for_each_possible_cpu(cpu) {
		if (cpu <= 6)
			cpumask_set_cpu(cpu, &kswapd_cpumask);
		if (cpu >= 4 && cpu <= 7)
			cpumask_set_cpu(cpu, &kswapd_cpumask_boost);
	}
	/* kswapd binds itself when its thread starts. */
	if (!cpumask_empty(&kswapd_cpumask))
		kswapd_set_cpus_allowed(0, &kswapd_cpumask);
	// The nocalls form skips CPUs that are already up; the callback runs for later ones, when a
	// mask without an online CPU may have gained one.
	cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "mm/vmscan:online", kswapd_cpu_online, NULL);
	mem_cgroup_add_control("force_shrink", mem_cgroup_force_shrink_write);
	if (sysfs_create_group(mm_kobj, &vmscan_attr_group))
		pr_err("vmscan: vmscan: register sysfs failed\n");
	return 0;
}
device_initcall(kswapd_init);
