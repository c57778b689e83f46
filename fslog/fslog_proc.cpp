// SPDX-License-Identifier: GPL-2.0
/*
 * /proc/fslog: the version file, the five log files and the two links of
 * the storage log in /proc. The log files keep no file position: every read
 * continues the ring's shared pass.
 */
#include "fslog.h"

#include <linux/fs.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>

namespace {

// Exposes each log ring as a proc file and passes reads and writes on to do_fslog. Opening a file
// stores its ring in private_data, and the read, write and seek handlers take it from there, so
// one set of handlers serves all five files. fslog_init registers everything at boot.
ssize_t fslog_file_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	// do_fslog takes an int; without the clamp a count of 0x80000000 would turn negative and be
	// refused with -EINVAL.
	return do_fslog(FSLOG_ACTION_READ, (struct fslog_data *)file->private_data, buf,
			(int)std::min<size_t>(count, INT_MAX));
}

ssize_t fslog_file_write(struct file *file, const char __user *buf, size_t count, loff_t *ppos)
{
	// The cast drops const because do_fslog has one buffer parameter for both directions; the
	// write action only copies from it.
	return do_fslog(FSLOG_ACTION_WRITE, (struct fslog_data *)file->private_data, (char __user *)buf,
			(int)std::min<size_t>(count, INT_MAX));
}

loff_t fslog_llseek(struct file *file, loff_t offset, int whence)
{
	// Offset and whence are ignored and the position stays unchanged; for stlog the result is
	// 32768.
	return fslog_ring_len((struct fslog_data *)file->private_data);
}

// Nothing to free: private_data points at a static ring that outlives the open file.
int fslog_release(struct inode *inode, struct file *file)
{
	return 0;
}

int fslog_bind(struct file *file, struct fslog_data *fl)
{
	file->f_flags |= O_NONBLOCK;
	file->private_data = fl;
	return 0;
}

// The name is pasted into fslog_data_, so it must be that of an existing ring.
#define DEFINE_FSLOG_OPEN(name)                                                 \
	int fslog_open_##name(struct inode *inode, struct file *file)          \
	{                                                                      \
		return fslog_bind(file, &fslog_data_##name);                     \
	}                                                                      \
	const struct file_operations fslog_##name##_fops = {                   \
		.llseek = fslog_llseek,                                        \
		.read = fslog_file_read,                                       \
		.write = fslog_file_write,                                     \
		.open = fslog_open_##name,                                     \
		.release = fslog_release,                                      \
	}

DEFINE_FSLOG_OPEN(stlog);
DEFINE_FSLOG_OPEN(dlog_mm);
DEFINE_FSLOG_OPEN(dlog_efs);
DEFINE_FSLOG_OPEN(dlog_etc);
DEFINE_FSLOG_OPEN(dlog_rmdir);

int fslog_version_show(struct seq_file *m, void *v)
{
	seq_puts(m, FSLOG_VERSION_STR "\n");
	return 0;
}

} // namespace

int fslog_init(void)
{
	struct proc_dir_entry *dir = proc_mkdir_mode("fslog", 0555, NULL);

	proc_create_single("version", 0444, dir, fslog_version_show);
	// The deletion logs are readable by owner and group only, since their lines hold file paths
	// and user ids; stlog below is readable by everyone and writable by owner and group.
	proc_create("dlog_mm", 0440, dir, &fslog_dlog_mm_fops);
	proc_create("dlog_efs", 0440, dir, &fslog_dlog_efs_fops);
	proc_create("dlog_etc", 0440, dir, &fslog_dlog_etc_fops);
	proc_create("dlog_rmdir", 0440, dir, &fslog_dlog_rmdir_fops);
	proc_create("stlog", 0664, dir, &fslog_stlog_fops);
	// A NULL parent puts both links directly in /proc, so /proc/stlog leads to the file in the
	// directory.
	proc_symlink("stlog", NULL, "/proc/fslog/stlog");
	proc_symlink("stlog_version", NULL, "/proc/fslog/version");
	return 0;
}
device_initcall(fslog_init);
