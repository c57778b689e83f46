// SPDX-License-Identifier: GPL-2.0
/*
 * Path walking (fs/namei.c): each component is hashed with the parent's
 * ->d_hash, found in the dcache with ->d_compare and checked with
 * ->d_revalidate (0: invalidated and looked up again); a miss calls
 * ->lookup under the directory's inode lock. "." stays, ".." goes up but
 * not above the mount's root.
 */
#include "vfs_private.h"

#include <linux/dcache.h>
#include <linux/export.h>
#include <linux/mount.h>
#include <linux/namei.h>
#include <linux/statfs.h>
#include <linux/string.h>

#include <string>

namespace {

/* A cache miss: ->lookup with the directory's inode lock held (by us
 * unless the caller holds it already). */
struct dentry *lookup_slow(struct qstr *q, struct dentry *base, unsigned int flags, bool locked)
{
	struct inode *dir = base->d_inode;
	struct dentry *dentry, *old;

	if (!locked)
		inode_lock(dir);
	dentry = d_lookup(base, q); /* someone may have been faster */
	if (!dentry) {
		dentry = d_alloc(base, q);
		if (!dentry) {
			if (!locked)
				inode_unlock(dir);
			return (struct dentry *)ERR_PTR(-ENOMEM);
		}
		old = dir->i_op->lookup(dir, dentry, flags);
		if (old) {
			dput(dentry);
			dentry = old;
		}
	}
	if (!locked)
		inode_unlock(dir);
	return dentry;
}

struct dentry *lookup_common(const char *name, struct dentry *base, int len, unsigned int flags, bool locked)
{
	struct qstr q = QSTR_INIT(name, (u32)len);
	struct dentry *dentry;

	if (len <= 0 || memchr(name, '/', (size_t)len))
		return (struct dentry *)ERR_PTR(-EACCES);
	if (!base->d_inode || !base->d_inode->i_op || !base->d_inode->i_op->lookup)
		return (struct dentry *)ERR_PTR(-ENOTDIR);
	q.hash = d_name_hash(base, q.name, q.len);
	if (base->d_flags & DCACHE_OP_HASH) {
		int err = base->d_op->d_hash(base, &q);
		if (err < 0)
			return (struct dentry *)ERR_PTR(err);
	}
	dentry = d_lookup(base, &q);
	if (dentry && (dentry->d_flags & DCACHE_OP_REVALIDATE)) {
		int r = dentry->d_op->d_revalidate(dentry, flags);

		if (r < 0) {
			dput(dentry);
			return (struct dentry *)ERR_PTR(r);
		}
		if (r == 0) {
			d_invalidate(dentry);
			dput(dentry);
			dentry = nullptr;
		}
	}
	if (!dentry)
		dentry = lookup_slow(&q, base, flags, locked);
	return dentry;
}

} // namespace

struct dentry *lookup_one_len_flags(const char *name, struct dentry *base, int len, unsigned int flags)
{
	return lookup_common(name, base, len, flags, false);
}
EXPORT_SYMBOL(lookup_one_len_flags);

namespace vfs {

struct dentry *lookup_hash_locked(const char *name, struct dentry *base, int len, unsigned int flags)
{
	return lookup_common(name, base, len, flags, true);
}

} // namespace vfs

struct dentry *lookup_one_len(const char *name, struct dentry *base, int len)
{
	return lookup_one_len_flags(name, base, len, 0);
}
EXPORT_SYMBOL(lookup_one_len);

void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}
EXPORT_SYMBOL(path_get);

void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}
EXPORT_SYMBOL(path_put);

