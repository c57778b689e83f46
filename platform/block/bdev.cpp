// SPDX-License-Identifier: GPL-2.0
/*
 * The block-device registry (every device by number: the whole disk and the
 * partition of each image device, and the disks drivers add), opening and
 * lookup by number or name, and block devices over image files: names,
 * capacity, discard, plugging, fault knobs and the write log.
 *
 * Every request is carried out at once under the device's lock, so the
 * write log holds writes in the order they reached the medium.
 */
#include "block_private.h"
#include "block/blk_stlog.h"

#include <linux/errno.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/printk.h>

namespace block_internal {
namespace {

/* Devices by number; the registry lock only guards the map. */
std::mutex registry_lock;
// The map owns nothing. For an image device both entries point into its bdev_state, so they must
// be erased before that state is deleted, as block_release does.
std::map<dev_t, struct block_device *> registry;

// The outermost plug of this thread, or null while the thread has none open.
thread_local struct blk_plug *current_plug;
thread_local unsigned plug_depth;
// One counter for all devices and threads, so block_get_stats reports the same total whichever
// device it is asked about.
std::atomic<u64> plug_flushes;

// Tells whether [off, off + len) overlaps a sector set to fail. Partly covered sectors count: off
// 1000 with len 100 spans bytes 1000 to 1099, hence sectors 1 and 2. The set is ordered, so one
// lower_bound for the first sector is enough. The caller holds the device's lock.
bool touches_failing_sector(const bdev_state *st, const struct block_device *bdev, u64 off, size_t len)
{
	// A zero length must leave here, because off + len - 1 would wrap around at offset 0.
	if (st->fail_sectors.empty() || !len)
		return false;
	sector_t first = off >> SECTOR_SHIFT, last = (off + len - 1) >> SECTOR_SHIFT;
	(void)bdev;
	auto it = st->fail_sectors.lower_bound(first);
	return it != st->fail_sectors.end() && *it <= last;
}

// Appends one entry while logging is on; the caller holds the device's lock, which gives the log
// its order. The offset is stored in sectors but the length in bytes. A write's data is copied,
// since the caller may reuse its buffer before the log is read.
void log_entry(bdev_state *st, sim::block_write::kind_t kind, u64 off, u64 len, const void *data, bool waited)
{
	if (!st->logging)
		return;
	sim::block_write w{ kind, off >> SECTOR_SHIFT, len, waited, waited || kind == sim::block_write::FLUSH, {} };
	if (kind == sim::block_write::WRITE)
		w.data.assign((const u8 *)data, (const u8 *)data + len);
	st->log.push_back(std::move(w));
}

// The inode points to its device through i_private, and block_add sets bd_inode to point back.
// inode_to_bdi needs both links. block_release deletes the inode.
struct inode *make_bdev_inode(struct block_device *bdev, u64 bytes)
{
	struct inode *inode = new struct inode();

	inode->i_mode = S_IFBLK | 0600;
	inode->i_rdev = bdev->bd_dev;
	inode->i_size = (loff_t)bytes;
	inode->i_private = bdev;
	return inode;
}

// Fills the fields that the whole disk and the partition share; bd_contains and bd_inode are left
// to block_add. The queue limits must be set beforehand, because the block size is taken from
// them. The part passed in decides the capacity that in_device checks against.
void init_bdev(struct block_device *bdev, bdev_state *st, dev_t dev, struct hd_struct *part, u8 partno)
{
	bdev->bd_dev = dev;
	bdev->bd_openers = 0;
	bdev->bd_block_size = st->queue.limits.logical_block_size;
	bdev->bd_partno = partno;
	bdev->bd_part = part;
	bdev->bd_disk = &st->disk;
	bdev->bd_queue = &st->queue;
	bdev->bd_bdi = &st->bdi;
	bdev->bd_private = st;
}

} // namespace

int bdev_register(struct block_device *bdev)
{
	std::lock_guard<std::mutex> g(registry_lock);

	// emplace leaves an existing entry alone, so a number already taken keeps its first device.
	if (!registry.emplace(bdev->bd_dev, bdev).second)
		return -EEXIST;
	return 0;
}

// Erases the number only while it still maps to this very device, so a device whose registration
// was refused cannot evict the one that holds the number.
void bdev_unregister(struct block_device *bdev)
{
	std::lock_guard<std::mutex> g(registry_lock);
	auto it = registry.find(bdev->bd_dev);

	if (it != registry.end() && it->second == bdev)
		registry.erase(it);
}

// Takes no opener reference; the caller must see to it that the device outlives its use of the
// pointer.
struct block_device *bdev_lookup(dev_t dev)
{
	std::lock_guard<std::mutex> g(registry_lock);
	auto it = registry.find(dev);

