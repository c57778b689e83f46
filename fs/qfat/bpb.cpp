// SPDX-License-Identifier: GPL-2.0
/*
 * Boot-sector geometry. Every number taken from the boot sector is checked
 * against the others before it is used to address the disk: the FATs, the
 * root directory and the cluster heap must lie inside the volume, the FAT
 * must hold an entry for every cluster, and the cluster count must stay
 * within what the format can address. No shift is ever 32 or more.
 */
#include "bpb.h"

#include <linux/kernel.h>
#include <linux/errno.h>
#include <linux/printk.h>

#include "ondisk.h"

// Turns a boot sector already in memory into the geometry fields of FS_INFO_T, without doing any
// I/O. There is one entry point for FAT12/16, one for FAT32 and one for exFAT; bpb_is_exfat tells
// the last apart from the others. The two FAT paths share fat_common_geometry, then set vol_type,
// then call check_clusters, which depends on both earlier steps. Each entry point returns 0 or
// -EINVAL, and after an error fsi may be partly filled and must not be used. Messages are
// collected in a qfat_msgs instead of being printed here.
#define MSG_DIRTY "Volume was not properly unmounted. Some data may be corrupt. Please run fsck."

// Appends one formatted line. A null m or a full array drops the message silently, and text that
// is too long is cut by vsnprintf. Only the level pointer is stored, so the string must outlive m;
// the callers here pass literals.
void qfat_msgs_add(struct qfat_msgs *m, const char *level, bool st, const char *fmt, ...)
{
	va_list args;

	if (!m || m->n >= ARRAY_SIZE(m->line))
		return;
	m->line[m->n].level = level;
	m->line[m->n].st = st;
	va_start(args, fmt);
	vsnprintf(m->line[m->n].text, sizeof(m->line[m->n].text), fmt, args);
	va_end(args);
	m->n++;
}

// One non-zero byte in the range means not exFAT, since FAT volumes keep their BPB fields there. A
// sector of all zeros also passes, but exfat_bpb_geometry then refuses it for its sector size bits
// of 0.
bool bpb_is_exfat(const u8 *bpb)
{
	for (u32 i = 0; i < EXBPB_MUST_BE_ZERO_LEN; i++)
		if (bpb[EXBPB_MUST_BE_ZERO + i])
			return false;
	return true;
}

