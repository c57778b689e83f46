// SPDX-License-Identifier: GPL-2.0
/*
 * Namespace changes of the directory core: create, mkdir, removal of
 * entries (and of a file with its clusters), rename and move, and the
 * direct data path through a file's chain that symbolic-link targets use.
 * Every change of the directory structure is bracketed by the volume flag:
 * dirty before the first write, clean after the operation.
 */
#include "core_walk.h"

#include <linux/dcache.h>
#include <linux/iversion.h>
#include <linux/slab.h>

namespace {

// Rounds a byte size up to whole clusters. With 4096-byte clusters, 1 and 4096 give 1 and 4097
// gives 2. Zero is handled apart because size - 1 would wrap to a huge value.
u32 clusters_in(FS_INFO_T *fsi, u64 size)
{
	return size ? (u32)((size - 1) >> fsi->cluster_shift) + 1 : 0;
}

bool is_fat(FS_INFO_T *fsi)
{
	return fsi->vol_type != EXFAT;
}

// The allocation flag of an object that owns no cluster yet: exFAT starts out contiguous, while
// the FAT types always link clusters through the table.
u8 empty_flags(FS_INFO_T *fsi)
{
	return is_fat(fsi) ? ALLOC_FAT_CHAIN : ALLOC_NO_FAT_CHAIN;
}

// The length matters most for a contiguous chain, which has no links in the table and is bounded
// only by this count, so fid->size must be current when the chain is built.
CHAIN_T chain_of(FS_INFO_T *fsi, FILE_ID_T *fid)
{
	return { fid->start_clu, clusters_in(fsi, fid->size), fid->flags };
}

/* Name preparation in creating mode: a lossy conversion is refused. */
s32 prepare_create_name(struct super_block *sb, const u8 *name, UNI_NAME_T *uni)
{
	s32 lossy = 0;
	s32 ret = qfat_prepare_name(sb, name, uni, &lossy);

	if (ret)
		return ret;
	return (lossy & NLS_NAME_LOSSY) ? -EINVAL : 0;
}

/* The common start of create, mkdir: the directory, the entry count, the
 * short name and a place for the new entries (volume marked dirty). */
s32 prepare_new_entry(struct inode *dir_inode, const u8 *name, CHAIN_T *p_dir, UNI_NAME_T *uni,
		      DOS_NAME_T *dos, s32 *num_entries)
{
	struct super_block *sb = dir_inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	FILE_ID_T *dfid = &QFAT_I(dir_inode)->fid;
	s32 ret;

	// The name is checked before the volume is marked dirty. From here on a negative value is an
	// error, and the final result is the index of the free place, which callers test with < 0.
	ret = prepare_create_name(sb, name, uni);
	if (ret)
		return ret;
	*p_dir = chain_of(fsi, dfid);
	__fs_set_vol_flags(sb, VOL_DIRTY, 0);
	ret = get_num_entries_and_dos_name(sb, p_dir, uni, num_entries, dos, 0);
	if (ret)
		return ret;
	return find_empty_entry(dir_inode, p_dir, *num_entries);
}

// Fills only what files and directories share. The caller must still set attr, type, size,
// start_clu and hint_lookup, and mkdir also replaces flags with those of the cluster it got.
void fid_new(FS_INFO_T *fsi, FILE_ID_T *fid, CHAIN_T *p_dir, s32 entry)
{
	fid->dir = *p_dir;
	fid->entry = entry;
	fid->rwoffset = 0;
	fid->version = 0;
	// CLUS_EOF here means that there is no mapping hint; link_cluster tests for it before using
	// the pair.
	fid->hint_bmap.off = CLUS_EOF;
	fid->hint_bmap.clu = CLUS_EOF;
	fid->hint_femp.eidx = -1;
	fid->flags = empty_flags(fsi);
}

/* The entry of fid must still be readable. */
bool entry_readable(struct super_block *sb, FILE_ID_T *fid)
{
	return get_dentry_in_dir(sb, &fid->dir, fid->entry, nullptr) != nullptr;
}

/* Refreshes a fid's directory from its parent inode when they differ. */
void refresh_dir(FS_INFO_T *fsi, FILE_ID_T *fid, FILE_ID_T *parent)
{
	// A fid holds its own copy of the parent's chain. The parent may have grown or changed its
	// allocation flag since the copy was made, and a stale length or flag would misplace or cut
	// off entry lookups.
	u32 len = clusters_in(fsi, parent->size);

	if (fid->dir.dir != parent->start_clu || fid->dir.flags != parent->flags || fid->dir.size != len) {
		fid->dir.dir = parent->start_clu;
		fid->dir.flags = parent->flags;
		fid->dir.size = len;
	}
}

/* Entry index 0 or 1 of a FAT subdirectory: its dot entries. */
bool is_dot_entry(FS_INFO_T *fsi, FILE_ID_T *fid)
{
	// The root directory of a FAT volume has no dot entries, so indexes 0 and 1 there are ordinary
	// entries and must stay removable.
	return is_fat(fsi) && fid->dir.dir != fsi->root_cluster && fid->entry >= 0 && fid->entry < 2;
}

} // namespace