	return it == registry.end() ? nullptr : it->second;
}

bdev_state *state_of(struct block_device *bdev)
{
	return bdev ? (bdev_state *)bdev->bd_private : nullptr;
}

namespace {

/* One write of len bytes at off with the device's lock held: its fault
 * knobs, statistics and crash-cut log entry. */
int write_locked(bdev_state *st, struct block_device *bdev, u64 off, size_t len, const void *buf, bool waited)
{
	// A failing sector is tested first, so a write refused for it does not use up the
	// fail_after_writes countdown.
	if (touches_failing_sector(st, bdev, off, len))
		return -EIO;
	// Zero means the allowance is spent, and it stays zero until the knob is set again. With a
	// value of 2, two writes succeed and the third gets -EIO.
	if (st->fail_after_writes == 0)
		return -EIO;
	int err = st->image.pwrite(buf, len, off);
	if (err)
		return err;
	// A negative value means no limit and is left as it is. Just the writes that reached the image
	// count down, enter the statistics and are logged.
	if (st->fail_after_writes > 0)
		st->fail_after_writes--;
	st->stats.writes++;
	st->stats.write_bytes += len;
	log_entry(st, sim::block_write::WRITE, off, len, buf, waited);
	return 0;
}

bool in_device(bdev_state *st, struct block_device *bdev, u64 off, size_t len)
{
	u64 bytes = (u64)bdev->bd_part->nr_sects << SECTOR_SHIFT;

	// Accepts just the device that carries the image's data, not the whole disk of a partition
	// image. The length is compared with what is left after off, because off + len could overflow.
	// For a device of 8192 bytes and off 4096, a length of 4096 passes and 4097 does not.
	return !st->removed && bdev == &st->part_bdev && off < bytes && len <= bytes - off;
}

} // namespace

// Reads or writes one contiguous piece. The offset counts from the start of the partition, which
// is byte 0 of the image, so the partition's start sector is not added. The waited flag has no
// effect on the transfer here; it is just recorded in the log.
int bdev_rw(struct block_device *bdev, bool write, u64 off, size_t len, void *buf, bool waited)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	if (!in_device(st, bdev, off, len))
		return -EIO;
	if (write)
		return write_locked(st, bdev, off, len, buf, waited);
	if (touches_failing_sector(st, bdev, off, len))
		return -EIO;
	int err = st->image.pread(buf, len, off);
	if (!err) {
		st->stats.reads++;
		st->stats.read_bytes += len;
	}
	return err;
}

// A hint may be dropped without notice: a null device, a removed one and the whole disk of a
// partition image are ignored and no error is returned.
void bdev_reserve_hint(struct block_device *bdev, u64 off)
{
	bdev_state *st = state_of(bdev);

	if (!st)
		return;
	std::lock_guard<std::mutex> g(st->lock);
	if (!st->removed && bdev == &st->part_bdev)
		st->image.reserve_near(off);
}

