// SPDX-License-Identifier: GPL-2.0
/*
 * Directory contents the namespace changes need: the emptiness test, the
 * count of subdirectory entries, the search for a run of free entries and
 * the growth of a directory by one zeroed cluster when none is left.
 */
#include "core_walk.h"

#include <linux/iversion.h>

namespace {

// Scans a directory entry by entry through the bounded walk and appends a zeroed cluster when an
// insertion finds no room. The emptiness test and the count stop at the first unused entry, which
// marks the directory's end; the slot search counts on from there and reports a used entry behind
// it as corruption. find_empty_entry alternates that search with growth, and the free-run hint
// carries the position from one round to the next.
const u8 dot_name[DOS_NAME_LENGTH] = { '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ' };
const u8 dotdot_name[DOS_NAME_LENGTH] = { '.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ' };

bool is_fat(FS_INFO_T *fsi)
{
	return fsi->vol_type != EXFAT;
}

void clear_hint(HINT_FEMP_T *h)
{
	h->eidx = -1;
	h->count = 0;
}

} // namespace

// Returns 0 for an empty directory, -ENOTEMPTY at the first file or directory entry that counts,
// and -EIO when an entry cannot be read.
s32 check_dir_empty(struct super_block *sb, CHAIN_T *p_dir)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct qfat_dir_walk w;
	s32 seen = 0;
	bool sub = is_fat(fsi) && p_dir->dir != fsi->root_cluster && p_dir->dir != 0;

	if (IS_CLUS_EOF(p_dir->dir))
		return 0;
	qfat_walk_start(sb, &w, p_dir);
	for (;;) {
		for (u32 i = 0; i < w.dpc; i++) {
			DENTRY_T *ep = qfat_walk_entry(sb, &w, i, nullptr);
			u32 type;

			if (!ep)
				return -EIO;
			type = fsi->fs_func->get_entry_type(ep);
			if (type == TYPE_UNUSED)
				return 0;
			if (type != TYPE_FILE && type != TYPE_DIR)
				continue;
			// Only slots 0 and 1 of the first cluster are excused as dot entries, so a file or
			// directory in slot 2 already makes the directory non-empty.
			if (sub && ++seen <= 2 && w.clu_idx == 0 && i < 2)
				continue; /* "." and ".." */
			return -ENOTEMPTY;
		}
		s32 r = qfat_walk_next(sb, &w);
		if (r < 0)
			return -EIO;
		if (!r)
			return w.fixed_root ? -ENOTEMPTY : 0;
	}
}

// On FAT the returned total includes "." and ".."; dot_count tells how many of these were really
// found, so that a caller can subtract them.
s32 __count_dos_name_entries(struct super_block *sb, CHAIN_T *p_dir, s32 *dot_count)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct qfat_dir_walk w;
	s32 count = 0, dots = 0;

	if (dot_count)
		*dot_count = 0;
	if (IS_CLUS_EOF(p_dir->dir))
		return 0;
	qfat_walk_start(sb, &w, p_dir);
	for (;;) {
		if (!w.fixed_root)
			dcache_readahead(sb, CLUS_TO_SECT(fsi, w.cur.dir));
		for (u32 i = 0; i < w.dpc; i++) {
			DENTRY_T *ep = qfat_walk_entry(sb, &w, i, nullptr);
			u32 type;

			if (!ep)
				return -EIO;
			type = fsi->fs_func->get_entry_type(ep);
			if (type == TYPE_UNUSED)
				goto out;
			if (type != TYPE_DIR)
				continue;
			count++;
			if (dot_count && is_fat(fsi) && w.clu_idx == 0 && i < 2 &&
			    !memcmp(ep, i == 0 ? dot_name : dotdot_name, DOS_NAME_LENGTH))
				dots++;
		}
		s32 r = qfat_walk_next(sb, &w);
		if (r < 0)
			return -EIO;
		if (!r)
			break;
	}
