// SPDX-License-Identifier: GPL-2.0
/*
 * Opening and closing files (fs/open.c, fs/namei.c's permission checks):
 * generic_permission with the caller's fs ids and groups (root passes
 * read/write always and exec when any exec bit is set), read-only mounts
 * refusing writes with -EROFS, dentry_open running ->open and setting
 * FMODE_CAN_READ/WRITE, filp_open with O_CREAT/O_EXCL/O_TRUNC/O_DIRECTORY,
 * filp_close running ->flush before the last fput runs ->release.
 */
#include "vfs_private.h"

#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/export.h>
#include <linux/mount.h>
#include <linux/namei.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/file.h>

#include <string>
#include <vector>

namespace vfs {
struct vfsmount *find_mount(const std::string &path, std::string *rest);
std::string mount_dir(struct vfsmount *mnt);
} // namespace vfs

namespace {

/* The mode bits that apply to the caller: owner, group or other. */
unsigned int applicable_bits(struct inode *inode)
{
	unsigned int mode = inode->i_mode;

	if (uid_eq(current_fsuid(), inode->i_uid))
		return mode >> 6;
	if (in_group_p(inode->i_gid))
		return mode >> 3;
	return mode;
}

fmode_t open_fmode(int flags)
{
	return (fmode_t)((flags + 1) & O_ACCMODE);
}

/* Splits an absolute path into its parent directory and last component. */
int split_last(const std::string &path, std::string *dir, std::string *last)
{
	size_t end = path.find_last_not_of('/');
	size_t slash;

	if (path.empty() || path[0] != '/')
		return -EINVAL;
	/* assign() rather than literals: GCC 12 -O3 warns falsely on those. */
	if (end == std::string::npos) {
		dir->assign(1, '/');
		last->assign(1, '.');
		return 0;
	}
	slash = path.rfind('/', end);
	if (slash == 0)
		dir->assign(1, '/');
	else
		dir->assign(path, 0, slash);
	last->assign(path, slash + 1, end - slash);
	return 0;
}

} // namespace

int generic_permission(struct inode *inode, int mask)
{
	unsigned int bits = applicable_bits(inode);

	mask &= MAY_READ | MAY_WRITE | MAY_EXEC;
	if (!(mask & ~bits & 7))
		return 0;
	if (!capable_fowner())
		return -EACCES;
	/* The capability overrides, except exec of a file nobody may run. */
	if (!(mask & MAY_EXEC) || S_ISDIR(inode->i_mode) || (inode->i_mode & S_IXUGO))
		return 0;
	return -EACCES;
}
EXPORT_SYMBOL(generic_permission);

int inode_permission(struct inode *inode, int mask)
{
	if ((mask & MAY_WRITE) && IS_RDONLY(inode) &&
	    (S_ISREG(inode->i_mode) || S_ISDIR(inode->i_mode) || S_ISLNK(inode->i_mode)))
		return -EROFS;
	if (inode->i_op && inode->i_op->permission)
		return inode->i_op->permission(inode, mask);
	return generic_permission(inode, mask);
}
EXPORT_SYMBOL(inode_permission);

struct file *dentry_open(const struct path *path, int flags, const struct cred *cred)
{
	struct inode *inode = path->dentry->d_inode;
	struct file *f;
	int err;

	if (!inode)
		return (struct file *)ERR_PTR(-ENOENT);
	f = alloc_empty_file(flags, cred);
	if (IS_ERR(f))
		return f;
	f->f_path = *path;
	path_get(path);
	f->f_inode = inode;
	f->f_mapping = inode->i_mapping;
	f->f_flags = (unsigned)flags & ~(O_CREAT | O_EXCL | O_NOCTTY | O_TRUNC);
	f->f_mode = open_fmode(flags) | FMODE_LSEEK | FMODE_PREAD | FMODE_PWRITE;
	f->f_op = inode->i_fop;
	if (!f->f_op) {
		err = -ENXIO;
		goto fail;
	}
	if (f->f_op->open) {
		err = f->f_op->open(inode, f);
		if (err)
			goto fail;
	}
	if ((f->f_mode & FMODE_READ) && (f->f_op->read || f->f_op->read_iter))
		f->f_mode |= FMODE_CAN_READ;
	if ((f->f_mode & FMODE_WRITE) && (f->f_op->write || f->f_op->write_iter))
		f->f_mode |= FMODE_CAN_WRITE;
	/* Without it every buffered read goes a page per request. */
	if (f->f_mapping)
		file_ra_state_init(&f->f_ra, f->f_mapping->host ? f->f_mapping->host->i_mapping : f->f_mapping);
	return f;
fail:
	f->f_op = nullptr; /* no ->release for a file that never opened */
	fput(f);
	return (struct file *)ERR_PTR(err);
}
EXPORT_SYMBOL(dentry_open);

namespace vfs {

/* may_open: the type and permission checks of an open. */
int may_open(const struct path *path, int flags)
{
	struct inode *inode = path->dentry->d_inode;
	int acc = 0;

	if ((flags & O_ACCMODE) != O_WRONLY)
		acc |= MAY_READ;
	if ((flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC))
		acc |= MAY_WRITE;
	if (S_ISLNK(inode->i_mode))
		return -ELOOP; /* the stand-in's walk follows no links */
	if (S_ISDIR(inode->i_mode) && (acc & MAY_WRITE))
		return -EISDIR;
	if ((flags & O_DIRECTORY) && !S_ISDIR(inode->i_mode))
		return -ENOTDIR;
	return inode_permission(inode, acc);
}

/* The file at a referenced path, created first when O_CREAT asks and the
 * name is free; consumes nothing of the caller's. */
struct file *open_at(const struct path *dir, const char *name, int flags, umode_t mode)
{
	struct inode *dinode = dir->dentry->d_inode;
	unsigned lflags = LOOKUP_OPEN | (flags & O_CREAT ? LOOKUP_CREATE : 0) | (flags & O_EXCL ? LOOKUP_EXCL : 0);
	struct path path;
	struct dentry *dentry;
	struct file *f;
	bool created = false;
	int err;

