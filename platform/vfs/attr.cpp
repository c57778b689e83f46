// SPDX-License-Identifier: GPL-2.0
/*
 * Attribute checks and copies (fs/attr.c), stat filling (fs/stat.c) and
 * the directory-reading helpers (fs/readdir.c, fs/libfs.c). notify_change
 * fills the change time and the unset access/modify times with the current
 * time, refuses size changes of directories, then calls ->setattr (the
 * inode's lock held by the caller); do_truncate is the size change of
 * truncate(2); vfs_getattr is ->getattr or the generic fill.
 */
#include "vfs_private.h"

#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/string.h>

namespace {

// An owner may only "change" the uid to the value the inode already has; giving a file to another
// user needs capable_fowner().
bool chown_ok(const struct inode *inode, kuid_t uid)
{
	if (uid_eq(current_fsuid(), inode->i_uid) && uid_eq(uid, inode->i_uid))
		return true;
	return capable_fowner();
}

// The owner may pick a group it belongs to or keep the current one; other callers, and other
// groups, need capable_fowner().
bool chgrp_ok(const struct inode *inode, kgid_t gid)
{
	if (uid_eq(current_fsuid(), inode->i_uid) && (in_group_p(gid) || gid_eq(gid, inode->i_gid)))
		return true;
	return capable_fowner();
}

} // namespace

bool inode_owner_or_capable(const struct inode *inode)
{
	return uid_eq(current_fsuid(), inode->i_uid) || capable_fowner();
}
EXPORT_SYMBOL(inode_owner_or_capable);

int inode_newsize_ok(const struct inode *inode, loff_t offset)
{
	if (offset < 0)
		return -EINVAL;
	// Only growth is held against s_maxbytes, so a file already past the limit can still shrink.
	// With s_maxbytes 4096, going from 5000 to 4500 passes, while going from 1000 to 4500 gives
	// -EFBIG.
	if (inode->i_size < offset && (unsigned long long)offset > inode->i_sb->s_maxbytes)
		return -EFBIG;
	return 0;
}
EXPORT_SYMBOL(inode_newsize_ok);

int setattr_prepare(struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = d_inode(dentry);
	unsigned int ia_valid = attr->ia_valid;

	// The size check stands before the ATTR_FORCE return: force skips the permission checks, not
	// the size limits.
	if (ia_valid & ATTR_SIZE) {
		int error = inode_newsize_ok(inode, attr->ia_size);

		if (error)
			return error;
	}
	if (ia_valid & ATTR_FORCE)
		return 0;
	if ((ia_valid & ATTR_UID) && !chown_ok(inode, attr->ia_uid))
		return -EPERM;
	if ((ia_valid & ATTR_GID) && !chgrp_ok(inode, attr->ia_gid))
		return -EPERM;
	if (ia_valid & ATTR_MODE) {
		// With ATTR_GID in the same request the mode is judged against the new group, since that
		// is the group the set-group-ID bit would act for.
		kgid_t g = (ia_valid & ATTR_GID) ? attr->ia_gid : inode->i_gid;

		if (!inode_owner_or_capable(inode))
			return -EPERM;
		// The bit is cleared in the caller's attr without an error, so the later setattr_copy
		// works on the reduced mode.
		if (!in_group_p(g) && !capable_fowner())
			attr->ia_mode &= ~S_ISGID;
	}
	/* Setting times to explicit values needs ownership. */
	if ((ia_valid & (ATTR_MTIME_SET | ATTR_ATIME_SET | ATTR_TIMES_SET)) && !inode_owner_or_capable(inode))
		return -EPERM;
	return 0;
}
EXPORT_SYMBOL(setattr_prepare);

