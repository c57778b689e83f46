// SPDX-License-Identifier: GPL-2.0
/*
 * Directory reading: positions are byte offsets of 32-byte entries; volumes
 * whose directories carry no "." and ".." (exFAT, the FAT root) get them
 * emulated at positions 0 and 1. s_lock is dropped while an entry is
 * handed to the caller.
 */
#include "api.h"
#include "qfat.h"

#include <linux/dcache.h>
#include <linux/fs_types.h>
#include <linux/slab.h>

#define QFAT_ROOT_INO 1
#define QFAT_NAMEBUF_LEN 4096 /* the platform's path size */
#define QFAT_NAME_HALF 1536

namespace {

/* The inode number readdir reports for the entry at index eidx of inode. */
unsigned long entry_ino(struct inode *inode, const char *name, s64 eidx)
{
	struct super_block *sb = inode->i_sb;
	FILE_ID_T *fid = &QFAT_I(inode)->fid;
	struct inode *tmp;
	unsigned long ino;

	if (!strcmp(name, "."))
		return inode->i_ino;
	if (!strcmp(name, "..")) {
		/* The parent of an on-disk ".." is the directory's parent. */
		return inode->i_ino == QFAT_ROOT_INO ? QFAT_ROOT_INO : 0;
	}
	tmp = qfat_iget(sb, ((loff_t)fid->start_clu << 32) | (u32)eidx);
	if (tmp) {
		ino = tmp->i_ino;
		iput(tmp);
		return ino;
	}
	return iunique(sb, QFAT_ROOT_INO);
}

int qfat_iterate(struct file *filp, struct dir_context *ctx)
{
	struct inode *inode = file_inode(filp);
	struct super_block *sb = inode->i_sb;
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	FS_INFO_T *fsi = &sbi->fsi;
	struct qfat_inode_info *qi = QFAT_I(inode);
	ENTRY_INFO_T de = {};
	bool fake_dots = false;
	char *namebuf;
	loff_t cpos;
	int err = 0;

	namebuf = (char *)kmalloc(QFAT_NAMEBUF_LEN, GFP_KERNEL);
	if (!namebuf)
		return -ENOMEM;
	de.NameBuf.lfn = namebuf;
	de.NameBuf.lfnbuf_len = QFAT_NAME_HALF;
	de.NameBuf.sfn = namebuf + QFAT_NAME_HALF;
	de.NameBuf.sfnbuf_len = QFAT_NAME_HALF;

	mutex_lock(&sbi->s_lock);
	cpos = ctx->pos;
	if (fsi->vol_type == EXFAT || inode->i_ino == QFAT_ROOT_INO) {
		if (!dir_emit_dots(filp, ctx))
			goto out;
		if (ctx->pos == 2) {
			fake_dots = true;
			cpos = 0;
		}
	}
	if (cpos & ((1 << DENTRY_SIZE_BITS) - 1)) {
		err = -ENOENT;
		goto out;
	}

	while (cpos < i_size_read(inode)) {
		unsigned long inum;
		s64 eidx;

		qi->fid.rwoffset = cpos >> DENTRY_SIZE_BITS;
		err = fsapi_readdir(inode, &de);
		if (err) {
			if (err == -EIO) {
				cpos += fsi->cluster_bytes;
				cpos &= ~((loff_t)fsi->cluster_bytes - 1);
			}
			err = -EIO;
			break;
		}
		cpos = qi->fid.rwoffset << DENTRY_SIZE_BITS;
		if (!de.NameBuf.lfn[0])
			break;
		eidx = qi->fid.rwoffset - 1;
		inum = entry_ino(inode, de.NameBuf.lfn, eidx);
		if (!inum) {
			struct dentry *parent = dget_parent(filp->f_path.dentry);

			inum = parent->d_inode ? parent->d_inode->i_ino : inode->i_ino;
			dput(parent);
		}
		mutex_unlock(&sbi->s_lock);
		if (!dir_emit(ctx, de.NameBuf.lfn, (int)strlen(de.NameBuf.lfn), inum,
			      (de.Attr & ATTR_SUBDIR) ? DT_DIR : DT_REG)) {
			kfree(namebuf);
			return 0;
		}
		mutex_lock(&sbi->s_lock);
		ctx->pos = cpos;
	}
	if (fake_dots && cpos == 0)
		cpos = 2;
	ctx->pos = cpos;
out:
	mutex_unlock(&sbi->s_lock);
	kfree(namebuf);
	return err;
}

} // namespace

const struct file_operations qfat_dir_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate = qfat_iterate,
	.unlocked_ioctl = qfat_generic_ioctl,
	.fsync = qfat_file_fsync,
};
