/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Control of the block stand-in: block devices backed by image files, their
 * fault knobs, the write log and the crash-image maker. Never included by
 * system code.
 */
#include <linux/blkdev.h>

#include <string>
#include <vector>

namespace sim {

struct block_config {
	std::string image;               /* the device's bytes (the partition, or the whole disk) */
	unsigned logical_block_size = 512;
	unsigned physical_block_size = 0; /* 0: the logical block size */
	u64 part_start = 0;              /* partition start on the disk, 512-byte sectors */
	int partno = 0;                  /* 0: the image is the whole disk */
	u64 disk_sectors = 0;            /* whole-disk capacity; 0: part_start + image size */
	bool discard = true;
	unsigned discard_granularity = 0; /* bytes; 0: the logical block size */
	std::string disk_name = "mmcblk0";
	int major = 179;
	int first_minor = 0;
};

/* Adds a device; returns the opened partition (or whole disk) with one
 * reference held for the caller, or NULL when the image cannot be opened. */
struct block_device *block_add(const block_config &cfg);
/* Writes back, drops the caller's reference and forgets the device. */
void block_release(struct block_device *bdev);
/* The device went away: its bdi loses its device, all I/O fails and the
 * clean buffers nobody holds are dropped. */
void block_remove(struct block_device *bdev);

/* Fault knobs. A request touching a failing 512-byte sector fails. */
void block_fail_sector(struct block_device *bdev, sector_t sector, bool fail = true);
/* After n more successful writes every write fails; n < 0 turns it off. */
void block_fail_writes_after(struct block_device *bdev, long n);
void block_set_discard(struct block_device *bdev, bool supported, unsigned granularity = 0);

/* The write log, from block_log_start on. */
struct block_write {
	enum kind_t { WRITE, FLUSH, DISCARD } kind;
	u64 sector;  /* 512-byte sectors from the start of the device */
	u64 len;     /* bytes */
	bool waited; /* the writer waited for completion */
	bool barrier;
	std::vector<u8> data;
};
/* Snapshots the device's current bytes as the base image and clears the log. */
void block_log_start(struct block_device *bdev);
std::vector<block_write> block_log(struct block_device *bdev);
size_t block_log_size(struct block_device *bdev);
/* Writes to path the base image with the first n log entries applied:
 * what the device holds if power is cut after the n-th write. */
int block_crash_image(struct block_device *bdev, size_t n, const std::string &path);

struct block_stats {
	u64 reads;
	u64 writes;
	u64 read_bytes;
	u64 write_bytes;
	u64 discards;
	u64 flushes;
	u64 plug_flushes; /* flushes of any thread's plug, all devices */
	u64 buffers;    /* buffers cached now */
};
block_stats block_get_stats(struct block_device *bdev);

/* Host threads beside the phone for image files, for a tool serving the
 * host: storage set up ahead of write-back, off the writer's path, and
 * large requests copied by several threads at once (each still completes
 * where it did). */
void block_host_helpers(bool on);

/* Bound of cached buffers per device before unused clean ones are dropped. */
void block_set_buffer_limit(struct block_device *bdev, size_t limit);

} // namespace sim
