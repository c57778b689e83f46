// SPDX-License-Identifier: GPL-2.0
/*
 * The namespace operations of fs/namei.c: vfs_create, vfs_mkdir, vfs_rmdir,
 * vfs_unlink, vfs_symlink, vfs_link and vfs_rename with the kernel's
 * may_create/may_delete checks (existence, write and search permission on
 * the directory, sticky directories, directory against non-directory, the
 * root of a mount is busy), then the inode operation and the dcache update
 * (d_delete, S_DEAD and shrinking of a removed directory, d_move after a
 * rename unless the file system moves the dentry itself). Callers hold the
 * parent's inode lock (lock_rename for a rename).
 */
#include "vfs_private.h"

#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/export.h>
#include <linux/namei.h>
#include <linux/string.h>

namespace {

// Held from lock_rename to unlock_rename when the two directories differ. It keeps the tree from
// being rearranged by another such rename while d_ancestor looks at it and the two inode locks are
// taken.
std::mutex rename_mutex; /* s_vfs_rename_mutex, one for every super block */

bool d_is_dir(const struct dentry *d)
{
	return d->d_inode && S_ISDIR(d->d_inode->i_mode);
}

/* A sticky directory lets only the owners of the directory and of the
 * entry (and root) remove the entry. */
bool check_sticky(struct inode *dir, struct inode *inode)
{
	kuid_t fsuid = current_fsuid();

	// Without the sticky bit, write and search permission on the directory is enough. With it, a
	// file of user 5 in a directory of user 0 can't be removed by user 7 unless capable_fowner()
	// says yes.
	if (!(dir->i_mode & S_ISVTX))
		return false;
	if (uid_eq(inode->i_uid, fsuid) || uid_eq(dir->i_uid, fsuid))
		return false;
	return !capable_fowner();
}

int may_create(struct inode *dir, struct dentry *child)
{
	if (child->d_inode)
		return -EEXIST;
	// A removed directory can still be referenced, and its inode keeps S_DEAD from vfs_rmdir or
	// vfs_rename. Nothing new may appear in it.
	if (IS_DEADDIR(dir))
		return -ENOENT;
	return inode_permission(dir, MAY_WRITE | MAY_EXEC);
}

int may_delete(struct inode *dir, struct dentry *victim, bool isdir)
{
	struct inode *inode = victim->d_inode;
	int err;

	if (!inode)
		return -ENOENT;
	if (victim->d_parent->d_inode != dir)
		return -ENOENT; /* moved away under us */
	err = inode_permission(dir, MAY_WRITE | MAY_EXEC);
	if (err)
		return err;
	if (check_sticky(dir, inode))
		return -EPERM;
	// isdir is what the caller expects the victim to be. vfs_rename passes the source's kind for
	// the target too, so a file over a directory gives -EISDIR and a directory over a file
	// -ENOTDIR.
	if (isdir) {
		if (!S_ISDIR(inode->i_mode))
			return -ENOTDIR;
		if (IS_ROOT(victim))
			return -EBUSY;
	} else if (S_ISDIR(inode->i_mode)) {
		return -EISDIR;
	}
	if (IS_DEADDIR(dir))
		return -ENOENT;
	return 0;
}

// Returns the child of p1 that lies on the way down to p2, or NULL when p1 is not above p2 or is
// p2 itself. With p1 = /a and p2 = /a/b/c, the climb from c stops at b, whose parent is /a. It
// takes dcache_lock, so the caller must not hold it.
struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2)
{
	std::lock_guard<std::mutex> g(vfs::dcache_lock);

	for (struct dentry *p = p2; !IS_ROOT(p); p = p->d_parent)
		if (p->d_parent == p1)
			return p;
	return nullptr;
}

} // namespace

int vfs_create(struct inode *dir, struct dentry *dentry, umode_t mode, bool want_excl)
{
	int err = may_create(dir, dentry);

	if (err)
		return err;
	if (!dir->i_op->create)
		return -EACCES;
	mode = (umode_t)((mode & S_IALLUGO) | S_IFREG);
	return dir->i_op->create(dir, dentry, mode, want_excl);
}
EXPORT_SYMBOL(vfs_create);

