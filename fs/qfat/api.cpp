// SPDX-License-Identifier: GPL-2.0
/*
 * The API layer: each call takes the volume lock around the core. Mount and
 * unmount are serialised across all volumes by _lock_core (unmount also
 * takes the volume lock inside it).
 */
#include "api.h"

#include "qfat.h"

// Forwards calls to the core and cache functions, adding locking and a few argument checks while
// returning the core's results mostly unchanged. The volume-wide calls lock by hand, while the
// directory and file operations pass a lambda to under_vlock, which finds the volume through the
// inode. Lock order is _lock_core first, then s_vlock; taking them the other way round could
// deadlock against an unmount. Three paths take neither lock: the fast path of fsapi_statfs,
// fsapi_get_au_stat and fsapi_check_bdi_valid.
static DEFINE_MUTEX(_lock_core);

// Nothing to set up here: _lock_core is initialised statically and s_vlock belongs to each volume.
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
	// The caches are initialised before the core mounts; fsapi_umount runs the opposite order, so
	// the core still has them while it shuts down.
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
	// Waits for any locked operation still running on this volume, and keeps new ones out until
	// core and caches are both down.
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
	// ~0U is the "not counted yet" value that the geometry code stores at mount. While it stands,
	// the call falls through to the locked core path.
	if (READ_ONCE(fsi->used_clusters) != ~0U) {
		/* Known counters are read without the lock; a stale figure is fine. */
		u32 total = fsi->total_clusters - 2;

		info->FatType = fsi->vol_type;
		info->ClusterSize = fsi->cluster_bytes;
		info->NumClusters = total;
		info->UsedClusters = READ_ONCE(fsi->used_clusters) + (u32)READ_ONCE(fsi->reserved_clus);
		// Used plus reserved clusters can exceed the total, so the subtraction is capped. With
		// total 1000, used 990 and reserved 20, UsedClusters is 1010 and FreeClusters is 0 rather
		// than a wrapped huge number.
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

	// Both caches are flushed in one hold of the lock, so no other locked operation runs between
	// the two calls.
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

// Takes no lock, so the figure may be out of date by the time the caller uses it.
u32 fsapi_get_au_stat(struct super_block *sb, s32 mode)
{
	return fscore_get_au_stat(sb, mode);
}

s32 fsapi_check_bdi_valid(struct super_block *sb)
{
	return fscore_check_bdi_valid(sb);
}

/* ---- directory and file operations ---- */

namespace {

/* Runs fn under the volume lock of inode's volume. */
template <typename F>
s32 under_vlock(struct inode *inode, F fn)
{
	struct qfat_sb_info *sbi = QFAT_SB(inode->i_sb);
	s32 err;

	// Kernel mutexes are not recursive: fn must not call back into an fsapi_ function that locks
	// the same volume, or it deadlocks. The lambdas may capture by reference because fn finishes
	// before this function returns.
	mutex_lock(&sbi->s_vlock);
	err = fn();
	mutex_unlock(&sbi->s_vlock);
	return err;
}

} // namespace

s32 fsapi_lookup(struct inode *inode, u8 *path, FILE_ID_T *fid)
{
	// Rejects null pointers and an empty name before the lock is taken. The order matters, as
	// *path is read only once path is known to be non-null.
	if (!fid || !path || !*path)
		return -EINVAL;
	return under_vlock(inode, [&] { return fscore_lookup(inode, path, fid); });
}

s32 fsapi_create(struct inode *inode, u8 *path, u8 mode, FILE_ID_T *fid)
{
	if (!fid || !path || !*path)
		return -EINVAL;
	return under_vlock(inode, [&] { return fscore_create(inode, path, mode, fid); });
}

s32 fsapi_mkdir(struct inode *inode, u8 *path, FILE_ID_T *fid)
{
	if (!fid || !path || !*path)
		return -EINVAL;
	return under_vlock(inode, [&] { return fscore_mkdir(inode, path, fid); });
}

s32 fsapi_unlink(struct inode *inode, FILE_ID_T *fid)
{
	return under_vlock(inode, [&] { return fscore_unlink(inode, fid); });
}

s32 fsapi_rmdir(struct inode *inode, FILE_ID_T *fid)
{
	return under_vlock(inode, [&] { return fscore_rmdir(inode, fid); });
}

s32 fsapi_remove(struct inode *inode, FILE_ID_T *fid)
{
	return under_vlock(inode, [&] { return fscore_remove(inode, fid); });
}

// Only the lock of old_parent_inode's volume is taken, so it covers new_parent_inode only when
// both are on the same volume.
s32 fsapi_rename(struct inode *old_parent_inode, FILE_ID_T *fid, struct inode *new_parent_inode,
		 struct dentry *new_dentry)
{
	return under_vlock(old_parent_inode,
			   [&] { return fscore_rename(old_parent_inode, fid, new_parent_inode, new_dentry); });
}

s32 fsapi_readdir(struct inode *inode, ENTRY_INFO_T *info)
{
	return under_vlock(inode, [&] { return fscore_readdir(inode, info); });
}

s32 fsapi_read_inode(struct inode *inode, ENTRY_INFO_T *info)
{
	return under_vlock(inode, [&] { return fscore_read_inode(inode, info); });
}

s32 fsapi_write_inode(struct inode *inode, ENTRY_INFO_T *info, int sync)
{
	return under_vlock(inode, [&] { return fscore_write_inode(inode, info, sync); });
}

s32 fsapi_truncate(struct inode *inode, u64 old_size, u64 new_size)
{
	return under_vlock(inode, [&] { return fscore_truncate(inode, old_size, new_size); });
}

s32 fsapi_map_clus(struct inode *inode, u32 clu_offset, u32 *clu, int dest)
{
	return under_vlock(inode, [&] { return fscore_map_clus(inode, clu_offset, clu, dest); });
}

s32 fsapi_reserve_clus(struct inode *inode)
{
	return under_vlock(inode, [&] { return fscore_reserve_clus(inode); });
}

s32 fsapi_read_link(struct inode *inode, FILE_ID_T *fid, void *buffer, u64 count, u64 *rcount)
{
	return under_vlock(inode, [&] { return fscore_read_link(inode, fid, buffer, count, rcount); });
}

s32 fsapi_write_link(struct inode *inode, FILE_ID_T *fid, void *buffer, u64 count, u64 *wcount)
{
	return under_vlock(inode, [&] { return fscore_write_link(inode, fid, buffer, count, wcount); });
}

void fsapi_invalidate_extent(struct inode *inode)
{
	under_vlock(inode, [&] {
		// The lambda returns 0 just to give under_vlock a result to pass on; it is dropped, as
		// this call reports nothing.
		extent_cache_inval_inode(inode);
		return 0;
	});
}
