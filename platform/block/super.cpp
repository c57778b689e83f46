// SPDX-License-Identifier: GPL-2.0
/*
 * The super-block side of the buffer cache (fs/buffer.c, fs/block_dev.c)
 * and current_time (fs/inode.c).
 */
#include "block_private.h"

#include <linux/export.h>
#include <linux/fs.h>
#include <linux/timekeeping.h>
#include <linux/writeback.h>

// Ties buffer lookups and file times to one super block. The sb_ lookup functions pass on its
// device and current block size, so sb_set_blocksize or sb_min_blocksize has to settle that size
// before they are used. current_time reads the clock and hands it to timestamp_truncate, which
// clamps it to the super block's range and has timespec64_trunc round it down.
unsigned int dirty_writeback_interval = 5 * 100;
EXPORT_SYMBOL(dirty_writeback_interval);

struct buffer_head *sb_bread(struct super_block *sb, sector_t block)
{
	return __bread_gfp(sb->s_bdev, block, (unsigned)sb->s_blocksize, __GFP_MOVABLE);
}
EXPORT_SYMBOL(sb_bread);

struct buffer_head *sb_bread_unmovable(struct super_block *sb, sector_t block)
{
	return __bread_gfp(sb->s_bdev, block, (unsigned)sb->s_blocksize, 0);
}
EXPORT_SYMBOL(sb_bread_unmovable);

struct buffer_head *sb_getblk(struct super_block *sb, sector_t block)
{
	return __getblk_gfp(sb->s_bdev, block, (unsigned)sb->s_blocksize, __GFP_MOVABLE);
}
EXPORT_SYMBOL(sb_getblk);

void sb_breadahead(struct super_block *sb, sector_t block)
{
	__breadahead(sb->s_bdev, block, (unsigned)sb->s_blocksize);
}
EXPORT_SYMBOL(sb_breadahead);

struct buffer_head *sb_find_get_block(struct super_block *sb, sector_t block)
{
	return __find_get_block(sb->s_bdev, block, (unsigned)sb->s_blocksize);
}
EXPORT_SYMBOL(sb_find_get_block);

/* The device's buffers get the new size; 0 when the device refuses it. */
int sb_set_blocksize(struct super_block *sb, int size)
{
	// The device is asked first, so after a refusal the super block keeps its old size and bits.
	if (set_blocksize(sb->s_bdev, size))
		return 0;
	sb->s_blocksize = (unsigned long)size;
	sb->s_blocksize_bits = (unsigned char)blksize_bits((unsigned)size);
	return size;
}
EXPORT_SYMBOL(sb_set_blocksize);

int sb_min_blocksize(struct super_block *sb, int size)
{
	int minsize = bdev_logical_block_size(sb->s_bdev);

	// Asking for 1024 on a device with 4096-byte logical blocks sets and returns 4096.
	if (size < minsize)
		size = minsize;
	return sb_set_blocksize(sb, size);
}
EXPORT_SYMBOL(sb_min_blocksize);

struct timespec64 timespec64_trunc(struct timespec64 t, unsigned gran)
{
	if (gran == 1)
		return t;
	if (gran == NSEC_PER_SEC) {
		t.tv_nsec = 0;
	} else if (gran > 1 && gran < NSEC_PER_SEC) {
		// Rounds down: with gran 1000, 1234567 ns becomes 1234000.
		t.tv_nsec -= t.tv_nsec % gran;
	} else {
		WARN(1, "illegal file time granularity: %u", gran);
	}
	return t;
}
EXPORT_SYMBOL(timespec64_trunc);

struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	// Zero counts as unset and becomes 1 ns; passed on as zero it would set off the warning in
	// timespec64_trunc.
	unsigned gran = sb->s_time_gran ? sb->s_time_gran : 1;

	/* A super block that never set its range (min not below max) keeps
	 * every time. */
	if (sb->s_time_min < sb->s_time_max) {
		// A time within the limit second is caught too, so its nanoseconds cannot carry it past
		// s_time_max.
		if (t.tv_sec <= sb->s_time_min || t.tv_sec >= sb->s_time_max) {
			t.tv_sec = t.tv_sec <= sb->s_time_min ? sb->s_time_min : sb->s_time_max;
			t.tv_nsec = 0;
		}
	}
	return timespec64_trunc(t, gran);
}
EXPORT_SYMBOL(timestamp_truncate);

struct timespec64 current_time(struct inode *inode)
{
	struct timespec64 now;

	ktime_get_coarse_real_ts64(&now);
	if (unlikely(!inode->i_sb)) {
		WARN(1, "current_time() called with uninitialized super_block in the inode");
		return now;
	}
	return timestamp_truncate(now, inode);
}
EXPORT_SYMBOL(current_time);