// Writes the segments one after another from off, so len must be their sum: it is checked once
// here and the single pieces are not checked again. Segments of 4096 and 512 bytes at off 8192
// land at 8192 and 12288, with len 4608.
int bdev_writev(struct block_device *bdev, u64 off, const io_seg *segs, unsigned n, size_t len, bool waited)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	if (!in_device(st, bdev, off, len))
		return -EIO;
	/* With a fault armed the pieces go one by one, so an error or a cut
	 * falls between them as before. */
	if (st->fail_after_writes >= 0 || touches_failing_sector(st, bdev, off, len)) {
		// Pieces written before an error stay on the medium and in the log. With fail_after_writes
		// at 1 and three segments, the first is written, the second returns -EIO and the third is
		// not tried. The comma expression adds the length of the current segment before i moves
		// on.
		for (unsigned i = 0; i < n; off += segs[i].len, i++) {
			int err = write_locked(st, bdev, off, segs[i].len, segs[i].buf, waited);
			if (err)
				return err;
		}
		return 0;
	}
	int err = st->image.pwritev(segs, n, off);
	if (err)
		return err;
	// The single call is still counted and logged as one write per segment, so the log looks the
	// same as if the pieces had gone one by one and a crash cut can fall between them.
	for (unsigned i = 0; i < n; off += segs[i].len, i++) {
		st->stats.writes++;
		st->stats.write_bytes += segs[i].len;
		log_entry(st, sim::block_write::WRITE, off, segs[i].len, segs[i].buf, waited);
	}
	return 0;
}

int bdev_readv(struct block_device *bdev, u64 off, const io_seg *segs, unsigned n, size_t len)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	// A failing sector anywhere in the range refuses the whole read before a byte is copied,
	// unlike a vectored write, which gets as far as the bad piece.
	if (!in_device(st, bdev, off, len) || touches_failing_sector(st, bdev, off, len))
		return -EIO;
	int err = st->image.preadv(segs, n, off);
	if (!err) {
		st->stats.reads++;
		st->stats.read_bytes += len;
	}
	return err;
}

/* -ENODEV for a device without data of its own (removed, or the whole
 * disk of a partition image). */
int bdev_flush(struct block_device *bdev)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	// sync_blockdev relies on this code being distinct from an I/O error to recognise a device
	// that has nothing to flush.
	if (st->removed || bdev != &st->part_bdev)
		return -ENODEV;
	int err = st->image.sync();
	st->stats.flushes++;
	// The lock is held from the sync to this entry, so each write logged ahead of it had reached
	// the image before the sync began.
	log_entry(st, sim::block_write::FLUSH, 0, 0, nullptr, true);
	return err;
}

} // namespace block_internal

using namespace block_internal;

struct backing_dev_info noop_backing_dev_info = {
	.capabilities = BDI_CAP_NO_ACCT_AND_WRITEBACK,
	.dev_name = "noop",
};
EXPORT_SYMBOL(noop_backing_dev_info);

/* A block device's inode leads to its disk's bdi; every other inode to
 * noop_backing_dev_info until the VFS gives super blocks their own. */
struct backing_dev_info *inode_to_bdi(struct inode *inode)
{
	if (!inode)
		return &noop_backing_dev_info;
	/* A file's inode writes back through its super block's device. */
	if (!S_ISBLK(inode->i_mode) && inode->i_sb && inode->i_sb->s_bdi)
		return inode->i_sb->s_bdi;
	if (!S_ISBLK(inode->i_mode) || !inode->i_private)
		return &noop_backing_dev_info;
	struct block_device *bdev = (struct block_device *)inode->i_private;
	// Just the inode that the device itself points back to leads to the disk's bdi; another block
	// inode carrying the same i_private gets the no-op one.
	if (bdev->bd_inode != inode)
		return &noop_backing_dev_info;
	return bdev->bd_bdi;
}
EXPORT_SYMBOL(inode_to_bdi);

/* The ioctls of an opened block-device node go to the block layer's
 * blkdev_ioctl, with the mode the node was opened with. */
static long block_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct block_device *bdev = (struct block_device *)file_inode(file)->i_private;

	return blkdev_ioctl(bdev, file->f_mode, cmd, arg);
}

/* The last close of a block-device node drops its opener (blkdev_close). */
static int blkdev_close(struct inode *inode, struct file *file)
{
	blkdev_put((struct block_device *)inode->i_private, file->f_mode);
	return 0;
}

const struct file_operations def_blk_fops = {
	.unlocked_ioctl = block_ioctl,
	.release = blkdev_close,
};
EXPORT_SYMBOL(def_blk_fops);

