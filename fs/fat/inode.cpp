// SPDX-License-Identifier: GPL-2.0
/*
 * The FAT driver's mount and unmount (fs/fat/inode.c), reduced to the
 * boot-sector checks its failure paths need and an empty root directory,
 * with the lines that record every mount attempt, failure and unmount by
 * device number; and the driver's start-up of /sys/fs/fat. The msdos and
 * vfat file-system types (namei_msdos.cpp, namei_vfat.cpp) mount through it.
 */
#include "fat.h"

#include <linux/blkdev.h>
#include <linux/buffer_head.h>
#include <linux/dcache.h>
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/kdev_t.h>
#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "fslog/fslog.h"

// Fills a super block in stages (volume record, options, boot sector, root directory) and sends a
// failure after the record's allocation to one exit that logs it and frees the record. A mounted
// volume keeps its record in sb->s_fs_info until fat_put_super frees it. The kset here is the only
// state the volumes have in common: init_fat_fs creates it before the uevent object that hangs
// under it, and exit_fat_fs takes the two down in the opposite order.
static struct kset *fat_kset;

/* "errors=continue|panic|remount-ro"; other options are the variants'. */
static int parse_options(struct super_block *sb, char *options, int silent, struct fat_mount_options *opts)
{
	// The default is set before the NULL test, so a mount without options also gets a valid
	// policy.
	opts->errors = FAT_ERRORS_RO;
	if (!options)
		return 0;
	/* Bounded by the option text, which the caller NUL-terminates. */
	for (char *p = options; p && *p;) {
		// The text is cut at commas without being modified: for "errors=panic,uid=0" the first len
		// is 12 and p then moves on to "uid=0". Comparing the length first keeps a longer word
		// such as "errors=panicky" from matching by its prefix. When the option is repeated, the
		// last one wins.
		char *comma = strchr(p, ',');
		size_t len = comma ? (size_t)(comma - p) : strlen(p);

		if (len == strlen("errors=continue") && !strncmp(p, "errors=continue", len)) {
			opts->errors = FAT_ERRORS_CONT;
		} else if (len == strlen("errors=panic") && !strncmp(p, "errors=panic", len)) {
			opts->errors = FAT_ERRORS_PANIC;
		} else if (len == strlen("errors=remount-ro") && !strncmp(p, "errors=remount-ro", len)) {
			opts->errors = FAT_ERRORS_RO;
		} else if (len > 7 && !strncmp(p, "errors=", 7)) {
			if (!silent)
				fat_msg(sb, KERN_ERR, "Unrecognized mount option \"%.*s\" or missing value", (int)len, p);
			return -EINVAL;
		}
		p = comma ? comma + 1 : NULL;
	}
	return 0;
}

/* The root directory: its entries are not read, so it lists only the dots
 * and every name in it is negative. */
static struct dentry *fat_root_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	d_add(dentry, NULL);
	return NULL;
}

static int fat_root_readdir(struct file *file, struct dir_context *ctx)
{
	// dir_emit_dots advances ctx->pos past the two dots, so the next call emits nothing and the
	// reader sees the end of the directory.
	dir_emit_dots(file, ctx);
	return 0;
}

static const struct inode_operations fat_root_inode_operations = {
	.lookup = fat_root_lookup,
};

static const struct file_operations fat_root_operations = {
	.iterate_shared = fat_root_readdir,
};

static const struct super_operations fat_sops = {
	.put_super = fat_put_super,
};

