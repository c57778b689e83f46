// SPDX-License-Identifier: GPL-2.0
/*
 * Disks of bio-based drivers: block majors, gendisk allocation and
 * registration under /sys/block (and in the block-device registry of
 * bdev.cpp), request queues and their limits, and the whole-disk block
 * device with its opens (bd_mutex, bd_openers, exclusive claims) like the
 * kernel's block_dev.c for a disk without partitions.
 */
#include "block_private.h"
#include "block/blk_stlog.h"
#include "mm/bdp_debug.h"

#include <linux/errno.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/genhd.h>
#include <linux/printk.h>
#include <linux/slab.h>

namespace block_internal {

/* The registration record of an added disk. */
struct disk_state {
	struct gendisk *disk;
	// Embedded in the state rather than allocated, so a pointer from bdget_disk stays valid past
	// del_gendisk, until the last put_disk deletes the state.
	struct block_device bdev = {};
	// Allocated by device_add_disk and deleted with the state; its i_size holds the device's size
	// in bytes.
	struct inode *inode = nullptr;
	// True from a successful bdev_register until del_gendisk; outside that span bdget_disk returns
	// null and del_gendisk does nothing.
	bool added = false;
};

namespace {

std::mutex majors_lock;
std::map<unsigned, std::string> majors;   /* under majors_lock */
struct kobject *block_kobj;

/* The last reference of the disk's device frees the disk (put_disk). */
void disk_dev_release(struct device *dev)
{
	struct gendisk *disk = dev_to_disk(dev);
	auto *ds = (disk_state *)disk->disk_state;

	// A disk that was allocated but never passed to device_add_disk has no state, and only the
	// gendisk itself is freed.
	if (ds) {
		delete ds->inode;
		delete ds;
	}
	kfree(disk);
}

} // namespace

// Tells the disks of this file from image devices: device_add_disk leaves bd_private null and sets
// disk_state. blkdev_get relies on this to pick its path, since only an image device may go on to
// state_of.
bool is_disk_bdev(struct block_device *bdev)
{
	return bdev && !bdev->bd_private && bdev->bd_disk && bdev->bd_disk->disk_state;
}

} // namespace block_internal

using namespace block_internal;

// A fixed major from 1 to 511 returns 0 on success, while major 0 asks for a free one and returns
// its number, so a caller must treat a positive result as success too.
int register_blkdev(unsigned int major, const char *name)
{
	std::lock_guard<std::mutex> g(majors_lock);

	if (major >= 512 || !name)
		return -EINVAL;
	if (!major) {
		// Searches downward, so with 254 and 253 taken the result is 252. Majors 179 and 7 are
		// passed over here but can still be claimed by number.
		for (unsigned m = 254; m > 0; m--) {
			if (!majors.count(m) && m != 179 && m != 7) {
				majors[m] = name;
				return (int)m;
			}
		}
		pr_err("%s: failed to get major for %s\n", __func__, name);
		return -EBUSY;
	}
	if (majors.count(major))
		return -EBUSY;
	majors[major] = name;
	return 0;
}
EXPORT_SYMBOL(register_blkdev);

void unregister_blkdev(unsigned int major, const char *name)
{
	std::lock_guard<std::mutex> g(majors_lock);
	auto it = majors.find(major);

	// The name must match the one registered, so a driver cannot drop a major held under another
	// name; a mismatch is ignored without an error.
	if (it != majors.end() && name && it->second == name)
		majors.erase(it);
}
EXPORT_SYMBOL(unregister_blkdev);

struct gendisk *alloc_disk(int minors)
{
	auto *disk = (struct gendisk *)kzalloc(sizeof(struct gendisk), GFP_KERNEL);

	if (!disk)
		return nullptr;
	disk->minors = minors;
	// From here the disk is reference counted: it must be given back with put_disk, whose last
	// reference runs disk_dev_release, and not with a plain kfree.
	device_initialize(&disk->disk_dev);
	disk->disk_dev.release = disk_dev_release;
	return disk;
}
EXPORT_SYMBOL(alloc_disk);

