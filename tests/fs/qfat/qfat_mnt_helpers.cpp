/*
 * Drives a mounted file system from inside the test process: an image becomes a block device, is
 * mounted at /mnt, and paths are resolved one component at a time through the dcache. Changes call
 * the inode operations directly rather than system calls, so the helpers do the existence checks
 * and dcache updates around them. add() has to come before mount(), and mount() before any path
 * operation, because these start at the root dentry of /mnt. A dentry returned by get() or child()
 * carries a reference that the caller drops with dput().
 */
#include <gtest/gtest.h>

#include "qfat_mnt.h"

#include "fs/qfat/qfat.h"

#include <linux/blkdev.h>
#include <linux/namei.h>
#include <sim/block.h>
#include <sim/boot.h>
#include <sim/vfs.h>

namespace qfat_test {

namespace {

/* File data lives in page-cache pages: the machine is booted (RAM, the
 * initcalls that register the file system), without modules. */
void fs_ready()
{
	static bool done;

	// A failed ASSERT returns before done is set, so the next mnt object tries the setup again.
	if (done)
		return;
	if (!sim::booted()) {
		sim::boot_config cfg;
		cfg.load_modules = false;
		cfg.mem_size = 256ULL << 20;
		ASSERT_EQ(sim::boot(cfg), 0);
	}
	if (!get_fs_type("qfat")) {
		ASSERT_EQ(init_qfat_fs(), 0);
	}
	done = true;
}

/* Splits "/a/b" into the parent "/a" and the name "b". */
void split(const std::string &path, std::string *parent, std::string *name)
{
	// A path without a slash, or with just a leading one, gives an empty parent, which get()
	// resolves to the root: "/a" becomes "" and "a".
	size_t k = path.rfind('/');

	*parent = k == std::string::npos ? "" : path.substr(0, k);
	*name = k == std::string::npos ? path : path.substr(k + 1);
}

} // namespace

mnt::mnt()
{
	fs_ready();
}

mnt::~mnt()
{
	// The mount still uses the device, so it has to go before the device is released.
	if (mounted)
		umount();
	if (bdev)
		sim::block_release(bdev);
}

void mnt::add(const std::string &img, unsigned lbs)
{
	sim::block_config cfg;
	char name[BDEVNAME_SIZE];

	image = img;
	cfg.image = img;
	cfg.logical_block_size = lbs;
	bdev = sim::block_add(cfg);
	ASSERT_NE(bdev, nullptr);
	dev = std::string("/dev/") + bdevname(bdev, name);
}

void mnt::readd()
{
	// The block size is read while the old device still exists, so that the new one over the same
	// image gets the same value; without a device it is 512. The mounted flag is not touched here,
	// so unmount before calling this.
	unsigned lbs = bdev ? bdev_logical_block_size(bdev) : 512;

	if (bdev)
		sim::block_release(bdev);
	bdev = nullptr;
	add(image, lbs);
}

int mnt::mount(const std::string &opts, unsigned long flags)
{
	int r = sim::vfs_mount("qfat", dev, "/mnt", flags, opts);

	mounted = r == 0;
	return r;
}

int mnt::umount()
{
	int r = sim::vfs_umount("/mnt");

	// After a failed unmount the flag stays true, and the destructor tries once more.
	if (!r)
		mounted = false;
	return r;
}

int mnt::remount(unsigned long flags, const std::string &opts)
{
	return sim::vfs_remount("/mnt", flags, opts);
}

struct super_block *mnt::sb()
{
	return sim::vfs_super("/mnt");
}

struct dentry *mnt::root()
{
	return sb()->s_root;
}

struct dentry *mnt::child(struct dentry *dir, const std::string &name, unsigned flags)
{
	return lookup_one_len_flags(name.c_str(), dir, (int)name.size(), flags);
}

// Walks down holding one reference at a time: the child is looked up before its parent is dropped.
// Empty components are skipped, so "" and "/" give the root. A last component that does not exist
// comes back as a negative dentry, not as an error, and callers must test d_inode; a missing one
// further up gives -ENOENT.
struct dentry *mnt::get(const std::string &path, unsigned flags)
{
	struct dentry *cur = dget(root());
	size_t i = 0;

