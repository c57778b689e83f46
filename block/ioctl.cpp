// SPDX-License-Identifier: GPL-2.0
/*
 * The block-device discard ioctls (block/ioctl.c): the platform's checks,
 * then the logged request, the page-cache truncation and the discard.
 */
#include "blk_stlog.h"

#include <linux/blkdev.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/printk.h>
#include <linux/uaccess.h>

int blk_ioctl_discard(struct block_device *bdev, fmode_t mode, unsigned long arg, unsigned long flags)
{
	struct request_queue *q = bdev_get_queue(bdev);
	u64 range[2], start, len, size;

	if (!(mode & FMODE_WRITE))
		return -EBADF;
	if (!q || !blk_queue_discard(q))
		return -EOPNOTSUPP;
	if (copy_from_user(range, (void __user *)arg, sizeof(range)))
		return -EFAULT;
	start = range[0];
	len = range[1];
	if (start & 511)
		return -EINVAL;
	if (len & 511)
		return -EINVAL;
	/* Compared without the sum, which a caller could wrap past zero. */
	size = (u64)i_size_read(bdev->bd_inode);
	if (len > size || start > size - len)
		return -EINVAL;

	printk(KERN_DEFAULT "%s %d:%d %llu %llu\n", flags ? "SECDIS" : "DIS", MAJOR(bdev->bd_dev),
	       MINOR(bdev->bd_dev), (unsigned long long)start, (unsigned long long)len);

	if (len && bdev->bd_inode->i_mapping)
		truncate_inode_pages_range(bdev->bd_inode->i_mapping, (loff_t)start, (loff_t)(start + len - 1));
	return blkdev_issue_discard(bdev, start >> 9, len >> 9, GFP_KERNEL, flags);
}

int blkdev_ioctl(struct block_device *bdev, fmode_t mode, unsigned cmd, unsigned long arg)
{
	switch (cmd) {
	case BLKDISCARD:
		return blk_ioctl_discard(bdev, mode, arg, 0);
	case BLKSECDISCARD:
		return blk_ioctl_discard(bdev, mode, arg, BLKDEV_DISCARD_SECURE);
	default:
		return -ENOTTY;
	}
}