namespace {

// Lets a check log and fail in a single return statement. The text goes through "%s", so a percent
// sign in it is not taken as a format.
int bogus(struct qfat_msgs *m, const char *what)
{
	qfat_msgs_add(m, KERN_ERR, false, "%s", what);
	return -EINVAL;
}

/* Geometry shared by FAT12/16 (root_sectors > 0) and FAT32 (0). */
int fat_common_geometry(FS_INFO_T *fsi, const u8 *bpb, u32 sect_shift, u32 root_sectors, struct qfat_msgs *m)
{
	u32 spc = bpb[BPB_SEC_PER_CLUS];
	u32 num_fats = bpb[BPB_NUM_FATS];
	u32 reserved = qfat_le16(bpb + BPB_RSVD_SECS);
	u32 fat_sz16 = qfat_le16(bpb + BPB_FAT_SZ16);
	u64 fat_area;

	// Must be a non-zero power of two, because shifts replace division from here on and
	// __builtin_ctz is undefined for 0. 8 & 7 is 0 and passes; 6 & 5 is 4 and is refused.
	if (!spc || (spc & (spc - 1))) {
		qfat_msgs_add(m, KERN_ERR, false, "bogus sectors per cluster %u", spc);
		return -EINVAL;
	}
	fsi->sect_per_clus = spc;
	fsi->sect_per_clus_shift = (u32)__builtin_ctz(spc);
	// With 512-byte sectors (shift 9) and 8 sectors per cluster (shift 3), the cluster shift is 12
	// and a cluster holds 4096 bytes.
	fsi->cluster_shift = fsi->sect_per_clus_shift + sect_shift;
	fsi->cluster_bytes = 1U << fsi->cluster_shift;
	fsi->entries_per_clus = fsi->cluster_bytes >> DENTRY_SIZE_BITS;

	fsi->clu_srch_ptr = CLUS_BASE;
	// Marks the used count as unknown, which sends fsapi_statfs to the core until a real count is
	// stored.
	fsi->used_clusters = ~0U;
	fsi->vol_flags = VOL_CLEAN;

	if (root_sectors) {
		fsi->fat_sectors = fat_sz16;
	} else {
		fsi->fat_sectors = qfat_le32(bpb + BPB32_FAT_SZ32);
		// A FAT32 volume that fills in only the 16-bit size field is still accepted, with a
		// warning.
		if (!fsi->fat_sectors && fat_sz16) {
			qfat_msgs_add(m, KERN_WARNING, false, "no fatsz32, try with fatsz16: %u", fat_sz16);
			fsi->fat_sectors = fat_sz16;
		}
	}
	if (!fsi->fat_sectors)
		return bogus(m, "bogus fat size");
	if (!num_fats)
		return bogus(m, "bogus number of FAT structure");
	if (!reserved)
		return bogus(m, "bogus number of reserved sectors");

	fsi->num_fats = num_fats;
	fsi->fat1_sector = reserved;
	// With a single FAT the second copy aliases the first, so fat2_sector still points at a real
	// FAT.
	fsi->fat2_sector = num_fats == 1 ? fsi->fat1_sector : fsi->fat1_sector + fsi->fat_sectors;
	/* The root and the heap follow every FAT copy. */
	fat_area = (u64)num_fats * fsi->fat_sectors;
	// Example: 1 reserved sector, 2 FATs of 9 sectors and 14 root sectors put the root at 19 and
	// the data at 33. On FAT32 root_sectors is 0, so both values are the same.
	fsi->root_sector = fsi->fat1_sector + fat_area;
	fsi->data_sector = fsi->root_sector + root_sectors;

	// A zero 16-bit count means that the 32-bit field holds the size.
	fsi->total_sectors = qfat_le16(bpb + BPB_TOT_SEC16);
	if (!fsi->total_sectors)
		fsi->total_sectors = qfat_le32(bpb + BPB_TOT_SEC32);
	if (!fsi->total_sectors)
		return bogus(m, "bogus number of total sector count");
	// Keeps the subtraction below from wrapping.
	if (fsi->data_sector >= fsi->total_sectors) {
		qfat_msgs_add(m, KERN_ERR, false, "bogus data start sector %llu (total sectors %llu)",
			      (unsigned long long)fsi->data_sector, (unsigned long long)fsi->total_sectors);
		return -EINVAL;
	}

	// Cluster numbers start at 2, so total_clusters is one past the highest valid number, not the
	// count. With 2880 sectors, data at 33 and one sector per cluster, there are 2847 clusters and
	// the value is 2849. A tail shorter than one cluster gives 2, which check_clusters refuses.
	fsi->total_clusters = (u32)((fsi->total_sectors - fsi->data_sector) >> fsi->sect_per_clus_shift) + 2;
	return 0;
}

/* Entries one FAT copy can hold for the volume type. */
u64 fat_capacity(const FS_INFO_T *fsi, u32 sect_shift)
{
	u64 bytes = (u64)fsi->fat_sectors << sect_shift;

	// Reads vol_type, so it must be set first. A FAT12 entry takes one and a half bytes: 9 sectors
	// of 512 bytes are 4608 bytes and hold 3072 entries.
	switch (fsi->vol_type) {
	case FAT12:
		return bytes * 2 / 3;
	case FAT16:
		return bytes / 2;
	default:
		return bytes / 4;
	}
}

int check_clusters(FS_INFO_T *fsi, u32 sect_shift, u32 max_clusters, struct qfat_msgs *m)
{
	u32 clusters = fsi->total_clusters - 2;

	if (!clusters || clusters > max_clusters) {
		qfat_msgs_add(m, KERN_ERR, false, "bogus number of clusters %u (max %u)", clusters, max_clusters);
		return -EINVAL;
	}
	// Compares with total_clusters rather than clusters, because the first two FAT entries belong
	// to no cluster but still take space.
	if (fat_capacity(fsi, sect_shift) < fsi->total_clusters) {
		qfat_msgs_add(m, KERN_ERR, false, "bogus fat size %u for %u clusters", fsi->fat_sectors,
			      clusters);
		return -EINVAL;
	}
	return 0;
}

// Only warns and sets the flag; a dirty volume does not fail here. Must run after
// fat_common_geometry, which resets vol_flags to VOL_CLEAN.
void check_dirty(FS_INFO_T *fsi, u8 state, struct qfat_msgs *m)
{
	if (state & 0x01) {
		fsi->vol_flags |= VOL_DIRTY;
		qfat_msgs_add(m, KERN_WARNING, true, MSG_DIRTY);
	}
}

} // namespace

