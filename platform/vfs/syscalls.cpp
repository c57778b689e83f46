// SPDX-License-Identifier: GPL-2.0
/*
 * The system-call layer over the VFS calls (fs/open.c, fs/namei.c's
 * do_*at, fs/read_write.c, fs/stat.c, fs/readdir.c, fs/statfs.c) for tools
 * and tests: a descriptor table, the name checks of each call ("." and ".."
 * refused where the kernel refuses them, same-mount renames, a directory
 * never moved below itself, RENAME_NOREPLACE), the parent's inode lock
 * around lookup and operation, and the hook sites of the deletion log
 * right after a successful vfs_unlink and vfs_rmdir.
 */
#include "vfs_private.h"

#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/export.h>
#include <linux/file.h>
#include <linux/mount.h>
#include <linux/namei.h>
#include <linux/slab.h>
#include <linux/statfs.h>
#include <linux/string.h>
#include <sim/uaccess.h>
#include <sim/vfs.h>

#include "fslog/fslog.h"

#include <map>
#include <mutex>

namespace sim {

// Owns one reference on the mount and dentry of its path. handle_new takes that reference itself,
// fs_walk passes on the one from kern_path, and fs_put gives it back and frees the handle.
struct fs_handle {
	struct path path;
};

} // namespace sim

