// SPDX-License-Identifier: GPL-2.0
/*
 * The format-neutral core of a volume: mount (boot sector, format, up-case
 * table, used clusters), the on-disk volume flag, sync, statfs, unmount, and
 * access to one directory entry. Called by the API layer with the volume
 * lock held (mount and unmount: with _lock_core).
 */
#include "qfat.h"

#include <linux/blkdev.h>
#include <linux/jiffies.h>
#include <linux/writeback.h>



/* The volume type as the mount lines and the sysfs tree name it. */
const char *vol_type_name(u32 type)
{
	switch (type) {
	case FAT12:
		return "vfat:12";
	case FAT16:
		return "vfat:16";
	case FAT32:
		return "vfat:32";
	case EXFAT:
		return "exfat";
	default:
		return "unknown";
	}
}

namespace {


const char *fs_type_opt_name(unsigned char t)
{
	return t == FS_TYPE_EXFAT ? "exfat" : t == FS_TYPE_VFAT ? "vfat" : "auto";
}

/* A failed mount gives back all it had read: the FAT and directory
 * sector caches, the boot sector and the allocation-unit map. */
s32 mount_fail(struct super_block *sb, s32 err)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	fcache_release_all(sb);
	dcache_release_all(sb);
	brelse(fsi->boot_bh);
	fsi->boot_bh = nullptr;
	if (fsi->amap)
		amap_destroy(sb);
	bdev_close_dev(sb);
	return err;
}

/* Writes the boot sector's dirty state for flag into the buffer. */
void put_vol_flag(FS_INFO_T *fsi, u8 *bpb, u16 flag)
{
	switch (fsi->vol_type) {
	case FAT32:
		bpb[BPB32_STATE] = (flag & VOL_DIRTY) ? 1 : 0;
		break;
	case EXFAT:
		qfat_put_le16(bpb + EXBPB_VOL_FLAGS, flag);
		break;
	default:
		bpb[BPB16_STATE] = (flag & VOL_DIRTY) ? 1 : 0;
		break;
	}
}

/*
 * Before the volume is marked clean on disk, everything it describes must
 * be there: both metadata caches written back, FSINFO brought up to date
 * and the device's cache flushed.
 */
s32 settle_before_clean(struct super_block *sb)
{
	if (fcache_flush(sb, 0) < 0 || dcache_flush(sb, 0) < 0)
		return -EIO;
	if (fat32_update_fsinfo(sb))
		return -EIO;
	return bdev_sync_all(sb) ? -EIO : 0;
}

} // namespace

DENTRY_T *get_dentry_in_dir(struct super_block *sb, CHAIN_T *p_dir, s32 entry, u64 *sector)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u64 off, sec;
	u8 *buf;

	if (p_dir->dir == DELETED_DIR_MARKER) {
		qfat_dmsg_err("abnormal access to deleted dentry\n");
		return nullptr;
	}
	if (entry < 0)
		return nullptr;
	off = (u64)entry << DENTRY_SIZE_BITS;

	if (p_dir->dir == 0) {
		if ((u32)entry >= fsi->root_entries)
			return nullptr;
		sec = fsi->root_sector + (off >> sb->s_blocksize_bits);
	} else {
		u32 clu = p_dir->dir;
		u64 idx = off >> fsi->cluster_shift;

		if (clu < CLUS_BASE || clu >= fsi->total_clusters)
			return nullptr;
		if (p_dir->flags == ALLOC_NO_FAT_CHAIN) {
			if (idx >= fsi->total_clusters - clu)
				return nullptr;
			clu += (u32)idx;
		} else {
			for (u64 i = 0; i < idx; i++) {
				if (fat_ent_get_safe(sb, clu, &clu))
					return nullptr;
				if (IS_CLUS_EOF(clu)) {
					qfat_fs_error(sb, "invalid dentry access beyond EOF (clu : %u, eidx : %d)",
						      p_dir->dir, entry);
					return nullptr;
				}
			}
		}
		sec = CLUS_TO_SECT(fsi, clu) + ((off & (fsi->cluster_bytes - 1)) >> sb->s_blocksize_bits);
	}

	/* The read-ahead serves the data area; the fixed root lies before it. */
	if (!(entry & 127) && p_dir->dir != 0)
		dcache_readahead(sb, sec);
	buf = dcache_getblk(sb, sec);
	if (!buf)
		return nullptr;
	if (sector)
		*sector = sec;
	return (DENTRY_T *)(buf + (off & (sb->s_blocksize - 1)));
}