	if (!dinode || !S_ISDIR(dinode->i_mode))
		return (struct file *)ERR_PTR(-ENOTDIR);
	if (!strcmp(name, ".") || !strcmp(name, "..")) {
		if (flags & O_CREAT)
			return (struct file *)ERR_PTR(-EISDIR);
		dentry = !strcmp(name, ".") || dir->dentry == dir->mnt->mnt_root ? dget(dir->dentry)
										   : dget_parent(dir->dentry);
	} else {
		if (flags & O_CREAT)
			inode_lock(dinode);
		dentry = (flags & O_CREAT) ? lookup_hash_locked(name, dir->dentry, (int)strlen(name), lflags)
					   : lookup_one_len_flags(name, dir->dentry, (int)strlen(name), lflags);
		if (IS_ERR(dentry)) {
			if (flags & O_CREAT)
				inode_unlock(dinode);
			return (struct file *)ERR_CAST(dentry);
		}
		if ((flags & O_CREAT) && !dentry->d_inode) {
			err = vfs_create(dinode, dentry, mode & ~current_umask(), flags & O_EXCL);
			created = !err;
		} else if ((flags & O_CREAT) && (flags & O_EXCL)) {
			err = -EEXIST;
		} else {
			err = dentry->d_inode ? 0 : -ENOENT;
		}
		if (flags & O_CREAT)
			inode_unlock(dinode);
		if (err) {
			dput(dentry);
			return (struct file *)ERR_PTR(err);
		}
	}
	path.mnt = dir->mnt;
	path.dentry = dentry;
	err = created ? 0 : may_open(&path, flags);
	if (err) {
		dput(dentry);
		return (struct file *)ERR_PTR(err);
	}
	f = dentry_open(&path, flags, nullptr);
	dput(dentry);
	if (IS_ERR(f) || created || !(flags & O_TRUNC) || !S_ISREG(f->f_inode->i_mode))
		return f;
	err = do_truncate(f->f_path.dentry, 0, ATTR_MTIME | ATTR_CTIME | ATTR_OPEN, f);
	if (err) {
		filp_close(f, nullptr);
		return (struct file *)ERR_PTR(err);
	}
	return f;
}

} // namespace vfs

struct file *filp_open(const char *filename, int flags, umode_t mode)
{
	std::string dir, last;
	struct path path;
	struct file *f;
	int err = split_last(filename ? filename : "", &dir, &last);

	if (err)
		return (struct file *)ERR_PTR(err);
	if (flags & O_CREAT) {
		err = kern_path(dir.c_str(), LOOKUP_FOLLOW | LOOKUP_DIRECTORY, &path);
		if (err)
			return (struct file *)ERR_PTR(err);
		f = vfs::open_at(&path, last.c_str(), flags, mode);
		path_put(&path);
		return f;
	}
	/* Without O_CREAT the whole path is walked, a last link followed. */
	err = kern_path(filename, LOOKUP_FOLLOW | LOOKUP_OPEN, &path);
	if (err)
		return (struct file *)ERR_PTR(err);
	err = vfs::may_open(&path, flags);
	f = err ? (struct file *)ERR_PTR(err) : dentry_open(&path, flags, nullptr);
	path_put(&path);
	if (IS_ERR(f) || !(flags & O_TRUNC) || !S_ISREG(f->f_inode->i_mode))
		return f;
	err = do_truncate(f->f_path.dentry, 0, ATTR_MTIME | ATTR_CTIME | ATTR_OPEN, f);
	if (err) {
		filp_close(f, nullptr);
		return (struct file *)ERR_PTR(err);
	}
	return f;
}
EXPORT_SYMBOL(filp_open);

int filp_close(struct file *filp, fl_owner_t id)
{
	int ret = 0;

	if (!filp)
		return -EBADF;
	if (filp->f_op && filp->f_op->flush)
		ret = filp->f_op->flush(filp, id);
	fput(filp);
	return ret;
}
EXPORT_SYMBOL(filp_close);

/* The path of a mounted dentry: its mount's directory and the path within
 * the file system. */
char *d_path(const struct path *path, char *buf, int buflen)
{
	std::vector<char> tmp(PATH_MAX);
	char *rel = dentry_path_raw(path->dentry, tmp.data(), (int)tmp.size());

	if (IS_ERR(rel))
		return rel;
	std::string dir = vfs::mount_dir(path->mnt);
	std::string p = (dir == "/" ? "" : dir) + rel;
	int n = snprintf(buf, (size_t)buflen, "%s", p.c_str());
	return n >= buflen ? (char *)ERR_PTR(-ENAMETOOLONG) : buf;
}
EXPORT_SYMBOL(d_path);

char *file_path(struct file *filp, char *buf, int buflen)
{
	std::string p;
	int n;

	if (!filp->f_path.mnt) {
		p = "anon_inode:";
	} else {
		std::vector<char> tmp(PATH_MAX);
		char *rel = dentry_path_raw(filp->f_path.dentry, tmp.data(), (int)tmp.size());
		std::string dir = vfs::mount_dir(filp->f_path.mnt);

		if (IS_ERR(rel))
			return rel;
		p = (dir == "/" ? "" : dir) + rel;
	}
	n = snprintf(buf, (size_t)buflen, "%s", p.c_str());
	return n >= buflen ? (char *)ERR_PTR(-ENAMETOOLONG) : buf;
}
EXPORT_SYMBOL(file_path);