int vfs_mkdir(struct inode *dir, struct dentry *dentry, umode_t mode)
{
	int err = may_create(dir, dentry);

	if (err)
		return err;
	if (!dir->i_op->mkdir)
		return -EPERM;
	// Setuid and setgid requests are dropped here: 06755 becomes 0755, while 01777 keeps its
	// sticky bit.
	return dir->i_op->mkdir(dir, dentry, (umode_t)(mode & (S_IRWXUGO | S_ISVTX)));
}
EXPORT_SYMBOL(vfs_mkdir);

int vfs_symlink(struct inode *dir, struct dentry *dentry, const char *oldname)
{
	int err = may_create(dir, dentry);

	if (err)
		return err;
	if (!dir->i_op->symlink)
		return -EPERM;
	return dir->i_op->symlink(dir, dentry, oldname);
}
EXPORT_SYMBOL(vfs_symlink);

int vfs_rmdir(struct inode *dir, struct dentry *dentry)
{
	int err = may_delete(dir, dentry, true);
	struct inode *inode;

	if (err)
		return err;
	if (!dir->i_op->rmdir)
		return -EPERM;
	// The extra reference keeps the dentry through ->rmdir and the shrinking. It is dropped before
	// d_delete, which then sees only the references that were there on entry.
	dget(dentry);
	inode = dentry->d_inode;
	inode_lock(inode);
	err = dir->i_op->rmdir(dir, dentry);
	if (!err) {
		shrink_dcache_parent(dentry);
		// Set while the inode is still locked, so whoever takes this lock next to create an entry
		// finds the directory dead.
		inode->i_flags |= S_DEAD;
	}
	inode_unlock(inode);
	dput(dentry);
	if (!err)
		d_delete(dentry);
	return err;
}
EXPORT_SYMBOL(vfs_rmdir);

int vfs_unlink(struct inode *dir, struct dentry *dentry, struct inode **delegated_inode)
{
	int err = may_delete(dir, dentry, false);
	struct inode *target;

	if (err)
		return err;
	if (!dir->i_op->unlink)
		return -EPERM;
	// Kept in a local because d_delete can detach the inode from the dentry. That is also why the
	// unlock comes first.
	target = dentry->d_inode;
	inode_lock(target);
	err = dir->i_op->unlink(dir, dentry);
	inode_unlock(target);
	if (!err)
		d_delete(dentry);
	return err;
}
EXPORT_SYMBOL(vfs_unlink);

int vfs_link(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry,
	     struct inode **delegated_inode)
{
	struct inode *inode = old_dentry->d_inode;
	int err;

	if (!inode)
		return -ENOENT;
	err = may_create(dir, new_dentry);
	if (err)
		return err;
	if (dir->i_sb != inode->i_sb)
		return -EXDEV;
	if (S_ISDIR(inode->i_mode))
		return -EPERM;
	if (!dir->i_op->link)
		return -EPERM;
	inode_lock(inode);
	// The link count is read under the inode lock that vfs_unlink also holds around ->unlink, so
	// an inode that has just lost its last name is not given a new one.
	err = inode->i_nlink == 0 ? -ENOENT : dir->i_op->link(old_dentry, dir, new_dentry);
	inode_unlock(inode);
	return err;
}
EXPORT_SYMBOL(vfs_link);

int vfs_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir, struct dentry *new_dentry,
	       struct inode **delegated_inode, unsigned int flags)
{
	struct inode *source = old_dentry->d_inode;
	struct inode *target = new_dentry->d_inode;
	bool is_dir = d_is_dir(old_dentry);
	int err;