namespace {

/* Like the kernel's MAXSYMLINKS. */
constexpr int MAX_LINKS = 40;

/* The directory part of an absolute path, lexically. */
std::string parent_of(const std::string &p)
{
	size_t k = p.rfind('/');
	return k == 0 || k == std::string::npos ? std::string(1, '/') : p.substr(0, k);
}

/*
 * One walk of an absolute name from the mount that covers it. A symbolic
 * link met on the way (and at the end with LOOKUP_FOLLOW) sends the walk
 * again along its target, taken from the directory the link is in.
 */
int walk(const std::string &name, unsigned int flags, struct path *path, int links)
{
	std::string rest, at;
	struct vfsmount *mnt;
	struct dentry *cur;
	size_t i = 0;

	mnt = vfs::find_mount(name, &rest);
	if (!mnt)
		return -ENOENT;
	at = vfs::mount_dir(mnt);
	cur = dget(mnt->mnt_root);
	while (i < rest.size()) {
		size_t j = rest.find('/', i);
		std::string c = rest.substr(i, j == std::string::npos ? std::string::npos : j - i);
		struct dentry *next;
		bool last;

		i = j == std::string::npos ? rest.size() : j + 1;
		last = rest.find_first_not_of('/', i) == std::string::npos;
		if (c.empty() || c == ".")
			continue;
		if (!cur->d_inode || !S_ISDIR(cur->d_inode->i_mode)) {
			int err = cur->d_inode ? -ENOTDIR : -ENOENT;

			dput(cur);
			mntput(mnt);
			return err;
		}
		if (c == "..") {
			if (cur != mnt->mnt_root)
				at = parent_of(at);
			next = cur == mnt->mnt_root ? dget(cur) : dget_parent(cur);
		} else {
			if (c.size() > 1530) {
				dput(cur);
				mntput(mnt);
				return -ENAMETOOLONG;
			}
			next = lookup_one_len_flags(c.data(), cur, (int)c.size(), last ? flags : 0);
		}
		dput(cur);
		if (IS_ERR(next)) {
			mntput(mnt);
			return (int)PTR_ERR(next);
		}
		cur = next;
		if (c == "..")
			continue;
		if (cur->d_inode && S_ISLNK(cur->d_inode->i_mode) && (!last || (flags & LOOKUP_FOLLOW)) &&
		    cur->d_inode->i_op && cur->d_inode->i_op->get_link) {
			const char *target = cur->d_inode->i_op->get_link(cur, cur->d_inode, nullptr);
			std::string again;

			if (!IS_ERR(target) && target)
				again = target;
			dput(cur);
			mntput(mnt);
			if (IS_ERR(target))
				return (int)PTR_ERR(target);
			if (again.empty())
				return -ENOENT;
			if (links >= MAX_LINKS)
				return -ELOOP;
			if (again[0] != '/')
				again = (at == "/" ? "" : at) + "/" + again;
			if (i < rest.size())
				again += "/" + rest.substr(i);
			return walk(again, flags, path, links + 1);
		}
		at = (at == "/" ? "" : at) + "/" + c;
	}
	if (!cur->d_inode) {
		dput(cur);
		mntput(mnt);
		return -ENOENT;
	}
	path->mnt = mnt;
	path->dentry = cur;
	return 0;
}

} // namespace

int kern_path(const char *name, unsigned int flags, struct path *path)
{
	if (!name || name[0] != '/')
		return -EINVAL;
	return walk(name, flags, path, 0);
}
EXPORT_SYMBOL(kern_path);

/* statfs flags (ST_*) from the super block's flags. */
int statfs_by_dentry(struct dentry *dentry, struct kstatfs *buf)
{
	struct super_block *sb = dentry->d_sb;
	int r;

	if (!sb->s_op || !sb->s_op->statfs)
		return -ENOSYS;
	memset(buf, 0, sizeof(*buf));
	r = sb->s_op->statfs(dentry, buf);
	if (r)
		return r;
	if (!buf->f_frsize)
		buf->f_frsize = buf->f_bsize;
	return 0;
}
EXPORT_SYMBOL(statfs_by_dentry);

int vfs_statfs(const struct path *path, struct kstatfs *buf)
{
	unsigned long f = path->dentry->d_sb->s_flags;
	int r = statfs_by_dentry(path->dentry, buf);

	if (r)
		return r;
	buf->f_flags = 0x20 /* ST_VALID */;
	if (f & SB_RDONLY)
		buf->f_flags |= 1;
	if (f & SB_SYNCHRONOUS)
		buf->f_flags |= 16;
	if (f & SB_NOATIME)
		buf->f_flags |= 1024;
	if (f & SB_NODIRATIME)
		buf->f_flags |= 2048;
	return 0;
}
EXPORT_SYMBOL(vfs_statfs);
