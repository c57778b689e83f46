// SPDX-License-Identifier: GPL-2.0
/*
 * Page I/O of regular files: block mapping (allocating clusters on write,
 * or with "delay" only reserving them until write-back), page reads,
 * single-request page write-back, write preparation, direct I/O and bmap
 * queries, and truncation of clusters past the size.
 *
 * Every block handed to the block layer lies inside the volume: the
 * cluster mapping checks each cluster it returns, and the sector computed
 * from it is checked against the volume's size here once more, so a
 * corrupt chain can never turn into page I/O outside the volume.
 */
#include "api.h"
#include "qfat.h"

#include <linux/bio.h>
#include <linux/buffer_head.h>
#include <linux/mpage.h>
#include <linux/pagemap.h>
#include <linux/uio.h>
#include <linux/writeback.h>

#define QFAT_ROOT_INO 1

/* Mapping request modes of qfat_bmap. */
#define BMAP_NOT_CREATE 0
#define BMAP_ADD_BLOCK 1
#define BMAP_ADD_CLUSTER 2

/* The device block of a delayed buffer: no real sector has this number. */
#define QFAT_DELAYED_BLOCK ((sector_t)0xFFFFFFFFFFFF0000ULL)

int qfat_mpage_writepages(struct address_space *mapping, struct writeback_control *wbc, get_block_t *get_block);

namespace {

loff_t blk_to_bytes(sector_t blk, struct super_block *sb)
{
	return (loff_t)blk << sb->s_blocksize_bits;
}

/* The sectors [phys, phys + n) must lie inside the volume. */
int check_in_volume(struct super_block *sb, u64 phys, u64 n)
{
	FS_INFO_T *fsi = QFAT_FSI(sb);

	if (phys >= fsi->data_sector && phys + n <= fsi->total_sectors && phys + n > phys)
		return 0;
	qfat_fs_error(sb, "%s: sector out of the volume (sector:%llu count:%llu total:%llu)", "qfat_bmap",
		      (unsigned long long)phys, (unsigned long long)n, (unsigned long long)fsi->total_sectors);
	return -EIO;
}

/* Maps one file sector; 0, -ENOSPC or -EIO. *create is reset to
 * BMAP_NOT_CREATE when the block already existed. */
int qfat_bmap(struct inode *inode, sector_t sector, sector_t *phys, unsigned long *mapped_blocks, int *create)
{
	struct super_block *sb = inode->i_sb;
	FS_INFO_T *fsi = QFAT_FSI(sb);
	const unsigned long blocksize = sb->s_blocksize;
	const unsigned char blocksize_bits = sb->s_blocksize_bits;
	sector_t last_block;
	u32 cluster, clu_offset, sec_offset;
	int err;

	*phys = 0;
	*mapped_blocks = 0;
	if ((fsi->vol_type == FAT12 || fsi->vol_type == FAT16) && inode->i_ino == QFAT_ROOT_INO) {
		u64 root_sectors = ((u64)fsi->root_entries * DENTRY_SIZE) >> blocksize_bits;

		if (sector < root_sectors) {
			*phys = fsi->root_sector + sector;
			*mapped_blocks = 1;
		}
		return 0;
	}

	last_block = (sector_t)((i_size_read(inode) + (loff_t)(blocksize - 1)) >> blocksize_bits);
	if (sector >= last_block && *create == BMAP_NOT_CREATE)
		return 0;

	QFAT_I(inode)->fid.size = (u64)i_size_read(inode);
	clu_offset = (u32)(sector >> fsi->sect_per_clus_shift);
	err = fsapi_map_clus(inode, clu_offset, &cluster, *create & BMAP_ADD_CLUSTER ? 1 : 0);
	if (err)
		return err == -ENOSPC ? err : -EIO;
	qfat_statistics_set_rw(QFAT_I(inode)->fid.flags, clu_offset, *create & BMAP_ADD_CLUSTER);

	if (!IS_CLUS_EOF(cluster)) {
		sec_offset = (u32)(sector & (fsi->sect_per_clus - 1));
		*phys = CLUS_TO_SECT(fsi, cluster) + sec_offset;
		*mapped_blocks = fsi->sect_per_clus - sec_offset;
		if (check_in_volume(sb, *phys, *mapped_blocks)) {
			*phys = 0;
			*mapped_blocks = 0;
			return -EIO;
		}
	}
	if (sector < last_block)
		*create = BMAP_NOT_CREATE;
	return 0;
}

} // namespace