// Builds the name in buf, which must hold BDEVNAME_SIZE bytes. Partition 0 is the disk itself. A
// disk name ending in a digit gets a "p" so the two numbers stay apart: partition 3 of "sda" is
// "sda3", but of "mmcblk0" it is "mmcblk0p3".
char *disk_name(struct gendisk *hd, int partno, char *buf)
{
	size_t n = strlen(hd->disk_name);

	if (!partno)
		snprintf(buf, BDEVNAME_SIZE, "%s", hd->disk_name);
	else if (n && isdigit((unsigned char)hd->disk_name[n - 1]))
		snprintf(buf, BDEVNAME_SIZE, "%sp%d", hd->disk_name, partno);
	else
		snprintf(buf, BDEVNAME_SIZE, "%s%d", hd->disk_name, partno);
	return buf;
}
EXPORT_SYMBOL(disk_name);

const char *bdevname(struct block_device *bdev, char *buf)
{
	return disk_name(bdev->bd_disk, bdev->bd_part->partno, buf);
}
EXPORT_SYMBOL(bdevname);

/* Looks a device up by number and takes an opener reference. */
struct block_device *blkdev_get_by_dev(dev_t dev, fmode_t mode, void *holder)
{
	// For an image device this lock is kept until the opener is counted. block_release needs it to
	// unregister, so it cannot delete the state between the lookup and the locking of st->lock.
	// This sets the lock order: registry_lock first, then a device's lock.
	std::unique_lock<std::mutex> g(registry_lock);
	auto it = registry.find(dev);
	if (it == registry.end())
		return (struct block_device *)ERR_PTR(-ENXIO);
	struct block_device *bdev = it->second;
	if (is_disk_bdev(bdev)) {
		// The registry mutex is not recursive, so it is released before control passes to the disk
		// code.
		g.unlock();
		int err = disk_blkdev_get(bdev, mode, holder);
		return err ? (struct block_device *)ERR_PTR(err) : bdev;
	}
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> d(st->lock);
	if (st->removed)
		return (struct block_device *)ERR_PTR(-ENXIO);
	// An exclusive open is refused just when a different holder is recorded; the same holder may
	// open the device again.
	if ((mode & FMODE_EXCL) && bdev->bd_holder && bdev->bd_holder != holder)
		return (struct block_device *)ERR_PTR(-EBUSY);
	bdev->bd_openers++;
	if (holder) {
		bdev->bd_holder = holder;
		bdev->bd_holders++;
	}
	return bdev;
}
EXPORT_SYMBOL(blkdev_get_by_dev);

/* "/dev/<name>" or "/dev/block/<name>" of an added device or disk. */
struct block_device *blkdev_get_by_path(const char *path, fmode_t mode, void *holder)
{
	// Strips up to two prefixes: "/dev/block/sda1" becomes "block/sda1" and then "sda1". A bare
	// "sda1" is accepted too, and a null path stays null and gives -EINVAL below.
	const char *name = path && !strncmp(path, "/dev/", 5) ? path + 5 : path;
	dev_t found = 0;

	if (name && !strncmp(name, "block/", 6))
		name += 6;
	if (!name)
		return (struct block_device *)ERR_PTR(-EINVAL);
	{
		// Just the number is carried out of this scope. blkdev_get_by_dev locks the registry
		// itself, so calling it from inside the loop would deadlock.
		std::lock_guard<std::mutex> g(registry_lock);
		for (auto &[dev, bdev] : registry) {
			char buf[BDEVNAME_SIZE];
			if (!strcmp(bdevname(bdev, buf), name)) {
				found = dev;
				break;
			}
		}
	}
	if (!found)
		return (struct block_device *)ERR_PTR(-ENOENT);
	// The device may have been unregistered since the scan; the second lookup then returns -ENXIO.
	return blkdev_get_by_dev(found, mode, holder);
}
EXPORT_SYMBOL(blkdev_get_by_path);

/* Drops an opener; the last one writes back the dirty buffers like the
 * kernel's final blkdev_put. */
