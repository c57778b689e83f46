// SPDX-License-Identifier: GPL-2.0
/*
 * Opening device nodes as files: filp_open of "/dev/block/<name>" gives a
 * file on the block device (opened like blkdev_open, without a claim);
 * a regular file of the node tree gives a plain file. These are weak: the
 * VFS call layer's filp_open, when linked in, takes their place.
 */
#include "block_private.h"

#include <sim/nodes.h>

#include <linux/err.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/fs.h>

namespace {

struct node_file {
	struct file file;
	struct inode inode; /* regular files only */
	struct block_device *bdev;
	char path[256];
};

node_file *node_file_of(struct file *f)
{
	return container_of(f, node_file, file);
}

} // namespace

__attribute__((weak)) struct file *filp_open(const char *filename, int flags, umode_t mode)
{
	sim::node_entry e;

	if (!filename)
		return (struct file *)ERR_PTR(-EINVAL);
	auto *nf = new node_file();
	snprintf(nf->path, sizeof(nf->path), "%s", filename);
	nf->file.f_flags = (unsigned)flags;
	nf->file.f_mode = FMODE_READ | ((flags & O_ACCMODE) != O_RDONLY ? FMODE_WRITE : 0);
	if (!strncmp(filename, "/dev/block/", 11)) {
		struct block_device *bdev = blkdev_get_by_path(filename, nf->file.f_mode, nullptr);
		if (IS_ERR(bdev)) {
			delete nf;
			return (struct file *)ERR_PTR(PTR_ERR(bdev) == -ENOENT ? -ENOENT : PTR_ERR(bdev));
		}
		nf->bdev = bdev;
		nf->file.f_inode = bdev->bd_inode;
		return &nf->file;
	}
	if (sim::node_stat(filename, &e) || e.type != 'f') {
		delete nf;
		return (struct file *)ERR_PTR(e.type == 'd' ? -EISDIR : -ENOENT);
	}
	nf->inode.i_mode = S_IFREG | e.mode;
	nf->file.f_inode = &nf->inode;
	return &nf->file;
}
EXPORT_SYMBOL(filp_open);

__attribute__((weak)) int filp_close(struct file *filp, fl_owner_t id)
{
	if (!filp)
		return -EBADF;
	node_file *nf = node_file_of(filp);
	if (nf->bdev)
		blkdev_put(nf->bdev, filp->f_mode);
	delete nf;
	return 0;
}
EXPORT_SYMBOL(filp_close);

__attribute__((weak)) char *file_path(struct file *filp, char *buf, int buflen)
{
	node_file *nf = node_file_of(filp);
	int n = snprintf(buf, buflen, "%s", nf->path);

	return n >= buflen ? (char *)ERR_PTR(-ENAMETOOLONG) : buf;
}
EXPORT_SYMBOL(file_path);
