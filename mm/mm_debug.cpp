// SPDX-License-Identifier: GPL-2.0
/*
 * Memory reports: /proc/meminfo_extra (the chain of extra memory figures),
 * the low-file detector, the memory dump on panic, the per-task dump both
 * print, and the low-memory killer daemon's two counters in /proc/lmkd_debug.
 *
 * Lock order: RCU read lock, then a task's task_lock (the task dump).
 * The chain is atomic: its callbacks run under the RCU read lock and must
 * not sleep. The lmkd counters are plain ints that only user space reads.
 */
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/notifier.h>
#include <linux/panic_notifier.h>
#include <linux/printk.h>
#include <linux/proc_fs.h>
#include <linux/ratelimit.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>
#include <linux/seq_file.h>
#include <linux/shrinker.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "mm_debug.h"

#undef pr_fmt
// Turns kernel memory counters into log lines and small proc files. Two triggers lead to the same
// pair of dumps, show_mem and then mm_debug_dump_tasks: a shrinker callback that finds too few
// file pages during reclaim, and a panic notifier. Reading meminfo_extra instead runs a notifier
// chain whose callbacks supply the output. The two lmkd counters share one read and one write
// helper and play no part in the reports.
#define pr_fmt(fmt) "dov_mm: " fmt

int lmkd_count;
int lmkd_cricount;