int qfat_get_block(struct inode *inode, sector_t iblock, struct buffer_head *bh_result, int create)
{
	struct super_block *sb = inode->i_sb;
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	struct qfat_inode_info *qi = QFAT_I(inode);
	unsigned long max_blocks = bh_result->b_size >> inode->i_blkbits;
	unsigned long mapped_blocks = 0;
	int bmap_create = create ? BMAP_ADD_CLUSTER : BMAP_NOT_CREATE;
	sector_t phys = 0;
	int err;

	mutex_lock(&sbi->s_lock);
	if (!create && qi->fid.valid_short) {
		/* Past the valid data length the card holds no data yet: a hole. */
		sector_t valid_blocks = (sector_t)((qi->fid.valid_size + sb->s_blocksize - 1) >> sb->s_blocksize_bits);

		if (iblock >= valid_blocks) {
			bh_result->b_size = sb->s_blocksize;
			err = 0;
			goto unlock;
		}
		max_blocks = min(max_blocks, (unsigned long)(valid_blocks - iblock));
	}
	err = qfat_bmap(inode, iblock, &phys, &mapped_blocks, &bmap_create);
	if (err) {
		if (err != -ENOSPC)
			qfat_fs_error_ratelimit(sb, "%s: failed to bmap (inode:%p iblock:%u, err:%d)", __func__, inode,
						(u32)iblock, err);
		goto unlock;
	}
	if (phys) {
		max_blocks = min(mapped_blocks, max_blocks);
		if (create && !bmap_create) {
			/* An existing block: the run stops where the file does, the
			 * blocks after it are new ones (zeroed, sizes moved). */
			sector_t last_block = (sector_t)((i_size_read(inode) + (loff_t)sb->s_blocksize - 1) >>
							 sb->s_blocksize_bits);

			if (iblock < last_block)
				max_blocks = min(max_blocks, (unsigned long)(last_block - iblock));
		}
		if (bmap_create || buffer_delay(bh_result)) {
			/* Every block of the run is handed out to be written. */
			loff_t pos = blk_to_bytes(iblock + max_blocks, sb);

			if (qi->i_size_ondisk < pos)
				qi->i_size_ondisk = pos;
			if (bmap_create) {
				if (buffer_delay(bh_result) && pos > qi->i_size_aligned) {
					qfat_fs_error(sb, "requested for bmap out of range(pos:(%llu)>i_size_aligned(%llu)\n",
						      (unsigned long long)pos, (unsigned long long)qi->i_size_aligned);
					err = -EIO;
					goto unlock;
				}
				set_buffer_new(bh_result);
				if (qi->i_size_ondisk > qi->i_size_aligned)
					qi->i_size_aligned = qi->i_size_ondisk;
			}
			clear_buffer_delay(bh_result);
		}
		map_bh(bh_result, sb, phys);
	}
	bh_result->b_size = max_blocks << sb->s_blocksize_bits;
unlock:
	mutex_unlock(&sbi->s_lock);
	return err;
}

