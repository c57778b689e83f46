/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Block devices of the stand-in: an opened block device (a whole disk or one
 * partition) backed by an image file, its request queue limits, discard and
 * plugging. Requests are carried out at once and in order (there is no
 * elevator); a plug only groups them. sim/block.h adds, removes and breaks
 * devices.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/genhd.h>
#include <linux/backing-dev.h>
#include <linux/blk_types.h>
#include <linux/mutex.h>

struct inode;
struct super_block;
struct task_struct;

#define BDEVNAME_SIZE 32
#define SECTOR_SHIFT 9
#define SECTOR_SIZE (1 << SECTOR_SHIFT)

struct queue_limits {
	unsigned int logical_block_size;
	unsigned int physical_block_size;
	unsigned int io_min;
	unsigned int max_hw_sectors;
	unsigned int max_dev_sectors; /* 0: the device gives none */
	unsigned int max_sectors;     /* the request size in use */
	unsigned int io_opt;
	unsigned int max_discard_sectors;
	unsigned int discard_granularity;
	unsigned int discard_alignment;
	unsigned int max_write_zeroes_sectors;
};

#define QUEUE_FLAG_NONROT 6
#define QUEUE_FLAG_ADD_RANDOM 10
#define QUEUE_FLAG_DISCARD 14
#define QUEUE_FLAG_SECERASE 17
#define QUEUE_FLAG_DYING 1
#define QUEUE_FLAG_WC 20 /* the device has a volatile write cache */

struct request_queue;
typedef blk_qc_t(make_request_fn)(struct request_queue *q, struct bio *bio);

struct request_queue {
	unsigned long queue_flags;
	struct queue_limits limits;
	struct backing_dev_info *backing_dev_info;
	/* Set for a bio-based driver: submit_bio hands every bio to it. */
	::make_request_fn *make_request_fn;
	void *queuedata;
};

struct block_device {
	dev_t bd_dev;
	int bd_openers;
	struct inode *bd_inode;
	struct super_block *bd_super;
	void *bd_holder;
	int bd_holders;
	struct block_device *bd_contains; /* the whole disk */
	unsigned bd_block_size;
	u8 bd_partno;
	struct hd_struct *bd_part;
	struct gendisk *bd_disk;
	struct request_queue *bd_queue;
	struct backing_dev_info *bd_bdi;
	void *bd_private; /* the stand-in's device state */
	struct mutex bd_mutex; /* open and close of a registered disk */
};

struct blk_plug {
	struct list_head mq_list;
	struct list_head cb_list;
	unsigned short rq_count;
	bool multiple_queues;
};

static inline struct request_queue *bdev_get_queue(struct block_device *bdev)
{
	return bdev->bd_disk->queue;
}

static inline unsigned short bdev_logical_block_size(struct block_device *bdev)
{
	return (unsigned short)bdev_get_queue(bdev)->limits.logical_block_size;
}

static inline unsigned int bdev_physical_block_size(struct block_device *bdev)
{
	return bdev_get_queue(bdev)->limits.physical_block_size;
}

static inline bool blk_queue_discard(struct request_queue *q)
{
	return (q->queue_flags >> QUEUE_FLAG_DISCARD) & 1;
}

static inline bool blk_queue_secure_erase(struct request_queue *q)
{
	return (q->queue_flags >> QUEUE_FLAG_SECERASE) & 1;
}

static inline unsigned int queue_logical_block_size(struct request_queue *q)
{
	return q->limits.logical_block_size;
}

static inline unsigned int bdev_io_min(struct block_device *bdev)
{
	return bdev_get_queue(bdev)->limits.io_min;
}

static inline sector_t bdev_nr_sects(struct block_device *bdev)
{
	return bdev->bd_part->nr_sects;
}

static inline unsigned int block_size(struct block_device *bdev)
{
	return bdev->bd_block_size;
}

static inline int blksize_bits(unsigned int size)
{
	int bits = 8;

	do {
		bits++;
		size >>= 1;
	} while (size > 256);
	return bits;
}

/* Request queues of bio-based drivers. */
struct request_queue *blk_alloc_queue(gfp_t gfp_mask);
void blk_queue_make_request(struct request_queue *q, make_request_fn *mfn);
void blk_cleanup_queue(struct request_queue *q);
void blk_queue_flag_set(unsigned int flag, struct request_queue *q);
void blk_queue_flag_clear(unsigned int flag, struct request_queue *q);
void blk_queue_physical_block_size(struct request_queue *q, unsigned int size);
void blk_queue_logical_block_size(struct request_queue *q, unsigned int size);
void blk_queue_io_min(struct request_queue *q, unsigned int min);
void blk_queue_io_opt(struct request_queue *q, unsigned int opt);
void blk_queue_max_discard_sectors(struct request_queue *q, unsigned int max_discard_sectors);
void blk_queue_max_write_zeroes_sectors(struct request_queue *q, unsigned int max_write_same_sectors);

/* Opens a block device found by bdget/bdget_disk: the driver's open, then an
 * opener reference; with FMODE_EXCL a claim for holder (-EBUSY when another
 * holder has one). On failure the bdget reference is dropped. */
int blkdev_get(struct block_device *bdev, fmode_t mode, void *holder);

#define BLKDEV_DISCARD_SECURE (1 << 0)
#define BLKDEV_ZERO_NOUNMAP (1 << 0)

/* Discards nr_sects 512-byte sectors from sector of the device: -EOPNOTSUPP
 * without discard support, -EINVAL when not aligned to the logical block,
 * -EIO past the end or on a removed device. */
int blkdev_issue_discard(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp_mask,
			 unsigned long flags);
/* Writes every dirty buffer of the device and flushes its write cache. */
int sync_blockdev(struct block_device *bdev);
int fsync_bdev(struct block_device *bdev);
/* Drops every unused clean buffer of the device from the cache. */
void invalidate_bdev(struct block_device *bdev);
/* Sets the buffer size of the device: a power of two from the logical
 * block size to the page size; -EINVAL otherwise. Syncs and drops buffers
 * of the old size. */
int set_blocksize(struct block_device *bdev, int size);

const char *bdevname(struct block_device *bdev, char *buffer);

struct block_device *blkdev_get_by_dev(dev_t dev, fmode_t mode, void *holder);
struct block_device *blkdev_get_by_path(const char *path, fmode_t mode, void *holder);
void blkdev_put(struct block_device *bdev, fmode_t mode);
struct block_device *bdget(dev_t dev);
void bdput(struct block_device *bdev);

/* Plugging: requests of the current thread between start and finish. */
void blk_start_plug(struct blk_plug *plug);
void blk_finish_plug(struct blk_plug *plug);
/* The plug of the current task (per thread in the stand-in), or NULL. */
struct blk_plug *blk_current_plug(void);
void blk_flush_plug(struct task_struct *tsk);
static inline bool blk_needs_flush_plug(struct task_struct *tsk)
{
	return blk_current_plug() != nullptr;
}
