/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Control of the VFS stand-in: the mount table of the phone (absolute
 * directory paths to mounted file systems), path lookups through it and a
 * /proc/mounts-like view. Never included by system code.
 */
#include <linux/fs.h>
#include <linux/statfs.h>

#include <string>
#include <utility>
#include <vector>

namespace sim {

/* Mounts a file system of type fstype from dev (e.g. "/dev/mmcblk0p1") at
 * dir with the mount flags (SB_*) and the option string; 0 or -errno
 * (-ENODEV unknown type, -EBUSY dir in use, the type's mount error). */
int vfs_mount(const std::string &fstype, const std::string &dev, const std::string &dir, unsigned long flags,
	      const std::string &options);
/* Unmounts dir; -EINVAL when nothing is mounted there, -EBUSY while a
 * lookup result still holds the mount. */
int vfs_umount(const std::string &dir);
/* Remount: ->remount_fs, then the flags change; 0 or -errno. */
int vfs_remount(const std::string &dir, unsigned long flags, const std::string &options);
/* Adds a block device over the image file (logical block size lbs) and
 * mounts it at dir like vfs_mount; 0 or -errno (-ENOENT: no such image).
 * vfs_umount_image unmounts and removes the device again. */
int vfs_mount_image(const std::string &fstype, const std::string &image, const std::string &dir,
		    unsigned long flags, const std::string &options, unsigned lbs = 512);
int vfs_umount_image(const std::string &dir);
/* The block device under a mount made by vfs_mount_image, or NULL. */
struct block_device *vfs_image_bdev(const std::string &dir);
/* The super block mounted at dir, or NULL. */
struct super_block *vfs_super(const std::string &dir);
/* Lines "dev dir type rw|ro<show_options>\n", one per mount. */
std::string vfs_mounts_text();

/* Runs the enclosed code of this thread with these credentials (fsuid,
 * fsgid, umask, supplementary groups); the old ones come back at scope end. */
struct cred_scope {
	cred_scope(uid_t uid, gid_t gid, unsigned umask = 022, std::vector<gid_t> groups = {});
	~cred_scope();
	cred_scope(const cred_scope &) = delete;
	cred_scope &operator=(const cred_scope &) = delete;

private:
	uid_t saved_uid_;
	gid_t saved_gid_;
	unsigned saved_umask_;
	std::vector<gid_t> saved_groups_;
};

/*
 * User-space file access through the VFS call layer, as the system calls
 * do it (permission checks with this thread's credentials, the parent's
 * inode lock around lookup and operation, the deletion-log hooks after
 * unlink and rmdir). Paths are absolute in the mount table; no symbolic
 * link is followed. Every call returns 0 (or a count, a descriptor) or
 * -errno.
 */
/* What stat() sees: the kernel's attributes (blocks in 512-byte units, ids
 * in the initial namespace) and the inode's generation. */
struct file_stat : kstat {
	u32 generation;
};

struct fs_dirent {
	std::string name;
	u64 ino;
	unsigned type; /* DT_* */
	s64 next;      /* directory position after this entry */
};

/* Descriptors: open(2) and the calls on an open file. */
int fs_open(const std::string &path, int flags, unsigned mode = 0666);
int fs_close(int fd);
long fs_read(int fd, void *buf, size_t len);
long fs_pread(int fd, void *buf, size_t len, s64 off);
/*
 * pread without the copy out of the page cache: the file's splice_read
 * lends up to len bytes at off as page pieces; segs are their addresses
 * and lengths in file order (pieces that follow each other in memory
 * merged), valid until fs_splice_release. The byte count (0 at the end of
 * the file) or -errno: -EINVAL when the file has no splice_read or was
 * opened O_DIRECT (pread it), and nothing is held then.
 */
struct fs_spliced {
	std::vector<struct page *> pages;
	std::vector<std::pair<const void *, size_t>> segs;
};
long fs_splice_read(int fd, size_t len, s64 off, fs_spliced *out);
void fs_splice_release(fs_spliced *s);
long fs_write(int fd, const void *buf, size_t len);
long fs_pwrite(int fd, const void *buf, size_t len, s64 off);
s64 fs_lseek(int fd, s64 off, int whence);
int fs_fsync(int fd, bool datasync = false);
long fs_ioctl(int fd, unsigned int cmd, unsigned long arg);
int fs_ftruncate(int fd, s64 len);
int fs_fstat(int fd, file_stat *st);
/* Reads the directory from its current position to the end. */
int fs_readdir(int fd, std::vector<fs_dirent> *out);

/* Calls by path. */
int fs_stat(const std::string &path, file_stat *st);
int fs_mkdir(const std::string &path, unsigned mode = 0777);
int fs_rmdir(const std::string &path);
int fs_unlink(const std::string &path);
int fs_rename(const std::string &from, const std::string &to, unsigned flags = 0);
int fs_symlink(const std::string &target, const std::string &path);
int fs_link(const std::string &from, const std::string &to);
int fs_readlink(const std::string &path, std::string *target);
int fs_truncate(const std::string &path, s64 len);
/* notify_change with the attributes set in attr (ATTR_*), as chmod, chown
 * and utimensat do. */
int fs_setattr(const std::string &path, const struct iattr &attr);
int fs_statfs(const std::string &path, struct kstatfs *buf);
/* sync_filesystem of the volume path is on. */
int fs_sync(const std::string &path);
/* The names in a directory, "." and ".." left out. */
int fs_list(const std::string &path, std::vector<fs_dirent> *out);

/*
 * The same calls on referenced places (mount and dentry) for servers that
 * keep handles between requests, as the FUSE server does. A handle keeps
 * its dentry and mount referenced until fs_put.
 */
struct fs_handle;
int fs_walk(const std::string &path, fs_handle **out);
fs_handle *fs_dup(fs_handle *h);
void fs_put(fs_handle *h);
/* The positive child name of dir (-ENOENT when there is none). */
int fs_lookup_at(fs_handle *dir, const std::string &name, fs_handle **out);
int fs_stat_at(fs_handle *h, file_stat *st);
/* The inode behind a handle (for reference counting by the caller). */
struct inode *fs_inode_of(fs_handle *h);
/* Opens h itself. */
int fs_open_handle(fs_handle *h, int flags);
/* Opens (with O_CREAT: creates) name in dir; *out (if given) gets the
 * file's handle. */
int fs_open_at(fs_handle *dir, const std::string &name, int flags, unsigned mode, fs_handle **out);
int fs_mkdir_at(fs_handle *dir, const std::string &name, unsigned mode, fs_handle **out);
int fs_rmdir_at(fs_handle *dir, const std::string &name);
int fs_unlink_at(fs_handle *dir, const std::string &name);
int fs_rename_at(fs_handle *old_dir, const std::string &old_name, fs_handle *new_dir, const std::string &new_name,
		 unsigned flags);
int fs_symlink_at(fs_handle *dir, const std::string &name, const std::string &target, fs_handle **out);
int fs_link_at(fs_handle *from, fs_handle *dir, const std::string &name, fs_handle **out);
int fs_readlink_at(fs_handle *h, std::string *target);
int fs_setattr_at(fs_handle *h, const struct iattr &attr);
int fs_statfs_at(fs_handle *h, struct kstatfs *buf);
int fs_sync_at(fs_handle *h);

} // namespace sim
