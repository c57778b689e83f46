// SPDX-License-Identifier: GPL-2.0
/*
 * Direct I/O of fs/direct-io.c, carried out synchronously: the request is
 * cut into file blocks, each mapped with get_block (create for writes
 * beyond the end of the file, or inside it without DIO_SKIP_HOLES) and
 * transferred between the caller's vectors and the device. Reads stop at
 * the end of the file and zero-fill holes; a write that meets a hole with
 * DIO_SKIP_HOLES stops there, and the caller writes the rest through the
 * page cache. Offsets and vectors must be aligned to the device's logical
 * block size (-EINVAL otherwise).
 */
#include "block_private.h"

#include <linux/errno.h>
#include <linux/export.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/uio.h>

#include <vector>

ssize_t __blockdev_direct_IO(struct kiocb *iocb, struct inode *inode, struct block_device *bdev,
			     struct iov_iter *iter, get_block_t get_block, dio_iodone_t end_io,
			     dio_submit_t submit_io, int flags)
{
	bool write = iov_iter_rw(iter) == WRITE;
	unsigned bbits = inode->i_blkbits, bs = 1u << bbits;
	unsigned align = bdev_logical_block_size(bdev);
	loff_t offset = iocb->ki_pos;
	size_t count = iov_iter_count(iter);
	ssize_t done = 0;
	int err = 0;

	if ((offset | (loff_t)iov_iter_alignment(iter)) & (align - 1))
		return -EINVAL;
	if (!count)
		return 0;
	if (flags & DIO_LOCKING && !write)
		inode_lock_shared(inode);
	if (!write) {
		loff_t size = i_size_read(inode);
		if (offset >= size) {
			if (flags & DIO_LOCKING)
				inode_unlock_shared(inode);
			return 0;
		}
		count = (size_t)min((loff_t)count, size - offset);
	}
	std::vector<char> block(bs);
	while ((size_t)done < count) {
		loff_t pos = offset + done;
		sector_t iblock = (sector_t)(pos >> bbits);
		unsigned in_block = pos & (bs - 1);
		size_t n = min((size_t)(bs - in_block), count - (size_t)done);
		struct buffer_head map = {};
		int create = write && (!(flags & DIO_SKIP_HOLES) || pos >= i_size_read(inode));

		map.b_size = bs;
		err = get_block(inode, iblock, &map, create);
		if (err)
			break;
		if (!buffer_mapped(&map)) {
			if (write)
				break; /* a hole: the page cache writes from here */
			memset(block.data(), 0, bs);
			if (copy_to_iter(block.data() + in_block, n, iter) != n) {
				err = -EFAULT;
				break;
			}
			done += n;
			continue;
		}
		if (buffer_new(&map))
			clean_bdev_aliases(map.b_bdev, map.b_blocknr, 1);
		u64 dev_off = ((u64)map.b_blocknr << bbits) + in_block;
		if (write) {
			if (copy_from_iter(block.data(), n, iter) != n) {
				err = -EFAULT;
				break;
			}
			err = block_internal::bdev_rw(map.b_bdev, true, dev_off, n, block.data(), true);
		} else {
			err = block_internal::bdev_rw(map.b_bdev, false, dev_off, n, block.data(), true);
			if (!err && copy_to_iter(block.data(), n, iter) != n)
				err = -EFAULT;
		}
		if (err)
			break;
		done += n;
	}
	if (flags & DIO_LOCKING && !write)
		inode_unlock_shared(inode);
	if (end_io && done > 0)
		end_io(iocb, offset, done, nullptr);
	return done ? done : err;
}
EXPORT_SYMBOL(__blockdev_direct_IO);
