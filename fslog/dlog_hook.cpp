// SPDX-License-Identifier: GPL-2.0
/*
 * The deletion hooks the VFS calls after a successful unlink or rmdir. They
 * run in process context after the deletion, so they may allocate; nothing
 * they do changes the result of the deletion.
 */
#include "fslog.h"

#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/mount.h>
#include <linux/printk.h>
#include <linux/slab.h>

#define DLOG_PATH_MAX 4096

namespace {

/* The last component of the directory the parent's file system is mounted on. */
const char *mnt_name(const struct path *path)
{
	return (const char *)real_mount(path->mnt)->mnt_mountpoint->d_name.name;
}

unsigned long parent_ino(const struct path *path)
{
	return path->dentry->d_inode ? path->dentry->d_inode->i_ino : 0;
}

uid_t euid(void)
{
	return from_kuid(&init_user_ns, current_euid());
}

/* A zeroed path buffer, or NULL after the failure message. */
char *path_buf_alloc(void)
{
	char *buf = (char *)kzalloc(DLOG_PATH_MAX, GFP_KERNEL);

	if (!buf)
		pr_err("%s memory alloc failed : ENOMEM\n", "store_log");
	return buf;
}

/* How many levels below its file system's root dentry is; 3 for deeper. */
int depth_of(struct dentry *dentry)
{
	int depth = 0;

	for (; depth < 3 && !IS_ROOT(dentry); depth++)
		dentry = dentry->d_parent;
	return depth;
}

} // namespace

void store_log(struct dentry *dentry, struct inode *inode, struct path *path, int klass, int mark)
{
	char *buf = path_buf_alloc();
	char *p;

	if (!buf)
		return;
	p = dentry_path_raw(dentry, buf, DLOG_PATH_MAX);
	if (!IS_ERR(p))
		dlog_store_path(p, euid(), parent_ino(path), inode ? inode->i_ino : 0, inode ? i_size_read(inode) : 0,
				inode != NULL, klass, mark);
	kfree(buf);
}

void dlog_hook(struct dentry *dentry, struct inode *inode, struct path *path)
{
	int mark;
	int klass = dlog_classify(mnt_name(path), path->mnt->mnt_sb->s_magic, (const char *)dentry->d_name.name,
				  inode ? i_size_read(inode) : 0, &mark);

	if (klass >= 0)
		store_log(dentry, inode, path, klass, mark);
}

void dlog_hook_rmdir(struct dentry *dentry, struct path *path)
{
	const char *name = mnt_name(path);
	int depth;
	char *buf;
	char *p;

	if (strcmp(name, "data"))
		return;
	depth = depth_of(dentry);
	if (depth > 2)
		return;
	buf = path_buf_alloc();
	if (!buf)
		return;
	p = dentry_path_raw(dentry, buf, DLOG_PATH_MAX);
	if (!IS_ERR(p))
		dlog_rmdir_path(name, p, depth, euid(), parent_ino(path));
	kfree(buf);
}