static int fat_make_root(struct super_block *sb)
{
	struct inode *root = new_inode(sb);

	if (!root)
		return -ENOMEM;
	root->i_ino = MSDOS_ROOT_INO;
	root->i_mode = S_IFDIR | 0755;
	// Two links, the usual count for a directory without subdirectories: its own name and its ".".
	set_nlink(root, 2);
	root->i_op = &fat_root_inode_operations;
	root->i_fop = &fat_root_operations;
	/* d_make_root releases the inode when it fails. */
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

static bool is_pow2_in(unsigned v, unsigned lo, unsigned hi)
{
	// v & (v - 1) clears the lowest set bit, so it is zero for a power of two: 512 & 511 is 0, 768
	// & 767 is 512. It is zero for v = 0 as well, which the lower bound has to exclude, so lo must
	// be at least 1.
	return v >= lo && v <= hi && !(v & (v - 1));
}

// Returns with sb->s_root set on success only. On failure s_root stays NULL, and since the kernel
// calls put_super only for a super block that has a root, the failure path must free the record
// itself.
int fat_fill_super(struct super_block *sb, void *data, int silent, int isvfat, void (*setup)(struct super_block *))
{
	struct msdos_sb_info *sbi;
	struct buffer_head *bh;
	int error = -EINVAL;

	fat_msg(sb, KERN_INFO, "trying to mount...");
	fslog_stlog("<%s> trying to mount... %d:%d", __func__, MAJOR(sb->s_dev), MINOR(sb->s_dev));

	sbi = (struct msdos_sb_info *)kzalloc(sizeof(*sbi), GFP_KERNEL);
	if (!sbi) {
		fat_msg(sb, KERN_ERR, "failed to mount! (ENOMEM)");
		fslog_stlog("<%s> failed to mount! %d:%d (ENOMEM)", __func__, MAJOR(sb->s_dev), MINOR(sb->s_dev));
		return -ENOMEM;
	}
	// Attached before setup runs, so that the callback can reach the record and its options
	// through MSDOS_SB.
	sb->s_fs_info = sbi;

	error = parse_options(sb, (char *)data, silent, &sbi->options);
	if (error)
		goto out_fail;
	if (setup)
		setup(sb);

	// Both the block size and the read failure below report -EIO; the content checks switch to
	// -EINVAL.
	error = -EIO;
	// Blocks of at least 512 bytes guarantee that offsets 510 and 511, read below, lie inside
	// block 0.
	if (!sb->s_bdev || !sb_min_blocksize(sb, 512)) {
		fat_msg(sb, KERN_ERR, "unable to set blocksize");
		goto out_fail;
	}
	bh = sb_bread(sb, 0);
	if (!bh) {
		fat_msg(sb, KERN_ERR, "unable to read boot sector");
		goto out_fail;
	}
	{
		const u8 *b = (const u8 *)bh->b_data;
		// The sector size is stored low byte first and need not be aligned: bytes 0x00, 0x02 give
		// 512.
		unsigned sector_size = b[11] | (b[12] << 8);
		unsigned sec_per_clus = b[13];

		error = -EINVAL;
		if (b[510] != 0x55 || b[511] != 0xAA || !is_pow2_in(sector_size, 512, 4096) ||
		    !is_pow2_in(sec_per_clus, 1, 128)) {
			if (!silent)
				fat_msg(sb, KERN_ERR, "invalid boot sector");
			// The buffer is released here because out_fail knows nothing of it.
			brelse(bh);
			goto out_fail;
		}
		sbi->sec_per_clus = (unsigned short)sec_per_clus;
		// With 512-byte sectors and 8 sectors per cluster this is 4096. The checked ranges cap it
		// at 4096 * 128 = 524288, far from overflow.
		sbi->cluster_size = sector_size * sec_per_clus;
	}
	brelse(bh);

	sb->s_magic = MSDOS_SUPER_MAGIC;
	// Must be in place before the mount succeeds, as unmounting frees the record through
	// put_super.
	sb->s_op = &fat_sops;
	error = fat_make_root(sb);
	if (error) {
		fat_msg(sb, KERN_ERR, "get root inode failed");
		goto out_fail;
	}

	fat_msg(sb, KERN_INFO, "mounted successfully!");
	fslog_stlog("<%s> mounted successfully! %d:%d", __func__, MAJOR(sb->s_dev), MINOR(sb->s_dev));
	return 0;

out_fail:
	fat_msg(sb, KERN_ERR, "failed to mount!");
	fslog_stlog("<%s> failed to mount %d:%d", __func__, MAJOR(sb->s_dev), MINOR(sb->s_dev));
	// The pointer is cleared before the record goes, so the super block never refers to freed
	// memory.
	sb->s_fs_info = NULL;
	kfree(sbi);
	return error;
}

void fat_put_super(struct super_block *sb)
{
	struct msdos_sb_info *sbi = MSDOS_SB(sb);

	fat_msg(sb, KERN_INFO, "trying to unmount...");
	fslog_stlog("<%s> trying to umount... %d:%d", __func__, MAJOR(sb->s_dev), MINOR(sb->s_dev));
	// The messages that follow take the device number and name from the super block, not from the
	// record, so they can still be logged after it is freed.
	sb->s_fs_info = NULL;
	kfree(sbi);
	fat_msg(sb, KERN_INFO, "unmounted successfully!");
	fslog_stlog("<%s> unmounted successfully! %d:%d", __func__, MAJOR(sb->s_dev), MINOR(sb->s_dev));
}

int __init init_fat_fs(void)
{
	int err;

	fat_kset = kset_create_and_add("fat", NULL, fs_kobj);
	if (!fat_kset) {
		pr_err("FAT-fs failed to create fat kset\n");
		return -ENOMEM;
	}
	err = fat_uevent_init(fat_kset);
	if (err) {
		// The uevent object was not added, so the kset has no child left and can go; clearing the
		// pointer leaves no stale reference.
		kset_unregister(fat_kset);
		fat_kset = NULL;
	}
	return err;
}

void exit_fat_fs(void)
{
	// The uevent object is a child of the kset and has to leave sysfs first.
	fat_uevent_uninit();
	kset_unregister(fat_kset);
	fat_kset = NULL;
}

device_initcall(init_fat_fs);
