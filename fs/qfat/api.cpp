// SPDX-License-Identifier: GPL-2.0
/*
 * The API layer: each call takes the volume lock around the core. Mount and
 * unmount are serialised across all volumes by _lock_core (unmount also
 * takes the volume lock inside it).
 */
#include "api.h"

#include "qfat.h"

static DEFINE_MUTEX(_lock_core);

s32 fsapi_init(void)
{
	return 0;
}

s32 fsapi_shutdown(void)
{
	return 0;
}

s32 fsapi_mount(struct super_block *sb)
{
	s32 err;

	mutex_lock(&_lock_core);
	meta_cache_init(sb);
	err = fscore_mount(sb);
	mutex_unlock(&_lock_core);
	return err;
}

s32 fsapi_umount(struct super_block *sb)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	s32 err;

	mutex_lock(&_lock_core);
	mutex_lock(&sbi->s_vlock);
	err = fscore_umount(sb);
	meta_cache_shutdown(sb);
	mutex_unlock(&sbi->s_vlock);
	mutex_unlock(&_lock_core);
	return err;
}

s32 fsapi_statfs(struct super_block *sb, VOL_INFO_T *info)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	FS_INFO_T *fsi = &sbi->fsi;
	s32 err;

	BUG_ON(!info);
	if (READ_ONCE(fsi->used_clusters) != ~0U) {
		/* Known counters are read without the lock; a stale figure is fine. */
		u32 total = fsi->total_clusters - 2;

		info->FatType = fsi->vol_type;
		info->ClusterSize = fsi->cluster_bytes;
		info->NumClusters = total;
		info->UsedClusters = READ_ONCE(fsi->used_clusters) + (u32)READ_ONCE(fsi->reserved_clus);
		info->FreeClusters = total - std::min(total, info->UsedClusters);
		return 0;
	}
	mutex_lock(&sbi->s_vlock);
	err = fscore_statfs(sb, info);
	mutex_unlock(&sbi->s_vlock);
	return err;
}

s32 fsapi_sync_fs(struct super_block *sb, s32 do_sync)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	s32 err;

	mutex_lock(&sbi->s_vlock);
	err = fscore_sync_fs(sb, do_sync);
	mutex_unlock(&sbi->s_vlock);
	return err;
}

s32 fsapi_set_vol_flags(struct super_block *sb, u16 new_flag, s32 always_sync)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	s32 err;

	mutex_lock(&sbi->s_vlock);
	err = __fs_set_vol_flags(sb, new_flag, always_sync);
	mutex_unlock(&sbi->s_vlock);
	return err;
}

s32 fsapi_cache_flush(struct super_block *sb, int do_sync)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);

	mutex_lock(&sbi->s_vlock);
	fcache_flush(sb, do_sync);
	dcache_flush(sb, do_sync);
	mutex_unlock(&sbi->s_vlock);
	return 0;
}

s32 fsapi_cache_release(struct super_block *sb)
{
	struct qfat_sb_info *sbi = QFAT_SB(sb);

	mutex_lock(&sbi->s_vlock);
	fcache_release_all(sb);
	dcache_release_all(sb);
	mutex_unlock(&sbi->s_vlock);
	return 0;
}

u32 fsapi_get_au_stat(struct super_block *sb, s32 mode)
{
	return fscore_get_au_stat(sb, mode);
}

s32 fsapi_check_bdi_valid(struct super_block *sb)
{
	return fscore_check_bdi_valid(sb);
}