int fat16_bpb_geometry(FS_INFO_T *fsi, const u8 *bpb, u32 sect_shift, struct qfat_msgs *m)
{
	u32 root_sectors;
	int err;

	fsi->vol_serial = qfat_le32(bpb + BPB16_VOL_ID);
	fsi->root_cluster = 0;
	fsi->root_entries = qfat_le16(bpb + BPB_ROOT_ENTS);
	fsi->fsinfo_sector = 0;
	// Zero would wrap in the rounding below, and would also give no root sectors, which
	// fat_common_geometry takes to mean FAT32.
	if (!fsi->root_entries)
		return bogus(m, "bogus number of max dentry count of the root directory");

	// Rounds up to whole sectors: 224 entries of 32 bytes are 7168 bytes, and 7167 >> 9 is 13,
	// plus 1 gives 14.
	root_sectors = ((fsi->root_entries * DENTRY_SIZE - 1) >> sect_shift) + 1;
	err = fat_common_geometry(fsi, bpb, sect_shift, root_sectors, m);
	if (err)
		return err;

	// The cluster count alone separates FAT12 from FAT16, so the type can be set only now, and it
	// must be set before check_clusters sizes the FAT.
	fsi->vol_type = (fsi->total_clusters - 2 < FAT12_THRESHOLD) ? FAT12 : FAT16;
	err = check_clusters(fsi, sect_shift, FAT16_MAX_CLUSTERS, m);
	if (err)
		return err;
	check_dirty(fsi, bpb[BPB16_STATE], m);
	return 0;
}

int fat32_bpb_geometry(FS_INFO_T *fsi, const u8 *bpb, u32 sect_shift, struct qfat_msgs *m)
{
	u32 fsinfo;
	int err;

	fsi->vol_serial = qfat_le32(bpb + BPB32_VOL_ID);
	fsi->root_cluster = qfat_le32(bpb + BPB32_ROOT_CLUS);
	fsi->root_entries = 0;
	err = fat_common_geometry(fsi, bpb, sect_shift, 0, m);
	if (err)
		return err;

	fsi->vol_type = FAT32;
	err = check_clusters(fsi, sect_shift, FAT32_MAX_CLUSTERS, m);
	if (err)
		return err;
	// Checked last because the upper bound, total_clusters, comes from the shared geometry.
	if (fsi->root_cluster < CLUS_BASE || fsi->root_cluster >= fsi->total_clusters) {
		qfat_msgs_add(m, KERN_ERR, false, "bogus root cluster %u", fsi->root_cluster);
		return -EINVAL;
	}
	/* FSINFO lives in the reserved area; anything else is ignored. */
	fsinfo = qfat_le16(bpb + BPB32_FSINFO);
	// With 32 reserved sectors, 1 is kept while 40 becomes 0, meaning none; a bad value does not
	// fail the volume.
	fsi->fsinfo_sector = (fsinfo && fsinfo < fsi->fat1_sector) ? fsinfo : 0;
	check_dirty(fsi, bpb[BPB32_STATE], m);
	return 0;
}

