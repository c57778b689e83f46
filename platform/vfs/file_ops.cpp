// SPDX-License-Identifier: GPL-2.0
/*
 * Calls on open files beside read and write: directory reading
 * (fs/readdir.c: ->iterate_shared under the shared inode lock or ->iterate
 * under the exclusive one, -ENOENT once the directory is removed), fsync
 * (fs/sync.c) and ioctl dispatch (fs/ioctl.c: -ENOTTY without a handler or
 * for -ENOIOCTLCMD).
 */
#include "vfs_private.h"

#include <linux/export.h>
#include <linux/fs.h>

#ifndef ENOIOCTLCMD
#define ENOIOCTLCMD 515
#endif

int iterate_dir(struct file *file, struct dir_context *ctx)
{
	struct inode *inode = file_inode(file);
	bool shared = file->f_op->iterate_shared;
	int res = -ENOTDIR;

	if (!file->f_op->iterate && !shared)
		return res;
	if (shared)
		inode_lock_shared(inode);
	else
		inode_lock(inode);
	res = -ENOENT;
	if (!IS_DEADDIR(inode)) {
		ctx->pos = file->f_pos;
		res = shared ? file->f_op->iterate_shared(file, ctx) : file->f_op->iterate(file, ctx);
		file->f_pos = ctx->pos;
	}
	if (shared)
		inode_unlock_shared(inode);
	else
		inode_unlock(inode);
	return res;
}
EXPORT_SYMBOL(iterate_dir);

int vfs_fsync(struct file *file, int datasync)
{
	return vfs_fsync_range(file, 0, LLONG_MAX, datasync);
}
EXPORT_SYMBOL(vfs_fsync);

long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	long err;

	if (!filp->f_op || !filp->f_op->unlocked_ioctl)
		return -ENOTTY;
	err = filp->f_op->unlocked_ioctl(filp, cmd, arg);
	return err == -ENOIOCTLCMD ? -ENOTTY : err;
}
EXPORT_SYMBOL(vfs_ioctl);