u8 *read_pbr_with_logical_sector(struct super_block *sb, struct buffer_head **prev_bh)
{
	u8 *p_pbr = (u8 *)(*prev_bh)->b_data;
	u32 sect_size;

	if (bpb_is_exfat(p_pbr))
		sect_size = (u16)(1U << std::min<u32>(p_pbr[EXBPB_SECT_SHIFT], 16));
	else
		sect_size = qfat_le16(p_pbr + BPB_BYTES_PER_SEC);

	if (sect_size < 512 || sect_size > 4096 || (sect_size & (sect_size - 1))) {
		qfat_log_msg(sb, KERN_ERR, "bogus logical sector size %u", sect_size);
		return nullptr;
	}
	if (sect_size < sb->s_blocksize) {
		qfat_log_msg(sb, KERN_ERR, "logical sector size too small for device (logical sector size = %u)",
			     sect_size);
		return nullptr;
	}
	if (sect_size > sb->s_blocksize) {
		brelse(*prev_bh);
		*prev_bh = nullptr;
		if (!sb_set_blocksize(sb, (int)sect_size)) {
			qfat_log_msg(sb, KERN_ERR, "unable to set blocksize %u", sect_size);
			return nullptr;
		}
		*prev_bh = sb_bread(sb, 0);
		if (!*prev_bh) {
			qfat_log_msg(sb, KERN_ERR, "unable to read boot sector (logical sector size = %lu)",
				     sb->s_blocksize);
			return nullptr;
		}
	}
	qfat_log_msg(sb, KERN_INFO, "set logical sector size  : %lu", sb->s_blocksize);
	return (u8 *)(*prev_bh)->b_data;
}

