// SPDX-License-Identifier: GPL-2.0
/*
 * The sysfs view of qfat under /sys/fs/qfat: the driver version, the global
 * statistics (how mounted volumes were formatted, whether contiguous files
 * were used), one directory per mounted volume with its format, I/O-error
 * flags and allocation-unit figures, and the "uevent" kobject on which a
 * change event goes out when the error policy turns a volume read-only.
 *
 * The statistics are plain 32-bit updates without a lock: a lost update is
 * tolerated, and every show reads one word per value.
 */
#include "qfat.h"

#include <linux/blkdev.h>
#include <linux/kobject.h>
#include <linux/sysfs.h>

#include "fslog/fslog.h"

struct kset *qfat_kset;

namespace {

enum {
	VCL_512B_I = 0, /* 7 FAT cluster sizes: 512 B .. 32 KiB sectors-per-cluster shift */
	VCL_32K_I = VCL_512B_I + 6,
	ECL_512B_I, /* 17 exFAT cluster sizes: 512 B .. 32 MiB */
	ECL_32M_I = ECL_512B_I + 16,
	FAT12_MNT_I,
	FAT16_MNT_I,
	FAT32_MNT_I,
	EXFAT_MNT_I,
	RO_MNT_I,
	NOFAT_MOUNT_I,
	NOFAT_MKDIR_I,
	NOFAT_CREATE_I,
	NOFAT_READ_I,
	NOFAT_WRITE_I,
	NOFAT_TRUNC_I,
	VOL_4G_I,
	VOL_512G_I = VOL_4G_I + 7,
	VOL_XTB_I,
	STAT_MAX,
};
static_assert(STAT_MAX == 44);

u32 statistics[STAT_MAX];

struct kset *qfat_statistics_kset;
struct kobject qfat_uevent_kobj;
bool uevent_added;

/* Prints "KEY":"value" pairs of keys[first..] separated by commas. */
ssize_t show_pairs(char *buf, const char *const *keys, u32 first, u32 n)
{
	ssize_t len = 0;

	for (u32 i = 0; i < n; i++)
		len += scnprintf(buf + len, PAGE_SIZE - len, "%s\"%s\":\"%u\"", i ? "," : "", keys[i],
				 READ_ONCE(statistics[first + i]));
	len += scnprintf(buf + len, PAGE_SIZE - len, "\n");
	return len;
}

const char *const vcl_keys[] = { "VCL_512B_I", "VCL_1K_I", "VCL_2K_I", "VCL_4K_I",
				 "VCL_8K_I",   "VCL_16K_I", "VCL_32K_I" };
const char *const ecl_keys[] = { "ECL_512B_I", "ECL_1K_I",  "ECL_2K_I",  "ECL_4K_I",  "ECL_8K_I",  "ECL_16K_I",
				 "ECL_32K_I",  "ECL_64K_I", "ECL_128K_I", "ECL_256K_I", "ECL_512K_I", "ECL_1M_I",
				 "ECL_2M_I",   "ECL_4M_I",  "ECL_8M_I",  "ECL_16M_I", "ECL_32M_I" };
const char *const mnt_keys[] = { "FAT12_MNT_I", "FAT16_MNT_I", "FAT32_MNT_I", "EXFAT_MNT_I", "RO_MNT_I" };
const char *const nofat_keys[] = { "NOFAT_MOUNT_I", "NOFAT_MKDIR_I", "NOFAT_CREATE_I",
				   "NOFAT_READ_I",  "NOFAT_WRITE_I", "NOFAT_TRUNC_I" };
const char *const vol_keys[] = { "VOL_4G_I",  "VOL_8G_I",   "VOL_16G_I",  "VOL_32G_I", "VOL_64G_I",
				 "VOL_128G_I", "VOL_256G_I", "VOL_512G_I", "VOL_XTB_I" };
static_assert(ARRAY_SIZE(vcl_keys) == VCL_32K_I - VCL_512B_I + 1);
static_assert(ARRAY_SIZE(ecl_keys) == ECL_32M_I - ECL_512B_I + 1);
static_assert(ARRAY_SIZE(vol_keys) == VOL_XTB_I - VOL_4G_I + 1);

ssize_t vfat_cl_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return show_pairs(buf, vcl_keys, VCL_512B_I, ARRAY_SIZE(vcl_keys));
}

