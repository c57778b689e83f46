// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-ins for the file-data calls of the inode layer, used while the
 * page-I/O layer (page cache, address-space operations) is not linked
 * into the image. Each is a weak definition: the page-I/O layer's own
 * definitions replace them. What needs file data reports -EOPNOTSUPP once
 * instead of pretending; truncation still frees the clusters past the new
 * size, so metadata stays consistent.
 */
#include "api.h"
#include "qfat.h"

#define QFAT_WEAK __attribute__((weak))

namespace {

int no_data(const char *what)
{
	pr_warn_once("[QFAT] %s: file data needs the page-I/O layer\n", what);
	return -EOPNOTSUPP;
}

} // namespace

QFAT_WEAK void qfat_set_file_aops(struct inode *inode, bool delay) {}

QFAT_WEAK int qfat_data_expand(struct inode *inode, loff_t size)
{
	return no_data(__func__);
}

QFAT_WEAK int qfat_data_zero_tail(struct inode *inode, loff_t size)
{
	return 0; /* no cached pages to zero */
}

QFAT_WEAK void qfat_data_drop_pages(struct inode *inode) {}

QFAT_WEAK int qfat_data_sync(struct inode *inode)
{
	return 0; /* no dirty pages */
}

QFAT_WEAK void qfat_truncate(struct inode *inode, loff_t old_size)
{
	struct qfat_inode_info *qi = QFAT_I(inode);
	loff_t size = i_size_read(inode);
	loff_t bs = (loff_t)inode->i_sb->s_blocksize;

	if (fsapi_truncate(inode, (u64)old_size, (u64)size))
		return;
	inode->i_mtime = inode->i_ctime = current_time(inode);
	size = (size + bs - 1) & ~(bs - 1);
	qi->i_size_ondisk = std::min(qi->i_size_ondisk, size);
	qi->i_size_aligned = std::min(qi->i_size_aligned, size);
	inode->i_blocks = (u64)((qi->i_size_ondisk + QFAT_SB(inode->i_sb)->fsi.cluster_bytes - 1) >>
				QFAT_SB(inode->i_sb)->fsi.cluster_shift)
			  << (QFAT_SB(inode->i_sb)->fsi.cluster_shift - 9);
}

QFAT_WEAK ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	return no_data(__func__);
}

QFAT_WEAK ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	return no_data(__func__);
}

QFAT_WEAK int generic_file_mmap(struct file *file, struct vm_area_struct *vma)
{
	return no_data(__func__);
}