// The driver must have set major, first_minor, disk_name, queue and capacity by now, because they
// are copied from the disk here. A later capacity change reaches the inode only through
// revalidate_disk.
void device_add_disk(struct device *parent, struct gendisk *disk, const struct attribute_group **groups)
{
	auto *ds = new disk_state();
	dev_t devt = MKDEV(disk->major, disk->first_minor);
	struct request_queue *q = disk->queue;

	ds->disk = disk;
	disk->disk_state = ds;
	disk->part0.dev = devt;
	disk->part0.partno = 0;

	struct block_device *bdev = &ds->bdev;
	mutex_init(&bdev->bd_mutex);
	bdev->bd_dev = devt;
	bdev->bd_disk = disk;
	bdev->bd_part = &disk->part0;
	bdev->bd_contains = bdev;
	bdev->bd_queue = q;
	bdev->bd_bdi = q ? q->backing_dev_info : &noop_backing_dev_info;
	bdev->bd_block_size = q && q->limits.logical_block_size ? q->limits.logical_block_size : 512;
	ds->inode = new struct inode();
	ds->inode->i_mode = S_IFBLK | 0600;
	ds->inode->i_rdev = devt;
	// Capacity counts 512-byte sectors and i_size counts bytes: 2048 sectors become 1048576.
	ds->inode->i_size = (loff_t)(get_capacity(disk) << SECTOR_SHIFT);
	ds->inode->i_private = bdev;
	bdev->bd_inode = ds->inode;

	if (!block_kobj)
		block_kobj = kobject_create_and_add("block", NULL);
	struct device *dev = disk_to_dev(disk);
	dev->parent = parent;
	dev->kobj.parent = parent ? nullptr : block_kobj;
	dev->devt = devt;
	dev->groups = groups;
	dev_set_name(dev, "%s", disk->disk_name);
	if (device_add(dev))
		pr_warn("%s: cannot add /sys/block/%s\n", __func__, disk->disk_name);
	/* register_disk: the disk's line follows its KOBJ_ADD; it has no
	 * partitions to announce. */
	register_disk_stlog(disk, 0);
	if (q && q->backing_dev_info) {
		snprintf(q->backing_dev_info->dev_name, sizeof(q->backing_dev_info->dev_name), "%u:%u",
			 disk->major, disk->first_minor);
		q->backing_dev_info->dev = dev;
		bdi_register(q->backing_dev_info, "%u:%u", disk->major, disk->first_minor);
	}

	// The registry entry comes last, once the inode, the sysfs device and the bdi have been set
	// up.
	if (bdev_register(bdev)) {
		pr_warn("%s: block device %u:%u already registered\n", __func__, MAJOR(devt), MINOR(devt));
		return;
	}
	ds->added = true;
}
EXPORT_SYMBOL(device_add_disk);

// Takes the disk out of the registry, the bdi list and sysfs, but frees nothing itself: the
// gendisk and its state live on until the last put_disk.
void del_gendisk(struct gendisk *disk)
{
	auto *ds = (disk_state *)disk->disk_state;

	if (!ds || !ds->added)
		return;
	ds->added = false;
	bdev_unregister(&ds->bdev);
	if (disk->queue && disk->queue->backing_dev_info) {
		// The bdi belongs to the queue and can outlive the disk, so its pointer into the gendisk
		// is dropped.
		disk->queue->backing_dev_info->dev = nullptr;
		bdi_unregister(disk->queue->backing_dev_info);
	}
	del_gendisk_stlog(disk);
	device_del(disk_to_dev(disk));
}
EXPORT_SYMBOL(del_gendisk);

void put_disk(struct gendisk *disk)
{
	if (disk)
		put_device(disk_to_dev(disk));
}
EXPORT_SYMBOL(put_disk);

int revalidate_disk(struct gendisk *disk)
{
	auto *ds = (disk_state *)disk->disk_state;

	if (ds && ds->inode)
		ds->inode->i_size = (loff_t)(get_capacity(disk) << SECTOR_SHIFT);
	return 0;
}
EXPORT_SYMBOL(revalidate_disk);

struct block_device *bdget_disk(struct gendisk *disk, int partno)
{
	auto *ds = (disk_state *)disk->disk_state;

	// Only the whole disk, partition 0, exists. No reference is taken, so the caller must keep the
	// disk alive while it uses the result.
	if (partno || !ds || !ds->added)
		return nullptr;
	return &ds->bdev;
}
EXPORT_SYMBOL(bdget_disk);

struct request_queue *blk_alloc_queue(gfp_t gfp_mask)
{
	auto *q = (struct request_queue *)kzalloc(sizeof(struct request_queue), gfp_mask);

	if (!q)
		return nullptr;
	/* The bdi carries the dirty-throttle record behind it. */
	q->backing_dev_info = dov_bdi_alloc_node(gfp_mask, NUMA_NO_NODE);
	if (!q->backing_dev_info) {
		kfree(q);
		return nullptr;
	}
	q->backing_dev_info->ra_pages = 32;
	q->limits.logical_block_size = 512;
	q->limits.physical_block_size = 512;
	q->limits.io_min = 512;
	q->limits.max_hw_sectors = 255;
	return q;
}
EXPORT_SYMBOL(blk_alloc_queue);

void blk_queue_make_request(struct request_queue *q, make_request_fn *mfn)
{
	q->make_request_fn = mfn;
}
EXPORT_SYMBOL(blk_queue_make_request);

// Frees the bdi along with the queue, so for an added disk it must come after del_gendisk, which
// still reads the bdi through disk->queue.
void blk_cleanup_queue(struct request_queue *q)
{
	if (!q)
		return;
	kfree(q->backing_dev_info);
	kfree(q);
}
EXPORT_SYMBOL(blk_cleanup_queue);

