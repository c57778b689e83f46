/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Shared state of the VFS stand-in. */
#include <linux/fs.h>

#include <mutex>
#include <string>

namespace vfs {

/* Guards the dentry tree: hash chains, children lists, alias lists, d_count,
 * names and parents. ->d_compare and ->d_delete run under it and must not
 * reenter the dcache. */
extern std::mutex dcache_lock;

/* Lists of a super block made by hand (tests) are set up on first use. */
void sb_lists_ready(struct super_block *sb);

} // namespace vfs

struct dentry;

namespace vfs {

/* lookup_one_len_flags for a caller that holds base's inode lock, as the
 * namespace system calls do around lookup and operation (__lookup_hash). */
struct dentry *lookup_hash_locked(const char *name, struct dentry *base, int len, unsigned int flags);

} // namespace vfs

struct path;
struct file;

namespace vfs {

/* The permission and type checks of an open. */
int may_open(const struct path *path, int flags);
/* Opens (and with O_CREAT creates) name in the directory dir. */
struct file *open_at(const struct path *dir, const char *name, int flags, umode_t mode);

/* The mount whose directory is the longest prefix of path, referenced, and
 * the rest of the path; the directory a mount sits on ("" when unattached). */
struct vfsmount *find_mount(const std::string &path, std::string *rest);
std::string mount_dir(struct vfsmount *mnt);

} // namespace vfs

namespace nodes {

/* Mounts the tree's root on /, and sysfs, proc, debugfs, tracefs and devtmpfs
 * on their directories. */
void mount_trees();

} // namespace nodes
