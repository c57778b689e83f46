/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Block-device events for the storage log and the kernel log: every disk
 * and partition announced or removed, and every discard asked for through
 * the block-device ioctls. The lines never fail what they report.
 */
#include <linux/types.h>

struct gendisk;
struct block_device;

/* After the KOBJ_ADD uevent of the disk (partno 0) or of one of its
 * partitions, in partition order. */
void register_disk_stlog(struct gendisk *disk, int partno);
/* Just before the disk's device is deleted. */
void del_gendisk_stlog(struct gendisk *disk);

/* BLKDISCARD and BLKSECDISCARD. */
#ifndef BLKDISCARD
#define BLKDISCARD 0x1277      /* _IO(0x12, 119) */
#define BLKSECDISCARD 0x127d   /* _IO(0x12, 125) */
#endif

/* The block-device ioctls this system has rules for; -ENOTTY for others. */
int blkdev_ioctl(struct block_device *bdev, fmode_t mode, unsigned cmd, unsigned long arg);
/* arg: user pointer to {start, length} in bytes; flags 0 or
 * BLKDEV_DISCARD_SECURE. 0 or -errno as the kernel's. */
int blk_ioctl_discard(struct block_device *bdev, fmode_t mode, unsigned long arg, unsigned long flags);