out:
	if (dot_count)
		*dot_count = dots;
	return count;
}

// Returns the first slot of the run on exFAT but the last on FAT, where the short-name entry
// follows its long-name entries: a run of 3 from index 5 gives 5 or 7. After -ENOSPC the hint
// describes the free run at the directory's end, if there is one.
s32 search_empty_slot(struct super_block *sb, HINT_FEMP_T *hint_femp, CHAIN_T *p_dir, s32 num_entries)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct qfat_dir_walk w;
	s32 num_empty = 0, unused_at = -1;
	u32 i = 0;

	if (hint_femp->eidx != -1) {
		if (hint_femp->count >= num_entries) {
			s32 e = hint_femp->eidx;

			clear_hint(hint_femp);
			return is_fat(fsi) ? e + num_entries - 1 : e;
		}
	}
	qfat_walk_start(sb, &w, p_dir);
	if (hint_femp->eidx != -1 && !w.fixed_root && hint_femp->cur.dir >= CLUS_BASE &&
	    hint_femp->cur.dir < fsi->total_clusters) {
		/* Resume the scan at the start of the hinted run. */
		w.cur = hint_femp->cur;
		// With 128 entries per cluster, index 300 resumes in cluster 2 at entry 44; the hint's cur
		// must be the cluster that holds that index.
		w.clu_idx = (u32)hint_femp->eidx / w.dpc;
		i = (u32)hint_femp->eidx % w.dpc;
		num_empty = 0;
	} else if (hint_femp->eidx != -1 && w.fixed_root) {
		i = (u32)hint_femp->eidx;
	}
	clear_hint(hint_femp);

	for (;;) {
		for (; i < w.dpc; i++) {
			s32 eidx = qfat_walk_eidx(&w, i);
			DENTRY_T *ep = qfat_walk_entry(sb, &w, i, nullptr);
			u32 type;

			if (!ep)
				return -EIO;
			type = fsi->fs_func->get_entry_type(ep);
			if (type == TYPE_UNUSED || type == TYPE_DELETED) {
				if (num_empty == 0) {
					hint_femp->eidx = eidx;
					hint_femp->count = -1;
					hint_femp->cur = w.cur;
				}
				num_empty++;
				if (type == TYPE_UNUSED) {
					hint_femp->count = -2;
					if (unused_at < 0)
						unused_at = eidx;
				}
				if (num_empty >= num_entries) {
					s32 first = hint_femp->eidx;

					clear_hint(hint_femp);
					return is_fat(fsi) ? first + num_entries - 1 : first;
				}
				continue;
			}
			if (unused_at >= 0) {
				qfat_fs_error(sb,
					      "found bogus dentry(%d) beyond unused empty group(%d) "
					      "(start_clu : %u, cur_clu : %u)",
					      eidx, unused_at, p_dir->dir, w.cur.dir);
				return -EIO;
			}
			num_empty = 0;
			clear_hint(hint_femp);
		}
		s32 r = qfat_walk_next(sb, &w);
		if (r < 0)
			return -EIO;
		if (!r)
			return -ENOSPC;
		i = 0;
	}
}

namespace {

/* The last cluster of a directory chain and its counted length. */
s32 last_cluster_of(struct super_block *sb, CHAIN_T *p_dir, u32 *last)
{
	struct qfat_dir_walk w;
	s32 r;

	// Contiguous clusters need no FAT read: start 10 and size 4 end at 13.
	if (p_dir->flags == ALLOC_NO_FAT_CHAIN) {
		*last = p_dir->dir + p_dir->size - 1;
		return 0;
	}
	qfat_walk_start(sb, &w, p_dir);
	while ((r = qfat_walk_next(sb, &w)) > 0)
		;
	if (r < 0)
		return -EIO;
	// The index of the first entry in an added cluster is computed from this size, so a chain that
	// disagrees with it must not be extended.
	if (w.clu_idx + 1 != p_dir->size) {
		qfat_fs_error(sb, "bogus directory size (clus : ondisk(%d) != counted(%d))", (s32)p_dir->size,
			      (s32)(w.clu_idx + 1));
		return -EIO;
	}
	*last = w.cur.dir;
	return 0;
}

} // namespace

