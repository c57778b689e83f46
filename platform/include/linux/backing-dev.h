/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Backing-device information: the writeback owner of a block device. Only
 * what the block stand-in and its users read: dev is the registered device
 * and becomes NULL once the device is removed (del_gendisk / bdi_unregister).
 */
#include <linux/types.h>

struct device;
struct inode;

#define BDI_CAP_NO_ACCT_DIRTY 0x00000001
#define BDI_CAP_NO_WRITEBACK 0x00000002
#define BDI_CAP_NO_ACCT_WB 0x00000004
#define BDI_CAP_STABLE_WRITES 0x00000008
#define BDI_CAP_SYNCHRONOUS_IO 0x00000040
#define BDI_CAP_NO_ACCT_AND_WRITEBACK (BDI_CAP_NO_WRITEBACK | BDI_CAP_NO_ACCT_DIRTY | BDI_CAP_NO_ACCT_WB)

struct backing_dev_info {
	unsigned long ra_pages;
	unsigned int capabilities;
	char dev_name[64];
	struct device *dev;
};

/* The bdi of objects without a device; it never has one registered. */
extern struct backing_dev_info noop_backing_dev_info;

/* The bdi behind an inode: a block device's own for its inode, else noop. */
struct backing_dev_info *inode_to_bdi(struct inode *inode);

static inline const char *bdi_dev_name(struct backing_dev_info *bdi)
{
	return bdi && bdi->dev ? bdi->dev_name : "(unknown)";
}