namespace {

int qfat_da_prep_block(struct inode *inode, sector_t iblock, struct buffer_head *bh_result, int create)
{
	struct super_block *sb = inode->i_sb;
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct qfat_inode_info *qi = QFAT_I(inode);
	unsigned long max_blocks = bh_result->b_size >> inode->i_blkbits;
	unsigned long mapped_blocks = 0;
	int bmap_create = create ? BMAP_ADD_BLOCK : BMAP_NOT_CREATE;
	sector_t phys = 0;
	u32 sec_offset = (u32)(iblock & (fsi->sect_per_clus - 1));
	int err;

	mutex_lock(&sbi->s_lock);
	if (fsi->vol_type != FAT32) { /* the option is cleared elsewhere; never allocate late there */
		err = -EIO;
		goto unlock;
	}
	err = qfat_bmap(inode, iblock, &phys, &mapped_blocks, &bmap_create);
	if (err) {
		if (err != -ENOSPC)
			qfat_fs_error_ratelimit(sb, "%s: failed to bmap (iblock:%u, err:%d)", __func__, (u32)iblock,
						err);
		goto unlock;
	}
	if (phys) {
		max_blocks = min(mapped_blocks, max_blocks);
		if (bmap_create) {
			/* A new block inside a cluster the file already owns. */
			set_buffer_new(bh_result);
			qi->i_size_aligned += (loff_t)max_blocks << sb->s_blocksize_bits;
			if (((qi->i_size_aligned - 1) >> fsi->cluster_shift) !=
			    ((qi->i_size_ondisk - 1) >> fsi->cluster_shift))
				qfat_msg(sb, KERN_ERR,
					 "%s: inode(%p) bmap_create(%d->%d) phys(%llu) aligned(%lld) ondisk(%lld) "
					 "iblock(%llu) sec_offset(%u)",
					 __func__, inode, create ? BMAP_ADD_BLOCK : BMAP_NOT_CREATE, bmap_create,
					 (unsigned long long)phys, (long long)qi->i_size_aligned,
					 (long long)qi->i_size_ondisk, (unsigned long long)iblock, sec_offset);
			qi->i_size_ondisk = qi->i_size_aligned;
		}
		map_bh(bh_result, sb, phys);
	} else if (create == 1) {
		if (!bmap_create) {
			qfat_fs_error(sb,
				      "%s: new cluster need, but bmap_create == BMAP_NOT_CREATE(iblock:%lld, "
				      "last_block:%lld)",
				      __func__, (long long)iblock,
				      (long long)((i_size_read(inode) + (loff_t)sb->s_blocksize - 1) >>
						  sb->s_blocksize_bits));
			err = -EIO;
			goto unlock;
		}
		if (sec_offset == 0) {
			err = fsapi_reserve_clus(inode);
			if (err) {
				if (err != -ENOSPC)
					qfat_fs_error_ratelimit(sb, "%s: failed to bmap (iblock:%u, err:%d)", __func__,
								(u32)iblock, err);
				goto unlock;
			}
		}
		map_bh(bh_result, sb, QFAT_DELAYED_BLOCK);
		set_buffer_new(bh_result);
		set_buffer_delay(bh_result);
		max_blocks = 1;
		qi->i_size_aligned = blk_to_bytes(iblock + 1, sb);
	} else {
		goto unlock;
	}
	if (i_size_read(inode) > qi->i_size_aligned)
		qfat_fs_error_ratelimit(sb, "%s: invalid size (inode(%p), size(%llu) > aligned(%llu)\n", __func__, inode,
					(unsigned long long)i_size_read(inode),
					(unsigned long long)qi->i_size_aligned);
	bh_result->b_size = max_blocks << sb->s_blocksize_bits;
unlock:
	mutex_unlock(&sbi->s_lock);
	return err;
}

/* Undoes what a failed or short write prepared past the size. */
void qfat_write_failed(struct address_space *mapping, loff_t to)
{
	struct inode *inode = mapping->host;

	if (to <= i_size_read(inode))
		return;
	truncate_pagecache(inode, i_size_read(inode));
	qfat_truncate(inode, QFAT_I(inode)->i_size_aligned);
}

int check_writable(struct super_block *sb)
{
	if (fsapi_check_bdi_valid(sb))
		return -EIO;
	if (sb_rdonly(sb))
		return -EROFS;
	return 0;
}

int qfat_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata)
{
	struct inode *inode = mapping->host;
	int ret = check_writable(inode->i_sb);

	if (ret)
		return ret;
	*pagep = nullptr;
	ret = cont_write_begin(file, mapping, pos, len, flags, pagep, fsdata, qfat_get_block,
			       &QFAT_I(inode)->i_size_ondisk);
	if (ret < 0)
		qfat_write_failed(mapping, pos + len);
	return ret;
}