// Creates an empty file and fills fid for it; no cluster is taken until data is written. The
// variable entry carries the index of the new entry first and the return value afterwards.
s32 fscore_create(struct inode *inode, u8 *path, u8 mode, FILE_ID_T *fid)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	UNI_NAME_T uni;
	DOS_NAME_T dos;
	CHAIN_T dir;
	s32 num_entries, entry, ret;

	entry = prepare_new_entry(inode, path, &dir, &uni, &dos, &num_entries);
	if (entry < 0)
		goto out;
	// The entry on disk records no start cluster as CLUS_FREE, while the fid below uses CLUS_EOF
	// for the same state.
	ret = fsi->fs_func->init_dir_entry(sb, &dir, entry, TYPE_FILE | mode, CLUS_FREE, 0);
	if (!ret)
		ret = fsi->fs_func->init_ext_entry(sb, &dir, entry, num_entries, &uni, &dos);
	if (ret) {
		entry = ret;
		goto out;
	}
	fid_new(fsi, fid, &dir, entry);
	fid->attr = ATTR_ARCHIVE | mode;
	fid->type = TYPE_FILE;
	fid->size = 0;
	fid->start_clu = CLUS_EOF;
	fid->hint_lookup.clu = CLUS_EOF;
	fid->hint_lookup.eidx = 0;
	// Success is reported as 0, not as the entry index, which the caller finds in fid->entry.
	entry = 0;
out:
	__fs_set_vol_flags(sb, VOL_CLEAN, 0);
	return entry;
}

// Builds the new directory from the inside out: a cluster is taken, cleared and, on FAT, given its
// dot entries, and only then does the parent get an entry that points to it. A failure before that
// last step leaves no new name in the parent, only a cluster to give back.
s32 fscore_mkdir(struct inode *inode, u8 *path, FILE_ID_T *fid)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	const FORMAT_FUNC_T *ops = fsi->fs_func;
	FILE_ID_T *dfid = &QFAT_I(inode)->fid;
	UNI_NAME_T uni;
	DOS_NAME_T dos;
	CHAIN_T dir, clu;
	s32 num_entries, entry, ret;

	entry = prepare_new_entry(inode, path, &dir, &uni, &dos, &num_entries);
	if (entry < 0) {
		ret = entry;
		goto out;
	}
	// A used count of ~0U means the count is not known, and the check is skipped. The total
	// includes the two cluster numbers below the first usable one: with a total of 1002 and 10
	// reserved, a used count of 990 is refused and 989 passes.
	if (fsi->used_clusters != ~0U && fsi->used_clusters + (u32)fsi->reserved_clus >= fsi->total_clusters - 2) {
		ret = -ENOSPC;
		goto out;
	}
	clu.dir = CLUS_EOF;
	clu.size = 0;
	clu.flags = empty_flags(fsi);
	ret = ops->alloc_cluster(sb, 1, &clu, 0x10);
	if (ret)
		goto out;
	// The size must be 1 before any jump to free_clu, since the chain is released by this length.
	clu.size = 1;
	if (is_fat(fsi))
		clu.flags = ALLOC_FAT_CHAIN;
	// Whatever the cluster held before would otherwise be read as directory entries.
	ret = __clear_cluster(inode, clu.dir);
	if (ret)
		goto free_clu;

	// exFAT directories store no dot entries, so this step is for the FAT types only.
	if (is_fat(fsi)) {
		DOS_NAME_T dot = {};
		// By FAT convention the ".." entry of a directory directly under the root holds cluster 0,
		// even where the root has a real cluster number. A parent entry index of -1 also marks the
		// root.
		u32 parent = dfid->start_clu == fsi->root_cluster || dfid->entry == -1 ? CLUS_FREE : dfid->start_clu;

		memcpy(dot.name, ".          ", DOS_NAME_LENGTH);
		ret = ops->init_dir_entry(sb, &clu, 0, TYPE_DIR, clu.dir, 0);
		if (!ret)
			ret = ops->init_ext_entry(sb, &clu, 0, 1, nullptr, &dot);
		memcpy(dot.name, "..         ", DOS_NAME_LENGTH);
		if (!ret)
			ret = ops->init_dir_entry(sb, &clu, 1, TYPE_DIR, parent, 0);
		if (!ret)
			ret = ops->init_ext_entry(sb, &clu, 1, 1, nullptr, &dot);
		if (ret)
			goto free_clu;
	}
	ret = ops->init_dir_entry(sb, &dir, entry, TYPE_DIR, clu.dir, fsi->cluster_bytes);
	if (!ret)
		ret = ops->init_ext_entry(sb, &dir, entry, num_entries, &uni, &dos);
	if (ret) {
		/* The parent may hold part of the new entry: mark it deleted. */
		ops->delete_dir_entry(sb, &dir, entry, 0, num_entries);
		goto free_clu;
	}

	fid_new(fsi, fid, &dir, entry);
	fid->attr = ATTR_SUBDIR;
	fid->type = TYPE_DIR;
	fid->size = fsi->cluster_bytes;
	fid->start_clu = clu.dir;
	// Taken from the chain and not from fid_new, so that the fid describes the cluster as it was
	// really allocated.
	fid->flags = clu.flags;
	fid->hint_lookup.clu = clu.dir;
	fid->hint_lookup.eidx = 0;
	goto out;