void blkdev_put(struct block_device *bdev, fmode_t mode)
{
	bdev_state *st = state_of(bdev);
	bool last;

	if (is_disk_bdev(bdev)) {
		disk_blkdev_put(bdev, mode);
		return;
	}
	if (!st)
		return;
	{
		std::lock_guard<std::mutex> g(st->lock);
		if (bdev->bd_holders > 0 && --bdev->bd_holders == 0)
			bdev->bd_holder = nullptr;
		// Decided under the lock, so when several openers close at once just one of them sees the
		// count reach zero.
		last = --bdev->bd_openers == 0;
	}
	if (last && bdev == &st->part_bdev) {
		// Runs with the lock released, because sync_blockdev reaches bdev_flush, which takes the
		// same non-recursive mutex. The buffers are dropped after the write-back, under the lock
		// again.
		sync_blockdev(bdev);
		std::lock_guard<std::mutex> g(st->lock);
		drop_buffers(st, false);
	}
}
EXPORT_SYMBOL(blkdev_put);

/* A driver's disk stays while it is added; an image device is held by an
 * opener reference. */
struct block_device *bdget(dev_t dev)
{
	struct block_device *bdev = bdev_lookup(dev);

	if (!bdev || is_disk_bdev(bdev))
		return bdev;
	// Mode 0 lacks FMODE_EXCL, so an exclusive holder does not make this fail. Failure is reported
	// as null, not as an error pointer.
	bdev = blkdev_get_by_dev(dev, 0, nullptr);
	return IS_ERR(bdev) ? nullptr : bdev;
}
EXPORT_SYMBOL(bdget);

void bdput(struct block_device *bdev)
{
	// Mirrors bdget, which took no reference for a driver's disk; dropping one here would
	// unbalance its count.
	if (is_disk_bdev(bdev))
		return;
	blkdev_put(bdev, 0);
}
EXPORT_SYMBOL(bdput);

/* Discards whole logical blocks; the image gets a hole (reads give zeros). */
int blkdev_issue_discard(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp_mask,
			 unsigned long flags)
{
	bdev_state *st = state_of(bdev);
	// Mask for alignment in sectors. Logical blocks of 4096 bytes are 8 sectors, so the mask is 7:
	// sector 8 with 16 sectors passes, sector 4 gives -EINVAL. With 512-byte blocks the mask is 0
	// and every value passes.
	sector_t bs_mask = (bdev_logical_block_size(bdev) >> SECTOR_SHIFT) - 1;
	std::lock_guard<std::mutex> g(st->lock);
	sector_t cap = bdev->bd_part->nr_sects;

	if (st->removed || bdev != &st->part_bdev)
		return -EIO;
	if (!blk_queue_discard(&st->queue))
		return -EOPNOTSUPP;
	if ((flags & BLKDEV_DISCARD_SECURE) && !blk_queue_secure_erase(&st->queue))
		return -EOPNOTSUPP;
	if ((sector | nr_sects) & bs_mask)
		return -EINVAL;
	// Comparing with cap - sector avoids the overflow that sector + nr_sects could have.
	if (sector >= cap || nr_sects > cap - sector)
		return -EIO;
	// An empty discard goes through the checks above and then succeeds without being counted or
	// logged.
	if (!nr_sects)
		return 0;
	int err = st->image.punch(sector << SECTOR_SHIFT, nr_sects << SECTOR_SHIFT);
	if (err)
		return err;
	st->stats.discards++;
	log_entry(st, sim::block_write::DISCARD, sector << SECTOR_SHIFT, nr_sects << SECTOR_SHIFT, nullptr, false);
	return 0;
}
EXPORT_SYMBOL(blkdev_issue_discard);

/* Writes the dirty buffers, then flushes the medium's write cache. */
int sync_blockdev(struct block_device *bdev)
{
	bdev_state *st = state_of(bdev);
	int err;

	if (!st)
		return 0;
	// The buffers must go first, so that the flush covers the writes they cause. The flush is
	// issued even if the write-back failed, and the write-back's error is the one returned.
	err = write_back_buffers(bdev);
	int ferr = bdev_flush(bdev);
	// The whole disk of a partition image has no data of its own, so it counts as synced; a
	// removed device reports -EIO.
	if (ferr == -ENODEV)
		return err ? err : (st->removed ? -EIO : 0);
	return err ? err : ferr;
}
EXPORT_SYMBOL(sync_blockdev);

