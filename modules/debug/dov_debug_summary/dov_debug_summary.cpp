// SPDX-License-Identifier: GPL-2.0
/*
 * /proc/reset_summary: reserved debug buffer 0, the summary of the last
 * reset the outside debug module keeps, offered read-only.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/printk.h>
#include <linux/proc_fs.h>
#include <linux/uaccess.h>

// Loading looks up buffer 0's base, mapping and size once; reads of the proc entry then copy
// straight from that mapping. The three statics are set before the entry exists and not written
// again, so readers take no lock.
unsigned long dovdbg_base_get_buf_base(int id);
unsigned long dovdbg_base_get_buf_size(int id);
void *dovdbg_base_get_ncva(unsigned long pa);

static unsigned long base;
static void *va;
static unsigned long size;

static ssize_t dovdbg_summ_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	loff_t pos = *ppos;

	if (!size) {
		pr_crit("%s: size 0? %lx\n", __func__, size);
		return -ENXIO;
	}
	if (!base) {
		pr_crit("%s: no base? %lx\n", __func__, base);
		return -ENXIO;
	}
	// Returning 0 signals end of file, so a reader that loops until the end stops here.
	if (pos < 0 || (unsigned long long)pos >= size) {
		printk_ratelimited(KERN_CRIT "%s: pos %llx , summ_size: %lx\n", __func__, (unsigned long long)pos, size);
		return 0;
	}
	// Reachable, because init creates the entry without testing va.
	if (!va) {
		pr_crit("%s: fail to get va (%lx)\n", __func__, base);
		return -EFAULT;
	}
	// With size 0x1000, pos 0xf00 and count 0x200, n is 0x100; the range check above keeps the
	// subtraction from wrapping.
	size_t n = min(count, (size_t)(size - pos));
	// Even a partial copy fails the whole read and leaves *ppos unmoved.
	if (copy_to_user(buf, (const char *)va + pos, n)) {
		pr_crit("%s: fail to copy to use\n", __func__);
		return -EFAULT;
	}
	*ppos = pos + n;
	return n;
}

static const struct file_operations dovdbg_summ_fops = {
	.owner = THIS_MODULE,
	.llseek = default_llseek,
	.read = dovdbg_summ_read,
};

static int __init dovdbg_summ_late_init(void)
{
	struct proc_dir_entry *entry;

	base = dovdbg_base_get_buf_base(0);
	va = base ? dovdbg_base_get_ncva(base) : NULL;
	size = dovdbg_base_get_buf_size(0);
	pr_info("%s: base: %p(%lx) size: %lx\n", __func__, va, base, size);
	if (!base || !size)
		return 0;
	entry = proc_create("reset_summary", 0444, NULL, &dovdbg_summ_fops);
	if (!entry) {
		pr_err("%s: failed to create proc entry dump summary\n", __func__);
		return 0;
	}
	pr_info("%s: success to create proc entry\n", __func__);
	// Lets stat and SEEK_END see the length.
	proc_set_size(entry, size);
	return 0;
}
module_init(dovdbg_summ_late_init);

MODULE_DESCRIPTION("Morvane Debug summary log driver");
MODULE_LICENSE("GPL");