free_clu:
	/* A failed mkdir gives back the cluster it took. */
	ops->free_cluster(sb, &clu, 1);
out:
	__fs_set_vol_flags(sb, VOL_CLEAN, 0);
	return ret;
}

// Deletes the main entry at the given index together with its extension entries. It leaves
// clusters, fid and volume flag alone; those are up to the caller.
s32 remove_file(struct inode *inode, CHAIN_T *p_dir, s32 entry)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	DENTRY_T *ep;
	u64 sector;
	s32 num_entries;

	ep = get_dentry_in_dir(sb, p_dir, entry, &sector);
	if (!ep)
		return -EIO;
	// ep points into this cached sector, so the sector is locked while count_ext_entries works
	// with it.
	dcache_lock(sb, sector);
	num_entries = fsi->fs_func->count_ext_entries(sb, p_dir, entry, ep);
	dcache_unlock(sb, sector);
	if (num_entries < 0)
		return -EIO;
	// The count covers extension entries only; the added one is the main entry itself.
	return fsi->fs_func->delete_dir_entry(sb, p_dir, entry, 0, num_entries + 1) ? -EIO : 0;
}

// Removes the name but not the data: start_clu, size and flags stay in the fid, so the clusters
// can still be reached through it. fscore_remove is the variant that also frees them.
s32 fscore_unlink(struct inode *inode, FILE_ID_T *fid)
{
	struct super_block *sb = inode->i_sb;

	if (fid->dir.dir == DELETED_DIR_MARKER) {
		qfat_dmsg_err("abnormal access to deleted dentry\n");
		return -ENOENT;
	}
	if (!entry_readable(sb, fid))
		return -EIO;
	__fs_set_vol_flags(sb, VOL_DIRTY, 0);
	if (remove_file(inode, &fid->dir, fid->entry))
		return -EIO; /* the volume stays marked dirty */
	// From now on the old place may be reused by another name. The marker makes later calls with
	// this fid fail with -ENOENT and keeps fscore_write_link from updating an entry that is no
	// longer its own.
	fid->dir.dir = DELETED_DIR_MARKER;
	__fs_set_vol_flags(sb, VOL_CLEAN, 0);
	return 0;
}

// Removes the entries of an empty directory. The directory's own clusters are not freed here, and
// the fid keeps its start cluster and size.
s32 fscore_rmdir(struct inode *inode, FILE_ID_T *fid)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	CHAIN_T clu;
	s32 ret;

	if (fid->dir.dir == DELETED_DIR_MARKER) {
		qfat_dmsg_err("abnormal access to deleted dentry\n");
		return -ENOENT;
	}
	if (is_dot_entry(fsi, fid))
		return -EPERM;
	if (!entry_readable(sb, fid))
		return -EIO;
	clu = chain_of(fsi, fid);
	ret = check_dir_empty(sb, &clu);
	if (ret) {
		// A directory that still has entries is an ordinary refusal and is returned without a
		// message; only a read failure is logged.
		if (ret == -EIO)
			qfat_dmsg_err("failed to check_dir_empty : err(%d)\n", ret);
		return ret;
	}
	__fs_set_vol_flags(sb, VOL_DIRTY, 0);
	ret = remove_file(inode, &fid->dir, fid->entry);
	if (ret) {
		qfat_dmsg_err("failed to remove_file : err(%d)\n", ret);
		return ret;
	}
	fid->dir.dir = DELETED_DIR_MARKER;
	__fs_set_vol_flags(sb, VOL_CLEAN, 0);
	return 0;
}