int qfat_da_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			unsigned flags, struct page **pagep, void **fsdata)
{
	struct inode *inode = mapping->host;
	int ret = check_writable(inode->i_sb);

	if (ret)
		return ret;
	*pagep = nullptr;
	ret = cont_write_begin(file, mapping, pos, len, flags, pagep, fsdata, qfat_da_prep_block,
			       &QFAT_I(inode)->i_size_aligned);
	if (ret < 0)
		qfat_write_failed(mapping, pos + len);
	return ret;
}

int qfat_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		   struct page *page, void *fsdata)
{
	struct inode *inode = mapping->host;
	struct qfat_inode_info *qi = QFAT_I(inode);
	int err = generic_write_end(file, mapping, pos, len, copied, page, fsdata);

	if (qi->i_size_aligned < i_size_read(inode))
		qfat_fs_error(inode->i_sb, "invalid size(size(%llu) > aligned(%llu)\n",
			      (unsigned long long)i_size_read(inode), (unsigned long long)qi->i_size_aligned);
	if (err < (int)len)
		qfat_write_failed(mapping, pos + len);
	if (err >= 0 && !(qi->fid.attr & ATTR_ARCHIVE)) {
		inode->i_mtime = inode->i_ctime = current_time(inode);
		qi->fid.attr |= ATTR_ARCHIVE;
		mark_inode_dirty(inode);
	}
	return err;
}

int qfat_readpage(struct file *file, struct page *page)
{
	return mpage_readpage(page, qfat_get_block);
}

int qfat_readpages(struct file *file, struct address_space *mapping, struct list_head *pages, unsigned nr_pages)
{
	return mpage_readpages(mapping, pages, nr_pages, qfat_get_block);
}

void qfat_writepage_end_io(struct bio *bio)
{
	struct page *page = bio->bi_io_vec[0].bv_page;
	int err = blk_status_to_errno(bio->bi_status);

	if (err) {
		SetPageError(page);
		mapping_set_error(page->mapping, err);
		qfat_note_data_eio(page->mapping);
	}
	end_page_writeback(page);
	bio_put(bio);
}

/*
 * The one-request path of a page whose clusters are a page or larger: the
 * dirty, up-to-date buffers at the start of the page, mapped to consecutive
 * device blocks, go out as one request of just those blocks. Anything else
 * is left to the generic full-page path (false).
 */
bool writepage_one_request(struct page *page, struct writeback_control *wbc, int *ret)
{
	struct inode *inode = page->mapping->host;
	struct super_block *sb = inode->i_sb;
	const unsigned blocks_per_page = PAGE_SIZE >> inode->i_blkbits;
	loff_t i_size = i_size_read(inode);
	const pgoff_t end_index = (pgoff_t)(i_size >> PAGE_SHIFT);
	unsigned nr_towrite = blocks_per_page;
	sector_t block, block_0, last_phys = 0;
	struct buffer_head *head, *bh;

	if (!PageUptodate(page) || !page_has_buffers(page))
		return false;
	if (page->index >= end_index) {
		unsigned offset = i_size & (PAGE_SIZE - 1);

		if (page->index > end_index || !offset)
			return false;
		zero_user_segment(page, offset, PAGE_SIZE);
	}
	block_0 = block = (sector_t)page->index << (PAGE_SHIFT - inode->i_blkbits);
	head = bh = page_buffers(page);
	do {
		if (buffer_locked(bh))
			return false;
		if (!buffer_dirty(bh) || !buffer_uptodate(bh)) {
			if (nr_towrite == blocks_per_page)
				nr_towrite = (unsigned)(block - block_0);
			if (buffer_dirty(bh))
				return false; /* dirty but not up to date */
			goto next;
		}
		if (nr_towrite != blocks_per_page)
			return false; /* dirty after clean */
		if (!buffer_mapped(bh) || buffer_delay(bh)) {
			bool was_delayed = buffer_delay(bh);

			bh->b_size = 1u << inode->i_blkbits;
			if (qfat_get_block(inode, block, bh, 1))
				return false;
			bh->b_size = 1u << inode->i_blkbits;
			if (buffer_new(bh) || was_delayed) {
				clear_buffer_new(bh);
				clean_bdev_bh_alias(bh);
			}
		}
		if (last_phys && last_phys + 1 != bh->b_blocknr)
			return false;
		last_phys = bh->b_blocknr;
next:
		bh = bh->b_this_page;
		block++;
	} while (bh != head);
	if (nr_towrite == 0)
		return false;

	struct bio *bio = bio_alloc(GFP_NOIO, 1);
	if (!bio)
		return false;
	bio_set_dev(bio, sb->s_bdev);
	bio->bi_iter.bi_sector = head->b_blocknr << (inode->i_blkbits - 9);
	bio->bi_end_io = qfat_writepage_end_io;
	bio_add_page(bio, page, nr_towrite << inode->i_blkbits, 0);
	bio_set_op_attrs(bio, REQ_OP_WRITE, (unsigned)wbc_to_write_flags(wbc));
	bh = head;
	do {
		clear_buffer_dirty(bh);
		bh = bh->b_this_page;
	} while (bh != head);
	BUG_ON(PageWriteback(page));
	set_page_writeback(page);
	unlock_page(page);
	submit_bio(bio);
	*ret = 0;
	return true;
}

