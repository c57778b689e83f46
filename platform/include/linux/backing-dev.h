/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Backing-device information: the writeback owner of a block device. Only
 * what the block stand-in and its users read: dev is the registered device
 * and becomes NULL once the device is removed (del_gendisk / bdi_unregister).
 */
#include <linux/compiler.h>
#include <linux/list.h>
#include <linux/spinlock.h>
#include <linux/types.h>

struct device;
struct inode;
struct backing_dev_info;

#define BDI_CAP_NO_ACCT_DIRTY 0x00000001
#define BDI_CAP_NO_WRITEBACK 0x00000002
#define BDI_CAP_NO_ACCT_WB 0x00000004
#define BDI_CAP_STABLE_WRITES 0x00000008
#define BDI_CAP_SYNCHRONOUS_IO 0x00000040
/* The device carries a dirty-throttle record (dov_bdi_alloc_node). */
#define BDI_CAP_DOV_DEBUG 0x00000080
#define BDI_CAP_NO_ACCT_AND_WRITEBACK (BDI_CAP_NO_WRITEBACK | BDI_CAP_NO_ACCT_DIRTY | BDI_CAP_NO_ACCT_WB)

/* A backing device's write-back context: only what throttling reads. */
struct bdi_writeback {
	struct backing_dev_info *bdi;
	spinlock_t list_lock;              /* guards b_dirty_time */
	struct list_head b_dirty_time;     /* inodes dirty only in their times (never filled here) */
	unsigned long avg_write_bandwidth; /* pages per second */
};

struct backing_dev_info {
	unsigned long ra_pages;
	unsigned int capabilities;
	char dev_name[64];
	struct device *dev;
	struct bdi_writeback wb;
	struct device *sysfs_dev; /* /sys/class/bdi/<name> while registered */
};

/* The backing-device class directory /sys/class/bdi/<name> (its attribute
 * files come from the storage diagnostics); 0 or -errno. */
__printf(2, 3) int bdi_register(struct backing_dev_info *bdi, const char *fmt, ...);
void bdi_unregister(struct backing_dev_info *bdi);
/* Readies the write-back context of a zeroed backing device. */
void bdi_init(struct backing_dev_info *bdi);

/* The bdi of objects without a device; it never has one registered. */
extern struct backing_dev_info noop_backing_dev_info;

/* The bdi behind an inode: a block device's own for its inode, else noop. */
struct backing_dev_info *inode_to_bdi(struct inode *inode);

static inline const char *bdi_dev_name(struct backing_dev_info *bdi)
{
	return bdi && bdi->dev ? bdi->dev_name : "(unknown)";
}