// Deletes the entries first and frees the clusters second. If the entries cannot be removed, the
// clusters are left untouched, so a name that is still listed never points to clusters already
// given back by this call.
s32 fscore_remove(struct inode *inode, FILE_ID_T *fid)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	CHAIN_T clu;
	s32 ret;

	if (fid->dir.dir == DELETED_DIR_MARKER) {
		qfat_dmsg_err("abnormal access to deleted dentry\n");
		return -ENOENT;
	}
	if (!entry_readable(sb, fid))
		return -EIO;
	__fs_set_vol_flags(sb, VOL_DIRTY, 0);
	ret = remove_file(inode, &fid->dir, fid->entry);
	if (ret)
		return ret;
	// Cached mappings must go before the clusters are freed, or a later lookup could return a
	// cluster that already belongs to another file.
	extent_cache_inval_inode(inode);
	clu = chain_of(fsi, fid);
	ret = fsi->fs_func->free_cluster(sb, &clu, 0);
	// The fid is emptied even when free_cluster failed, because the entries are already gone; the
	// error is still returned.
	fid->size = 0;
	fid->start_clu = CLUS_EOF;
	fid->flags = empty_flags(fsi);
	fid->dir.dir = DELETED_DIR_MARKER;
	__fs_set_vol_flags(sb, VOL_CLEAN, 0);
	return ret;
}

namespace {

/* Copies the main entry from (src, s) to (dst, d): the 32-byte entry on FAT,
 * the file and stream entries on exFAT (the names follow from
 * init_ext_entry). A file's entry gets the archive attribute (also in fid). */
s32 copy_main_entry(struct super_block *sb, CHAIN_T *src, s32 s, CHAIN_T *dst, s32 d, FILE_ID_T *fid)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	s32 n = is_fat(fsi) ? 1 : 2;
	DENTRY_T tmp[2], *ep;
	u64 sector;

	// All source entries are copied to the stack before the first write, so the copy does not
	// depend on a cache pointer staying valid across later lookups.
	for (s32 i = 0; i < n; i++) {
		ep = get_dentry_in_dir(sb, src, s + i, &sector);
		if (!ep)
			return -EIO;
		memcpy(&tmp[i], ep, sizeof(tmp[i]));
	}
	if (fsi->fs_func->get_entry_type(&tmp[0]) == TYPE_FILE) {
		fsi->fs_func->set_entry_attr(&tmp[0], fsi->fs_func->get_entry_attr(&tmp[0]) | ATTR_ARCHIVE);
		fid->attr |= ATTR_ARCHIVE;
	}
	for (s32 i = 0; i < n; i++) {
		ep = get_dentry_in_dir(sb, dst, d + i, &sector);
		if (!ep)
			return -EIO;
		memcpy(ep, &tmp[i], sizeof(tmp[i]));
		if (dcache_modify(sb, sector))
			return -EIO;
	}
	return 0;
}

/* Extension entries of the entry at (dir, entry); -EIO when unreadable. */
s32 count_ext(struct super_block *sb, CHAIN_T *dir, s32 entry)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u64 sector;
	DENTRY_T *ep = get_dentry_in_dir(sb, dir, entry, &sector);
	s32 n;

	if (!ep)
		return -EIO;
	dcache_lock(sb, sector);
	n = fsi->fs_func->count_ext_entries(sb, dir, entry, ep);
	dcache_unlock(sb, sector);
	return n < 0 ? -EIO : n;
}

/*
 * The directory cache writes back newest first, so the deletion of the old
 * entries could reach the disk before the new ones: a crash in between
 * would leave the file under no name. The new entries are written and
 * waited for before the old ones are deleted; a crash then leaves it under
 * both names at worst, which a repair tool resolves without losing data.
 */
s32 settle_new_entries(struct super_block *sb)
{
	return dcache_flush(sb, 1) < 0 ? -EIO : 0;
}