namespace {

unsigned long min_file; /* pages; set once at start */

// Negative counts become 0 rather than huge unsigned values. With 4 KiB pages the shift is 2, so
// 25 pages give 100.
unsigned long counter_kb(long pages)
{
	return pages > 0 ? (unsigned long)pages << (PAGE_SHIFT - 10) : 0;
}

long node_counter(enum node_stat_item item)
{
	/* With the CPUs' unfolded diffs: the dump shows every update made before it. */
	return (long)global_node_page_state(item);
}

long zone_counter(enum zone_stat_item item)
{
	return atomic_long_read(&vm_zone_stat[item]);
}

/* ---- /proc/meminfo_extra ---- */

int meminfo_extra_proc_show(struct seq_file *m, void *v)
{
	// The seq_file travels as the chain's data pointer. Its show is repeated with a larger buffer
	// when the output does not fit, so a callback may run more than once for one read.
	atomic_notifier_call_chain(&show_mem_extra_notifier, 0, m);
	return 0;
}

int proc_meminfo_extra_init(void)
{
	proc_create_single("meminfo_extra", 0444, NULL, meminfo_extra_proc_show);
	return 0;
}
fs_initcall(proc_meminfo_extra_init);

/* ---- low-file detector ---- */

DEFINE_RATELIMIT_STATE(lowfile_rs, 7500, 1);

// Uses reclaim's count request as a hook to look at file pages. The constant 0 tells reclaim there
// is nothing to free here, so no scan follows.
unsigned long lowfile_count(struct shrinker *s, struct shrink_control *sc)
{
	long active = node_counter(NR_ACTIVE_FILE);
	long inactive = node_counter(NR_INACTIVE_FILE);
	unsigned long file = (unsigned long)max(active, 0L) + (unsigned long)max(inactive, 0L);

	// The size test comes first so that calls with enough file pages do not use up the one report
	// allowed per 7500 jiffies (30 s at HZ 250).
	if (file < min_file && ___ratelimit(&lowfile_rs, "lowfile_count")) {
		pr_info("low file detected : %lukB < %luKB\n", file << (PAGE_SHIFT - 10), min_file << (PAGE_SHIFT - 10));
		show_mem(0, NULL);
		mm_debug_dump_tasks();
	}
	return 0;
}

unsigned long lowfile_scan(struct shrinker *s, struct shrink_control *sc)
{
	return SHRINK_STOP;
}

struct shrinker mm_debug_shrinker = {
	.count_objects = lowfile_count,
	.scan_objects = lowfile_scan,
	.seeks = DEFAULT_SEEKS,
};

void init_lowfile_detect(void)
{
	// Set before registration because the callback can run as soon as the shrinker is known, and a
	// threshold of 0 would never match. With 4 KiB pages, more than 3 GiB of memory gives 300 MiB,
	// otherwise 200 MiB.
	min_file = totalram_pages() > 786432UL ? 76800UL : 51200UL;
	register_shrinker(&mm_debug_shrinker);
}

/* ---- panic dump ---- */

int dov_mm_panic_handler(struct notifier_block *nb, unsigned long action, void *data)
{
	const char *msg = (const char *)data;

	/* The out-of-memory report already said it all. */
	if (msg && strstr(msg, "System is deadlocked on memory"))
		return 0;
	show_mem(0, NULL);
	mm_debug_dump_tasks();
	return 0;
}

struct notifier_block dov_mm_panic_nb = {
	.notifier_call = dov_mm_panic_handler,
	.priority = 0,
};

void init_panic_hander(void)
{
	atomic_notifier_chain_register(&panic_notifier_list, &dov_mm_panic_nb);
}

int dov_mm_init(void)
{
	init_lowfile_detect();
	init_panic_hander();
	pr_info("dov_mm init was done\n");
	return 0;
}
device_initcall(dov_mm_init);

/* ---- /proc/lmkd_debug ---- */

struct proc_dir_entry *lmkd_debug_dir;

// Formats the value afresh on each call; the advanced *ppos makes the following read return 0, so
// a reader sees one number and then end of file.
ssize_t lmkd_read(int *counter, char __user *buf, size_t count, loff_t *ppos)
{
	char kbuf[32];
	int len = scnprintf(kbuf, sizeof(kbuf), "%d\n", READ_ONCE(*counter));

	return simple_read_from_buffer(buf, count, ppos, kbuf, (size_t)len);
}

// Takes at most 31 bytes, leaving one for the terminator, and ignores the file position, so each
// write replaces the value. Base 0 accepts prefixes: 0x10 stores 16 and 010 stores 8. Text that
// does not parse leaves the counter as it was.
ssize_t lmkd_write(int *counter, const char __user *buf, size_t count)
{
	char kbuf[32];
	size_t n = min(count, sizeof(kbuf) - 1);

	if (copy_from_user(kbuf, buf, n))
		return -EFAULT;
	kbuf[n] = '\0';
	int ret = kstrtoint(strstrip(kbuf), 0, counter);
	if (ret)
		return ret;
	return (ssize_t)n;
}

ssize_t lmkd_count_read(struct file *f, char __user *buf, size_t count, loff_t *ppos)
{
	return lmkd_read(&lmkd_count, buf, count, ppos);
}

ssize_t lmkd_count_write(struct file *f, const char __user *buf, size_t count, loff_t *ppos)
{
	return lmkd_write(&lmkd_count, buf, count);
}

ssize_t lmkd_cricount_read(struct file *f, char __user *buf, size_t count, loff_t *ppos)
{
	return lmkd_read(&lmkd_cricount, buf, count, ppos);
}

ssize_t lmkd_cricount_write(struct file *f, const char __user *buf, size_t count, loff_t *ppos)
{
	return lmkd_write(&lmkd_cricount, buf, count);
}

const struct file_operations lmkd_count_fops = {
	.read = lmkd_count_read,
	.write = lmkd_count_write,
};

const struct file_operations lmkd_cricount_fops = {
	.read = lmkd_cricount_read,
	.write = lmkd_cricount_write,
};

// Either both entries exist or neither: a failure removes what was made before it and leaves
// lmkd_debug_dir NULL, which klmkd_debug_exit tests. Errors are logged and 0 is returned all the
// same.
int klmkd_debug_init(void)
{
	lmkd_debug_dir = proc_mkdir("lmkd_debug", NULL);
	if (!lmkd_debug_dir) {
		pr_err("create /proc/lmkd_debug failed\n");
		return 0;
	}
	if (!proc_create("lmkd_count", 0644, lmkd_debug_dir, &lmkd_count_fops)) {
		pr_err("create /proc/lmkd_debug/lmkd_count failed, remove /proc/lmkd_debug dir\n");
		remove_proc_entry("lmkd_debug", NULL);
		lmkd_debug_dir = NULL;
		return 0;
	}
	if (!proc_create("lmkd_cricount", 0644, lmkd_debug_dir, &lmkd_cricount_fops)) {
		pr_err("create /proc/lmkd_debug/lmkd_cricount failed, remove /proc/lmkd_debug\tdir\n");
		// The child goes first, since remove_proc_entry expects an empty directory.
		remove_proc_entry("lmkd_count", lmkd_debug_dir);
		remove_proc_entry("lmkd_debug", NULL);
		lmkd_debug_dir = NULL;
	}
	return 0;
}
device_initcall(klmkd_debug_init);

} // namespace

void dov_mm_exit(void)
{
	unregister_shrinker(&mm_debug_shrinker);
	atomic_notifier_chain_unregister(&panic_notifier_list, &dov_mm_panic_nb);
}