int qfat_writepage(struct page *page, struct writeback_control *wbc)
{
	struct inode *inode = page->mapping->host;
	int ret = 0;

	if (QFAT_FSI(inode->i_sb)->cluster_bytes >= PAGE_SIZE && writepage_one_request(page, wbc, &ret))
		return ret;
	return block_write_full_page(page, qfat_get_block, wbc);
}

int qfat_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	if (QFAT_SB(mapping->host->i_sb)->options.adj_req)
		return qfat_mpage_writepages(mapping, wbc, qfat_get_block);
	return mpage_writepages(mapping, wbc, qfat_get_block);
}

int qfat_da_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	if (QFAT_SB(mapping->host->i_sb)->options.adj_req)
		return qfat_mpage_writepages(mapping, wbc, qfat_get_block);
	return generic_writepages(mapping, wbc);
}

sector_t qfat_aop_bmap(struct address_space *mapping, sector_t block)
{
	struct qfat_inode_info *qi = QFAT_I(mapping->host);
	sector_t blocknr;

	down_read(&qi->truncate_lock);
	blocknr = generic_block_bmap(mapping, block, qfat_get_block);
	up_read(&qi->truncate_lock);
	return blocknr;
}

ssize_t qfat_direct_IO(struct kiocb *iocb, struct iov_iter *iter)
{
	struct address_space *mapping = iocb->ki_filp->f_mapping;
	struct inode *inode = mapping->host;
	size_t count = iov_iter_count(iter);
	loff_t offset = iocb->ki_pos;
	bool write = iov_iter_rw(iter) == WRITE;
	ssize_t ret;

	/* Clusters are allocated in order: a write past the prepared size goes
	 * through the page cache. */
	if (write && offset + (loff_t)count > QFAT_I(inode)->i_size_aligned)
		return 0;
	ret = blockdev_direct_IO(iocb, inode, iter, qfat_get_block);
	if (ret < 0 && write)
		qfat_write_failed(mapping, offset + (loff_t)count);
	return ret;
}

} // namespace

const struct address_space_operations qfat_aops = {
	.writepage = qfat_writepage,
	.readpage = qfat_readpage,
	.writepages = qfat_writepages,
	.readpages = qfat_readpages,
	.write_begin = qfat_write_begin,
	.write_end = qfat_write_end,
	.bmap = qfat_aop_bmap,
	.direct_IO = qfat_direct_IO,
};

const struct address_space_operations qfat_da_aops = {
	.writepage = qfat_writepage,
	.readpage = qfat_readpage,
	.writepages = qfat_da_writepages,
	.readpages = qfat_readpages,
	.write_begin = qfat_da_write_begin,
	.write_end = qfat_write_end,
	.bmap = qfat_aop_bmap,
	.direct_IO = qfat_direct_IO,
};

