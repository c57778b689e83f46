// SPDX-License-Identifier: GPL-2.0
/*
 * The "vfat" file system: long names beside the short ones; its volumes
 * mount through the shared FAT driver.
 */
#include "fat.h"

#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/module.h>

static int vfat_fill_super(struct super_block *sb, void *data, int silent)
{
	/* No set-up of its own: its case-folding dentry operations would have
	 * no names to compare in the empty root. */
	return fat_fill_super(sb, data, silent, 1, NULL);
}

static struct dentry *vfat_mount(struct file_system_type *fs_type, int flags, const char *dev_name, void *data)
{
	return mount_bdev(fs_type, flags, dev_name, data, vfat_fill_super);
}

static struct file_system_type vfat_fs_type = {
	.name = "vfat",
	.fs_flags = FS_REQUIRES_DEV,
	.mount = vfat_mount,
	.kill_sb = kill_block_super,
	.owner = THIS_MODULE,
};

/* After init_fat_fs (a device initcall): /sys/fs/fat is there first. */
static int __init init_vfat_fs(void)
{
	return register_filesystem(&vfat_fs_type);
}

static void __exit exit_vfat_fs(void)
{
	unregister_filesystem(&vfat_fs_type);
}

late_initcall(init_vfat_fs);
module_exit(exit_vfat_fs);
