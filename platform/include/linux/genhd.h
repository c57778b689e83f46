/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Disks and partitions. A gendisk is the whole device; an hd_struct is one
 * partition of it (part0 is the whole disk). Sizes count 512-byte sectors.
 */
#include <linux/types.h>
#include <linux/kdev_t.h>
#include <linux/device.h>

struct request_queue;
struct block_device;
struct page;
struct module;
struct gendisk;

/* Operations of a driver's disks (only those the stand-in calls). */
struct block_device_operations {
	int (*open)(struct block_device *bdev, fmode_t mode);
	void (*release)(struct gendisk *disk, fmode_t mode);
	/* One page synchronously; 0 or -errno (a driver may decline with
	 * -EOPNOTSUPP, the caller then sends a bio). */
	int (*rw_page)(struct block_device *bdev, sector_t sector, struct page *page, unsigned int op);
	int (*ioctl)(struct block_device *bdev, fmode_t mode, unsigned cmd, unsigned long arg);
	void (*swap_slot_free_notify)(struct block_device *bdev, unsigned long offset);
	struct module *owner;
};

#define DISK_NAME_LEN 32

struct hd_struct {
	sector_t start_sect; /* first sector on the disk */
	sector_t nr_sects;
	int partno; /* 0: the whole disk */
	int policy; /* read-only */
	dev_t dev;
};

struct gendisk {
	int major;
	int first_minor;
	int minors;
	char disk_name[DISK_NAME_LEN];
	struct hd_struct part0;
	struct request_queue *queue;
	void *private_data;
	int flags;
	const struct block_device_operations *fops;
	struct device disk_dev; /* /sys/block/<disk_name> once added */
	void *disk_state;       /* the stand-in's registration record */
};

#define GENHD_FL_EXT_DEVT 0x0040
#define GENHD_FL_NO_PART_SCAN 0x0200

static inline struct device *disk_to_dev(struct gendisk *disk)
{
	return &disk->disk_dev;
}

static inline struct gendisk *dev_to_disk(struct device *dev)
{
	return container_of(dev, struct gendisk, disk_dev);
}

static inline void set_capacity(struct gendisk *disk, sector_t size)
{
	disk->part0.nr_sects = size;
}

/* Block majors: 0 asks for a free dynamic one (from 254 down); returns the
 * major or -EBUSY/-EINVAL. */
int register_blkdev(unsigned int major, const char *name);
void unregister_blkdev(unsigned int major, const char *name);

/* A zeroed disk with room for minors minors; NULL without memory. */
struct gendisk *alloc_disk(int minors);
/* Registers the disk: /sys/block/<name> with groups, its block device (found
 * by number and by "/dev/block/<name>"), the disk add line. */
void device_add_disk(struct device *parent, struct gendisk *disk, const struct attribute_group **groups);
static inline void add_disk(struct gendisk *disk)
{
	device_add_disk(NULL, disk, NULL);
}
/* Unregisters; open block devices keep their records until put. */
void del_gendisk(struct gendisk *disk);
void put_disk(struct gendisk *disk);
/* Brings the block device's size in line with the capacity. */
int revalidate_disk(struct gendisk *disk);
/* The block device of a registered disk's partition (0: the whole disk),
 * one reference held (bdput drops it); NULL when not registered. */
struct block_device *bdget_disk(struct gendisk *disk, int partno);

static inline sector_t get_capacity(struct gendisk *disk)
{
	return disk->part0.nr_sects;
}

static inline sector_t part_nr_sects_read(struct hd_struct *part)
{
	return part->nr_sects;
}

static inline dev_t disk_devt(struct gendisk *disk)
{
	return disk->part0.dev;
}

static inline dev_t part_devt(struct hd_struct *part)
{
	return part->dev;
}

/* "mmcblk0p1" for disks whose name ends in a digit, "sda1" otherwise. */
char *disk_name(struct gendisk *hd, int partno, char *buf);