// Stores the flagged fields without permission checks, so setattr_prepare has to run first.
// ATTR_SIZE is not handled here: the file system's ->setattr must do the size change itself.
void setattr_copy(struct inode *inode, const struct iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;

	if (ia_valid & ATTR_UID)
		inode->i_uid = attr->ia_uid;
	if (ia_valid & ATTR_GID)
		inode->i_gid = attr->ia_gid;
	// Times are cut to the granularity the file system can store, so the cached inode does not
	// show more precision than a later read from disk.
	if (ia_valid & ATTR_ATIME)
		inode->i_atime = timestamp_truncate(attr->ia_atime, inode);
	if (ia_valid & ATTR_MTIME)
		inode->i_mtime = timestamp_truncate(attr->ia_mtime, inode);
	if (ia_valid & ATTR_CTIME)
		inode->i_ctime = timestamp_truncate(attr->ia_ctime, inode);
	if (ia_valid & ATTR_MODE) {
		umode_t mode = attr->ia_mode;

		// i_gid already holds the new group here because the ATTR_GID copy ran above. The test is
		// repeated because setattr_prepare returns before its own one under ATTR_FORCE.
		if (!in_group_p(inode->i_gid) && !capable_fowner())
			mode &= ~S_ISGID;
		inode->i_mode = mode;
	}
}
EXPORT_SYMBOL(setattr_copy);

void generic_fillattr(struct inode *inode, struct kstat *stat)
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
	// i_blkbits is a shift: 12 gives a block size of 4096.
	stat->blksize = 1u << inode->i_blkbits;
	stat->blocks = inode->i_blocks;
}
EXPORT_SYMBOL(generic_fillattr);

loff_t inode_get_bytes(struct inode *inode)
{
	// i_blocks counts 512-byte units and i_bytes the rest: 3 blocks and 100 bytes make 1536 + 100
	// = 1636.
	return (loff_t)(inode->i_blocks << 9) + inode->i_bytes;
}
EXPORT_SYMBOL(inode_get_bytes);

bool dir_emit_dotdot(struct file *file, struct dir_context *ctx)
{
	struct dentry *parent = dget_parent(file->f_path.dentry);
	// The number is read while the parent reference is held, before the dput. A parent without an
	// inode falls back to the directory's own number.
	u64 ino = parent->d_inode ? parent->d_inode->i_ino : file->f_path.dentry->d_inode->i_ino;
	bool ok;

	dput(parent);
	// The actor returns 0 when it took the entry; false tells the caller to stop and keep the
	// position.
	ok = ctx->actor(ctx, "..", 2, ctx->pos, ino, 4 /* DT_DIR */) == 0;
	return ok;
}
EXPORT_SYMBOL(dir_emit_dotdot);

ssize_t generic_read_dir(struct file *filp, char __user *buf, size_t siz, loff_t *ppos)
{
	return -EISDIR;
}
EXPORT_SYMBOL(generic_read_dir);

int notify_change(struct dentry *dentry, struct iattr *attr, struct inode **delegated_inode)
{
	struct inode *inode = dentry->d_inode;
	unsigned int ia_valid = attr->ia_valid;
	struct timespec64 now;

	// A negative dentry has no inode to change.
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
	// One reading serves all three times, so a change that sets them together leaves them equal.
	now = current_time(inode);
	attr->ia_ctime = now;
	// The value is filled in even when ATTR_ATIME is clear; setattr_copy looks at the flag before
	// using it.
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
	// notify_change takes no lock itself and expects the inode lock to be held around ->setattr.
	inode_lock(dentry->d_inode);
	err = notify_change(dentry, &newattrs, nullptr);
	inode_unlock(dentry->d_inode);
	return err;
}
EXPORT_SYMBOL(do_truncate);

int vfs_getattr(const struct path *path, struct kstat *stat, u32 request_mask, unsigned int query_flags)
{
	struct inode *inode = path->dentry->d_inode;

	if (!inode)
		return -ENOENT;
	memset(stat, 0, sizeof(*stat));
	// The mask is set before the branch, so ->getattr starts from a zeroed stat that already
	// claims the basic fields.
	stat->result_mask |= STATX_BASIC_STATS;
	if (inode->i_op && inode->i_op->getattr)
		return inode->i_op->getattr(path, stat, request_mask, query_flags);
	generic_fillattr(inode, stat);
	return 0;
}
EXPORT_SYMBOL(vfs_getattr);