int fsync_bdev(struct block_device *bdev)
{
	return sync_blockdev(bdev);
}
EXPORT_SYMBOL(fsync_bdev);

// Does not write dirty buffers back first, unlike blkdev_put and set_blocksize.
void invalidate_bdev(struct block_device *bdev)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	drop_buffers(st, false);
}
EXPORT_SYMBOL(invalidate_bdev);

int set_blocksize(struct block_device *bdev, int size)
{
	// The size must be a power of two from 512 to the page size. For 3072, size & (size - 1) is
	// 2048, so it is refused.
	if (size > (int)PAGE_SIZE || size < 512 || (size & (size - 1)))
		return -EINVAL;
	if (size < bdev_logical_block_size(bdev))
		return -EINVAL;
	if (is_disk_bdev(bdev)) {
		/* A bio-based disk keeps no buffers. */
		bdev->bd_block_size = (unsigned)size;
		return 0;
	}
	if (bdev->bd_block_size != (unsigned)size) {
		bdev_state *st = state_of(bdev);
		// Dirty buffers are written back while the old block size still applies. Those left in the
		// cache were cut to that size, so they are dropped once the new one is set.
		sync_blockdev(bdev);
		bdev->bd_block_size = (unsigned)size;
		std::lock_guard<std::mutex> g(st->lock);
		drop_buffers(st, false);
	}
	return 0;
}
EXPORT_SYMBOL(set_blocksize);

void blk_start_plug(struct blk_plug *plug)
{
	INIT_LIST_HEAD(&plug->mq_list);
	INIT_LIST_HEAD(&plug->cb_list);
	plug->rq_count = 0;
	plug->multiple_queues = false;
	/* A nested plug joins the outermost one, as in the kernel. */
	if (!current_plug)
		current_plug = plug;
	plug_depth++;
}
EXPORT_SYMBOL(blk_start_plug);

void blk_finish_plug(struct blk_plug *plug)
{
	if (plug_depth)
		plug_depth--;
	// Finishing a nested plug leaves the outermost one in place; just the plug that became current
	// clears it.
	if (plug == current_plug)
		current_plug = nullptr;
}
EXPORT_SYMBOL(blk_finish_plug);

struct blk_plug *blk_current_plug(void)
{
	return current_plug;
}
EXPORT_SYMBOL(blk_current_plug);

/* Requests are never held back, so a flush only counts. */
void blk_flush_plug(struct task_struct *tsk)
{
	// The plug is looked up for the calling thread, not for tsk, and a thread without a plug adds
	// nothing to the count.
	if (current_plug)
		plug_flushes++;
}
EXPORT_SYMBOL(blk_flush_plug);

namespace sim {

// Creates a block device over an image file and returns the device that carries its data, or null
// if the configuration, the file or the device numbers are unusable. One bdev_state holds the
// disk, the queue and both block devices, so they live and die together; block_release frees them.
struct block_device *block_add(const block_config &cfg)
{
	auto *st = new bdev_state();
	unsigned lbs = cfg.logical_block_size;

	// The logical block size must be a power of two from 512 to 4096, and an image of a whole disk
	// cannot have a partition start. Opening the image comes last in the condition, so a bad
	// configuration leaves no file open.
	if (lbs < 512 || lbs > 4096 || (lbs & (lbs - 1)) || (cfg.partno == 0 && cfg.part_start) ||
	    st->image.open(cfg.image)) {
		delete st;
		return nullptr;
	}
	// A tail shorter than a logical block is cut off: 10000 bytes with 4096-byte blocks give a
	// device of 8192.
	u64 bytes = st->image.size() & ~(u64)(lbs - 1);

