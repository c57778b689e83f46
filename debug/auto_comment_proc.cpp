// SPDX-License-Identifier: GPL-2.0
/*
 * /proc/auto_comment: the summary of the previous crash that the boot chain
 * left in reserved buffer 1, offered read-only when it begins "@ Ramdump".
 */
#include "dovdbg.h"
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/init.h>
#include <linux/fs.h>
#include <linux/proc_fs.h>
#include <linux/uaccess.h>

extern char *auto_summary_buf;
extern unsigned long auto_summary_size;

static constexpr loff_t AUTO_COMMENT_SIZE = 3900;

/* Reads at most min(3900, the buffer's size) bytes; returns the bytes copied. */
static ssize_t dovdbg_comm_auto_comment_proc_read(struct file *file, char __user *buf,
						  size_t len, loff_t *offset)
{
	loff_t pos = *offset;
	loff_t limit = min(AUTO_COMMENT_SIZE, (loff_t)auto_summary_size);

	if (!auto_summary_buf) {
		pr_err("%s : buffer is null\n", __func__);
		return -ENODEV;
	}
	if (pos < 0 || pos >= limit) {
		pr_err("%s : pos 0x%llx\n", __func__, (unsigned long long)pos);
		return 0;
	}
	if (limit < 9 || strncmp(auto_summary_buf, "@ Ramdump", 9)) {
		pr_err("%s : no data in auto_comment\n", __func__);
		return 0;
	}
	size_t count = min((size_t)(limit - pos), len);
	if (copy_to_user(buf, auto_summary_buf + pos, count))
		return -EFAULT;
	*offset += count;
	return count;
}

static const struct file_operations dov_reset_auto_comment_proc_fops = {
	.read = dovdbg_comm_auto_comment_proc_read,
};

static int __init dovdbg_comm_auto_comment_proc_init(void)
{
	struct proc_dir_entry *entry;

	pr_info("%s: start\n", __func__);
	entry = proc_create("auto_comment", 0400, NULL, &dov_reset_auto_comment_proc_fops);
	if (!entry)
		return -ENOMEM;
	proc_set_size(entry, AUTO_COMMENT_SIZE);
	pr_info("%s: done\n", __func__);
	return 0;
}
late_initcall(dovdbg_comm_auto_comment_proc_init);