namespace {

/* A reference on the file behind a descriptor of the calling task. */
struct fd_ref {
	// A negative descriptor is turned into a null file here, since the cast would make it a huge
	// unsigned number. Users test file for null; the destructor drops the reference on every
	// return path.
	explicit fd_ref(int fd) : file(fd < 0 ? nullptr : fget((unsigned int)fd)) {}
	~fd_ref()
	{
		if (file)
			fput(file);
	}
	struct file *file;
};

// Takes a reference of its own, so the caller still has to drop whatever it holds on p.
sim::fs_handle *handle_new(const struct path *p)
{
	auto *h = new sim::fs_handle();

	h->path = *p;
	path_get(&h->path);
	return h;
}

bool is_dot(const std::string &n)
{
	return n == "." || n == "..";
}

int name_ok(const std::string &n)
{
	if (n.empty())
		return -ENOENT;
	if (n.find('/') != std::string::npos)
		return -EINVAL;
	if (n.size() > 1530)
		return -ENAMETOOLONG;
	return 0;
}

/* Splits an absolute path into a referenced parent and the last name. */
int walk_parent(const std::string &path, sim::fs_handle **dir, std::string *last)
{
	// Trailing slashes do not count: for "/a/b//" end is 3 and slash is 2, which gives the parent
	// "/a" and the last name "b".
	size_t end = path.find_last_not_of('/');
	size_t slash;
	std::string d;

	if (path.empty() || path[0] != '/')
		return -EINVAL;
	if (end == std::string::npos) {
		// A path of slashes only has no last name. "." stands in for it, so the dot checks of the
		// later call decide: fs_rmdir("/") gives -EINVAL, fs_mkdir("/") gives -EEXIST.
		last->assign(1, '.'); /* assign(): GCC 12 -O3 warns falsely on literals */
		return sim::fs_walk(std::string(1, '/'), dir);
	}
	slash = path.rfind('/', end);
	// For "/x" the part before the slash is empty, so the root has to be named explicitly.
	if (slash == 0)
		d.assign(1, '/');
	else
		d.assign(path, 0, slash);
	last->assign(path, slash + 1, end - slash);
	/* A mounted-on directory is busy, like the kernel's mount points. */
	std::string rest;
	struct vfsmount *mnt = vfs::find_mount(path, &rest);
	// If nothing but slashes remains below the mount found, the path is the root of that mount.
	bool mount_root = mnt && rest.find_first_not_of('/') == std::string::npos;
	if (mnt)
		mntput(mnt);
	if (mount_root)
		return -EBUSY;
	return sim::fs_walk(d, dir);
}

int getattr_path(const struct path *p, sim::file_stat *st)
{
	int err = vfs_getattr(p, st, STATX_BASIC_STATS, AT_STATX_SYNC_AS_STAT);

	if (err)
		return err;
	st->generation = p->dentry->d_inode->i_generation;
	return 0;
}

/* The positive dentry name in dir after a creating call, referenced. */
int created_handle(sim::fs_handle *dir, struct dentry *dentry, const std::string &name, sim::fs_handle **out)
{
	struct path p;

	if (!out)
		return 0;
	// The dentry passed to the operation serves only if it is now hashed and has an inode. A file
	// system may leave it otherwise, and then the name is looked up afresh.
	if (dentry->d_inode && !d_unhashed(dentry)) {
		p.mnt = dir->path.mnt;
		p.dentry = dentry;
		*out = handle_new(&p);
		return 0;
	}
	return sim::fs_lookup_at(dir, name, out);
}

/*
 * What mkdir, symlink and link share: the name checks ("." and ".." exist),
 * then @early (the call's own refusal, 0 for none), a free name under the
 * directory's inode lock, @op, and the new entry's handle.
 */
template <typename Op> int create_at(sim::fs_handle *dir, const std::string &name, sim::fs_handle **out, int early, Op op)
{
	struct inode *dinode = dir->path.dentry->d_inode;
	struct dentry *d;
	int err = name_ok(name);

	if (err)
		return err;
	if (is_dot(name))
		return -EEXIST;
	// Checked after the name, so a bad name is reported ahead of the call's own refusal: an empty
	// name gives -ENOENT even for a link across mounts.
	if (early)
		return early;
	// The lookup and the operation share one hold of the directory lock, so no other holder can
	// create the name between them.
	inode_lock(dinode);
	d = vfs::lookup_hash_locked(name.data(), dir->path.dentry, (int)name.size(), LOOKUP_CREATE | LOOKUP_EXCL);
	if (IS_ERR(d)) {
		inode_unlock(dinode);
		return (int)PTR_ERR(d);
	}
	err = op(dinode, d);
	// Released before created_handle, which may go through fs_lookup_at; that function is called
	// without the directory lock.
	inode_unlock(dinode);
	if (!err)
		err = created_handle(dir, d, name, out);
	dput(d);
	return err;
}

struct collect_ctx {
	struct dir_context ctx;
	std::vector<sim::fs_dirent> *out;
	size_t added;
};

// Adds one entry to the vector and returns 0 so that the walk goes on. The name comes with a
// length and is copied by it, without relying on a terminator.
int collect_actor(struct dir_context *ctx, const char *name, int len, loff_t off, u64 ino, unsigned type)
{
	auto *c = container_of(ctx, collect_ctx, ctx);

	// An entry's next is the position of the entry after it, known only once that one arrives:
	// with entries at 0 and 5, the first gets next = 5 when the second is added. The added test
	// keeps this within one pass; fs_readdir sets next for the last entry of a pass.
	if (!c->out->empty() && c->added)
		c->out->back().next = off;
	c->out->push_back({std::string(name, (size_t)len), ino, type, off});
	c->added++;
	return 0;
}

} // namespace

