/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Control of the VFS stand-in: the mount table of the phone (absolute
 * directory paths to mounted file systems), path lookups through it and a
 * /proc/mounts-like view. Never included by system code.
 */
#include <linux/fs.h>

#include <string>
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

} // namespace sim