// Gives the entry a new name within the same directory. Both counts decide the way: num_old leaves
// out the main entry, while num_new includes it. The fid's index changes only when the entries
// have to move.
s32 rename_in_dir(struct inode *dir_inode, CHAIN_T *p_dir, s32 oldentry, UNI_NAME_T *uni, FILE_ID_T *fid)
{
	struct super_block *sb = dir_inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	const FORMAT_FUNC_T *ops = fsi->fs_func;
	DOS_NAME_T dos;
	s32 num_old, num_new, newentry, ret;
	u64 sector;
	DENTRY_T *ep;

	num_old = count_ext(sb, p_dir, oldentry);
	if (num_old < 0)
		return -EIO;
	ret = get_num_entries_and_dos_name(sb, p_dir, uni, &num_new, &dos, 0);
	if (ret)
		return ret;

	// The new name fits into the old place. With 1 + 4 old entries and 3 needed, the first three
	// are rewritten and those at offsets 3 and 4 are deleted; with equal counts the range to
	// delete is empty.
	if (num_old + 1 >= num_new) {
		ep = get_dentry_in_dir(sb, p_dir, oldentry, &sector);
		if (!ep)
			return -EIO;
		if (ops->get_entry_type(ep) == TYPE_FILE) {
			ops->set_entry_attr(ep, ops->get_entry_attr(ep) | ATTR_ARCHIVE);
			fid->attr |= ATTR_ARCHIVE;
		}
		if (dcache_modify(sb, sector))
			return -EIO;
		ret = ops->init_ext_entry(sb, p_dir, oldentry, num_new, uni, &dos);
		if (ret)
			return ret;
		return ops->delete_dir_entry(sb, p_dir, oldentry, num_new, num_old + 1) ? -EIO : 0;
	}

	// The new name needs more room, for example 5 entries where the old one had 3. The old entries
	// stay until the new set is complete, so an error before the deletion leaves the old name in
	// place.
	newentry = find_empty_entry(dir_inode, p_dir, num_new);
	if (newentry < 0)
		return newentry;
	ret = copy_main_entry(sb, p_dir, oldentry, p_dir, newentry, fid);
	if (ret)
		return ret;
	ret = ops->init_ext_entry(sb, p_dir, newentry, num_new, uni, &dos);
	if (ret)
		return ret;
	if (settle_new_entries(sb))
		return -EIO;
	if (ops->delete_dir_entry(sb, p_dir, oldentry, 0, num_old + 1))
		return -EIO;
	fid->entry = newentry;
	return 0;
}

// Writes the entries into the new directory, flushes them and then deletes the old ones. The fid
// takes its new directory and index only after the deletion has succeeded; until then it still
// refers to the old place.
s32 move_to_dir(struct inode *new_inode, CHAIN_T *p_olddir, s32 oldentry, CHAIN_T *p_newdir, UNI_NAME_T *uni,
		FILE_ID_T *fid)
{
	struct super_block *sb = new_inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	const FORMAT_FUNC_T *ops = fsi->fs_func;
	DOS_NAME_T dos;
	s32 num_old, num_new, newentry, ret;

	if (fid->type == TYPE_DIR && fid->start_clu == p_newdir->dir)
		return -EINVAL; /* not into itself */
	num_old = count_ext(sb, p_olddir, oldentry);
	if (num_old < 0)
		return -EIO;
	ret = get_num_entries_and_dos_name(sb, p_newdir, uni, &num_new, &dos, 0);
	if (ret)
		return ret;
	newentry = find_empty_entry(new_inode, p_newdir, num_new);
	if (newentry < 0)
		return newentry;
	ret = copy_main_entry(sb, p_olddir, oldentry, p_newdir, newentry, fid);
	if (ret)
		return ret;
	// A moved FAT directory must have its ".." entry point to the new parent. That is entry 1 of
	// its first cluster, so a chain of length 1 is enough to reach it. As in mkdir, a parent that
	// is the root is stored as CLUS_FREE.
	if (is_fat(fsi) && fid->type == TYPE_DIR && !IS_CLUS_EOF(fid->start_clu)) {
		CHAIN_T sub = { fid->start_clu, 1, fid->flags };
		u64 sector;
		DENTRY_T *ep = get_dentry_in_dir(sb, &sub, 1, &sector);

		if (!ep)
			return -EIO;
		ops->set_entry_clu0(ep, p_newdir->dir == fsi->root_cluster ? CLUS_FREE : p_newdir->dir);
		if (dcache_modify(sb, sector))
			return -EIO;
	}
	ret = ops->init_ext_entry(sb, p_newdir, newentry, num_new, uni, &dos);
	if (ret)
		return ret;
	if (settle_new_entries(sb))
		return -EIO;
	if (ops->delete_dir_entry(sb, p_olddir, oldentry, 0, num_old + 1))
		return -EIO;
	fid->dir = *p_newdir;
	fid->entry = newentry;
	return 0;
}

/* Deletes the replaced target's entries; a directory's clusters go now. */
s32 drop_target(struct super_block *sb, struct inode *target, FILE_ID_T *tfid)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	s32 n = count_ext(sb, &tfid->dir, tfid->entry);

	if (n < 0)
		return -EIO;
	if (fsi->fs_func->delete_dir_entry(sb, &tfid->dir, tfid->entry, 0, n + 1))
		return -EIO;
	// For a file only the entries go: its start cluster, size and flags stay in the fid, so its
	// data remains reachable through the inode.
	if (tfid->type == TYPE_DIR) {
		CHAIN_T clu = chain_of(fsi, tfid);

		if (fsi->fs_func->free_cluster(sb, &clu, 1))
			return -EIO;
		tfid->size = 0;
		tfid->start_clu = CLUS_EOF;
		tfid->flags = empty_flags(fsi);
		extent_cache_inval_inode(target);
	}
	tfid->dir.dir = DELETED_DIR_MARKER;
	return 0;
}

} // namespace

