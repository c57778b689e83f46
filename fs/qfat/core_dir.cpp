// SPDX-License-Identifier: GPL-2.0
/*
 * Format-neutral directory core: name preparation and lookup. Every start
 * cluster read from an entry is checked against the volume before anything
 * follows it.
 */
#include "qfat.h"

#include <linux/iversion.h>

namespace {

const char *const reserved_names[] = {
	"AUX     ", "CON     ", "NUL     ", "PRN     ", "COM1    ", "COM2    ", "COM3    ", "COM4    ",
	"COM5    ", "COM6    ", "COM7    ", "COM8    ", "COM9    ", "LPT1    ", "LPT2    ", "LPT3    ",
	"LPT4    ", "LPT5    ", "LPT6    ", "LPT7    ", "LPT8    ", "LPT9    ",
};

u32 clusters_in(FS_INFO_T *fsi, u64 size)
{
	return size ? (u32)((size - 1) >> fsi->cluster_shift) + 1 : 0;
}

/*
 * An exFAT file's identity from the first two entries of its set. The size
 * is the valid data length; a contiguous chain must fit in the volume.
 */
s32 exfat_lookup_fill(struct super_block *sb, CHAIN_T *dir, s32 dentry, FILE_ID_T *fid)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	const FORMAT_FUNC_T *ops = fsi->fs_func;
	ENTRY_SET_CACHE_T *es;
	DENTRY_T *ep;
	u64 clus;

	es = get_dentry_set_in_dir(sb, dir, dentry, ES_2_ENTRIES, &ep);
	if (!es)
		return -EIO;
	fid->type = ops->get_entry_type(ep);
	fid->rwoffset = 0;
	fid->hint_bmap.off = CLUS_EOF;
	fid->attr = ops->get_entry_attr(ep);
	fid->flags = ops->get_entry_flag(ep + 1);
	fid->size = ops->get_entry_validsize(ep + 1);
	fid->start_clu = ops->get_entry_clu0(ep + 1);
	release_dentry_set(es);

	if (fid->flags != ALLOC_NO_FAT_CHAIN)
		fid->flags = ALLOC_FAT_CHAIN;
	if (fid->type == TYPE_DIR && fid->size)
		fid->size = ((fid->size - 1) | (fsi->cluster_bytes - 1)) + 1;
	if (fid->size == 0) {
		if (fid->type == TYPE_DIR && fid->start_clu)
			qfat_dmsg_err("bogus directory: not zero cluster(%u), but zero size (p_dir : %u, entry : 0x%08x)\n",
				      fid->start_clu, dir->dir, dentry);
		fid->flags = ALLOC_NO_FAT_CHAIN;
		fid->start_clu = CLUS_EOF;
		return 0;
	}
	if (!fid->start_clu) {
		qfat_fs_error(sb, "non-zero size file starts with zero cluster (size : %llu, p_dir : %u, entry : 0x%08x)",
			      (unsigned long long)fid->size, dir->dir, dentry);
		return -EIO;
	}
	clus = ((fid->size - 1) >> fsi->cluster_shift) + 1;
	if (fid->start_clu < CLUS_BASE || fid->start_clu >= fsi->total_clusters ||
	    (fid->flags == ALLOC_NO_FAT_CHAIN && fid->start_clu + clus > fsi->total_clusters)) {
		qfat_fs_error(sb, "invalid start cluster (clu : 0x%08x, p_dir : %u, entry : 0x%08x)", fid->start_clu,
			      dir->dir, dentry);
		return -EIO;
	}
	return 0;
}

} // namespace

s32 qfat_prepare_name(struct super_block *sb, const u8 *name, UNI_NAME_T *uni, s32 *lossy)
{
	s32 len = (s32)strlen((const char *)name);
	s32 ret;

	while (len > 0 && name[len - 1] == '.')
		len--; /* trailing dots are dropped; dots only leave nothing */
	if (len == 0)
		return -ENOENT;
	if (len > MAX_NAME_LENGTH * NLS_MAX_CHARSET_SIZE)
		return -ENAMETOOLONG;
	ret = nls_vfsname_to_uni16s(sb, name, len, uni, lossy);
	if (ret < 0)
		return ret;
	if (!uni->name_len)
		return -EINVAL;
	return 0;
}