void qfat_truncate(struct inode *inode, loff_t old_size)
{
	struct super_block *sb = inode->i_sb;
	struct qfat_sb_info *sbi = QFAT_SB(sb);
	FS_INFO_T *fsi = QFAT_FSI(sb);
	struct qfat_inode_info *qi = QFAT_I(inode);
	loff_t blocksize = (loff_t)1 << inode->i_blkbits;
	loff_t size, aligned;

	/* Cached pages past the new size must not come back if the file grows again. */
	truncate_pagecache(inode, i_size_read(inode));
	mutex_lock(&sbi->s_lock);
	size = i_size_read(inode);
	if (qi->fid.start_clu == 0) {
		qfat_fs_error(sb, "tried to truncate zeroed cluster.");
		goto out;
	}
	if (fsapi_truncate(inode, (u64)old_size, (u64)size))
		goto out;
	inode->i_ctime = inode->i_mtime = current_time(inode);
	if (IS_DIRSYNC(inode))
		__qfat_write_inode(inode, 1);
	else
		mark_inode_dirty(inode);
	/* Kept clusters in 512-byte units, as everywhere else the count is kept. */
	inode->i_blocks = (u64)((size + (loff_t)fsi->cluster_bytes - 1) & ~((loff_t)fsi->cluster_bytes - 1)) >> 9;
out:
	aligned = (size + blocksize - 1) & ~(blocksize - 1);
	if (qi->i_size_ondisk > size)
		qi->i_size_ondisk = aligned;
	if (qi->i_size_aligned > size)
		qi->i_size_aligned = aligned;
	mutex_unlock(&sbi->s_lock);
}

/* ---- the inode layer's file-data calls ---- */

void qfat_set_file_aops(struct inode *inode, bool delay)
{
	inode->i_mapping->a_ops = delay ? &qfat_da_aops : &qfat_aops;
}

/*
 * Writes zeros from the valid data length to the size through the page
 * cache, so the file is whole once it changes: an exFAT file may never show
 * on the card, as valid, bytes nobody wrote. Caller holds the inode lock.
 */
int qfat_data_settle_valid(struct inode *inode)
{
	struct qfat_inode_info *qi = QFAT_I(inode);
	struct address_space *mapping = inode->i_mapping;
	loff_t pos = (loff_t)qi->fid.valid_size, end = i_size_read(inode);

	while (qi->fid.valid_short && pos < end) {
		unsigned len = (unsigned)min_t(loff_t, end - pos, PAGE_SIZE - offset_in_page(pos));
		struct page *page;
		void *fsdata;
		int err = pagecache_write_begin(nullptr, mapping, pos, len, 0, &page, &fsdata);

		if (err)
			return err;
		zero_user(page, offset_in_page(pos), len);
		err = pagecache_write_end(nullptr, mapping, pos, len, len, page, fsdata);
		if (err < 0)
			return err;
		pos += len;
		mutex_lock(&QFAT_SB(inode->i_sb)->s_lock);
		qi->fid.valid_size = (u64)pos;
		mutex_unlock(&QFAT_SB(inode->i_sb)->s_lock);
		balance_dirty_pages_ratelimited(mapping);
	}
	mutex_lock(&QFAT_SB(inode->i_sb)->s_lock);
	qi->fid.valid_short = 0;
	mutex_unlock(&QFAT_SB(inode->i_sb)->s_lock);
	mark_inode_dirty(inode);
	return 0;
}

int qfat_data_expand(struct inode *inode, loff_t size)
{
	return generic_cont_expand_simple(inode, size);
}

int qfat_data_zero_tail(struct inode *inode, loff_t size)
{
	return block_truncate_page(inode->i_mapping, size, qfat_get_block);
}

void qfat_data_drop_pages(struct inode *inode)
{
	truncate_inode_pages(&inode->i_data, 0);
}

int qfat_data_sync(struct inode *inode)
{
	return filemap_write_and_wait_range(inode->i_mapping, 0, LLONG_MAX);
}
