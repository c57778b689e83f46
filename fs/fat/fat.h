/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The FAT driver's shared part (msdos and vfat), reduced to what its event
 * reporting needs: the volume record with its error policy, the messages
 * that carry the device number, the storage-log lines of mount, unmount and
 * errors, and /sys/fs/fat/uevent for forced read-only remounts.
 *
 * Lock order: none of its own. fat_msg's limiter has the platform's lock;
 * the read-only flag is set under the caller's super-block state.
 */
#include <linux/fs.h>
#include <linux/types.h>

struct kset;

#define MSDOS_SUPER_MAGIC 0x4d44
#define MSDOS_ROOT_INO 1

#define FAT_ERRORS_CONT 1
#define FAT_ERRORS_PANIC 2
#define FAT_ERRORS_RO 3

struct fat_mount_options {
	unsigned char errors; /* FAT_ERRORS_*; remount-ro by default */
};

/* The volume record, in sb->s_fs_info from fat_fill_super to fat_put_super. */
struct msdos_sb_info {
	struct fat_mount_options options;
	unsigned short sec_per_clus;
	unsigned int cluster_size;
	int dirty;
};

static inline struct msdos_sb_info *MSDOS_SB(struct super_block *sb)
{
	return (struct msdos_sb_info *)sb->s_fs_info;
}

__printf(3, 4) void fat_msg(struct super_block *sb, const char *level, const char *fmt, ...);
__printf(3, 4) void __fat_fs_error(struct super_block *sb, int report, const char *fmt, ...);
#define fat_fs_error(sb, fmt, ...) __fat_fs_error(sb, 1, fmt, ##__VA_ARGS__)

int fat_uevent_init(struct kset *fat_kset);
void fat_uevent_uninit(void);
void fat_uevent_ro_remount(struct super_block *sb);

/* Fills a FAT super block from its boot sector; setup is the variant's
 * (msdos or vfat) own set-up. 0 or -errno (-EINVAL not FAT, -ENOMEM). */
int fat_fill_super(struct super_block *sb, void *data, int silent, int isvfat, void (*setup)(struct super_block *));
void fat_put_super(struct super_block *sb);

int init_fat_fs(void);
void exit_fat_fs(void);