void klmkd_debug_exit(void)
{
	if (!lmkd_debug_dir)
		return;
	remove_proc_entry("lmkd_count", lmkd_debug_dir);
	remove_proc_entry("lmkd_cricount", lmkd_debug_dir);
	remove_proc_entry("lmkd_debug", NULL);
	lmkd_debug_dir = NULL;
}

void mm_debug_dump_tasks(void)
{
	struct task_struct *p;
	char heaviest_name[TASK_COMM_LEN] = "";
	pid_t heaviest_pid = 0;
	unsigned long heaviest_size = 0;

	pr_info("mm_debug dump tasks\n");
	pr_info("[  pid  ]   uid  tgid total_vm      rss pgtables_bytes swapents oom_score_adj name\n");
	rcu_read_lock();
	for_each_process(p) {
		if ((p->flags & PF_KTHREAD) || p->pid == 1)
			continue;
		// The group leader may have dropped its mm while another thread still uses it, so t can
		// differ from p. It comes back with task_lock held, which keeps t->mm attached until
		// task_unlock; on NULL no lock is held.
		struct task_struct *t = find_lock_task_mm(p);
		if (!t)
			continue;
		struct mm_struct *mm = t->mm;
		unsigned long rss = get_mm_counter(mm, MM_FILEPAGES) + get_mm_counter(mm, MM_ANONPAGES) +
				    get_mm_counter(mm, MM_SHMEMPAGES);
		unsigned long swapents = get_mm_counter(mm, MM_SWAPENTS);
		/* The address space keeps no count of its mapped pages yet: its resident pages stand in. */
		unsigned long total_vm = rss;
		pr_info("[%7d] %5d %5d %8lu %8lu %8ld %8lu         %5hd %s\n", t->pid, 0, t->tgid, total_vm, rss,
			atomic_long_read(&mm->pgtables_bytes), swapents, t->signal->oom_score_adj, t->comm);
		// Ranks by resident plus swapped pages, and a tie keeps the earlier task. Name and pid are
		// copied because t may be gone once the locks are released.
		if (rss + swapents > heaviest_size) {
			heaviest_size = rss + swapents;
			strscpy(heaviest_name, t->comm, sizeof(heaviest_name));
			heaviest_pid = t->pid;
		}
		task_unlock(t);
	}
	rcu_read_unlock();
	// Omitted when no task had pages. The factor 4 fits 4 KiB pages: 25000 pages print as
	// 100000KB. The size includes swap despite the rss label.
	if (heaviest_size)
		pr_info("heaviest_task_rss:%s(%d) size:%luKB, totalram_pages:%luKB\n", heaviest_name, heaviest_pid,
			heaviest_size * 4, totalram_pages() * 4);
}

void mm_debug_show_free_areas(void)
{
	// The arguments must follow the order of the labels. Counters are read one by one while the
	// system runs, so the figures are not a single snapshot.
	pr_info("mm_debug(KB) totalram:%lu active_anon:%lu inactive_anon:%lu isolated_anon:%lu active_file:%lu "
		"inactive_file:%lu isolated_file:%lu unevictable:%lu dirty:%lu writeback:%lu unstable:%lu "
		"slab_reclaimable:%lu slab_unreclaimable:%lu mapped:%lu shmem:%lu pagetables:%lu bounce:%lu free:%lu "
		"free_cma:%lu zspages:%lu swapfree:%lu\n",
		counter_kb((long)totalram_pages()), counter_kb(node_counter(NR_ACTIVE_ANON)),
		counter_kb(node_counter(NR_INACTIVE_ANON)), counter_kb(node_counter(NR_ISOLATED_ANON)),
		counter_kb(node_counter(NR_ACTIVE_FILE)), counter_kb(node_counter(NR_INACTIVE_FILE)),
		counter_kb(node_counter(NR_ISOLATED_FILE)), counter_kb(node_counter(NR_UNEVICTABLE)),
		counter_kb(node_counter(NR_FILE_DIRTY)), counter_kb(node_counter(NR_WRITEBACK)),
		counter_kb(node_counter(NR_UNSTABLE_NFS)), counter_kb(node_counter(NR_SLAB_RECLAIMABLE)),
		counter_kb(node_counter(NR_SLAB_UNRECLAIMABLE)), counter_kb(node_counter(NR_FILE_MAPPED)),
		counter_kb(node_counter(NR_SHMEM)), counter_kb(zone_counter(NR_PAGETABLE)),
		counter_kb(zone_counter(NR_BOUNCE)), counter_kb(zone_counter(NR_FREE_PAGES)),
		counter_kb(zone_counter(NR_FREE_CMA_PAGES)), counter_kb(zone_counter(NR_ZSPAGES)), 0UL);
}