ssize_t exfat_cl_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return show_pairs(buf, ecl_keys, ECL_512B_I, ARRAY_SIZE(ecl_keys));
}

ssize_t mount_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return show_pairs(buf, mnt_keys, FAT12_MNT_I, ARRAY_SIZE(mnt_keys));
}

ssize_t nofat_op_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return show_pairs(buf, nofat_keys, NOFAT_MOUNT_I, ARRAY_SIZE(nofat_keys));
}

ssize_t vol_size_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return show_pairs(buf, vol_keys, VOL_4G_I, ARRAY_SIZE(vol_keys));
}

ssize_t version_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "FS Version %s\n", QFAT_VERSION);
}

struct kobj_attribute vfat_cl_attr = __ATTR(vfat_cl, 0444, vfat_cl_show, nullptr);
struct kobj_attribute exfat_cl_attr = __ATTR(exfat_cl, 0444, exfat_cl_show, nullptr);
struct kobj_attribute mount_attr = __ATTR(mount, 0444, mount_show, nullptr);
struct kobj_attribute nofat_op_attr = __ATTR(nofat_op, 0444, nofat_op_show, nullptr);
struct kobj_attribute vol_size_attr = __ATTR(vol_size, 0444, vol_size_show, nullptr);
struct kobj_attribute version_attr = __ATTR(version, 0444, version_show, nullptr);

struct attribute *statistics_attrs[] = { &vfat_cl_attr.attr, &exfat_cl_attr.attr, &mount_attr.attr,
					 &nofat_op_attr.attr, &vol_size_attr.attr, nullptr };
const struct attribute_group statistics_group = { .attrs = statistics_attrs };

struct attribute *version_attrs[] = { &version_attr.attr, nullptr };
const struct attribute_group version_group = { .attrs = version_attrs };

/* "uevent" lives as long as the driver: no release. */
const struct kobj_type qfat_uevent_ktype = { .sysfs_ops = &kobj_sysfs_ops };

/* ---- per-volume files ---- */

struct qfat_attr {
	struct attribute attr;
	ssize_t (*show)(struct qfat_sb_info *sbi, struct qfat_attr *a, char *buf);
};

ssize_t type_show(struct qfat_sb_info *sbi, struct qfat_attr *a, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%s\n", vol_type_name(READ_ONCE(sbi->fsi.vol_type)));
}

ssize_t eio_show(struct qfat_sb_info *sbi, struct qfat_attr *a, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "0x%x\n", READ_ONCE(sbi->fsi.eio_flags));
}

u32 au_stat(struct qfat_sb_info *sbi, s32 mode)
{
	return fscore_get_au_stat(sbi->host_sb, mode);
}

ssize_t totalau_show(struct qfat_sb_info *sbi, struct qfat_attr *a, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%u\n", au_stat(sbi, QFAT_AU_STAT_TOTAL));
}

ssize_t cleanau_show(struct qfat_sb_info *sbi, struct qfat_attr *a, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%u\n", au_stat(sbi, QFAT_AU_STAT_CLEAN));
}

ssize_t fullau_show(struct qfat_sb_info *sbi, struct qfat_attr *a, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%u\n", au_stat(sbi, QFAT_AU_STAT_FULL));
}

ssize_t fratio_show(struct qfat_sb_info *sbi, struct qfat_attr *a, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%u\n",
			 qfat_fragment_ratio(au_stat(sbi, QFAT_AU_STAT_TOTAL), au_stat(sbi, QFAT_AU_STAT_CLEAN),
					     au_stat(sbi, QFAT_AU_STAT_FULL)));
}

struct qfat_attr type_attr = { { "type", 0444 }, type_show };
struct qfat_attr eio_attr = { { "eio", 0444 }, eio_show };
struct qfat_attr fratio_attr = { { "fratio", 0444 }, fratio_show };
struct qfat_attr totalau_attr = { { "totalau", 0444 }, totalau_show };
struct qfat_attr cleanau_attr = { { "cleanau", 0444 }, cleanau_show };
struct qfat_attr fullau_attr = { { "fullau", 0444 }, fullau_show };