void blk_queue_flag_set(unsigned int flag, struct request_queue *q)
{
	// The flag is a bit number, so flag 3 sets mask 8. The atomic update keeps concurrent changes
	// to other bits of the word from being lost.
	__atomic_fetch_or(&q->queue_flags, 1UL << flag, __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(blk_queue_flag_set);

void blk_queue_flag_clear(unsigned int flag, struct request_queue *q)
{
	__atomic_fetch_and(&q->queue_flags, ~(1UL << flag), __ATOMIC_SEQ_CST);
}
EXPORT_SYMBOL(blk_queue_flag_clear);

void blk_queue_physical_block_size(struct request_queue *q, unsigned int size)
{
	q->limits.physical_block_size = size;
	if (q->limits.io_min < size)
		q->limits.io_min = size;
}
EXPORT_SYMBOL(blk_queue_physical_block_size);

void blk_queue_logical_block_size(struct request_queue *q, unsigned int size)
{
	q->limits.logical_block_size = size;
	// Keeps logical <= physical <= io_min by raising the larger limits, never lowering them. On a
	// fresh queue 4096 lifts all three from 512; a following call with 512 lowers the logical size
	// alone.
	if (q->limits.physical_block_size < size)
		q->limits.physical_block_size = size;
	if (q->limits.io_min < q->limits.physical_block_size)
		q->limits.io_min = q->limits.physical_block_size;
}
EXPORT_SYMBOL(blk_queue_logical_block_size);

/* The limits a driver sets as given, with nothing derived from them. */
#define BLK_QUEUE_LIMIT_SETTER(fn, field)                                      \
	void fn(struct request_queue *q, unsigned int value)                   \
	{                                                                      \
		q->limits.field = value;                                       \
	}                                                                      \
	EXPORT_SYMBOL(fn)

BLK_QUEUE_LIMIT_SETTER(blk_queue_io_min, io_min);
BLK_QUEUE_LIMIT_SETTER(blk_queue_io_opt, io_opt);
BLK_QUEUE_LIMIT_SETTER(blk_queue_max_discard_sectors, max_discard_sectors);
BLK_QUEUE_LIMIT_SETTER(blk_queue_max_write_zeroes_sectors, max_write_zeroes_sectors);

namespace block_internal {

// bd_mutex is held across the driver's open, so opens and puts of one disk run one at a time. The
// counts change only after that open succeeds, so a failed get needs no put.
int disk_blkdev_get(struct block_device *bdev, fmode_t mode, void *holder)
{
	struct gendisk *disk = bdev->bd_disk;
	int err = 0;

	mutex_lock(&bdev->bd_mutex);
	// Claims conflict only between different holders that both pass FMODE_EXCL. The same holder
	// may claim again: two claims make bd_holders 2, and both must be put before another holder
	// gets in.
	if ((mode & FMODE_EXCL) && bdev->bd_holder && bdev->bd_holder != holder)
		err = -EBUSY;
	if (!err && disk->fops && disk->fops->open)
		err = disk->fops->open(bdev, mode);
	if (!err) {
		bdev->bd_openers++;
		if (mode & FMODE_EXCL) {
			bdev->bd_holder = holder;
			bdev->bd_holders++;
		}
	}
	mutex_unlock(&bdev->bd_mutex);
	return err;
}

} // namespace block_internal

int blkdev_get(struct block_device *bdev, fmode_t mode, void *holder)
{
	if (is_disk_bdev(bdev))
		return disk_blkdev_get(bdev, mode, holder);
	/* An image device: bdget already took the opener reference. */
	bdev_state *st = state_of(bdev);
	std::unique_lock<std::mutex> g(st->lock);
	if ((mode & FMODE_EXCL) && bdev->bd_holder && bdev->bd_holder != holder) {
		// The state lock is released before blkdev_put returns the reference taken by bdget; the
		// mode is 0 because this caller made no claim.
		g.unlock();
		blkdev_put(bdev, 0);
		return -EBUSY;
	}
	if (mode & FMODE_EXCL) {
		bdev->bd_holder = holder;
		bdev->bd_holders++;
	}
	return 0;
}
EXPORT_SYMBOL(blkdev_get);

namespace block_internal {

void disk_blkdev_put(struct block_device *bdev, fmode_t mode)
{
	struct gendisk *disk = bdev->bd_disk;

	mutex_lock(&bdev->bd_mutex);
	// The mode must carry FMODE_EXCL again for an exclusive open, or the claim stays in place.
	if ((mode & FMODE_EXCL) && bdev->bd_holders > 0 && --bdev->bd_holders == 0)
		bdev->bd_holder = nullptr;
	// A put without a matching open neither takes the count below zero nor reaches the driver's
	// release, which otherwise runs on each put, not just the last.
	if (bdev->bd_openers > 0) {
		bdev->bd_openers--;
		if (disk->fops && disk->fops->release)
			disk->fops->release(disk, mode);
	}
	mutex_unlock(&bdev->bd_mutex);
}

} // namespace block_internal
