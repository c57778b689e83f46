// SPDX-License-Identifier: GPL-2.0
/*
 * Bounded directory walks: every cluster step counts, and a directory
 * longer than its format's maximum is reported as corrupt.
 */
#include "core_walk.h"

// Steps through a directory cluster by cluster, following FAT links or, for a contiguous
// directory, counting down the clusters left. A walk must be started before it is stepped, sought
// or read, and it keeps its whole position in the caller's structure. The step limit comes from
// the format's maximum size, so a looped chain ends in an error as well.
void qfat_walk_start(struct super_block *sb, struct qfat_dir_walk *w, const CHAIN_T *dir)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 max_bytes = fsi->vol_type == EXFAT ? QFAT_EXFAT_MAX_DIR_BYTES : QFAT_FAT_MAX_DIR_BYTES;

	w->dir = *dir;
	w->cur = *dir;
	w->fixed_root = dir->dir == 0;
	w->dpc = w->fixed_root ? fsi->root_entries : fsi->entries_per_clus;
	w->clu_idx = 0;
	w->max_clus = std::max<u32>(1, max_bytes >> fsi->cluster_shift);
}

// At the end of the directory cur stays on the last cluster, which last_cluster_of relies on.
s32 qfat_walk_next(struct super_block *sb, struct qfat_dir_walk *w)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 next;

	if (w->fixed_root || IS_CLUS_EOF(w->cur.dir))
		return 0;
	if (w->cur.flags == ALLOC_NO_FAT_CHAIN) {
		// The size includes the current cluster, so 1 means that none follows.
		if (w->cur.size <= 1)
			return 0;
		next = w->cur.dir + 1;
		w->cur.size--;
	} else {
		if (fat_ent_get_safe(sb, w->cur.dir, &next))
			return -EIO;
		if (IS_CLUS_EOF(next))
			return 0;
	}
	if (w->clu_idx + 1 >= w->max_clus) {
		qfat_fs_error(sb, "directory longer than the format allows (start_clu : %u, clusters : %u)",
			      w->dir.dir, w->clu_idx + 2);
		return -EIO;
	}
	if (next < CLUS_BASE || next >= fsi->total_clusters) {
		qfat_fs_error(sb, "invalid directory cluster (start_clu : %u, clu : 0x%08x)", w->dir.dir, next);
		return -EIO;
	}
	w->cur.dir = next;
	w->clu_idx++;
	return 1;
}

s32 qfat_walk_seek(struct super_block *sb, struct qfat_dir_walk *w, u32 idx)
{
	if (w->fixed_root)
		return idx == 0;
	// Links lead only forward, so an earlier index means starting again from the first cluster.
	if (idx < w->clu_idx) {
		CHAIN_T dir = w->dir;

		qfat_walk_start(sb, w, &dir);
	}
	if (IS_CLUS_EOF(w->cur.dir))
		return 0;
	while (w->clu_idx < idx) {
		s32 r = qfat_walk_next(sb, w);

		if (r <= 0)
			return r;
	}
	return 1;
}

DENTRY_T *qfat_walk_entry(struct super_block *sb, struct qfat_dir_walk *w, u32 i, u64 *sector)
{
	CHAIN_T one = w->cur;

	if (IS_CLUS_EOF(one.dir))
		return nullptr;
	return get_dentry_in_dir(sb, &one, (s32)i, sector);
}