// Checks source and target, then renames within one directory or moves between two, and drops a
// replaced target last. The checks return directly because nothing has been changed yet; once the
// volume is marked dirty, every path runs to the common end.
s32 fscore_rename(struct inode *old_parent_inode, FILE_ID_T *fid, struct inode *new_parent_inode,
		  struct dentry *new_dentry)
{
	struct super_block *sb = old_parent_inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	FILE_ID_T *old_pfid = &QFAT_I(old_parent_inode)->fid;
	FILE_ID_T *new_pfid = &QFAT_I(new_parent_inode)->fid;
	struct inode *target = d_inode(new_dentry);
	FILE_ID_T *tfid = nullptr;
	UNI_NAME_T uni;
	CHAIN_T olddir, newdir;
	s32 ret;

	if (!new_dentry->d_name.len)
		return -EINVAL;
	if (fid->dir.dir == DELETED_DIR_MARKER) {
		qfat_dmsg_err("abnormal access to deleted source dentry\n");
		return -ENOENT;
	}
	refresh_dir(fsi, fid, old_pfid);
	if (is_dot_entry(fsi, fid))
		return -EPERM;
	if (!entry_readable(sb, fid))
		return -EIO;

	if (target) {
		tfid = &QFAT_I(target)->fid;
		if (tfid->dir.dir == DELETED_DIR_MARKER) {
			qfat_dmsg_err("abnormal access to deleted target dentry\n");
			return -EIO;
		}
		refresh_dir(fsi, tfid, new_pfid);
		if (!entry_readable(sb, tfid))
			return -EIO;
		// chain_of derives the number of clusters from this size, both for the emptiness check
		// below and for the freeing in drop_target, so it is taken from the inode.
		tfid->size = (u64)i_size_read(target);
		if (tfid->type == TYPE_DIR) {
			CHAIN_T tc = chain_of(fsi, tfid);

			ret = check_dir_empty(sb, &tc);
			if (ret)
				return ret;
		}
	}

	ret = prepare_create_name(sb, new_dentry->d_name.name, &uni);
	if (ret)
		return ret;
	olddir = fid->dir;
	newdir = chain_of(fsi, new_pfid);
	if (new_pfid->entry == -1)
		newdir = { fsi->root_cluster, newdir.size, newdir.flags };
	__fs_set_vol_flags(sb, VOL_DIRTY, 0);

	// A directory is identified by its start cluster, so equal start clusters mean a rename in
	// place.
	if (olddir.dir == newdir.dir)
		ret = rename_in_dir(new_parent_inode, &olddir, fid->entry, &uni, fid);
	else
		ret = move_to_dir(new_parent_inode, &olddir, fid->entry, &newdir, &uni, fid);

	// The target goes only after the source has its new entries; if the rename fails, the target
	// keeps its name and clusters.
	if (!ret && tfid)
		ret = drop_target(sb, target, tfid);
	__fs_set_vol_flags(sb, VOL_CLEAN, 0);
	return ret;
}

/* ---- the data path of link targets ---- */

namespace {

/* The disk cluster of file index clu_off, following the chain from the
 * mapping hint where it helps; CLUS_EOF past the end. */
s32 link_cluster(struct super_block *sb, FILE_ID_T *fid, u32 clu_off, u32 *clu, u32 *last)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 cur = fid->start_clu, idx = 0;

	*last = CLUS_EOF;
	if (IS_CLUS_EOF(cur)) {
		*clu = CLUS_EOF;
		return 0;
	}
	// Contiguous clusters need no table lookup. With start 10 and a size of 3 clusters, index 2
	// gives 12, and index 3 gives CLUS_EOF with last = 12, which the writer uses to extend the
	// file.
	if (fid->flags == ALLOC_NO_FAT_CHAIN) {
		u32 n = clusters_in(fsi, fid->size);

		*clu = clu_off < n ? cur + clu_off : CLUS_EOF;
		*last = n ? cur + n - 1 : CLUS_EOF;
		return 0;
	}
	// The hint helps only at or before the wanted index, as the chain cannot be followed
	// backwards. With a hint at index 3, reaching index 5 takes two lookups and not five.
	if (fid->hint_bmap.off != CLUS_EOF && fid->hint_bmap.off > 0 && fid->hint_bmap.off <= clu_off &&
	    fid->hint_bmap.clu >= CLUS_BASE && fid->hint_bmap.clu < fsi->total_clusters) {
		cur = fid->hint_bmap.clu;
		idx = fid->hint_bmap.off;
	}
	for (u32 steps = 0; idx < clu_off; steps++) {
		u32 next;

		// A sound chain cannot have more links than the volume has clusters, so reaching this
		// count means that it runs in a circle.
		if (steps >= fsi->total_clusters) {
			qfat_fs_error(sb, "%s: detected the cluster chain loop (start %u)", __func__, fid->start_clu);
			return -EIO;
		}
		if (fat_ent_get_safe(sb, cur, &next))
			return -EIO;
		*last = cur;
		if (IS_CLUS_EOF(next)) {
			*clu = CLUS_EOF;
			return 0;
		}
		cur = next;
		idx++;
	}
	if (cur < CLUS_BASE || cur >= fsi->total_clusters) {
		qfat_fs_error(sb, "invalid cluster mapped (start_clu : %u, clu : 0x%08x)", fid->start_clu, cur);
		return -EIO;
	}
	*clu = cur;
	return 0;
}

} // namespace

