// SPDX-License-Identifier: GPL-2.0
/*
 * SCSI disk probe lines for the storage log, so that a later reader can
 * match a disk's index and device number to the mount lines; and the
 * request size of disks behind a UFS host, whose controller splits
 * requests better than the device's reported optimum suggests.
 */
#include "sd_dov.h"

#include <linux/blkdev.h>
#include <linux/genhd.h>
#include <linux/string.h>
#include <scsi/scsi_host.h>

#include "fslog/fslog.h"

void sd_dov_probe_index(int index)
{
	fslog_stlog("<%s> index:%d", "sd_probe", index);
}

void sd_dov_probe_added(struct gendisk *gd, unsigned long long capacity)
{
	fslog_stlog("<%s> %d:%d capacity:%llu", "sd_probe", gd->major, gd->first_minor, capacity);
}

unsigned int sd_dov_rw_max(struct Scsi_Host *shost, struct request_queue *q, unsigned int rw_max)
{
	const char *name = shost && shost->hostt ? shost->hostt->name : NULL;

	if (name && !strncmp(name, "ufshcd", strlen("ufshcd")))
		return q->limits.max_hw_sectors;
	return rw_max;
}
