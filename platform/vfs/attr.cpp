// SPDX-License-Identifier: GPL-2.0
/*
 * Attribute changes and queries (fs/attr.c, fs/stat.c): notify_change fills
 * the change time and the unset access/modify times with the current time,
 * refuses size changes of directories, then calls ->setattr (the inode's
 * lock held by the caller); do_truncate is the size change of truncate(2);
 * vfs_getattr is ->getattr or the generic fill from the inode.
 */
#include "vfs_private.h"

#include <linux/dcache.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/string.h>

int notify_change(struct dentry *dentry, struct iattr *attr, struct inode **delegated_inode)
{
	struct inode *inode = dentry->d_inode;
	unsigned int ia_valid = attr->ia_valid;
	struct timespec64 now;

	if (!inode)
		return -ENOENT;
	if ((ia_valid & ATTR_SIZE) && S_ISDIR(inode->i_mode))
		return -EISDIR;
	if ((ia_valid & ATTR_SIZE) && attr->ia_size < 0)
		return -EINVAL;
	if ((ia_valid & (ATTR_MODE | ATTR_UID | ATTR_GID | ATTR_TIMES_SET)) && IS_RDONLY(inode))
		return -EROFS;
	if ((ia_valid & ATTR_SIZE) && IS_RDONLY(inode))
		return -EROFS;
	now = current_time(inode);
	attr->ia_ctime = now;
	if (!(ia_valid & ATTR_ATIME_SET))
		attr->ia_atime = now;
	if (!(ia_valid & ATTR_MTIME_SET))
		attr->ia_mtime = now;
	attr->ia_valid = ia_valid | ATTR_CTIME;
	if (!inode->i_op || !inode->i_op->setattr)
		return -EPERM; /* every writable file system of the stand-in has one */
	return inode->i_op->setattr(dentry, attr);
}
EXPORT_SYMBOL(notify_change);

int do_truncate(struct dentry *dentry, loff_t length, unsigned int time_attrs, struct file *filp)
{
	struct iattr newattrs = {};
	int err;

	if (length < 0)
		return -EINVAL;
	newattrs.ia_size = length;
	newattrs.ia_valid = ATTR_SIZE | time_attrs;
	if (filp) {
		newattrs.ia_file = filp;
		newattrs.ia_valid |= ATTR_FILE;
	}
	inode_lock(dentry->d_inode);
	err = notify_change(dentry, &newattrs, nullptr);
	inode_unlock(dentry->d_inode);
	return err;
}
EXPORT_SYMBOL(do_truncate);

/* The inode layer of a file system may bring its own copy of this helper;
 * the VFS one is the fallback. */
__attribute__((weak)) void generic_fillattr(struct inode *inode, struct kstat *stat)
{
	stat->dev = inode->i_sb->s_dev;
	stat->ino = inode->i_ino;
	stat->mode = inode->i_mode;
	stat->nlink = inode->i_nlink;
	stat->uid = inode->i_uid;
	stat->gid = inode->i_gid;
	stat->rdev = inode->i_rdev;
	stat->size = i_size_read(inode);
	stat->atime = inode->i_atime;
	stat->mtime = inode->i_mtime;
	stat->ctime = inode->i_ctime;
	stat->blksize = 1u << inode->i_blkbits;
	stat->blocks = inode->i_blocks;
}
EXPORT_SYMBOL(generic_fillattr);

int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags)
{
	struct inode *inode = path->dentry->d_inode;

	if (!inode)
		return -ENOENT;
	memset(stat, 0, sizeof(*stat));
	stat->result_mask |= STATX_BASIC_STATS;
	if (inode->i_op && inode->i_op->getattr)
		return inode->i_op->getattr(path, stat, request_mask, query_flags);
	generic_fillattr(inode, stat);
	return 0;
}
EXPORT_SYMBOL(vfs_getattr);