struct attribute *qfat_attrs[] = { &type_attr.attr,    &eio_attr.attr,     &fratio_attr.attr,
				   &totalau_attr.attr, &cleanau_attr.attr, &fullau_attr.attr, nullptr };

ssize_t qfat_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct qfat_sb_info *sbi = container_of(kobj, struct qfat_sb_info, sb_kobj);
	struct qfat_attr *a = container_of(attr, struct qfat_attr, attr);

	return a->show ? a->show(sbi, a, buf) : 0;
}

ssize_t qfat_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t len)
{
	return (ssize_t)len;
}

const struct sysfs_ops qfat_attr_ops = { .show = qfat_attr_show, .store = qfat_attr_store };

/* The kobject's memory is the volume record, freed with it: no release. */
const struct kobj_type qfat_ktype = { .sysfs_ops = &qfat_attr_ops, .default_attrs = qfat_attrs };

void bump(u32 idx)
{
	WRITE_ONCE(statistics[idx], READ_ONCE(statistics[idx]) + 1);
}

void set_flag(u32 idx)
{
	WRITE_ONCE(statistics[idx], 1);
}

} // namespace

u32 qfat_fragment_ratio(u32 total, u32 clean, u32 full)
{
	/* Unsynchronised figures may not add up: never below 0. */
	u32 used = clean + full;
	u32 partial = total > used ? total - used : 0;

	if (!partial)
		return 0;
	if (!clean)
		return 100;
	return (u32)((u64)partial * 100 / ((u64)partial + clean));
}

void qfat_statistics_set_mnt(FS_INFO_T *fsi)
{
	u32 shift = fsi->sect_per_clus_shift;

	switch (fsi->vol_type) {
	case FAT12:
		bump(FAT12_MNT_I);
		break;
	case FAT16:
		bump(FAT16_MNT_I);
		break;
	case FAT32:
		bump(FAT32_MNT_I);
		break;
	case EXFAT:
		bump(EXFAT_MNT_I);
		set_flag(NOFAT_MOUNT_I);
		bump(ECL_512B_I + std::min<u32>(shift, ECL_32M_I - ECL_512B_I));
		return;
	default:
		return;
	}
	bump(VCL_512B_I + std::min<u32>(shift, VCL_32K_I - VCL_512B_I));
}

void qfat_statistics_set_vol_size(struct super_block *sb)
{
	u64 bytes = QFAT_FSI(sb)->total_sectors << sb->s_blocksize_bits;
	u64 limit = 4ULL << 30;

	for (u32 i = VOL_4G_I; i <= VOL_512G_I; i++, limit <<= 1) {
		if (bytes <= limit) {
			bump(i);
			return;
		}
	}
	bump(VOL_XTB_I);
}

void qfat_statistics_set_mnt_ro(void)
{
	bump(RO_MNT_I);
}

void qfat_statistics_set_mkdir(u8 flags)
{
	if (flags == ALLOC_NO_FAT_CHAIN)
		set_flag(NOFAT_MKDIR_I);
}

void qfat_statistics_set_create(u8 flags)
{
	if (flags == ALLOC_NO_FAT_CHAIN)
		set_flag(NOFAT_CREATE_I);
}

void qfat_statistics_set_rw(u8 flags, u32 clu_offset, s32 create)
{
	if (flags == ALLOC_NO_FAT_CHAIN && clu_offset > 1)
		set_flag(create ? NOFAT_WRITE_I : NOFAT_READ_I);
}

void qfat_statistics_set_trunc(u8 flags, CHAIN_T *clu)
{
	if (flags == ALLOC_NO_FAT_CHAIN && clu->size > 1)
		set_flag(NOFAT_TRUNC_I);
}

s32 qfat_statistics_init(struct kset *parent)
{
	s32 err;

	qfat_statistics_kset = kset_create_and_add("statistics", nullptr, &parent->kobj);
	if (!qfat_statistics_kset) {
		pr_err("[QFAT] failed to create qfat statistics kobj\n");
		return -ENOMEM;
	}
	err = sysfs_create_group(&qfat_statistics_kset->kobj, &statistics_group);
	if (err) {
		pr_err("[QFAT] failed to create qfat statistics attributes\n");
		kset_unregister(qfat_statistics_kset);
		qfat_statistics_kset = nullptr;
	}
	return err;
}