namespace sim {

int fs_walk(const std::string &path, fs_handle **out)
{
	struct path p;
	// With no LOOKUP_FOLLOW in the flags, a symlink as the last component is returned itself,
	// which fs_readlink relies on.
	int err = kern_path(path.c_str(), 0, &p);

	if (err)
		return err;
	*out = new fs_handle{p};
	return 0;
}

fs_handle *fs_dup(fs_handle *h)
{
	return handle_new(&h->path);
}

void fs_put(fs_handle *h)
{
	if (!h)
		return;
	path_put(&h->path);
	delete h;
}

struct inode *fs_inode_of(fs_handle *h)
{
	// The pointer is borrowed: no reference is taken, so it is good only as long as the handle
	// keeps the dentry.
	return h->path.dentry->d_inode;
}

int fs_lookup_at(fs_handle *dir, const std::string &name, fs_handle **out)
{
	struct dentry *d;
	struct path p;
	int err = name_ok(name);

	if (err)
		return err;
	if (!dir->path.dentry->d_inode || !S_ISDIR(dir->path.dentry->d_inode->i_mode))
		return -ENOTDIR;
	err = inode_permission(dir->path.dentry->d_inode, MAY_EXEC);
	if (err)
		return err;
	if (is_dot(name)) {
		// ".." at the root of the mount stays where it is, so a lookup never climbs out of the
		// handle's mount.
		bool up = name == ".." && dir->path.dentry != dir->path.mnt->mnt_root;

		p.mnt = dir->path.mnt;
		p.dentry = up ? dir->path.dentry->d_parent : dir->path.dentry;
		*out = handle_new(&p);
		return 0;
	}
	d = lookup_one_len_flags(name.data(), dir->path.dentry, (int)name.size(), 0);
	if (IS_ERR(d))
		return (int)PTR_ERR(d);
	// A lookup can succeed with a dentry that has no inode, meaning that the name does not exist;
	// its reference must be dropped all the same.
	if (!d->d_inode) {
		dput(d);
		return -ENOENT;
	}
	p.mnt = dir->path.mnt;
	p.dentry = d;
	*out = handle_new(&p);
	dput(d);
	return 0;
}

int fs_stat_at(fs_handle *h, file_stat *st)
{
	return getattr_path(&h->path, st);
}

int fs_open_handle(fs_handle *h, int flags)
{
	struct file *f;
	int err = vfs::may_open(&h->path, flags);

	if (err)
		return err;
	f = dentry_open(&h->path, flags, nullptr);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	// dentry_open does not act on O_TRUNC, so the file is cut here, before it gets a descriptor. A
	// failure then only has to close the file.
	if ((flags & O_TRUNC) && S_ISREG(f->f_inode->i_mode)) {
		err = do_truncate(f->f_path.dentry, 0, ATTR_MTIME | ATTR_CTIME | ATTR_OPEN, f);
		if (err) {
			filp_close(f, nullptr);
			return err;
		}
	}
	return install_file(f);
}

int fs_open_at(fs_handle *dir, const std::string &name, int flags, unsigned mode, fs_handle **out)
{
	struct file *f;
	int err = name_ok(name);

	if (err)
		return err;
	f = vfs::open_at(&dir->path, name.c_str(), flags, (umode_t)mode);
	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	if (out)
		*out = handle_new(&f->f_path);
	return install_file(f);
}

int fs_mkdir_at(fs_handle *dir, const std::string &name, unsigned mode, fs_handle **out)
{
	return create_at(dir, name, out, 0, [&](struct inode *dinode, struct dentry *d) {
		// The umask is applied here because vfs_mkdir takes the mode as given: 0777 under umask
		// 022 becomes 0755.
		return vfs_mkdir(dinode, d, (umode_t)(mode & ~current_umask()));
	});
}

int fs_rmdir_at(fs_handle *dir, const std::string &name)
{
	struct inode *dinode = dir->path.dentry->d_inode;
	struct dentry *d;
	int err = name_ok(name);

	if (err)
		return err;
	// Both dot names are refused before the lookup, each with its own error: "." cannot be removed
	// by that name, and ".." contains at least the directory itself.
	if (name == ".")
		return -EINVAL;
	if (name == "..")
		return -ENOTEMPTY;
	inode_lock(dinode);
	d = vfs::lookup_hash_locked(name.data(), dir->path.dentry, (int)name.size(), 0);
	if (IS_ERR(d)) {
		inode_unlock(dinode);
		return (int)PTR_ERR(d);
	}
	err = d->d_inode ? vfs_rmdir(dinode, d) : -ENOENT;
	// The hook runs while the directory is still locked and d still referenced, so it can use the
	// name and parent of what was removed.
	if (!err)
		dlog_hook_rmdir(d, &dir->path);
	dput(d);
	inode_unlock(dinode);
	return err;
}

int fs_unlink_at(fs_handle *dir, const std::string &name)
{
	struct inode *dinode = dir->path.dentry->d_inode;
	struct inode *inode = nullptr;
	struct dentry *d;
	int err = name_ok(name);

	if (err)
		return err;
	if (is_dot(name))
		return -EISDIR;
	inode_lock(dinode);
	d = vfs::lookup_hash_locked(name.data(), dir->path.dentry, (int)name.size(), 0);
	if (IS_ERR(d)) {
		inode_unlock(dinode);
		return (int)PTR_ERR(d);
	}
	if (d->d_inode) {
		// Saved beforehand because vfs_unlink can leave d without its inode, and the hook needs
		// both.
		inode = d->d_inode;
		ihold(inode); /* the inode dies after the hook, outside the lock */
		err = vfs_unlink(dinode, d, nullptr);
		if (!err)
			dlog_hook(d, inode, &dir->path);
	} else {
		err = -ENOENT;
	}
	dput(d);
	inode_unlock(dinode);
	if (inode)
		iput(inode);
	return err;
}

namespace {

// Renames od within its own parent to another spelling. The caller holds the rename locks. The
// target dentry is allocated directly, since a lookup would find od again.
int respell(struct dentry *parent, struct dentry *od, const std::string &new_name, unsigned flags)
{
	struct qstr q = QSTR_INIT(new_name.data(), (u32)new_name.size());
	struct dentry *fresh;
	int err;

	q.hash = d_name_hash(parent, q.name, q.len);
	// A parent with its own hash function replaces the default hash, so that the new dentry is
	// hashed by the file system's rules for equal names.
	if (parent->d_flags & DCACHE_OP_HASH) {
		err = parent->d_op->d_hash(parent, &q);
		if (err < 0)
			return err;
	}
	fresh = d_alloc(parent, &q);
	if (!fresh)
		return -ENOMEM;
	err = vfs_rename(parent->d_inode, od, parent->d_inode, fresh, nullptr, flags & ~RENAME_NOREPLACE);
	dput(fresh);
	return err;
}

} // namespace

int fs_rename_at(fs_handle *old_dir, const std::string &old_name, fs_handle *new_dir, const std::string &new_name,
		 unsigned flags)
{
	struct dentry *old_parent = old_dir->path.dentry, *new_parent = new_dir->path.dentry;
	struct dentry *trap, *od, *nd;
	int err;

	if (flags & ~(RENAME_NOREPLACE | RENAME_EXCHANGE | RENAME_WHITEOUT))
		return -EINVAL;
	// An exchange needs an existing target and leaves both names in place, which contradicts
	// demanding a free target or leaving a whiteout behind.
	if ((flags & (RENAME_NOREPLACE | RENAME_WHITEOUT)) && (flags & RENAME_EXCHANGE))
		return -EINVAL;
	if ((err = name_ok(old_name)) || (err = name_ok(new_name)))
		return err;
	if (old_dir->path.mnt != new_dir->path.mnt)
		return -EXDEV;
	if (is_dot(old_name))
		return -EBUSY;
	if (is_dot(new_name))
		return flags & RENAME_NOREPLACE ? -EEXIST : -EBUSY;
	// Locks both parents. If one parent lies below the other, trap is the upper one's child on the
	// way down to the lower; otherwise it is null.
	trap = lock_rename(new_parent, old_parent);
	od = vfs::lookup_hash_locked(old_name.data(), old_parent, (int)old_name.size(), 0);
	if (IS_ERR(od)) {
		err = (int)PTR_ERR(od);
		goto unlock;
	}
	// From here on err is set before each test, so that the jump carries the right code to the
	// unwinding labels.
	err = -ENOENT;
	if (!od->d_inode)
		goto put_old;
	nd = vfs::lookup_hash_locked(new_name.data(), new_parent, (int)new_name.size(),
				     LOOKUP_RENAME_TARGET | (flags & RENAME_NOREPLACE ? LOOKUP_EXCL : 0));
	if (IS_ERR(nd)) {
		err = (int)PTR_ERR(nd);
		goto put_old;
	}
	err = -EEXIST;
	if ((flags & RENAME_NOREPLACE) && nd->d_inode)
		goto put_new;
	// Moving /a to /a/b/c has the parents "/" and "/a/b", so trap is "a", the source itself.
	// Without this test the directory would end up below itself.
	err = -EINVAL; /* source is an ancestor of the target */
	if (od == trap)
		goto put_new;
	// The reverse case: moving /a/b/c onto /a makes trap the target, which cannot be empty because
	// it contains the source.
	err = -ENOTEMPTY; /* target is an ancestor of the source */
	if (nd == trap)
		goto put_new;
	if (nd == od && old_parent == new_parent && !(flags & RENAME_EXCHANGE) &&
	    (old_name.size() != new_name.size() || memcmp(old_name.data(), new_name.data(), old_name.size()))) {
		/* A case-insensitive file system found the new spelling to be the
		 * file itself: hand it a fresh dentry of that spelling so it
		 * stores the name, as a user renaming "abc" to "ABC" expects. */
		err = respell(old_parent, od, new_name, flags);
		goto put_new;
	}
	err = vfs_rename(old_parent->d_inode, od, new_parent->d_inode, nd, nullptr, flags);
// The labels undo in reverse order of acquiring: the target dentry, the source dentry, then the
// locks. Each failure enters at the first thing it actually holds.
put_new:
	dput(nd);
put_old:
	dput(od);
unlock:
	unlock_rename(new_parent, old_parent);
	return err;
}

int fs_symlink_at(fs_handle *dir, const std::string &name, const std::string &target, fs_handle **out)
{
	// An empty target is refused through the early argument, so the name checks still come first.
	return create_at(dir, name, out, target.empty() ? -ENOENT : 0,
			 [&](struct inode *dinode, struct dentry *d) { return vfs_symlink(dinode, d, target.c_str()); });
}

int fs_link_at(fs_handle *from, fs_handle *dir, const std::string &name, fs_handle **out)
{
	return create_at(dir, name, out, from->path.mnt != dir->path.mnt ? -EXDEV : 0,
			 [&](struct inode *dinode, struct dentry *d) { return vfs_link(from->path.dentry, dinode, d, nullptr); });
}

int fs_readlink_at(fs_handle *h, std::string *target)
{
	std::vector<char> buf(PAGE_SIZE);
	int n = vfs_readlink(h->path.dentry, buf.data(), (int)buf.size());

	if (n < 0)
		return n;
	// vfs_readlink returns a length and adds no terminator, so the string is built from the count.
	target->assign(buf.data(), (size_t)n);
	return 0;
}

int fs_setattr_at(fs_handle *h, const struct iattr &attr)
{
	struct dentry *d = h->path.dentry;
	struct inode *inode = d->d_inode;
	// Works on a copy: the mode is rewritten below and notify_change takes a non-const pointer,
	// while the caller's attr stays as it was.
	struct iattr a = attr;
	int err;

	if (a.ia_valid & ATTR_SIZE) {
		if (S_ISDIR(inode->i_mode))
			return -EISDIR;
		if (!S_ISREG(inode->i_mode))
			return -EINVAL;
		// With ATTR_FILE the change comes through an open file, whose mode was settled at open;
		// otherwise write permission is checked here.
		if (!(a.ia_valid & ATTR_FILE)) {
			err = inode_permission(inode, MAY_WRITE);
			if (err)
				return err;
		}
	}
	// Only the permission bits come from the caller and the type bits from the inode: 0600 on a
	// regular file of mode 0100644 gives 0100600.
	if (a.ia_valid & ATTR_MODE)
		a.ia_mode = (umode_t)((a.ia_mode & S_IALLUGO) | (inode->i_mode & S_IFMT));
	inode_lock(inode);
	err = notify_change(d, &a, nullptr);
	inode_unlock(inode);
	return err;
}

int fs_statfs_at(fs_handle *h, struct kstatfs *buf)
{
	return vfs_statfs(&h->path, buf);
}

int fs_sync_at(fs_handle *h)
{
	struct super_block *sb = h->path.dentry->d_sb;
	int err;

	// Held for reading so that the super block cannot be unmounted during the sync;
	// deactivate_super needs it for writing.
	down_read(&sb->s_umount);
	err = sync_filesystem(sb);
	up_read(&sb->s_umount);
	return err;
}

/* Descriptors. */

int fs_open(const std::string &path, int flags, unsigned mode)
{
	struct file *f = filp_open(path.c_str(), flags, (umode_t)mode);

	if (IS_ERR(f))
		return (int)PTR_ERR(f);
	return install_file(f);
}

int fs_close(int fd)
{
	return fd < 0 ? -EBADF : close_fd((unsigned int)fd);
}

namespace {

/* read/write (at the file position) and pread/pwrite (at *off). */
long fs_rw(int fd, void *buf, size_t len, const s64 *off, bool write)
{
	fd_ref ref(fd);
	struct file *f = ref.file;
	// A positioned call works on this local copy, so f_pos does not move; plain read and write
	// pass &f->f_pos and advance it.
	loff_t pos = off ? *off : 0;

	if (!f)
		return -EBADF;
	if (off && *off < 0)
		return -EINVAL;
	if (off && !(f->f_mode & (write ? FMODE_PWRITE : FMODE_PREAD)))
		return -ESPIPE;
	sim::user_region u(buf, len); /* the caller's buffer is user memory */
	loff_t *ppos = off ? &pos : &f->f_pos;
	return write ? vfs_write(f, (const char __user *)buf, len, ppos) : vfs_read(f, (char __user *)buf, len, ppos);
}

} // namespace

long fs_read(int fd, void *buf, size_t len)
{
	return fs_rw(fd, buf, len, nullptr, false);
}

long fs_pread(int fd, void *buf, size_t len, s64 off)
{
	return fs_rw(fd, buf, len, &off, false);
}

long fs_write(int fd, const void *buf, size_t len)
{
	// The cast only lets both directions share fs_rw, which hands the buffer to vfs_write as const
	// again.
	return fs_rw(fd, (void *)buf, len, nullptr, true);
}

long fs_pwrite(int fd, const void *buf, size_t len, s64 off)
{
	return fs_rw(fd, (void *)buf, len, &off, true);
}

s64 fs_lseek(int fd, s64 off, int whence)
{
	fd_ref ref(fd);
	struct file *f = ref.file;

	if (!f)
		return -EBADF;
	// Only SEEK_SET, SEEK_CUR and SEEK_END pass; SEEK_DATA and SEEK_HOLE lie above that range and
	// give -EINVAL.
	if (whence < SEEK_SET || whence > SEEK_END)
		return -EINVAL;
	return vfs_llseek(f, off, whence);
}

int fs_fsync(int fd, bool datasync)
{
	fd_ref ref(fd);
	struct file *f = ref.file;

	return f ? vfs_fsync(f, datasync) : -EBADF;
}

long fs_ioctl(int fd, unsigned int cmd, unsigned long arg)
{
	fd_ref ref(fd);
	struct file *f = ref.file;

	return f ? vfs_ioctl(f, cmd, arg) : -EBADF;
}

int fs_ftruncate(int fd, s64 len)
{
	fd_ref ref(fd);
	struct file *f = ref.file;

	if (!f)
		return -EBADF;
	if (len < 0)
		return -EINVAL;
	// A descriptor not open for writing gives -EINVAL here, not -EBADF.
	if (!S_ISREG(f->f_inode->i_mode) || !(f->f_mode & FMODE_WRITE))
		return -EINVAL;
	return do_truncate(f->f_path.dentry, len, ATTR_MTIME | ATTR_CTIME, f);
}

int fs_fstat(int fd, file_stat *st)
{
	fd_ref ref(fd);
	struct file *f = ref.file;

	return f ? getattr_path(&f->f_path, st) : -EBADF;
}

// Appends to *out from the file's current position, "." and ".." included if the file system
// reports them. On an error, the entries of earlier passes stay in *out.
int fs_readdir(int fd, std::vector<fs_dirent> *out)
{
	fd_ref ref(fd);
	struct file *f = ref.file;
	collect_ctx c;

	if (!f)
		return -EBADF;
	c.ctx.actor = collect_actor;
	c.out = out;
	/* Like getdents until a call adds nothing; the file system bounds
	 * its own walk, the pass count bounds a position that never moves. */
	for (int pass = 0; pass < 1 << 20; pass++) {
		loff_t before = f->f_pos;
		int err;

		c.added = 0;
		err = iterate_dir(f, &c.ctx);
		if (err)
			return err;
		// No entry follows the last one of this pass, so its next is the position where the walk
		// stopped.
		if (c.added)
			out->back().next = f->f_pos;
		// A pass that added entries without moving the position would only return the same ones
		// again, so it ends the loop too.
		if (!c.added || f->f_pos == before)
			return 0;
	}
	return -EIO;
}

/* By path. */

int fs_stat(const std::string &path, file_stat *st)
{
	fs_handle *h;
	int err = fs_walk(path, &h);

	if (err)
		return err;
	err = fs_stat_at(h, st);
	fs_put(h);
	return err;
}

// Expands to the whole body of a function: call is an expression that uses dir_ and last_ by name,
// its result is returned, and the parent handle is put after it has run.
#define BY_PARENT(path, call)                                      \
	do {                                                       \
		fs_handle *dir_;                                   \
		std::string last_;                                 \
		int err_ = walk_parent(path, &dir_, &last_);       \
		if (err_)                                          \
			return err_;                               \
		err_ = call;                                       \
		fs_put(dir_);                                      \
		return err_;                                       \
	} while (0)

int fs_mkdir(const std::string &path, unsigned mode)
{
	BY_PARENT(path, fs_mkdir_at(dir_, last_, mode, nullptr));
}

int fs_rmdir(const std::string &path)
{
	BY_PARENT(path, fs_rmdir_at(dir_, last_));
}

int fs_unlink(const std::string &path)
{
	BY_PARENT(path, fs_unlink_at(dir_, last_));
}

int fs_symlink(const std::string &target, const std::string &path)
{
	BY_PARENT(path, fs_symlink_at(dir_, last_, target, nullptr));
}

int fs_rename(const std::string &from, const std::string &to, unsigned flags)
{
	fs_handle *od, *nd;
	std::string on, nn;
	int err = walk_parent(from, &od, &on);

	if (err)
		return err;
	// If this fails, nd was never set, so only od is put.
	err = walk_parent(to, &nd, &nn);
	if (!err) {
		err = fs_rename_at(od, on, nd, nn, flags);
		fs_put(nd);
	}
	fs_put(od);
	return err;
}

int fs_link(const std::string &from, const std::string &to)
{
	fs_handle *src, *dir;
	std::string last;
	// The source is walked without following a final symlink, so the link is made to the symlink
	// itself.
	int err = fs_walk(from, &src);

	if (err)
		return err;
	err = walk_parent(to, &dir, &last);
	if (!err) {
		err = fs_link_at(src, dir, last, nullptr);
		fs_put(dir);
	}
	fs_put(src);
	return err;
}

int fs_readlink(const std::string &path, std::string *target)
{
	fs_handle *h;
	int err = fs_walk(path, &h);

	if (err)
		return err;
	err = fs_readlink_at(h, target);
	fs_put(h);
	return err;
}

int fs_truncate(const std::string &path, s64 len)
{
	struct iattr a = {};

	if (len < 0)
		return -EINVAL;
	// ATTR_FILE is not set, so fs_setattr_at checks write permission on the inode.
	a.ia_valid = ATTR_SIZE | ATTR_MTIME | ATTR_CTIME;
	a.ia_size = len;
	return fs_setattr(path, a);
}

int fs_setattr(const std::string &path, const struct iattr &attr)
{
	fs_handle *h;
	int err = fs_walk(path, &h);

	if (err)
		return err;
	err = fs_setattr_at(h, attr);
	fs_put(h);
	return err;
}

int fs_statfs(const std::string &path, struct kstatfs *buf)
{
	fs_handle *h;
	int err = fs_walk(path, &h);

	if (err)
		return err;
	err = fs_statfs_at(h, buf);
	fs_put(h);
	return err;
}

int fs_sync(const std::string &path)
{
	fs_handle *h;
	int err = fs_walk(path, &h);

	if (err)
		return err;
	err = fs_sync_at(h);
	fs_put(h);
	return err;
}

int fs_list(const std::string &path, std::vector<fs_dirent> *out)
{
	// Collected apart from *out, so that a failed listing leaves the caller's vector untouched.
	// The dot entries are dropped here, as fs_readdir keeps them.
	std::vector<fs_dirent> all;
	int fd = fs_open(path, O_RDONLY | O_DIRECTORY), err;

	if (fd < 0)
		return fd;
	err = fs_readdir(fd, &all);
	fs_close(fd);
	if (err)
		return err;
	for (auto &e : all)
		if (!is_dot(e.name))
			out->push_back(e);
	return 0;
}

} // namespace sim
