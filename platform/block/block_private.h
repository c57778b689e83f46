/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Internals of the block stand-in shared by its files. */
/* Host headers first: kernel macros (swap, ...) must not rewrite them. */
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <linux/blkdev.h>
#include <linux/buffer_head.h>
#include <sim/block.h>

namespace block_internal {

/* One piece of a vectored transfer. */
struct io_seg {
	void *buf;
	size_t len;
};

/* The image file behind a device (host_image.cpp). */
class image_file {
public:
	int open(const std::string &path);
	void close();
	u64 size() const { return size_; }
	int pread(void *buf, size_t len, u64 off) const;
	/* The n pieces from off on, in order, as one host request where it can. */
	int preadv(const io_seg *segs, unsigned n, u64 off) const;
	int pwrite(const void *buf, size_t len, u64 off) const;
	int pwritev(const io_seg *segs, unsigned n, u64 off) const;
	int sync() const;
	int punch(u64 off, u64 len) const;
	int read_all(std::vector<u8> *out) const;
	const std::string &path() const { return path_; }
	/* A write at off is coming (the file system just allocated the block):
	 * with host helpers on, storage for its region and the next is set up
	 * ahead of it by a host thread (see host_image.cpp). */
	void reserve_near(u64 off) const;
	/* Storage for region r: the reserving thread's job. */
	void reserve_region(u64 r) const;

private:
	bool mapped_write(const io_seg *segs, unsigned n, u64 off, size_t len) const;
	bool backed(u64 off, size_t len) const;
	void drop_page_tables() const;
	void mark_backed(u64 off, size_t len) const;
	bool is_backed(u64 page) const;

	int fd_ = -1;
	u64 size_ = 0;
	std::string path_;
	/* The image mapped shared, and a bit per host page known to have
	 * storage behind it (written through the fd since it was opened):
	 * writes that land only on such pages are copies into the mapping. */
	char *map_ = nullptr;
	std::unique_ptr<std::atomic<u64>[]> backed_;
	size_t backed_words_ = 0;
	/* Per region of the reserving thread: 0 untouched, 1 asked for or
	 * done. Punching a region's hole returns it to 0 (the thread's lock). */
	std::unique_ptr<std::atomic<u8>[]> reserved_;
	size_t regions_ = 0;
	mutable std::atomic<u64> last_hint_{~0ULL}; /* the region last hinted, to stay cheap per block */
	mutable u64 punches_ = 0; /* hole punches so far; under the reserver's lock */
	/* Written since the last sync: a flush of a clean image costs nothing,
	 * as a drive's of an empty write cache. */
	mutable bool unsynced_ = false;
	bool flush_noop_ = false; /* the image lives on tmpfs */
};

/* Turns the host helpers of every image on or off (host_image.cpp): storage
 * reserved ahead of write-back, large transfers shared out. */
void set_host_helpers(bool on);

int write_image_file(const std::string &path, const std::vector<u8> &base,
		     const std::vector<sim::block_write> &log, size_t n);

struct buffer_key {
	sector_t block;
	unsigned size;
	bool operator<(const buffer_key &o) const
	{
		return block != o.block ? block < o.block : size < o.size;
	}
};

/*
 * One added device: the disk, its queue and bdi, the opened partition and
 * (for a partition) the whole-disk device it belongs to. lock guards
 * everything below it and is never held while waiting for a buffer.
 */
struct bdev_state {
	struct gendisk disk = {};
	struct request_queue queue = {};
	struct backing_dev_info bdi = {};
	struct hd_struct part = {};
	struct block_device part_bdev = {};
	struct block_device whole_bdev = {};
	struct inode *part_inode = nullptr;
	struct inode *whole_inode = nullptr;
	bool has_partition = false;
	image_file image;

	std::mutex lock;
	bool removed = false;
	std::set<sector_t> fail_sectors;
	long fail_after_writes = -1;
	std::map<buffer_key, struct buffer_head *> buffers;
	/* Keys of cached buffers that were marked dirty since the last
	 * write-back looked (some may be clean or gone since): write-back walks
	 * these, not the whole cache, as the kernel's per-inode dirty lists. */
	std::set<buffer_key> dirty_keys;
	unsigned sizes_cached = 0; /* bit ctz(size) for every buffer size ever cached */
	size_t buffer_limit = 1 << 16;
	bool logging = false;
	std::vector<u8> base;
	std::vector<sim::block_write> log;
	sim::block_stats stats = {};
};

bdev_state *state_of(struct block_device *bdev);
/* Carries out one request on bdev's bytes (offsets relative to the device).
 * Returns 0 or -EIO. waited tells the write log whether the writer waits. */
int bdev_rw(struct block_device *bdev, bool write, u64 off, size_t len, void *buf, bool waited);
/* A read of n pieces, len bytes in all, from off on: one request. */
int bdev_readv(struct block_device *bdev, u64 off, const io_seg *segs, unsigned n, size_t len);
/* A write of n pieces, logged and counted piece by piece as bdev_rw would. */
int bdev_writev(struct block_device *bdev, u64 off, const io_seg *segs, unsigned n, size_t len, bool waited);
/* The buffer-ring map's host side (host_ringmap.cpp): per_frame bytes
 * reserved for each of nr frames from start_pfn on (its slots free to the
 * sanitizer), a slot made live or free, and a chunk of slots in use for
 * the first time. */
void *ring_map_reserve(size_t per_frame, unsigned long start_pfn, unsigned long nr);
void ring_slot_live(void *p, size_t len, bool live);
void ring_chunk_used(void *p, size_t len);

/* A write to the device at off is coming: storage ahead of it (bdev.cpp). */
void bdev_reserve_hint(struct block_device *bdev, u64 off);
/* Flushes the medium's write cache (a flush request): 0 or -EIO. */
int bdev_flush(struct block_device *bdev);
/* Drops the buffers of a device that nobody holds; all of them when force. */
void drop_buffers(bdev_state *st, bool force);
/* Writes back every dirty buffer of the device; the first error or 0. */
int write_back_buffers(struct block_device *bdev);

/* The one registry of block devices by number (bdev.cpp): image devices
 * (their partition and whole disk) and the disks drivers add. Register
 * gives -EEXIST for a number in use; lookup takes no reference. */
int bdev_register(struct block_device *bdev);
void bdev_unregister(struct block_device *bdev);
struct block_device *bdev_lookup(dev_t dev);

/* The whole-disk block device of a disk a driver added (genhd.cpp): its
 * opens go through the disk's fops under bd_mutex. */
bool is_disk_bdev(struct block_device *bdev);
int disk_blkdev_get(struct block_device *bdev, fmode_t mode, void *holder);
void disk_blkdev_put(struct block_device *bdev, fmode_t mode);

} // namespace block_internal
