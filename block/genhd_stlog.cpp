// SPDX-License-Identifier: GPL-2.0
/*
 * Disk and partition add and remove lines in the storage log: which device
 * numbers came and went, so a later reader can match them to mount lines.
 */
#include "blk_stlog.h"

#include <linux/genhd.h>
#include <linux/kdev_t.h>

#include "fslog/fslog.h"

void register_disk_stlog(struct gendisk *disk, int partno)
{
	fslog_stlog("<%s> KOBJ_ADD %d:%d", "register_disk", disk->major, disk->first_minor + partno);
}

void del_gendisk_stlog(struct gendisk *disk)
{
	dev_t devt = disk_devt(disk);

	fslog_stlog("<%s> KOBJ_REMOVE %d:%d %s", "del_gendisk", MAJOR(devt), MINOR(devt), disk->disk_name);
}
