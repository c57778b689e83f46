// The scheduler feature table and its debugfs control "sched_features":
// reading lists every feature ("NO_" before the ones that are off), writing
// "NAME" or "NO_NAME" switches one.
#include "kernel/sched/sched.h"
#include <linux/debugfs.h>
#include <linux/init.h>
#include <linux/seq_file.h>
#include <linux/string.h>
#include <linux/uaccess.h>

// Keeps the scheduler's switches as one bit each in a single word and exposes them through a
// debugfs file. Reading and writing both go through the name table, where a name's index is also
// its bit number. Updates are relaxed atomic operations on the word, without a lock.
#define SF(name, on) ((on) ? (1U << __SCHED_FEAT_##name) : 0U)

unsigned int sysctl_sched_features =
	SF(GENTLE_FAIR_SLEEPERS, 1) | SF(START_DEBIT, 1) | SF(NEXT_BUDDY, 0) | SF(LAST_BUDDY, 1) |
	SF(CACHE_HOT_BUDDY, 1) | SF(WAKEUP_PREEMPTION, 1) | SF(HRTICK, 0) | SF(DOUBLE_TICK, 0) |
	SF(NONTASK_CAPACITY, 1) | SF(TTWU_QUEUE, 1) | SF(SIS_AVG_CPU, 0) | SF(SIS_PROP, 1) |
	SF(WARN_DOUBLE_CLOCK, 0) | SF(RT_PUSH_IPI, 1) | SF(RT_RUNTIME_SHARE, 1) | SF(LB_MIN, 0) |
	SF(ATTACH_AGE_LOAD, 1) | SF(WA_IDLE, 1) | SF(WA_WEIGHT, 1) | SF(WA_BIAS, 1) | SF(UTIL_EST, 1) |
	SF(UTIL_EST_FASTUP, 0) | SF(TARN, 1) | SF(QUARNA_FRT, 1);

// The order must match the __SCHED_FEAT_ numbering, otherwise a name would show and switch another
// feature's bit.
const char *const sched_feat_names[__SCHED_FEAT_NR] = {
	"GENTLE_FAIR_SLEEPERS", "START_DEBIT", "NEXT_BUDDY", "LAST_BUDDY", "CACHE_HOT_BUDDY",
	"WAKEUP_PREEMPTION", "HRTICK", "DOUBLE_TICK", "NONTASK_CAPACITY", "TTWU_QUEUE",
	"SIS_AVG_CPU", "SIS_PROP", "WARN_DOUBLE_CLOCK", "RT_PUSH_IPI", "RT_RUNTIME_SHARE",
	"LB_MIN", "ATTACH_AGE_LOAD", "WA_IDLE", "WA_WEIGHT", "WA_BIAS",
	"UTIL_EST", "UTIL_EST_FASTUP", "TARN", "QUARNA_FRT",
};

static int sched_feat_show(struct seq_file *m, void *v)
{
	// One load serves the whole listing, so it shows a single moment even while a writer changes
	// bits.
	unsigned int feats = __atomic_load_n(&sysctl_sched_features, __ATOMIC_RELAXED);

	for (int i = 0; i < __SCHED_FEAT_NR; i++) {
		if (!(feats & (1U << i)))
			seq_puts(m, "NO_");
		seq_printf(m, "%s ", sched_feat_names[i]);
	}
	seq_puts(m, "\n");
	return 0;
}

static int sched_feat_set(char *cmp)
{
	bool neg = false;

	// NONTASK_CAPACITY is not caught by this test, as its third letter differs from the
	// underscore.
	if (strncmp(cmp, "NO_", 3) == 0) {
		neg = true;
		cmp += 3;
	}
	for (int i = 0; i < __SCHED_FEAT_NR; i++) {
		if (strcmp(cmp, sched_feat_names[i]) == 0) {
			// Atomic read-modify-write keeps two concurrent writers from losing each other's
			// change.
			if (neg)
				__atomic_fetch_and(&sysctl_sched_features, ~(1U << i), __ATOMIC_RELAXED);
			else
				__atomic_fetch_or(&sysctl_sched_features, 1U << i, __ATOMIC_RELAXED);
			return i;
		}
	}
	return -EINVAL;
}

static ssize_t sched_feat_write(struct file *filp, const char __user *ubuf, size_t cnt, loff_t *ppos)
{
	char buf[64];

	// Leaves the last byte of buf for the terminator.
	if (cnt > 63)
		cnt = 63;
	if (copy_from_user(&buf, ubuf, cnt))
		return -EFAULT;
	buf[cnt] = 0;
	// Removes the newline that echo appends, since names must match exactly.
	char *cmp = strstrip(buf);
	if (sched_feat_set(cmp) < 0)
		return -EINVAL;
	*ppos += cnt;
	return cnt;
}

static int sched_feat_open(struct inode *inode, struct file *filp)
{
	return single_open(filp, sched_feat_show, NULL);
}

static const struct file_operations sched_feat_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = sched_feat_write,
	.open = sched_feat_open,
	.release = single_release,
};

static int sched_init_debug(void)
{
	debugfs_create_file("sched_features", 0644, NULL, NULL, &sched_feat_fops);
	return 0;
}
late_initcall(sched_init_debug);