s32 fscore_mount(struct super_block *sb)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	FS_INFO_T *fsi = &sbi->fsi;
	struct buffer_head *tmp_bh = nullptr;
	u8 *p_pbr;
	s32 ret;
	bool exfat;

	fsi->eio_flags = QFAT_EIO_NONE;
	fsi->boot_flag_written = false;
	bdev_open_dev(sb);
	sb_min_blocksize(sb, 512);

	ret = read_sect(sb, 0, &tmp_bh, 1);
	if (ret) {
		qfat_log_msg(sb, KERN_ERR, "unable to read boot sector");
		return mount_fail(sb, -EIO);
	}
	p_pbr = (u8 *)tmp_bh->b_data;
	if (qfat_le16(p_pbr + BPB_SIGNATURE_OFF) != BOOT_SIGNATURE) {
		qfat_log_msg(sb, KERN_ERR, "invalid boot record signature");
		brelse(tmp_bh);
		return mount_fail(sb, -EINVAL);
	}
	p_pbr = read_pbr_with_logical_sector(sb, &tmp_bh);
	if (!p_pbr) {
		brelse(tmp_bh);
		return mount_fail(sb, -EIO);
	}

	exfat = bpb_is_exfat(p_pbr);
	if ((exfat && sbi->options.fs_type == FS_TYPE_VFAT) || (!exfat && sbi->options.fs_type == FS_TYPE_EXFAT)) {
		qfat_log_msg(sb, KERN_ERR, "not specified filesystem type (media:%s, opts:%s)", exfat ? "exfat" : "vfat",
			     fs_type_opt_name(sbi->options.fs_type));
		brelse(tmp_bh);
		return mount_fail(sb, -EINVAL);
	}

	if (exfat) {
		sb->s_maxbytes = 0x7fffffffffffffffLL;
		sbi->options.improved_allocation = 0;
		sbi->options.defrag = 0;
		ret = mount_exfat(sb, p_pbr);
	} else {
		sb->s_maxbytes = 0xffffffff;
		if (!qfat_le16(p_pbr + BPB_FAT_SZ16)) {
			ret = mount_fat32(sb, p_pbr);
		} else {
			sbi->options.improved_allocation = 0;
			sbi->options.defrag = 0;
			ret = mount_fat16(sb, p_pbr);
		}
	}
	brelse(tmp_bh);
	if (ret) {
		qfat_log_msg(sb, KERN_ERR, "failed to mount fs-core");
		return mount_fail(sb, ret);
	}

	qfat_log_msg(sb, KERN_INFO,
		     "detected volume info     : %s (%04hX-%04hX, bps : %lu, spc : %u, data start : %llu, %s)",
		     vol_type_name(fsi->vol_type), (unsigned short)(fsi->vol_serial >> 16),
		     (unsigned short)(fsi->vol_serial & 0xFFFF), sb->s_blocksize, fsi->sect_per_clus,
		     (unsigned long long)fsi->data_sector,
		     (fsi->data_sector & (fsi->sect_per_clus - 1)) ? "misaligned" : "aligned");
	qfat_log_msg(sb, KERN_INFO, "detected volume size     : %llu KB (disk : %llu KB, part : %llu KB)",
		     (unsigned long long)((fsi->total_sectors * sb->s_blocksize) >> 10),
		     sb->s_bdev->bd_disk ? (unsigned long long)(get_capacity(sb->s_bdev->bd_disk) >> 1) : 0ULL,
		     sb->s_bdev->bd_part ? (unsigned long long)(sb->s_bdev->bd_part->nr_sects >> 1) : 0ULL);
	/* A card claiming more than it holds (a fake-capacity card) loses
	 * whatever is written past its end: its data is readable, nothing more. */
	if (sb->s_bdev->bd_part && sb->s_bdev->bd_part->nr_sects && !sb_rdonly(sb) &&
	    (fsi->total_sectors << (sb->s_blocksize_bits - 9)) > sb->s_bdev->bd_part->nr_sects) {
		qfat_log_msg(sb, KERN_WARNING, "volume is larger than its device (%llu KB > %llu KB), mounting read-only",
			     (unsigned long long)((fsi->total_sectors * sb->s_blocksize) >> 10),
			     (unsigned long long)(sb->s_bdev->bd_part->nr_sects >> 1));
		sb->s_flags |= SB_RDONLY;
	}

	ret = load_upcase_table(sb);
	if (ret) {
		qfat_log_msg(sb, KERN_ERR, "failed to load upcase table");
		return mount_fail(sb, ret);
	}
	if (fsi->vol_type == EXFAT) {
		ret = load_alloc_bmp(sb);
		if (ret) {
			qfat_log_msg(sb, KERN_ERR, "failed to load alloc-bitmap");
			free_upcase_table(sb);
			return mount_fail(sb, ret);
		}
	}
	if (fsi->used_clusters == ~0U) {
		ret = fsi->fs_func->count_used_clusters(sb, &fsi->used_clusters);
		if (ret) {
			fsi->used_clusters = ~0U;
			qfat_log_msg(sb, KERN_ERR, "failed to scan clusters");
			if (fsi->vol_type == EXFAT)
				free_alloc_bmp(sb);
			free_upcase_table(sb);
			return mount_fail(sb, ret);
		}
	}
	return 0;
}

/*
 * The on-disk volume flag. Only a change touches the disk. Going clean, the
 * metadata it vouches for is written and the device flushed first, and the
 * flag write is waited for. On exFAT only the dirty bit changes.
 */