void qfat_statistics_uninit(void)
{
	if (qfat_statistics_kset) {
		sysfs_remove_group(&qfat_statistics_kset->kobj, &statistics_group);
		kset_unregister(qfat_statistics_kset);
		qfat_statistics_kset = nullptr;
	}
	memset(statistics, 0, sizeof(statistics));
}

s32 qfat_uevent_init(struct kset *parent)
{
	s32 err;

	memset(&qfat_uevent_kobj, 0, sizeof(qfat_uevent_kobj));
	qfat_uevent_kobj.kset = parent;
	err = kobject_init_and_add(&qfat_uevent_kobj, &qfat_uevent_ktype, nullptr, "uevent");
	if (err) {
		pr_err("[QFAT] Unable to create qfat uevent kobj\n");
		return err;
	}
	uevent_added = true;
	return 0;
}

void qfat_uevent_uninit(void)
{
	if (!uevent_added)
		return;
	kobject_del(&qfat_uevent_kobj);
	kobject_put(&qfat_uevent_kobj); /* frees the name; the object is static */
	memset(&qfat_uevent_kobj, 0, sizeof(qfat_uevent_kobj));
	uevent_added = false;
}

void qfat_uevent_ro_remount(struct super_block *sb)
{
	char major[16], minor[16];
	char *envp[] = { major, minor, nullptr };
	dev_t dev = sb->s_bdev ? sb->s_bdev->bd_dev : 0;

	if (!uevent_added || bdev_check_bdi_valid(sb))
		return;
	snprintf(major, sizeof(major), "MAJOR=%d", MAJOR(dev));
	snprintf(minor, sizeof(minor), "MINOR=%d", MINOR(dev));
	kobject_uevent_env(&qfat_uevent_kobj, KOBJ_CHANGE, envp);
	fslog_stlog("[QFAT](%s[%d:%d]): Uevent triggered\n", sb->s_id, MAJOR(dev), MINOR(dev));
}

int qfat_sysfs_init(void)
{
	s32 err;

	qfat_kset = kset_create_and_add("qfat", nullptr, fs_kobj);
	if (!qfat_kset) {
		pr_err("[QFAT] failed to create qfat kset\n");
		return -ENOMEM;
	}
	err = sysfs_create_group(&qfat_kset->kobj, &version_group);
	if (err) {
		pr_err("[QFAT] failed to create qfat version attributes\n");
		goto out_kset;
	}
	err = qfat_statistics_init(qfat_kset);
	if (err)
		goto out_version;
	err = qfat_uevent_init(qfat_kset);
	if (err)
		goto out_statistics;
	return 0;

out_statistics:
	qfat_statistics_uninit();
out_version:
	sysfs_remove_group(&qfat_kset->kobj, &version_group);
out_kset:
	kset_unregister(qfat_kset);
	qfat_kset = nullptr;
	return err;
}

void qfat_sysfs_exit(void)
{
	qfat_uevent_uninit();
	qfat_statistics_uninit();
	if (qfat_kset) {
		sysfs_remove_group(&qfat_kset->kobj, &version_group);
		kset_unregister(qfat_kset);
		qfat_kset = nullptr;
	}
}

int qfat_sysfs_add_volume(struct super_block *sb)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	dev_t dev = sb->s_bdev ? sb->s_bdev->bd_dev : 0;

	if (!qfat_kset)
		return -ENOENT;
	sbi->sb_kobj.kset = qfat_kset;
	return kobject_init_and_add(&sbi->sb_kobj, &qfat_ktype, nullptr, "%s[%d:%d]", sb->s_id, MAJOR(dev),
				    MINOR(dev));
}

void qfat_sysfs_del_volume(struct super_block *sb)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);

	if (!sbi->sb_kobj.state_initialized)
		return;
	kobject_del(&sbi->sb_kobj);
	kobject_put(&sbi->sb_kobj);
	memset(&sbi->sb_kobj, 0, sizeof(sbi->sb_kobj));
}