// Returns a slot index as search_empty_slot does. Growth updates p_dir, the inode sizes and the
// file id together, so that they go on describing the same chain.
s32 find_empty_entry(struct inode *inode, CHAIN_T *p_dir, s32 num_entries)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct qfat_inode_info *qi = QFAT_I(inode);
	FILE_ID_T *fid = &qi->fid;
	HINT_FEMP_T hint_femp;
	s32 dentry;

	hint_femp = fid->hint_femp;
	fid->hint_femp.eidx = -1;
	if (p_dir->dir == 0)
		return search_empty_slot(sb, &hint_femp, p_dir, num_entries);

	for (u32 round = 0;; round++) {
		CHAIN_T clu;
		u32 last_clu;
		s32 err;

		dentry = search_empty_slot(sb, &hint_femp, p_dir, num_entries);
		if (dentry != -ENOSPC)
			return dentry;
		if (round > MAX_EXT_DENTRIES + 1)
			return -EIO; /* each round adds a whole cluster: never reached */
		if (fsi->fs_func->check_max_dentries(fid))
			return -ENOSPC;
		if (last_cluster_of(sb, p_dir, &last_clu))
			return -EIO;
		// Cluster numbers 0 and 1 hold no data, hence the 2; reserved clusters count as taken
		// because delayed writes will claim them.
		if (fsi->used_clusters != ~0U &&
		    fsi->used_clusters + (u32)fsi->reserved_clus >= fsi->total_clusters - 2)
			return -ENOSPC;

		clu.dir = last_clu + 1;
		clu.size = 0;
		clu.flags = p_dir->flags;
		err = fsi->fs_func->alloc_cluster(sb, 1, &clu, 0x10);
		if (err)
			return err;
		if (is_fat(fsi))
			clu.flags = ALLOC_FAT_CHAIN;
		// The cluster is zeroed before it is linked, so that old contents never show up as entries
		// and a failure can still give it back.
		if (__clear_cluster(inode, clu.dir)) {
			fsi->fs_func->free_cluster(sb, &clu, 0);
			return -EIO;
		}
		// A contiguous directory does not rely on FAT links, so its existing clusters must be
		// linked before a cluster elsewhere can be chained on.
		if (clu.flags != p_dir->flags) {
			if (chain_cont_cluster(sb, p_dir->dir, p_dir->size))
				return -EIO;
			p_dir->flags = ALLOC_FAT_CHAIN;
		}
		if (clu.flags == ALLOC_FAT_CHAIN && fat_ent_set(sb, last_clu, clu.dir))
			return -EIO;

		// No free run reached the old end, so the run starts in the new cluster: size 3 with 128
		// entries per cluster gives index 384. This needs the size from before the increment
		// below.
		if (hint_femp.eidx == -1) {
			hint_femp.eidx = (s32)(p_dir->size * fsi->entries_per_clus);
			hint_femp.count = (s32)fsi->entries_per_clus;
			hint_femp.cur.dir = clu.dir;
			hint_femp.cur.size = 0;
			hint_femp.cur.flags = clu.flags;
		} else {
			hint_femp.cur.size++; /* the run goes on into the new cluster */
		}
		p_dir->size++;

		i_size_write(inode, i_size_read(inode) + fsi->cluster_bytes);
		qi->i_size_aligned += fsi->cluster_bytes;
		qi->i_size_ondisk += fsi->cluster_bytes;
		inode->i_blocks += 1ULL << (fsi->cluster_shift - 9);
		fid->size += fsi->cluster_bytes;
		fid->flags = p_dir->flags;
	}
}