	st->queue.limits.logical_block_size = lbs;
	st->queue.limits.physical_block_size = cfg.physical_block_size ? cfg.physical_block_size : lbs;
	st->queue.limits.io_min = st->queue.limits.physical_block_size;
	st->queue.limits.max_hw_sectors = 1024;
	st->queue.limits.discard_granularity = cfg.discard_granularity ? cfg.discard_granularity : lbs;
	st->queue.limits.max_discard_sectors = cfg.discard ? UINT_MAX : 0;
	if (cfg.discard)
		st->queue.queue_flags |= 1UL << QUEUE_FLAG_DISCARD;
	st->queue.backing_dev_info = &st->bdi;

	st->disk.major = cfg.major;
	st->disk.first_minor = cfg.first_minor;
	st->disk.minors = 16;
	snprintf(st->disk.disk_name, sizeof(st->disk.disk_name), "%s", cfg.disk_name.c_str());
	st->disk.queue = &st->queue;
	st->disk.private_data = st;
	st->disk.part0.dev = MKDEV(cfg.major, cfg.first_minor);
	// Without a configured size the disk ends where the partition does: a start of 2048 sectors
	// and a 1 MiB image give 2048 + 2048 = 4096 sectors.
	st->disk.part0.nr_sects = cfg.disk_sectors ? cfg.disk_sectors : cfg.part_start + (bytes >> SECTOR_SHIFT);

	/* The bdi is "registered" while its device pointer is set. */
	snprintf(st->bdi.dev_name, sizeof(st->bdi.dev_name), "%d:%d", cfg.major, cfg.first_minor);
	st->bdi.dev = (struct device *)&st->disk;
	bdi_init(&st->bdi);

	st->has_partition = cfg.partno > 0;
	// With a partition there are two devices over one state: whole_bdev has just a number and a
	// size, while part_bdev carries the image's data. The partition's minor is the disk's first
	// minor plus its number.
	if (st->has_partition) {
		st->part.start_sect = cfg.part_start;
		st->part.nr_sects = bytes >> SECTOR_SHIFT;
		st->part.partno = cfg.partno;
		st->part.dev = MKDEV(cfg.major, cfg.first_minor + cfg.partno);
		init_bdev(&st->whole_bdev, st, st->disk.part0.dev, &st->disk.part0, 0);
		st->whole_bdev.bd_contains = &st->whole_bdev;
		st->whole_inode = make_bdev_inode(&st->whole_bdev, st->disk.part0.nr_sects << SECTOR_SHIFT);
		st->whole_bdev.bd_inode = st->whole_inode;
		init_bdev(&st->part_bdev, st, st->part.dev, &st->part, (u8)cfg.partno);
		st->part_bdev.bd_contains = &st->whole_bdev;
	} else {
		// Without a partition the image is the whole disk, so its size replaces the value set
		// above, and part_bdev takes the disk's own number. Code that tests for part_bdev
		// therefore works in both cases.
		st->disk.part0.nr_sects = bytes >> SECTOR_SHIFT;
		init_bdev(&st->part_bdev, st, st->disk.part0.dev, &st->disk.part0, 0);
		st->part_bdev.bd_contains = &st->part_bdev;
	}
	st->part_inode = make_bdev_inode(&st->part_bdev, bytes);
	st->part_bdev.bd_inode = st->part_inode;

