// SPDX-License-Identifier: GPL-2.0
/*
 * Sector I/O of a volume through the platform's buffer cache: reads, writes,
 * read-ahead, zero-fill, device sync and detection of a vanished device.
 * Runs under the volume lock (or _lock_core during mount).
 */
#include "qfat.h"

#include <linux/backing-dev.h>
#include <linux/blkdev.h>
#include <linux/sched.h>
#include <linux/slab.h>

namespace {

/* Set an eio flag; true when it was not set before (report it then). */
bool eio_first(FS_INFO_T *fsi, u32 flag)
{
	if (fsi->eio_flags & flag)
		return false;
	fsi->eio_flags |= flag;
	return true;
}

/* Whether a run of sectors leaves the volume; never wraps. */
bool run_out_of_range(FS_INFO_T *fsi, u64 sec, u64 num_secs)
{
	u64 total = fsi->total_sectors;

	return total && (sec >= total || num_secs > total - sec);
}

/*
 * Block number of a num_secs-sector buffer at sec: buffers count in units
 * of their own size, so a multi-sector buffer must start on a multiple of
 * its length.
 */
bool run_block(u64 sec, u64 num_secs, sector_t *block)
{
	if (num_secs == 1) {
		*block = sec;
		return true;
	}
	if (!num_secs || sec % num_secs)
		return false;
	*block = sec / num_secs;
	return true;
}

} // namespace

s32 bdev_open_dev(struct super_block *sb)
{
	QFAT_FSI(sb)->dev_opened = 1;
	return 0;
}

s32 bdev_close_dev(struct super_block *sb)
{
	QFAT_FSI(sb)->dev_opened = 0;
	return 0;
}

s32 bdev_check_bdi_valid(struct super_block *sb)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct backing_dev_info *bdi = inode_to_bdi(sb->s_bdev->bd_inode);

	if (bdi->dev)
		return 0;
	if (eio_first(fsi, QFAT_EIO_BDI))
		qfat_log_msg(sb, KERN_ERR, "%s: block device is eliminated.(bdi:%p)", __func__, bdi);
	return -ENXIO;
}

/* Starts reads of a run without waiting; the run is clamped to the volume. */
s32 bdev_readahead(struct super_block *sb, u64 secno, u64 num_secs)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	u32 per_page = std::max<u32>(1, (u32)PAGE_SIZE >> sb->s_blocksize_bits);
	struct blk_plug plug;

	if (!fsi->dev_opened)
		return -EIO;
	if (fsi->total_sectors) {
		if (secno >= fsi->total_sectors)
			return 0;
		num_secs = std::min(num_secs, fsi->total_sectors - secno);
	}
	blk_start_plug(&plug);
	for (u64 i = 0; i < num_secs; i++) {
		if (i && !(i % per_page))
			blk_flush_plug(current);
		__breadahead(sb->s_bdev, secno + i, (unsigned int)sb->s_blocksize);
	}
	blk_finish_plug(&plug);
	return 0;
}

s32 bdev_mread(struct super_block *sb, u64 secno, struct buffer_head **bh, u64 num_secs, s32 read)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	unsigned int count = (unsigned int)(num_secs << sb->s_blocksize_bits);
	sector_t block;

	if (!fsi->dev_opened)
		return -EIO;
	brelse(*bh);
	*bh = nullptr;
	if (run_block(secno, num_secs, &block)) {
		if (read)
			*bh = __bread_gfp(sb->s_bdev, block, count, __GFP_MOVABLE);
		else
			*bh = __getblk_gfp(sb->s_bdev, block, count, __GFP_MOVABLE);
	}
	if (*bh)
		return 0;
	if (eio_first(fsi, QFAT_EIO_READ))
		qfat_log_msg(sb, KERN_ERR, "%s: No bh. I/O error.", __func__);
	return -EIO;
}

s32 bdev_mwrite(struct super_block *sb, u64 secno, struct buffer_head *bh, u64 num_secs, s32 sync)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);
	unsigned int count = (unsigned int)(num_secs << sb->s_blocksize_bits);
	struct buffer_head *bh2 = nullptr;
	sector_t block;

	if (!fsi->dev_opened)
		return -EIO;

	if (secno == bh->b_blocknr && count == bh->b_size) {
		/* The sector's own cache buffer. */
		set_buffer_uptodate(bh);
		mark_buffer_dirty(bh);
		if (!sync || !sync_dirty_buffer(bh))
			return 0;
		goto eio;
	}

	if (run_block(secno, num_secs, &block))
		bh2 = __getblk_gfp(sb->s_bdev, block, count, __GFP_MOVABLE);
	if (bh2) {
		lock_buffer(bh2);
		memcpy(bh2->b_data, bh->b_data, count);
		set_buffer_uptodate(bh2);
		mark_buffer_dirty(bh2);
		unlock_buffer(bh2);
		if (!sync || !sync_dirty_buffer(bh2)) {
			brelse(bh2);
			return 0;
		}
		brelse(bh2);
	}
eio:
	if (eio_first(fsi, QFAT_EIO_WRITE))
		qfat_log_msg(sb, KERN_ERR, "%s: No bh. I/O error.", __func__);
	return -EIO;
}