int exfat_bpb_geometry(FS_INFO_T *fsi, const u8 *bpb, u32 sect_shift, struct qfat_msgs *m)
{
	u32 bpb_sect_shift = bpb[EXBPB_SECT_SHIFT];
	u32 clu_shift = bpb[EXBPB_CLU_SHIFT];
	u32 num_fats = bpb[EXBPB_NUM_FATS];
	u64 fat_offset = qfat_le32(bpb + EXBPB_FAT_OFFSET);
	u64 heap_offset = qfat_le32(bpb + EXBPB_HEAP_OFFSET);
	u32 clusters = qfat_le32(bpb + EXBPB_CLU_COUNT);

	// Accepts 512 to 4096 bytes, and only if the size agrees with the sect_shift the caller is
	// using.
	if (bpb_sect_shift < 9 || bpb_sect_shift > 12 || bpb_sect_shift != sect_shift) {
		qfat_msgs_add(m, KERN_ERR, false, "bogus sector size bits %u", bpb_sect_shift);
		return -EINVAL;
	}
	// Limits a cluster to 32 MiB and keeps the shifts below in range: 9 + 16 passes, 9 + 17 is
	// refused.
	if (sect_shift + clu_shift > 25) {
		qfat_msgs_add(m, KERN_ERR, false, "bogus cluster size bits %u", clu_shift);
		return -EINVAL;
	}
	fsi->sect_per_clus = 1U << clu_shift;
	fsi->sect_per_clus_shift = clu_shift;
	fsi->cluster_shift = clu_shift + sect_shift;
	fsi->cluster_bytes = 1U << fsi->cluster_shift;

	if (!num_fats)
		return bogus(m, "bogus number of FAT structure");
	if (num_fats > 1)
		qfat_msgs_add(m, KERN_WARNING, false, "unsupported number of FAT structure :%u, try with 1",
			      num_fats);
	fsi->num_fats = 1;

	fsi->fat_sectors = qfat_le32(bpb + EXBPB_FAT_LENGTH);
	if (!fsi->fat_sectors)
		return bogus(m, "bogus fat size");
	fsi->fat1_sector = fsi->fat2_sector = fat_offset;
	// exFAT has no fixed root area; the root directory is found through root_cluster.
	fsi->root_sector = fsi->data_sector = heap_offset;

	fsi->total_sectors = qfat_le64(bpb + EXBPB_VOL_LENGTH);
	if (!fsi->total_sectors)
		return bogus(m, "bogus number of total sector count");
	/* The FAT lies inside the volume and ends before the cluster heap. */
	if (!fat_offset || fat_offset + fsi->fat_sectors > fsi->total_sectors ||
	    fat_offset + fsi->fat_sectors > heap_offset) {
		qfat_msgs_add(m, KERN_ERR, false, "bogus fat offset %llu (length %u, total %llu)",
			      (unsigned long long)fat_offset, fsi->fat_sectors,
			      (unsigned long long)fsi->total_sectors);
		return -EINVAL;
	}
	// The offset is tested before it is subtracted, and clusters is widened before the shift, so
	// neither step can wrap.
	if (heap_offset >= fsi->total_sectors || !clusters || clusters > EXFAT_MAX_CLUSTERS ||
	    ((u64)clusters << clu_shift) > fsi->total_sectors - heap_offset) {
		qfat_msgs_add(m, KERN_ERR, false, "bogus cluster heap (offset %llu, clusters %u, total %llu)",
			      (unsigned long long)heap_offset, clusters, (unsigned long long)fsi->total_sectors);
		return -EINVAL;
	}
	// Entries are 4 bytes and two are reserved: one 512-byte sector holds 128 entries, enough for
	// 126 clusters.
	if ((((u64)fsi->fat_sectors << sect_shift) >> 2) < (u64)clusters + 2) {
		qfat_msgs_add(m, KERN_ERR, false, "bogus fat size %u for %u clusters", fsi->fat_sectors, clusters);
		return -EINVAL;
	}

	fsi->total_clusters = clusters + 2;
	fsi->vol_serial = qfat_le32(bpb + EXBPB_VOL_SERIAL);
	fsi->root_cluster = qfat_le32(bpb + EXBPB_ROOT_CLU);
	if (fsi->root_cluster < CLUS_BASE || fsi->root_cluster >= fsi->total_clusters) {
		qfat_msgs_add(m, KERN_ERR, false, "bogus root cluster %u", fsi->root_cluster);
		return -EINVAL;
	}
	fsi->root_entries = 0;
	fsi->entries_per_clus = fsi->cluster_bytes >> DENTRY_SIZE_BITS;
	fsi->fsinfo_sector = 0;

	fsi->clu_srch_ptr = CLUS_BASE;
	fsi->used_clusters = ~0U;
	// Unlike the FAT paths, which start from VOL_CLEAN, the flags are taken whole from the disk,
	// so the dirty bit is already in them and only the warning remains.
	fsi->vol_flags = qfat_le16(bpb + EXBPB_VOL_FLAGS);
	fsi->vol_type = EXFAT;
	if (fsi->vol_flags & EXFAT_VOL_DIRTY)
		qfat_msgs_add(m, KERN_WARNING, true, MSG_DIRTY);
	return 0;
}
