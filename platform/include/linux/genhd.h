/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Disks and partitions. A gendisk is the whole device; an hd_struct is one
 * partition of it (part0 is the whole disk). Sizes count 512-byte sectors.
 */
#include <linux/types.h>
#include <linux/kdev_t.h>

struct request_queue;
struct block_device;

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
};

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
