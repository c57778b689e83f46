// SPDX-License-Identifier: GPL-2.0
/*
 * The "msdos" file system: short names only, no access times; its volumes
 * mount through the shared FAT driver.
 */
#include "fat.h"

#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/module.h>

static void setup(struct super_block *sb)
{
	sb->s_flags |= SB_NOATIME;
}

static int msdos_fill_super(struct super_block *sb, void *data, int silent)
{
	return fat_fill_super(sb, data, silent, 0, setup);
}

static struct dentry *msdos_mount(struct file_system_type *fs_type, int flags, const char *dev_name, void *data)
{
	return mount_bdev(fs_type, flags, dev_name, data, msdos_fill_super);
}

static struct file_system_type msdos_fs_type = {
	.name = "msdos",
	.fs_flags = FS_REQUIRES_DEV,
	.mount = msdos_mount,
	.kill_sb = kill_block_super,
	.owner = THIS_MODULE,
};

/* After init_fat_fs (a device initcall): /sys/fs/fat is there first. */
static int __init init_msdos_fs(void)
{
	return register_filesystem(&msdos_fs_type);
}

static void __exit exit_msdos_fs(void)
{
	unregister_filesystem(&msdos_fs_type);
}

late_initcall(init_msdos_fs);
module_exit(exit_msdos_fs);
