// SPDX-License-Identifier: GPL-2.0
/*
 * FAT messages and errors: every message names the device with its major
 * and minor, errors at error level are rate limited, and errors that force
 * the volume read-only reach the storage log and raise a change uevent that
 * user space watches for.
 */
#include "fat.h"

#include <linux/blkdev.h>
#include <linux/kdev_t.h>
#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/panic.h>
#include <linux/printk.h>
#include <linux/ratelimit.h>
#include <linux/string.h>

#include "fslog/fslog.h"

namespace {

/* Exists from fat_uevent_init to fat_uevent_uninit; static, no release. */
struct kobject fat_uevent_kobj;
bool fat_uevent_added;

struct fat_dev {
	int major, minor;
};

fat_dev fat_bdev_nr(struct super_block *sb)
{
	dev_t dev = sb->s_bdev ? sb->s_bdev->bd_dev : 0;
	return { (int)MAJOR(dev), (int)MINOR(dev) };
}

} // namespace

void fat_msg(struct super_block *sb, const char *level, const char *fmt, ...)
{
	static DEFINE_RATELIMIT_STATE(rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	struct va_format vaf;
	va_list args;
	fat_dev d = fat_bdev_nr(sb);

	/* level is KERN_SOH followed by the level digit. */
	if (level[0] == KERN_SOH_ASCII && level[1] == '3' && !__ratelimit(&rs))
		return;
	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	printk("%sFAT-fs (%s[%d:%d]): %pV\n", level, sb->s_id, d.major, d.minor, &vaf);
	va_end(args);
}

void __fat_fs_error(struct super_block *sb, int report, const char *fmt, ...)
{
	struct fat_mount_options *opts = &MSDOS_SB(sb)->options;
	fat_dev d = fat_bdev_nr(sb);
	struct va_format vaf;
	va_list args;

	if (report) {
		va_start(args, fmt);
		vaf.fmt = fmt;
		vaf.va = &args;
		pr_err("FAT-fs (%s[%d:%d]): error, %pV\n", sb->s_id, d.major, d.minor, &vaf);
		va_end(args);
		if (opts->errors == FAT_ERRORS_RO && !sb_rdonly(sb)) {
			va_start(args, fmt);
			vaf.fmt = fmt;
			vaf.va = &args;
			fslog_stlog("FAT-fs (%s[%d:%d]): error, %pV\n", sb->s_id, d.major, d.minor, &vaf);
			va_end(args);
		}
	}

	if (opts->errors == FAT_ERRORS_PANIC) {
		panic("FAT-fs (%s[%d:%d]): fs panic from previous error\n", sb->s_id, d.major, d.minor);
	} else if (opts->errors == FAT_ERRORS_RO && !sb_rdonly(sb)) {
		sb->s_flags |= SB_RDONLY;
		pr_err("FAT-fs (%s[%d:%d]): Filesystem has been set read-only\n", sb->s_id, d.major, d.minor);
		fslog_stlog("FAT-fs (%s[%d:%d]): Filesystem has been set read-only\n", sb->s_id, d.major, d.minor);
		fat_uevent_ro_remount(sb);
	}
}

/* "uevent" lives as long as the driver and is static: a type of its own
 * without release, since the kset's type would free it as a kset. */
static const struct kobj_type fat_uevent_ktype = { .sysfs_ops = &kobj_sysfs_ops };

int fat_uevent_init(struct kset *fat_kset)
{
	int err;

	memset(&fat_uevent_kobj, 0, sizeof(fat_uevent_kobj));
	fat_uevent_kobj.kset = fat_kset;
	err = kobject_init_and_add(&fat_uevent_kobj, &fat_uevent_ktype, NULL, "uevent");
	if (err) {
		pr_err("FAT-fs Unable to create fat uevent kobj\n");
		kobject_put(&fat_uevent_kobj);
		memset(&fat_uevent_kobj, 0, sizeof(fat_uevent_kobj));
		return err;
	}
	fat_uevent_added = true;
	return 0;
}

void fat_uevent_uninit(void)
{
	if (!fat_uevent_added)
		return;
	kobject_del(&fat_uevent_kobj);
	kobject_put(&fat_uevent_kobj);
	memset(&fat_uevent_kobj, 0, sizeof(fat_uevent_kobj));
	fat_uevent_added = false;
}

void fat_uevent_ro_remount(struct super_block *sb)
{
	char major[16], minor[16];
	char *envp[] = { major, minor, NULL };
	fat_dev d = fat_bdev_nr(sb);

	if (!fat_uevent_added)
		return;
	snprintf(major, sizeof(major), "MAJOR=%d", d.major);
	snprintf(minor, sizeof(minor), "MINOR=%d", d.minor);
	kobject_uevent_env(&fat_uevent_kobj, KOBJ_CHANGE, envp);
	fslog_stlog("FAT-fs (%s[%d:%d]): Uevent triggered\n", sb->s_id, d.major, d.minor);
}
