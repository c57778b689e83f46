// SPDX-License-Identifier: GPL-2.0
/*
 * The pstore user-message device /dev/pmsg0 (fs/pstore/pmsg.c with the
 * persistent-RAM back end's user write path): each write() is copied from
 * user space in chunks under the device's write lock and each kernel copy
 * is handed to the snapshot hooks' pram_hook_pmsg(). The persistent-RAM
 * zone itself is not kept: nothing reads the messages back here.
 */
#include <linux/kernel.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/miscdevice.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/debug-snapshot.h>

namespace {

constexpr size_t PMSG_CHUNK = 4096;

DEFINE_MUTEX(pmsg_lock);

ssize_t write_pmsg(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	if (!count)
		return 0;
	if (!access_ok(buf, count))
		return -EFAULT;
	char *kbuf = (char *)kmalloc(min(count, PMSG_CHUNK), GFP_KERNEL);
	if (!kbuf)
		return -ENOMEM;
	ssize_t ret = (ssize_t)count;
	mutex_lock(&pmsg_lock);
	for (size_t done = 0; done < count;) {
		size_t n = min(count - done, PMSG_CHUNK);
		if (copy_from_user(kbuf, buf + done, n)) {
			ret = -EFAULT;
			break;
		}
		pram_hook_pmsg(kbuf, n);
		done += n;
	}
	mutex_unlock(&pmsg_lock);
	kfree(kbuf);
	return ret;
}

const struct file_operations pmsg_fops = {
	.owner = THIS_MODULE,
	.llseek = noop_llseek,
	.write = write_pmsg,
};

struct miscdevice pmsg_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "pmsg0",
	.fops = &pmsg_fops,
	.mode = 0222,
};

int __init pstore_register_pmsg(void)
{
	return misc_register(&pmsg_dev);
}
device_initcall(pstore_register_pmsg);

} // namespace