s32 get_num_entries_and_dos_name(struct super_block *sb, CHAIN_T *p_dir, UNI_NAME_T *p_uniname, s32 *entries,
				 DOS_NAME_T *p_dosname, u32 lookup)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	s32 num_entries = fsi->fs_func->calc_num_entries(p_uniname);
	s32 lossy = 0;

	if (num_entries == 0)
		return -EINVAL;
	if (fsi->vol_type == EXFAT) {
		*entries = num_entries;
		return 0;
	}
	nls_uni16s_to_sfn(sb, p_uniname, p_dosname, &lossy);
	if (lossy) {
		if (!lookup)
			return -EINVAL; /* creating: short-name generation comes with the namespace changes */
		p_dosname->name[0] = '\0';
	} else {
		for (const char *r : reserved_names)
			if (!memcmp(p_dosname->name, r, 8)) /* the 8-character base */
				return -EINVAL;
		if (p_dosname->name_case != 0xFF)
			num_entries = 1;
		else if (num_entries > 1)
			p_dosname->name_case = 0x0;
	}
	*entries = num_entries;
	return 0;
}

s32 fscore_lookup(struct inode *inode, u8 *path, FILE_ID_T *fid)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	FILE_ID_T *dir_fid = &QFAT_I(inode)->fid;
	UNI_NAME_T uni;
	DOS_NAME_T dos;
	CHAIN_T dir;
	DENTRY_T *ep;
	s32 lossy, num_entries, dentry, ret;

	ret = qfat_prepare_name(sb, path, &uni, &lossy);
	if (ret)
		return ret;
	dir.dir = dir_fid->start_clu;
	dir.size = clusters_in(fsi, dir_fid->size);
	dir.flags = dir_fid->flags;
	ret = get_num_entries_and_dos_name(sb, &dir, &uni, &num_entries, &dos, 1);
	if (ret)
		return ret;

	if (dir_fid->version != (u32)inode_peek_iversion(inode)) {
		dir_fid->hint_lookup.clu = dir.dir;
		dir_fid->hint_lookup.eidx = 0;
		dir_fid->version = (u32)inode_peek_iversion(inode);
		dir_fid->hint_femp.eidx = -1;
	}

	dentry = fsi->fs_func->find_dir_entry(sb, dir_fid, &dir, &uni, num_entries, &dos, TYPE_ALL);
	if (dentry < 0 && dentry != -EEXIST)
		return dentry;

	fid->dir = dir;
	fid->entry = dentry;
	if (dentry == -EEXIST) {
		fid->type = TYPE_DIR;
		fid->rwoffset = 0;
		fid->hint_bmap.off = CLUS_EOF;
		fid->attr = ATTR_SUBDIR;
		fid->flags = ALLOC_FAT_CHAIN;
		fid->size = 0;
		fid->start_clu = fsi->root_cluster;
	} else if (fsi->vol_type == EXFAT) {
		ret = exfat_lookup_fill(sb, &dir, dentry, fid);
		if (ret)
			return ret;
	} else {
		ep = get_dentry_in_dir(sb, &dir, dentry, nullptr);
		if (!ep)
			return -EIO;
		fid->type = fsi->fs_func->get_entry_type(ep);
		fid->rwoffset = 0;
		fid->hint_bmap.off = CLUS_EOF;
		fid->attr = fsi->fs_func->get_entry_attr(ep);
		fid->flags = ALLOC_FAT_CHAIN;
		fid->size = fsi->fs_func->get_entry_size(ep);
		fid->start_clu = fsi->fs_func->get_entry_clu0(ep);

		if (fid->start_clu && !IS_CLUS_EOF(fid->start_clu) &&
		    (fid->start_clu < CLUS_BASE || fid->start_clu >= fsi->total_clusters)) {
			qfat_fs_error(sb, "invalid start cluster (clu : 0x%08x, p_dir : %u, entry : 0x%08x)",
				      fid->start_clu, dir.dir, dentry);
			return -EIO;
		}
		if (fid->type == TYPE_DIR) {
			CHAIN_T chain = {fid->start_clu, 0, fid->flags};
			u32 count = 0;

			if (__count_num_clusters(sb, &chain, &count))
				return -EIO;
			fid->size = (u64)count << fsi->cluster_shift;
		}
		if (fid->size == 0) {
			fid->flags = ALLOC_FAT_CHAIN;
			fid->start_clu = CLUS_EOF;
		}
		if (!fid->start_clu) {
			qfat_fs_error(sb,
				      "non-zero size file starts with zero cluster "
				      "(size : %llu, p_dir : %u, entry : 0x%08x)",
				      (unsigned long long)fid->size, dir.dir, dentry);
			return -EIO;
		}
	}
	fid->version = 0;
	fid->hint_lookup.clu = fid->start_clu;
	fid->hint_lookup.eidx = 0;
	fid->hint_femp.eidx = -1;
	return 0;
}
