// SPDX-License-Identifier: GPL-2.0
/*
 * read(2)/write(2)/lseek(2) of the VFS (fs/read_write.c): the mode checks
 * (-EBADF without FMODE_READ/WRITE, -EINVAL when the file cannot), counts
 * clamped to MAX_RW_COUNT, negative positions refused, then ->read/->write
 * or, without them, ->read_iter/->write_iter through a synchronous kiocb
 * over one iovec. vfs_llseek is ->llseek only on seekable files.
 */
#include "vfs_private.h"

#include <linux/export.h>
#include <linux/fs.h>
#include <linux/sched.h>
/* The page-cache facility brings kiocb and iov_iter (ours, not the host's). */
#if __has_include("../../platform/include/linux/uio.h")
#include <linux/uio.h>
#define Q8_HAVE_IOV_ITER 1
#endif

namespace {

int rw_verify_area(struct file *file, const loff_t *ppos, size_t count)
{
	loff_t pos = ppos ? *ppos : 0;

	if (pos < 0 || (loff_t)(pos + count) < pos)
		return -EINVAL;
	return 0;
}

#ifdef Q8_HAVE_IOV_ITER
namespace {

/* One buffer through ->read_iter or ->write_iter at the file's position. */
ssize_t new_sync_rw(struct file *filp, void __user *buf, size_t len, loff_t *ppos, int dir)
{
	struct iovec iov = {.iov_base = buf, .iov_len = len};
	struct kiocb kiocb;
	struct iov_iter iter;
	ssize_t ret;

	init_sync_kiocb(&kiocb, filp);
	kiocb.ki_pos = ppos ? *ppos : 0;
	iov_iter_init(&iter, dir, &iov, 1, len);
	ret = dir == READ ? filp->f_op->read_iter(&kiocb, &iter) : filp->f_op->write_iter(&kiocb, &iter);
	/* A failed write leaves the position where it was. */
	if (ppos && (dir == READ || ret > 0))
		*ppos = kiocb.ki_pos;
	return ret;
}

} // namespace

ssize_t new_sync_read(struct file *filp, char __user *buf, size_t len, loff_t *ppos)
{
	return new_sync_rw(filp, buf, len, ppos, READ);
}

ssize_t new_sync_write(struct file *filp, const char __user *buf, size_t len, loff_t *ppos)
{
	return new_sync_rw(filp, (void __user *)buf, len, ppos, WRITE);
}
#else
/* Without the page-cache facility's iov_iter no file offers ->read_iter. */
ssize_t new_sync_read(struct file *, char __user *, size_t, loff_t *)
{
	return -EINVAL;
}

ssize_t new_sync_write(struct file *, const char __user *, size_t, loff_t *)
{
	return -EINVAL;
}
#endif

/* The checks vfs_read and vfs_write share: the mode for the direction
 * (FMODE_READ or FMODE_WRITE) and its FMODE_CAN_* twin, the range, and the
 * count cut to MAX_RW_COUNT. */
int rw_prepare(struct file *file, fmode_t mode, fmode_t can, loff_t *pos, size_t *count)
{
	if (!(file->f_mode & mode))
		return -EBADF;
	if (!(file->f_mode & can))
		return -EINVAL;
	int err = rw_verify_area(file, pos, *count);
	if (err)
		return err;
	if (*count > MAX_RW_COUNT)
		*count = MAX_RW_COUNT;
	return 0;
}

} // namespace

ssize_t vfs_read(struct file *file, char __user *buf, size_t count, loff_t *pos)
{
	int err = rw_prepare(file, FMODE_READ, FMODE_CAN_READ, pos, &count);

	if (err)
		return err;
	ssize_t ret = -EINVAL;
	if (file->f_op->read)
		ret = file->f_op->read(file, buf, count, pos);
	else if (file->f_op->read_iter)
		ret = new_sync_read(file, buf, count, pos);
	if (ret > 0)
		current->ioac.rchar += (u64)ret;
	return ret;
}
EXPORT_SYMBOL(vfs_read);

ssize_t vfs_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	int err = rw_prepare(file, FMODE_WRITE, FMODE_CAN_WRITE, pos, &count);

	if (err)
		return err;
	if (file->f_op->write)
		return file->f_op->write(file, buf, count, pos);
	if (file->f_op->write_iter)
		return new_sync_write(file, buf, count, pos);
	return -EINVAL;
}
EXPORT_SYMBOL(vfs_write);

/* Kernel buffers are addressable like user ones in the stand-in. */
ssize_t kernel_read(struct file *file, void *buf, size_t count, loff_t *pos)
{
	return vfs_read(file, (char __user *)buf, count, pos);
}
EXPORT_SYMBOL(kernel_read);

ssize_t kernel_write(struct file *file, const void *buf, size_t count, loff_t *pos)
{
	return vfs_write(file, (const char __user *)buf, count, pos);
}
EXPORT_SYMBOL(kernel_write);

loff_t vfs_llseek(struct file *file, loff_t offset, int whence)
{
	if ((file->f_mode & FMODE_LSEEK) && file->f_op->llseek)
		return file->f_op->llseek(file, offset, whence);
	return no_llseek(file, offset, whence);
}
EXPORT_SYMBOL(vfs_llseek);
