// SPDX-License-Identifier: GPL-2.0
/*
 * Mounts (fs/namespace.c): vfs_kern_mount runs the type's ->mount and drops
 * s_umount; the last mntput deactivates the super block. The stand-in's
 * mount table maps absolute directories to mounts and renders the
 * /proc/mounts view with ->show_options.
 */
#include "vfs_private.h"
#include "mm/io_record.h"

#include <linux/dcache.h>
#include <linux/export.h>
#include <linux/mount.h>
#include <linux/seq_file.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <sim/vfs.h>

#include <map>
#include <vector>

namespace {

struct mount_rec {
	struct mount real; /* the vfsmount and where it sits */
	int count = 1; /* mount_lock */
	std::string dev;
	std::string type;
};

std::mutex mount_lock; /* the table and every mount's count */
/* Never destroyed: the node trees stay mounted through exit. */
std::map<std::string, mount_rec *> &table = *new std::map<std::string, mount_rec *>;

mount_rec *rec_of(struct vfsmount *mnt)
{
	return reinterpret_cast<mount_rec *>(real_mount(mnt)); /* real is the first member */
}

/* The mount-point dentry of a mount attached at dir: the stand-in's table
 * has no parent file system to hold it, so it is a bare unhashed dentry
 * that only carries the directory's last component. NULL for "/" (the
 * mount's own root) or without memory. */
struct dentry *mountpoint_alloc(const std::string &dir)
{
	std::string name = dir.substr(dir.rfind('/') + 1);
	struct dentry *d;
	char *buf;

	if (name.empty())
		return nullptr;
	d = (struct dentry *)kzalloc(sizeof(*d), GFP_KERNEL);
	buf = kstrdup(name.c_str(), GFP_KERNEL);
	if (!d || !buf) {
		kfree(d);
		kfree(buf);
		return nullptr;
	}
	d->d_name.name = (const unsigned char *)buf;
	d->d_name.len = (u32)name.size();
	d->d_name.hash = full_name_hash(NULL, buf, (unsigned int)name.size());
	d->d_parent = d;
	d->d_count = 1;
	INIT_HLIST_NODE(&d->d_hash);
	INIT_HLIST_NODE(&d->d_alias);
	INIT_LIST_HEAD(&d->d_child);
	INIT_LIST_HEAD(&d->d_subdirs);
	return d;
}

void mountpoint_free(mount_rec *m)
{
	struct dentry *d = m->real.mnt_mountpoint;

	if (d == m->real.mnt.mnt_root)
		return;
	m->real.mnt_mountpoint = m->real.mnt.mnt_root;
	kfree((void *)d->d_name.name);
	kfree(d);
}

/* The node trees are mounted before the first look at the table, boot or
 * not; their own mounts come back here and pass. */
void early_mounts()
{
	static std::atomic<bool> done{false};
	static std::recursive_mutex early_lock;
	static bool running;

	if (done.load(std::memory_order_acquire))
		return;
	std::lock_guard<std::recursive_mutex> g(early_lock);
	if (done.load() || running)
		return;
	running = true;
	nodes::mount_trees();
	done.store(true, std::memory_order_release);
}

std::string normalize(const std::string &dir)
{
	std::string out;
	size_t i = 0;

	while (i < dir.size()) {
		size_t j = dir.find('/', i);
		std::string c = dir.substr(i, j == std::string::npos ? std::string::npos : j - i);
		if (!c.empty() && c != ".")
			out += "/" + c;
		if (j == std::string::npos)
			break;
		i = j + 1;
	}
	return out.empty() ? "/" : out;
}

} // namespace

struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data)
{
	struct dentry *root;
	mount_rec *m;

	if (!type)
		return (struct vfsmount *)ERR_PTR(-EINVAL);
	root = type->mount(type, flags, name, data);
	if (IS_ERR(root))
		return (struct vfsmount *)ERR_CAST(root);
	up_write(&root->d_sb->s_umount);
	m = new mount_rec();
	m->real.mnt.mnt_root = root;
	m->real.mnt.mnt_sb = root->d_sb;
	m->real.mnt_mountpoint = root; /* unattached */
	m->type = type->name;
	m->dev = name ? name : "none";
	return &m->real.mnt;
}
EXPORT_SYMBOL(vfs_kern_mount);

struct vfsmount *mntget(struct vfsmount *mnt)
{
	if (mnt) {
		std::lock_guard<std::mutex> g(mount_lock);
		rec_of(mnt)->count++;
	}
	return mnt;
}
EXPORT_SYMBOL(mntget);

void mntput(struct vfsmount *mnt)
{
	mount_rec *m;

	if (!mnt)
		return;
	m = rec_of(mnt);
	{
		std::lock_guard<std::mutex> g(mount_lock);
		if (--m->count > 0)
			return;
	}
	struct super_block *sb = mnt->mnt_sb;
	dput(mnt->mnt_root);
	deactivate_super(sb);
	delete m;
}
EXPORT_SYMBOL(mntput);

