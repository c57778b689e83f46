/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* A mounted file system (struct vfsmount) and the kernel-internal mount. */
#include <linux/fs.h>

#define MNT_NOSUID 0x01
#define MNT_NODEV 0x02
#define MNT_NOEXEC 0x04
#define MNT_NOATIME 0x08
#define MNT_NODIRATIME 0x10
#define MNT_RELATIME 0x20
#define MNT_READONLY 0x40

struct vfsmount {
	struct dentry *mnt_root;
	struct super_block *mnt_sb;
	int mnt_flags;
};

/* Mounts a file system of type (the type's ->mount), unattached; ERR_PTR. */
struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data);
struct vfsmount *mntget(struct vfsmount *mnt);
void mntput(struct vfsmount *mnt);

/*
 * The kernel-internal mount record (fs/mount.h) around a vfsmount, for the
 * VFS hook sites that read where a file system is mounted. mnt_mountpoint
 * is the directory the mount sits on: its name is the last component of
 * the mount directory ("data" for /data); an unattached mount and the mount
 * on "/" have their own root there.
 */
struct mount {
	struct dentry *mnt_mountpoint;
	struct vfsmount mnt;
};

static inline struct mount *real_mount(struct vfsmount *mnt)
{
	return container_of(mnt, struct mount, mnt);
}