	{
		std::lock_guard<std::mutex> g(registry_lock);
		// Both numbers are checked before either is entered, under one hold of the lock, so a
		// clash leaves the registry untouched.
		if (registry.count(st->disk.part0.dev) || (st->has_partition && registry.count(st->part.dev))) {
			st->image.close();
			delete st->part_inode;
			delete st->whole_inode;
			delete st;
			return nullptr;
		}
		registry[st->part_bdev.bd_dev] = &st->part_bdev;
		if (st->has_partition)
			registry[st->whole_bdev.bd_dev] = &st->whole_bdev;
	}
	// This opener belongs to the creator. Paired opens and closes by others do not bring the count
	// to zero while it is held.
	st->part_bdev.bd_openers = 1;
	bdi_register(&st->bdi, "%d:%d", cfg.major, cfg.first_minor);
	/* The disk is announced, then its partition. */
	register_disk_stlog(&st->disk, 0);
	if (st->has_partition)
		register_disk_stlog(&st->disk, cfg.partno);
	return &st->part_bdev;
}

// Tears down in the reverse spirit of block_add: data is synced while the image is open, the
// numbers leave the registry so that no new opener finds the device, and the memory goes last.
// Nobody may still use the device, because its block_device structures are part of the state
// deleted here.
void block_release(struct block_device *bdev)
{
	bdev_state *st = state_of(bdev);

	if (!st)
		return;
	if (!st->removed)
		sync_blockdev(bdev);
	del_gendisk_stlog(&st->disk);
	bdi_unregister(&st->bdi);
	bdev_unregister(&st->part_bdev);
	if (st->has_partition)
		bdev_unregister(&st->whole_bdev);
	{
		// The scope ends before the state is deleted, since the mutex being held is a member of
		// it.
		std::lock_guard<std::mutex> g(st->lock);
		drop_buffers(st, true);
	}
	st->image.close();
	delete st->part_inode;
	delete st->whole_inode;
	delete st;
}

// Simulates the medium going away while the device is in use. The state and the registry entries
// remain, so holders of the pointer get errors: -EIO for transfers and -ENXIO for a new open.
// block_release is still needed to free it.
void block_remove(struct block_device *bdev)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	st->removed = true;
	st->bdi.dev = nullptr;
	st->queue.queue_flags |= 1UL << QUEUE_FLAG_DYING;
	/* Like del_gendisk's invalidation: clean buffers nobody holds go. */
	drop_buffers(st, false);
}

// The sector counts from the start of the partition. Reads and writes touching it fail until it is
// cleared; discards do not consult this set.
void block_fail_sector(struct block_device *bdev, sector_t sector, bool fail)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	if (fail)
		st->fail_sectors.insert(sector);
	else
		st->fail_sectors.erase(sector);
}

// Lets n more writes through and then fails them: 0 fails the very next one, and a negative n
// turns the limit off. Each segment of a vectored write counts as one; flushes and discards do not
// count.
void block_fail_writes_after(struct block_device *bdev, long n)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	st->fail_after_writes = n < 0 ? -1 : n;
}

void block_set_discard(struct block_device *bdev, bool supported, unsigned granularity)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	if (supported)
		st->queue.queue_flags |= 1UL << QUEUE_FLAG_DISCARD;
	else
		st->queue.queue_flags &= ~(1UL << QUEUE_FLAG_DISCARD);
	// The queue flag and this limit are changed together so that both tell the same story. A
	// granularity of 0 keeps the current one.
	st->queue.limits.max_discard_sectors = supported ? UINT_MAX : 0;
	if (granularity)
		st->queue.limits.discard_granularity = granularity;
}

void block_log_start(struct block_device *bdev)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	// The snapshot and the emptied log are made under one hold of the lock, so no write can fall
	// between them. Dirty buffers not yet written back are missing from the snapshot and enter the
	// log when they are written.
	st->image.read_all(&st->base);
	st->log.clear();
	st->logging = true;
}

// Returns a copy including all written data, which can be large; block_log_size gives just the
// number of entries.
std::vector<block_write> block_log(struct block_device *bdev)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	return st->log;
}

size_t block_log_size(struct block_device *bdev)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	return st->log.size();
}

// Builds the file from the snapshot taken by block_log_start and the log, not from the current
// image, so logging must have been started. The lock keeps the log from growing meanwhile.
int block_crash_image(struct block_device *bdev, size_t n, const std::string &path)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	if (!st->logging)
		return -EINVAL;
	return write_image_file(path, st->base, st->log, n);
}

block_stats block_get_stats(struct block_device *bdev)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);
	block_stats s = st->stats;

	// These two are filled in at the time of the call: the number of buffers cached now, and the
	// flush count shared by all devices.
	s.buffers = st->buffers.size();
	s.plug_flushes = plug_flushes.load();
	return s;
}

void block_host_helpers(bool on)
{
	block_internal::set_host_helpers(on);
}

void block_set_buffer_limit(struct block_device *bdev, size_t limit)
{
	bdev_state *st = state_of(bdev);
	std::lock_guard<std::mutex> g(st->lock);

	// A limit of 0 is raised to 1.
	st->buffer_limit = limit ? limit : 1;
}

} // namespace sim