namespace vfs {

/* The mount whose directory is the longest prefix of path, referenced, and
 * the rest of the path. */
struct vfsmount *find_mount(const std::string &path, std::string *rest)
{
	early_mounts();
	std::lock_guard<std::mutex> g(mount_lock);
	std::string p = normalize(path);

	for (std::string prefix = p;;) {
		auto it = table.find(prefix);
		if (it != table.end()) {
			it->second->count++;
			*rest = p.substr(prefix == "/" ? 0 : prefix.size());
			return &it->second->real.mnt;
		}
		if (prefix == "/")
			return nullptr;
		size_t k = prefix.rfind('/');
		prefix = k == 0 ? "/" : prefix.substr(0, k);
	}
}

/* The directory a mount sits on in the table ("" when unattached). */
std::string mount_dir(struct vfsmount *mnt)
{
	early_mounts();
	std::lock_guard<std::mutex> g(mount_lock);

	for (auto &[dir, m] : table)
		if (&m->real.mnt == mnt)
			return dir;
	return "";
}

} // namespace vfs

namespace sim {

int vfs_mount(const std::string &fstype, const std::string &dev, const std::string &dir, unsigned long flags,
	      const std::string &options)
{
	early_mounts();
	struct file_system_type *type = get_fs_type(fstype.c_str());
	std::string d = normalize(dir);
	std::vector<char> page(PAGE_SIZE, 0);
	struct vfsmount *mnt;

	if (!type)
		return -ENODEV;
	if ((type->fs_flags & FS_REQUIRES_DEV) && dev.empty())
		return -ENOTBLK;
	if (options.size() >= PAGE_SIZE)
		return -EINVAL;
	{
		std::lock_guard<std::mutex> g(mount_lock);
		if (table.count(d))
			return -EBUSY;
	}
	memcpy(page.data(), options.data(), options.size());
	mnt = vfs_kern_mount(type, (int)flags, dev.c_str(), options.empty() ? nullptr : page.data());
	if (IS_ERR(mnt))
		return (int)PTR_ERR(mnt);
	if (d != "/") {
		struct dentry *mp = mountpoint_alloc(d);

		if (!mp) {
			mntput(mnt);
			return -ENOMEM;
		}
		real_mount(mnt)->mnt_mountpoint = mp;
	}
	{
		std::lock_guard<std::mutex> g(mount_lock);
		if (!table.count(d)) {
			table[d] = rec_of(mnt);
			return 0;
		}
	}
	mountpoint_free(rec_of(mnt));
	mntput(mnt);
	return -EBUSY;
}

int vfs_umount(const std::string &dir)
{
	early_mounts();
	mount_rec *m;

	/* Every unmount resets the file-I/O recorder, dropping its file references. */
	forced_init_record();

	{
		std::lock_guard<std::mutex> g(mount_lock);
		auto it = table.find(normalize(dir));
		if (it == table.end())
			return -EINVAL;
		m = it->second;
		if (m->count > 1)
			return -EBUSY;
		table.erase(it);
	}
	mountpoint_free(m);
	mntput(&m->real.mnt);
	return 0;
}

int vfs_remount(const std::string &dir, unsigned long flags, const std::string &options)
{
	std::vector<char> page(PAGE_SIZE, 0);
	struct super_block *sb = vfs_super(dir);
	int r;

	if (!sb)
		return -EINVAL;
	if (options.size() >= PAGE_SIZE)
		return -EINVAL;
	memcpy(page.data(), options.data(), options.size());
	down_write(&sb->s_umount);
	r = do_remount_sb(sb, (int)flags, page.data(), 0);
	up_write(&sb->s_umount);
	return r;
}

struct super_block *vfs_super(const std::string &dir)
{
	early_mounts();
	std::lock_guard<std::mutex> g(mount_lock);
	auto it = table.find(normalize(dir));

	return it == table.end() ? nullptr : it->second->real.mnt.mnt_sb;
}

std::string vfs_mounts_text()
{
	early_mounts();
	std::lock_guard<std::mutex> g(mount_lock);
	std::string out;

	for (auto &[dir, m] : table) {
		struct super_block *sb = m->real.mnt.mnt_sb;
		std::string opts;

		if (sb->s_op && sb->s_op->show_options) {
			std::vector<char> buf(PAGE_SIZE);
			struct seq_file seq = {};

			seq.buf = buf.data();
			seq.size = buf.size();
			sb->s_op->show_options(&seq, m->real.mnt.mnt_root);
			opts.assign(seq.buf, seq.count < seq.size ? seq.count : seq.size);
		}
		out += m->dev + " " + dir + " " + m->type + " " + (sb_rdonly(sb) ? "ro" : "rw") + opts + " 0 0\n";
	}
	return out;
}

} // namespace sim
