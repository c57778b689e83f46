// SPDX-License-Identifier: GPL-2.0
/*
 * The sysfs tree under /sys/fs/qfat as far as mounting needs it: the kset
 * with "version" and one kobject per mounted volume with its "type". The
 * statistics, the other per-volume files and the read-only event hang on
 * the same calls.
 */
#include "qfat.h"

#include <linux/sysfs.h>

// Publishes a version file for the driver and a directory with a type file for each mounted
// volume. qfat_sysfs_init must run before the first mount, since each volume's kobject joins the
// shared kset it creates. A read of a volume file goes through qfat_attr_show, which recovers the
// volume record from the embedded kobject and calls the attribute's own show function. Removal
// runs the other way: the volume directories go at unmount, the kset at module exit.
struct kset *qfat_kset;

namespace {

ssize_t version_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "FS Version %s\n", QFAT_VERSION);
}

struct kobj_attribute version_attr = __ATTR_RO(version);
struct attribute *version_attrs[] = { &version_attr.attr, nullptr };
const struct attribute_group version_group = { .attrs = version_attrs };

struct qfat_attr {
	struct attribute attr;
	// Takes the volume record instead of the kobject; qfat_attr_show does the conversion.
	ssize_t (*show)(struct qfat_sb_info *sbi, char *buf);
};

ssize_t type_show(struct qfat_sb_info *sbi, char *buf)
{
	return snprintf(buf, PAGE_SIZE, "%s\n", vol_type_name(sbi->fsi.vol_type));
}

ssize_t qfat_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	// Works only because sb_kobj is embedded in the record, so the record must outlive the
	// directory.
	struct qfat_sb_info *sbi = container_of(kobj, struct qfat_sb_info, sb_kobj);
	struct qfat_attr *a = container_of(attr, struct qfat_attr, attr);

	return a->show ? a->show(sbi, buf) : 0;
}

ssize_t qfat_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t len)
{
	// Claims the whole buffer as consumed, so a write ends without an error and changes nothing.
	return (ssize_t)len;
}

const struct sysfs_ops qfat_attr_ops = { .show = qfat_attr_show, .store = qfat_attr_store };
struct qfat_attr type_attr = { { "type", 0444 }, type_show };
struct attribute *qfat_attrs[] = { &type_attr.attr, nullptr };

/* No release: the kobject's memory is the volume record. */
const struct kobj_type qfat_ktype = { .sysfs_ops = &qfat_attr_ops, .default_attrs = qfat_attrs };

} // namespace

int qfat_sysfs_init(void)
{
	int err;

	qfat_kset = kset_create_and_add("qfat", nullptr, fs_kobj);
	if (!qfat_kset) {
		pr_err("[QFAT] failed to create qfat kset\n");
		return -ENOMEM;
	}
	err = sysfs_create_group(&qfat_kset->kobj, &version_group);
	if (err) {
		pr_err("[QFAT] failed to create qfat version attributes\n");
		kset_unregister(qfat_kset);
		// Null again, so a later qfat_sysfs_exit returns at once.
		qfat_kset = nullptr;
		return err;
	}
	return 0;
}

void qfat_sysfs_exit(void)
{
	if (!qfat_kset)
		return;
	sysfs_remove_group(&qfat_kset->kobj, &version_group);
	kset_unregister(qfat_kset);
	qfat_kset = nullptr;
}

int qfat_sysfs_add_volume(struct super_block *sb)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	unsigned major = sb->s_bdev ? MAJOR(sb->s_bdev->bd_dev) : 0;
	unsigned minor = sb->s_bdev ? MINOR(sb->s_bdev->bd_dev) : 0;

	// Must be set before the add: with a null parent, the kobject is placed under its kset.
	// Partition 8:1 named sda1 becomes sda1[8:1].
	sbi->sb_kobj.kset = qfat_kset;
	// A failed add still leaves a reference, which qfat_fill_super drops with kobject_put.
	return kobject_init_and_add(&sbi->sb_kobj, &qfat_ktype, nullptr, "%s[%u:%u]", sb->s_id, major, minor);
}

void qfat_sysfs_del_volume(struct super_block *sb)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);

	// Still false in a zeroed record whose kobject was never set up; putting that one would be
	// invalid.
	if (!sbi->sb_kobj.state_initialized)
		return;
	// Waits for running reads to finish, so the caller may then tear down the state they use.
	kobject_del(&sbi->sb_kobj);
	kobject_put(&sbi->sb_kobj);
}

// These hooks have empty bodies, so the two calls at the end of a successful mount have no effect.
void qfat_statistics_set_mnt(FS_INFO_T *fsi) {}
void qfat_statistics_set_vol_size(struct super_block *sb) {}
void qfat_statistics_set_mnt_ro(void) {}
void qfat_statistics_set_mkdir(u8 flags) {}
void qfat_statistics_set_create(u8 flags) {}
void qfat_uevent_ro_remount(struct super_block *sb) {}