	while (i < path.size()) {
		size_t j = path.find('/', i);
		std::string c = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
		struct dentry *next;

		i = j == std::string::npos ? path.size() : j + 1;
		if (c.empty())
			continue;
		if (!cur->d_inode) {
			dput(cur);
			return (struct dentry *)ERR_PTR(-ENOENT);
		}
		// The caller's flags describe the final name only. For "/a/b", i is 3 of 4 when "a" is
		// looked up, which gets 0, and 4 when "b" is, which gets flags.
		next = child(cur, c, i >= path.size() ? flags : 0);
		dput(cur);
		if (IS_ERR(next))
			return next;
		cur = next;
	}
	return cur;
}

namespace {

/* Runs op(dir inode, negative or positive dentry) with the parent locked. */
template <typename F>
int with_parent(mnt *m, const std::string &path, unsigned flags, F op)
{
	std::string parent, name;
	struct dentry *dir, *d;
	int r;

	split(path, &parent, &name);
	dir = m->get(parent);
	if (IS_ERR(dir))
		return (int)PTR_ERR(dir);
	if (!dir->d_inode) {
		dput(dir);
		return -ENOENT;
	}
	d = m->child(dir, name, flags);
	if (IS_ERR(d)) {
		dput(dir);
		return (int)PTR_ERR(d);
	}
	inode_lock(dir->d_inode);
	// A negative dentry is passed on as well, so op itself decides whether the name has to exist.
	r = op(dir->d_inode, d);
	inode_unlock(dir->d_inode);
	dput(d);
	dput(dir);
	return r;
}

} // namespace

int mnt::create(const std::string &path)
{
	return with_parent(this, path, LOOKUP_CREATE, [](struct inode *dir, struct dentry *d) {
		// Stands in for the check the VFS makes before it calls the create operation.
		if (d->d_inode)
			return -EEXIST;
		return dir->i_op->create(dir, d, S_IFREG | 0644, true);
	});
}

int mnt::mkdir(const std::string &path)
{
	return with_parent(this, path, LOOKUP_CREATE, [](struct inode *dir, struct dentry *d) {
		if (d->d_inode)
			return -EEXIST;
		return dir->i_op->mkdir(dir, d, 0755);
	});
}

int mnt::symlink(const std::string &path, const std::string &target)
{
	return with_parent(this, path, LOOKUP_CREATE, [&](struct inode *dir, struct dentry *d) {
		if (d->d_inode)
			return -EEXIST;
		return dir->i_op->symlink(dir, d, target.c_str());
	});
}

int mnt::unlink(const std::string &path)
{
	return with_parent(this, path, 0, [](struct inode *dir, struct dentry *d) {
		if (!d->d_inode)
			return -ENOENT;
		int r = dir->i_op->unlink(dir, d);
		// Without this the dcache would keep the removed inode under its name, and a later lookup
		// could still find it.
		if (!r)
			d_delete(d);
		return r;
	});
}

int mnt::rmdir(const std::string &path)
{
	return with_parent(this, path, 0, [](struct inode *dir, struct dentry *d) {
		if (!d->d_inode)
			return -ENOENT;
		int r = dir->i_op->rmdir(dir, d);
		if (!r)
			d_delete(d);
		return r;
	});
}

int mnt::rename(const std::string &from, const std::string &to, unsigned flags)
{
	std::string fp, fname, tp, tname;
	struct dentry *fdir, *tdir, *fd, *td;
	int r;

	split(from, &fp, &fname);
	split(to, &tp, &tname);
	fdir = get(fp);
	tdir = get(tp);
	if (IS_ERR(fdir) || IS_ERR(tdir))
		return -ENOENT;
	fd = child(fdir, fname);
	td = child(tdir, tname, LOOKUP_RENAME_TARGET);
	// The source must exist, while the target may be negative. A failed lookup on either side is
	// reported as -ENOENT whatever its own error was.
	if (IS_ERR(fd) || IS_ERR(td) || !fd->d_inode) {
		r = -ENOENT;
	} else {
		r = fdir->d_inode->i_op->rename(fdir->d_inode, fd, tdir->d_inode, td, flags);
		// Gives the source dentry its new name and parent, so later lookups agree with the disk.
		if (!r)
			d_move(fd, td);
	}
	if (!IS_ERR(fd))
		dput(fd);
	if (!IS_ERR(td))
		dput(td);
	dput(fdir);
	dput(tdir);
	return r;
}

namespace {

// ctx has to stay the first member, since collect_actor casts the context pointer back to the
// whole struct.
struct collect {
	struct dir_context ctx;
	std::vector<std::string> names;
};

int collect_actor(struct dir_context *ctx, const char *name, int len, loff_t pos, u64 ino, unsigned type)
{
	reinterpret_cast<collect *>(ctx)->names.emplace_back(name, (size_t)len);
	return 0;
}

} // namespace

std::vector<std::string> mnt::ls(const std::string &dir, int *err)
{
	struct dentry *d = get(dir);
	collect c;
	struct file f = {};
	int r = 0;

	c.ctx.actor = collect_actor;
	c.ctx.pos = 0;
	if (IS_ERR(d) || !d->d_inode) {
		if (err)
			*err = -ENOENT;
		if (!IS_ERR(d))
			dput(d);
		return {};
	}
	f.f_path.dentry = d;
	f.f_inode = d->d_inode;
	f.f_op = d->d_inode->i_fop;
	/* Until the end: an iterate that hands out nothing more. */
	for (int round = 0; round < 1000; round++) {
		// A round that adds no name and leaves the position alone is the end. The round limit
		// stops an iterate that never settles, and names gathered before an error are still
		// returned.
		size_t before = c.names.size();
		loff_t pos = c.ctx.pos;

		r = f.f_op->iterate(&f, &c.ctx);
		if (r || (c.names.size() == before && c.ctx.pos == pos))
			break;
	}
	dput(d);
	if (err)
		*err = r;
	return c.names;
}

int mnt::stat(const std::string &path, struct kstat *st)
{
	struct dentry *d = get(path);
	struct path p = {};
	int r;

	if (IS_ERR(d))
		return (int)PTR_ERR(d);
	if (!d->d_inode) {
		dput(d);
		return -ENOENT;
	}
	p.dentry = d;
	if (d->d_inode->i_op && d->d_inode->i_op->getattr)
		r = d->d_inode->i_op->getattr(&p, st, 0, 0);
	else {
		generic_fillattr(d->d_inode, st);
		r = 0;
	}
	dput(d);
	return r;
}

int fsck_n(const std::string &image, std::string *out)
{
	return run("fsck.fat -n " + sh_quote(image), out);
}

std::string mdir(const std::string &path)
{
	std::string out;

	// Drive x: exists only after mtools_drive() has written its configuration.
	run("mdir -b " + sh_quote("x:" + path), &out);
	return out;
}

} // namespace qfat_test