// Reads from fid->rwoffset, one sector at a time at most, and stops at the file size, so a short
// read is a success with a smaller rcount. On an error rcount stays 0, although rwoffset has
// already moved past the sectors copied.
s32 fscore_read_link(struct inode *inode, FILE_ID_T *fid, void *buffer, u64 count, u64 *rcount)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u8 *out = (u8 *)buffer;
	u64 done = 0;

	if (rcount)
		*rcount = 0;
	if (fid->type != TYPE_FILE)
		return -EPERM;
	if ((u64)fid->rwoffset > fid->size)
		fid->rwoffset = (s64)fid->size;
	count = std::min<u64>(count, fid->size - (u64)fid->rwoffset);
	while (done < count) {
		u64 off = (u64)fid->rwoffset;
		// With 4096-byte clusters and 512-byte sectors, offset 5000 lies in cluster index 1 at
		// byte 904, which is byte 392 of that cluster's second sector, so at most 120 bytes are
		// copied in this round.
		u32 clu_off = (u32)(off >> fsi->cluster_shift), clu, last;
		u64 in_clu = off & (fsi->cluster_bytes - 1);
		u64 sec_off = in_clu & (sb->s_blocksize - 1);
		u64 n = std::min<u64>(count - done, sb->s_blocksize - sec_off);
		struct buffer_head *bh = nullptr;

		if (link_cluster(sb, fid, clu_off, &clu, &last))
			return -EIO;
		if (IS_CLUS_EOF(clu)) {
			qfat_fs_error(sb, "link data beyond its chain (start_clu : %u)", fid->start_clu);
			return -EIO;
		}
		fid->hint_bmap.off = clu_off;
		fid->hint_bmap.clu = clu;
		if (read_sect(sb, CLUS_TO_SECT(fsi, clu) + (in_clu >> sb->s_blocksize_bits), &bh, 1)) {
			brelse(bh);
			return -EIO;
		}
		memcpy(out + done, bh->b_data + sec_off, n);
		brelse(bh);
		done += n;
		fid->rwoffset += (s64)n;
	}
	if (rcount)
		*rcount = done;
	return 0;
}