	// Two hard links to one inode: the rename succeeds and both names stay.
	if (source == target)
		return 0;
	if (flags & (RENAME_EXCHANGE | RENAME_WHITEOUT))
		return -EINVAL; /* the stand-in's file systems offer neither */
	err = may_delete(old_dir, old_dentry, is_dir);
	if (err)
		return err;
	// An existing target is about to be replaced, so it must pass the removal checks; a free name
	// only needs the creation checks.
	err = target ? may_delete(new_dir, new_dentry, is_dir) : may_create(new_dir, new_dentry);
	if (err)
		return err;
	if (!old_dir->i_op->rename)
		return -EPERM;
	/* A directory that changes parent needs its ".." rewritten. */
	if (is_dir && new_dir != old_dir) {
		err = inode_permission(source, MAY_WRITE);
		if (err)
			return err;
	}
	dget(new_dentry);
	if (target)
		inode_lock(target);
	// Cached children of the directory being replaced are dropped before the file system removes
	// it.
	if (is_dir && target)
		shrink_dcache_parent(new_dentry);
	err = old_dir->i_op->rename(old_dir, old_dentry, new_dir, new_dentry, flags);
	if (!err) {
		if (target && is_dir)
			target->i_flags |= S_DEAD;
		if (!(old_dir->i_sb->s_type->fs_flags & FS_RENAME_DOES_D_MOVE))
			d_move(old_dentry, new_dentry);
	}
	if (target)
		inode_unlock(target);
	dput(new_dentry);
	return err;
}
EXPORT_SYMBOL(vfs_rename);

// A directory counts as its own subdirectory. The equality test is needed because d_ancestor
// returns NULL for equal dentries.
bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry)
{
	return new_dentry == old_dentry || d_ancestor(old_dentry, new_dentry);
}
EXPORT_SYMBOL(is_subdir);

// Locks both parents for a rename and returns the ancestor's child on the way to the other
// directory, or NULL when neither is above the other. The caller can compare it with the entries
// being renamed to catch a directory moving into its own subtree.
struct dentry *lock_rename(struct dentry *p1, struct dentry *p2)
{
	struct dentry *p;

	// One shared parent is locked once, since a second lock on the same inode would deadlock.
	if (p1 == p2) {
		inode_lock(p1->d_inode);
		return nullptr;
	}
	rename_mutex.lock();
	p = d_ancestor(p2, p1);
	if (p) {
		// The ancestor is locked first. For p1 = /a/b and p2 = /a, d_ancestor returns b, and /a is
		// locked before /a/b, the same parent-before-child order vfs_rmdir relies on.
		inode_lock(p2->d_inode);
		inode_lock(p1->d_inode);
		return p;
	}
	p = d_ancestor(p1, p2);
	inode_lock(p1->d_inode);
	inode_lock(p2->d_inode);
	return p;
}
EXPORT_SYMBOL(lock_rename);

// Needs the same pair that was given to lock_rename, in either order, because p1 != p2 decides
// whether rename_mutex is released.
void unlock_rename(struct dentry *p1, struct dentry *p2)
{
	inode_unlock(p1->d_inode);
	if (p1 != p2) {
		inode_unlock(p2->d_inode);
		rename_mutex.unlock();
	}
}
EXPORT_SYMBOL(unlock_rename);

int vfs_readlink(struct dentry *dentry, char __user *buf, int buflen)
{
	struct inode *inode = dentry->d_inode;
	const char *link;
	int len;

	if (!inode || !S_ISLNK(inode->i_mode))
		return -EINVAL;
	if (inode->i_op->readlink)
		return inode->i_op->readlink(dentry, buf, buflen);
	if (!inode->i_op->get_link)
		return -EINVAL;
	link = inode->i_op->get_link(dentry, inode, nullptr);
	if (IS_ERR(link))
		return (int)PTR_ERR(link);
	if (!link)
		return -EINVAL;
	// A long target is cut without an error and no terminating NUL is copied: "/usr/lib" with
	// buflen 5 stores "/usr/" and returns 5.
	len = (int)strlen(link);
	if (len > buflen)
		len = buflen;
	memcpy(buf, link, (size_t)len);
	return len;
}
EXPORT_SYMBOL(vfs_readlink);