s32 bdev_sync_all(struct super_block *sb)
{
	s32 err = sync_blockdev(sb->s_bdev);

	if (err && eio_first(QFAT_FSI(sb), QFAT_EIO_WRITE))
		qfat_log_msg(sb, KERN_ERR, "%s: I/O error on device sync (err:%d)", __func__, err);
	return err;
}

s32 read_sect(struct super_block *sb, u64 sec, struct buffer_head **bh, s32 read)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	BUG_ON(!bh);
	if (sec > fsi->total_sectors - 1) {
		qfat_fs_error_ratelimit(sb, "%s: out of range (sect:%llu)", __func__, (unsigned long long)sec);
		return -EIO;
	}
	if (bdev_mread(sb, sec, bh, 1, read)) {
		qfat_fs_error_ratelimit(sb, "%s: I/O error (sect:%llu)", __func__, (unsigned long long)sec);
		return -EIO;
	}
	return 0;
}

s32 write_sect(struct super_block *sb, u64 sec, struct buffer_head *bh, s32 sync)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	BUG_ON(!bh);
	if (sec > fsi->total_sectors - 1) {
		qfat_fs_error_ratelimit(sb, "%s: out of range (sect:%llu)", __func__, (unsigned long long)sec);
		return -EIO;
	}
	if (bdev_mwrite(sb, sec, bh, 1, sync)) {
		qfat_fs_error_ratelimit(sb, "%s: I/O error (sect:%llu)", __func__, (unsigned long long)sec);
		return -EIO;
	}
	return 0;
}

/*
 * The checks and reports around one multi-sector transfer: a run outside the
 * volume is refused before any I/O, an I/O failure is reported; both -EIO.
 */
template <typename Io>
static s32 msect_io(struct super_block *sb, const char *func, u64 sec, s64 num_secs, Io io)
{
	if (num_secs <= 0 || run_out_of_range(QFAT_FSI(sb), sec, (u64)num_secs)) {
		qfat_fs_error_ratelimit(sb, "%s: out of range(sect:%llu len:%llu)", func,
					(unsigned long long)sec, (unsigned long long)num_secs);
		return -EIO;
	}
	if (io()) {
		qfat_fs_error_ratelimit(sb, "%s: I/O error (sect:%llu len:%llu)", func,
					(unsigned long long)sec, (unsigned long long)num_secs);
		return -EIO;
	}
	return 0;
}

s32 read_msect(struct super_block *sb, u64 sec, struct buffer_head **bh, s64 num_secs, s32 read)
{
	BUG_ON(!bh);
	return msect_io(sb, __func__, sec, num_secs,
			[&] { return bdev_mread(sb, sec, bh, (u64)num_secs, read); });
}

s32 write_msect(struct super_block *sb, u64 sec, struct buffer_head *bh, s64 num_secs, s32 sync)
{
	BUG_ON(!bh);
	return msect_io(sb, __func__, sec, num_secs,
			[&] { return bdev_mwrite(sb, sec, bh, (u64)num_secs, sync); });
}

/*
 * Zero-fills a run in batches of up to 8 sectors under one plug. Earlier
 * batches are submitted without waiting, but stay referenced so that their
 * outcome is checked with the last batch's: an error in any batch fails
 * the call.
 */
s32 write_msect_zero(struct super_block *sb, u64 sec, u64 num_secs)
{
	constexpr u32 BATCH = 8;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct buffer_head **bhs;
	struct blk_plug plug;
	u64 i, n = 0, failed_sect = sec;
	bool ok = true;

	if (run_out_of_range(fsi, sec, num_secs)) {
		qfat_fs_error_ratelimit(sb, "%s: out of range(sect:%llu len:%llu)", __func__,
					(unsigned long long)sec, (unsigned long long)num_secs);
		return -EIO;
	}
	if (!num_secs)
		return 0;
	bhs = (struct buffer_head **)kcalloc(num_secs, sizeof(*bhs), GFP_NOFS);
	if (!bhs)
		return -ENOMEM;

	blk_start_plug(&plug);
	for (i = 0; i < num_secs; i++) {
		struct buffer_head *bh = __getblk_gfp(sb->s_bdev, sec + i, (unsigned int)sb->s_blocksize,
						      __GFP_MOVABLE);

		if (!bh) {
			ok = false;
			failed_sect = sec + i;
			break;
		}
		bhs[n++] = bh;
		lock_buffer(bh);
		memset(bh->b_data, 0, bh->b_size);
		set_buffer_uptodate(bh);
		mark_buffer_dirty(bh);
		unlock_buffer(bh);
		if (n % BATCH == 0 || i + 1 == num_secs) {
			for (u64 j = n - ((n - 1) % BATCH) - 1; j < n; j++)
				write_dirty_buffer(bhs[j], 0);
		}
	}
	blk_finish_plug(&plug);

	for (i = 0; i < n; i++) {
		wait_on_buffer(bhs[i]);
		if (ok && !buffer_uptodate(bhs[i])) {
			ok = false;
			failed_sect = sec + num_secs;
		}
	}
	if (!ok)
		qfat_dmsg_err("%s: failed zeroed sect %llu\n", "__buffer_zeroed", (unsigned long long)failed_sect);
	for (i = 0; i < n; i++) {
		if (ok)
			brelse(bhs[i]);
		else
			bforget(bhs[i]);
	}
	kfree(bhs);
	return ok ? 0 : -EAGAIN;
}