// Writes at fid->rwoffset sector by sector, extends the chain where it ends, and finally updates
// the directory entry once for the whole call. That update also runs after an error, so the
// sectors already written are recorded, and wcount tells how many bytes they hold.
s32 fscore_write_link(struct inode *inode, FILE_ID_T *fid, void *buffer, u64 count, u64 *wcount)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	const FORMAT_FUNC_T *ops = fsi->fs_func;
	const u8 *in = (const u8 *)buffer;
	u64 done = 0;
	bool modified = false;
	s32 ret = 0;

	if (wcount)
		*wcount = 0;
	if (fid->type != TYPE_FILE)
		return -EPERM;
	// A write starts at the end of the data at the latest, so no gap of unwritten bytes can arise
	// inside the file.
	if ((u64)fid->rwoffset > fid->size)
		fid->rwoffset = (s64)fid->size;
	if (!count)
		return 0;
	__fs_set_vol_flags(sb, VOL_DIRTY, 0);

	while (done < count) {
		u64 off = (u64)fid->rwoffset;
		u32 clu_off = (u32)(off >> fsi->cluster_shift), clu, last;
		u64 in_clu = off & (fsi->cluster_bytes - 1);
		u64 sec_off = in_clu & (sb->s_blocksize - 1);
		u64 n = std::min<u64>(count - done, sb->s_blocksize - sec_off);
		u64 sec;
		struct buffer_head *bh = nullptr;
		bool whole;

		ret = link_cluster(sb, fid, clu_off, &clu, &last);
		if (ret)
			break;
		if (IS_CLUS_EOF(clu)) {
			// Asks for the cluster right after the current last one, which gives a contiguous file
			// the chance to stay contiguous.
			CHAIN_T nc = { IS_CLUS_EOF(last) ? CLUS_EOF : last + 1, 0, fid->flags };
			/* A contiguous chain is known by the size written so far: it
			 * grows one cluster at a time, or clusters taken ahead of the
			 * data would be taken again (and leaked). */
			u32 num = fid->flags == ALLOC_NO_FAT_CHAIN ? 1
								    : (u32)((count - done - 1) >> fsi->cluster_shift) + 1;

			ret = ops->alloc_cluster(sb, num, &nc, 0x01);
			if (ret)
				break;
			if (is_fat(fsi))
				nc.flags = ALLOC_FAT_CHAIN;
			if (IS_CLUS_EOF(fid->start_clu)) {
				fid->start_clu = nc.dir;
				fid->flags = nc.flags;
			} else {
				// The new cluster did not continue the contiguous run. The existing clusters have
				// no links in the table yet, so these are written first; only then can the last
				// one be linked to the new cluster.
				if (nc.flags == ALLOC_FAT_CHAIN && fid->flags == ALLOC_NO_FAT_CHAIN) {
					if (chain_cont_cluster(sb, fid->start_clu, clusters_in(fsi, fid->size))) {
						ret = -EIO;
						break;
					}
					fid->flags = ALLOC_FAT_CHAIN;
				}
				if (nc.flags == ALLOC_FAT_CHAIN && fat_ent_set(sb, last, nc.dir)) {
					ret = -EIO;
					break;
				}
			}
			modified = true;
			clu = nc.dir;
		}
		fid->hint_bmap.off = clu_off;
		fid->hint_bmap.clu = clu;

		sec = CLUS_TO_SECT(fsi, clu) + (in_clu >> sb->s_blocksize_bits);
		/* Taken without reading when the write covers the whole sector or
		 * every byte of it that holds data. */
		whole = n == sb->s_blocksize || (sec_off == 0 && off + n >= fid->size);
		ret = read_sect(sb, sec, &bh, whole ? 0 : 1);
		if (ret) {
			brelse(bh);
			break;
		}
		if (whole && n < sb->s_blocksize)
			memset(bh->b_data, 0, sb->s_blocksize); /* a fresh sector holds no stale bytes */
		memcpy(bh->b_data + sec_off, in + done, n);
		ret = write_sect(sb, sec, bh, 0);
		brelse(bh);
		if (ret)
			break;
		done += n;
		fid->rwoffset += (s64)n;
		fid->attr |= ATTR_ARCHIVE;
		// The size grows only after the sector has been written, so it never counts bytes whose
		// write failed.
		if ((u64)fid->rwoffset > fid->size) {
			fid->size = (u64)fid->rwoffset;
			modified = true;
		}
	}

	// A deleted file has no entry of its own any more, and its old place may hold another name.
	if (fid->dir.dir != DELETED_DIR_MARKER) {
		u64 sector;
		DENTRY_T *ep = get_dentry_in_dir(sb, &fid->dir, fid->entry, &sector);
		TIMESTAMP_T tm;

		if (!ep) {
			// The first error is kept; a failure to update the entry is reported only if the data
			// path had none.
			ret = ret ? ret : -EIO;
		} else if (fsi->vol_type == EXFAT) {
			// exFAT guards a file's entries with one checksum over the whole set, so the set is
			// loaded together, changed and written back with a new checksum. ep is the file entry
			// and ep + 1 the stream entry with flag, start cluster and size.
			ENTRY_SET_CACHE_T *es = get_dentry_set_in_dir(sb, &fid->dir, fid->entry, ES_ALL_ENTRIES, &ep);

			if (!es) {
				ret = ret ? ret : -EIO;
			} else {
				ops->set_entry_time(ep, tm_now(sb, &tm), TM_MODIFY);
				ops->set_entry_attr(ep, fid->attr);
				if (modified) {
					ops->set_entry_flag(ep + 1, fid->flags);
					if (ops->get_entry_clu0(ep + 1) != fid->start_clu)
						ops->set_entry_clu0(ep + 1, fid->start_clu);
					ops->set_entry_size(ep + 1, fid->size);
				}
				if (update_dir_chksum_with_entry_set(sb, es))
					ret = ret ? ret : -EIO;
				release_dentry_set(es);
			}
		} else {
			ops->set_entry_time(ep, tm_now(sb, &tm), TM_MODIFY);
			ops->set_entry_attr(ep, fid->attr);
			if (modified) {
				if (ops->get_entry_clu0(ep) != fid->start_clu)
					ops->set_entry_clu0(ep, fid->start_clu);
				ops->set_entry_size(ep, fid->size);
			}
			if (dcache_modify(sb, sector))
				ret = ret ? ret : -EIO;
		}
	}
	__fs_set_vol_flags(sb, VOL_CLEAN, 0);
	if (wcount)
		*wcount = done;
	return ret;
}
