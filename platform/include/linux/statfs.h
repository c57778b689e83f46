/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* File-system statistics (struct kstatfs, vfs_statfs). */
#include <linux/types.h>

struct dentry;
struct path;

struct kstatfs {
	long f_type;
	long f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	__kernel_fsid_t f_fsid;
	long f_namelen;
	long f_frsize;
	long f_flags;
	long f_spare[4];
};

/* ->statfs of the dentry's super block, with f_flags from the mount flags. */
int vfs_statfs(const struct path *path, struct kstatfs *buf);
int statfs_by_dentry(struct dentry *dentry, struct kstatfs *buf);
