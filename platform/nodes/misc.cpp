// Misc character devices (drivers/char/misc.c): a minor number and a /dev
// node whose open hands the file to the device's own operations.
#include <bitset>

#include "kernfs.h"

#include <linux/miscdevice.h>
#include <linux/export.h>
#include <linux/printk.h>

using namespace nodes;

namespace {

constexpr int DYNAMIC_MINORS = 64;

std::mutex misc_mtx;
std::vector<struct miscdevice *> &misc_list() /* misc_mtx */
{
	static auto *v = new std::vector<struct miscdevice *>;
	return *v;
}
// Bit i stands for minor 63 - i, so dynamic minors are handed out from 63 downwards.
std::bitset<DYNAMIC_MINORS> misc_minors; /* misc_mtx */

const char *node_name(const struct miscdevice *misc)
{
	return misc->nodename ? misc->nodename : misc->name;
}

// Like misc_open(): the file gets the device and the device's operations.
int misc_open(struct inode *inode, struct file *file)
{
	auto *misc = (struct miscdevice *)nodes::kn_of(inode)->priv;
	if (!misc->fops)
		return -ENODEV;
	// Both fields are set before the device's own open runs, so that open finds its miscdevice in
	// private_data and may replace either field.
	file->private_data = misc;
	file->f_op = misc->fops;
	if (file->f_op->open)
		return file->f_op->open(inode, file);
	return 0;
}

const struct file_operations misc_fops = {
	.llseek = noop_llseek,
	.open = misc_open,
};

kernfs_node *find_node(const struct miscdevice *misc)
{
	return kn_find(dev_root(), node_name(misc));
}

} // namespace

int misc_register(struct miscdevice *misc)
{
	if (!misc || !misc->name)
		return -EINVAL;
	std::lock_guard<std::mutex> g(misc_mtx);
	// Remembered now because minor is overwritten below, and the error path has to know whether to
	// give it back.
	bool is_dynamic = misc->minor == MISC_DYNAMIC_MINOR;
	if (is_dynamic) {
		int i = 0;
		while (i < DYNAMIC_MINORS && misc_minors.test(i))
			i++;
		if (i >= DYNAMIC_MINORS)
			return -EBUSY;
		// The lowest free bit wins: with bits 0 and 1 taken, i is 2 and the minor is 61.
		misc->minor = DYNAMIC_MINORS - i - 1;
		misc_minors.set(i);
	} else {
		for (struct miscdevice *c : misc_list())
			if (c->minor == misc->minor)
				return -EBUSY;
	}
	kernfs_node *kn = kn_new(node_name(misc), kind::chr, nodes::fs::dev,
				 S_IFCHR | (misc->mode ? misc->mode & 07777 : 0600));
	// Filled in before kn_add makes the node reachable, since misc_open reads priv and the device
	// number must already be there.
	kn->fops = &misc_fops;
	kn->priv = misc;
	kn->inode.i_rdev = MKDEV(MISC_MAJOR, misc->minor);
	int err = kn_add(dev_root(), kn);
	if (err) {
		kn_put(kn);
		if (is_dynamic) {
			// The bit is worked out from the assigned minor, so this must come before minor is put
			// back to MISC_DYNAMIC_MINOR, which lets the caller register again.
			misc_minors.reset(DYNAMIC_MINORS - misc->minor - 1);
			misc->minor = MISC_DYNAMIC_MINOR;
		}
		pr_err("misc %s: cannot create /dev node (%d)\n", misc->name, err);
		return err;
	}
	INIT_LIST_HEAD(&misc->list);
	misc_list().push_back(misc);
	return 0;
}
EXPORT_SYMBOL(misc_register);

void misc_deregister(struct miscdevice *misc)
{
	if (WARN_ON(!misc))
		return;
	kernfs_node *kn;
	{
		std::lock_guard<std::mutex> g(misc_mtx);
		auto &l = misc_list();
		auto it = std::find(l.begin(), l.end(), misc);
		if (WARN_ON(it == l.end()))
			return;
		l.erase(it);
		kn = find_node(misc);
		// Inverse of the mapping in misc_register: minor 61 gives bit 2, while minor 200 gives
		// -137 and fails the range check.
		int i = DYNAMIC_MINORS - misc->minor - 1;
		if (i < DYNAMIC_MINORS && i >= 0)
			misc_minors.reset(i);
	}
	if (kn) {
		kn_remove(kn);
		kn_put(kn);
	}
}
EXPORT_SYMBOL(misc_deregister);