s32 __fs_set_vol_flags(struct super_block *sb, u16 new_flag, s32 always_sync)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u16 old = (u16)fsi->vol_flags, want;
	bool to_clean, sync;
	s32 err;

	want = fsi->vol_type == EXFAT ? (u16)((old & ~VOL_DIRTY) | (new_flag & VOL_DIRTY)) : new_flag;
	if (old == want)
		return 0;
	fsi->vol_flags = want;
	if (sb_rdonly(sb))
		return 0;

	to_clean = (old & VOL_DIRTY) && !(want & VOL_DIRTY);
	if (to_clean && fsi->lagging_entries) {
		/* A file's chain has grown past what its entry says: on disk the
		 * volume is not consistent until that entry is written back. */
		fsi->vol_flags = old;
		return 0;
	}
	if (to_clean) {
		err = settle_before_clean(sb);
		if (err) {
			fsi->vol_flags = old;
			return err;
		}
	}

	if (!fsi->boot_bh) {
		err = read_sect(sb, 0, &fsi->boot_bh, 1);
		if (err) {
			qfat_dmsg_err("%s : failed to read boot sector\n", __func__);
			fsi->vol_flags = old;
			return err;
		}
	}

	sync = always_sync || to_clean || ((want & VOL_DIRTY) && !buffer_dirty(fsi->boot_bh));
	lock_buffer(fsi->boot_bh);
	put_vol_flag(fsi, (u8 *)fsi->boot_bh->b_data, want);
	unlock_buffer(fsi->boot_bh);
	err = write_sect(sb, 0, fsi->boot_bh, sync);
	if (err) {
		qfat_dmsg_err("%s : failed to modify volume flag\n", __func__);
		return err;
	}
	fsi->boot_flag_written = true;
	return 0;
}

s32 fscore_set_vol_flags(struct super_block *sb, u16 new_flag, s32 always_sync)
{
	return __fs_set_vol_flags(sb, new_flag, always_sync);
}

s32 fscore_sync_fs(struct super_block *sb, s32 do_sync)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	s32 err;

	if (do_sync) {
		if (fsi->vol_type != EXFAT) {
			fcache_flush(sb, 0);
			dcache_flush(sb, 0);
		}
		err = bdev_sync_all(sb);
		if (err) {
			qfat_dmsg_err("%s : failed to sync. (err:%d)\n", "fs_sync", err);
			return -EIO;
		}
	}
	if (__fs_set_vol_flags(sb, VOL_CLEAN, 0))
		return -EIO;
	return 0;
}

s32 fscore_statfs(struct super_block *sb, VOL_INFO_T *info)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 total = fsi->total_clusters - 2;

	if (fsi->used_clusters == ~0U) {
		if (fsi->fs_func->count_used_clusters(sb, &fsi->used_clusters)) {
			fsi->used_clusters = ~0U;
			return -EIO;
		}
	}
	info->FatType = fsi->vol_type;
	info->ClusterSize = fsi->cluster_bytes;
	info->NumClusters = total;
	info->UsedClusters = fsi->used_clusters + (u32)fsi->reserved_clus;
	info->FreeClusters = total - std::min(total, info->UsedClusters);
	return 0;
}

/*
 * Unmount: mark clean (only when this mount wrote the flag, so a volume
 * whose mount failed keeps the flag it was found with), free the tables,
 * release the caches. Every step runs; the result tells whether any failed.
 */
s32 fscore_umount(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	s32 ret = 0;

	/* Every inode was written back and evicted before the unmount. */
	fsi->lagging_entries = 0;
	if (fsi->boot_flag_written && __fs_set_vol_flags(sb, VOL_CLEAN, 0))
		ret = -EIO;
	free_upcase_table(sb);
	if (fsi->vol_type == EXFAT)
		free_alloc_bmp(sb);
	brelse(fsi->boot_bh);
	fsi->boot_bh = nullptr;
	if (fcache_release_all(sb))
		ret = -EIO;
	if (dcache_release_all(sb))
		ret = -EIO;
	if (fsi->amap)
		amap_destroy(sb);
	fsi->dev_opened = 0;
	if (fsi->eio_flags)
		ret = -EIO;
	return ret;
}

u32 fscore_get_au_stat(struct super_block *sb, s32 mode)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	if (fsi->fs_func && fsi->fs_func->get_au_stat)
		return (u32)fsi->fs_func->get_au_stat(sb, mode);
	return 0;
}

s32 fscore_check_bdi_valid(struct super_block *sb)
{
	return bdev_check_bdi_valid(sb);
}

void set_sb_dirty(struct super_block *sb)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);

	sbi->s_dirt = 1;
	spin_lock(&sbi->work_lock);
	if (!sbi->write_super_queued) {
		queue_delayed_work(system_long_wq, &sbi->write_super_work,
				   msecs_to_jiffies(dirty_writeback_interval * 10));
		sbi->write_super_queued = 1;
	}
	spin_unlock(&sbi->work_lock);
}
