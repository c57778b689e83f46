// SPDX-License-Identifier: GPL-2.0
/*
 * File-system types (fs/filesystems.c) and super blocks (fs/super.c):
 * mount_bdev finds or builds the super block of a block device and runs
 * fill_super with s_umount held; the last active reference runs kill_sb;
 * generic_shutdown_super keeps the kernel's order (dentries, sync, inodes,
 * ->put_super).
 */
#include "vfs_private.h"

#include <linux/cleancache.h>

#include <vector>

#include <linux/blkdev.h>
#include <linux/buffer_head.h>
#include <linux/dcache.h>
#include <linux/export.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uidgid.h>

struct user_namespace init_user_ns;
EXPORT_SYMBOL(init_user_ns);

namespace vfs {
int write_dirty_inodes(struct super_block *sb, int sync);
}

namespace {

std::mutex fs_lock; /* the list of types */
struct file_system_type *file_systems;

std::mutex sb_lock; /* super-block lists and s_count */
LIST_HEAD(super_blocks);

// Returns the address of a link rather than an entry: the link to the matching type, or the null
// link at the end of the list. register_filesystem can therefore append through the result. The
// caller holds fs_lock.
struct file_system_type **find_filesystem(const char *name, size_t len)
{
	struct file_system_type **p;

	for (p = &file_systems; *p; p = &(*p)->next)
		if (strlen((*p)->name) == len && !strncmp((*p)->name, name, len))
			break;
	return p;
}

// The new super block comes back with s_umount held for writing and one active reference, and is
// on no list yet.
struct super_block *alloc_super(struct file_system_type *type, int flags)
{
	struct super_block *s = (struct super_block *)kzalloc(sizeof(*s), GFP_KERNEL);

	if (!s)
		return nullptr;
	INIT_LIST_HEAD(&s->s_list);
	vfs::sb_lists_ready(s);
	init_rwsem(&s->s_umount);
	down_write(&s->s_umount);
	s->s_count = 1;
	atomic_set(&s->s_active, 1);
	s->s_flags = (unsigned long)flags;
	s->s_type = type;
	s->s_maxbytes = 0x7fffffffULL; /* MAX_NON_LFS */
	s->s_time_gran = 1000000000;
	s->s_time_min = S64_MIN;
	s->s_time_max = S64_MAX;
	s->cleancache_poolid = -1; /* CLEANCACHE_NO_POOL */
	INIT_HLIST_NODE(&s->s_instances);
	return s;
}

/* Drops the structure after kill_sb (s_umount held for writing). */
void put_super_locked(struct super_block *s)
{
	{
		// Unlisting comes before s_umount is released. iterate_supers tries s_umount only under
		// sb_lock and only on listed entries, so no later walk can reach the memory freed below.
		std::lock_guard<std::mutex> g(sb_lock);
		list_del_init(&s->s_list);
		hlist_del_init(&s->s_instances);
	}
	up_write(&s->s_umount);
	kfree(s->s_options);
	kfree(s);
}

// Entered with s_umount held for writing and releases it on both ways out; after the last
// reference s itself is gone as well.
void deactivate_locked_super(struct super_block *s)
{
	if (!atomic_dec_and_test(&s->s_active)) {
		up_write(&s->s_umount);
		return;
	}
	cleancache_invalidate_fs(s);
	s->s_type->kill_sb(s);
	put_super_locked(s);
}

} // namespace

int register_filesystem(struct file_system_type *fs)
{
	std::lock_guard<std::mutex> g(fs_lock);
	struct file_system_type **p;

	// A non-null next means the type is already linked. The last type in the list has a null next
	// too, so registering that one twice is caught by the name lookup below.
	if (fs->next || strchr(fs->name, '.'))
		return -EBUSY;
	p = find_filesystem(fs->name, strlen(fs->name));
	if (*p)
		return -EBUSY;
	*p = fs;
	return 0;
}
EXPORT_SYMBOL(register_filesystem);

int unregister_filesystem(struct file_system_type *fs)
{
	std::lock_guard<std::mutex> g(fs_lock);

	for (struct file_system_type **p = &file_systems; *p; p = &(*p)->next) {
		if (*p == fs) {
			*p = fs->next;
			// Cleared so that the type can be registered again; register_filesystem refuses a
			// non-null next.
			fs->next = nullptr;
			return 0;
		}
	}
	return -EINVAL;
}
EXPORT_SYMBOL(unregister_filesystem);

struct file_system_type *get_fs_type(const char *name)
{
	std::lock_guard<std::mutex> g(fs_lock);

	return *find_filesystem(name, strlen(name));
}
EXPORT_SYMBOL(get_fs_type);

struct dentry *mount_bdev(struct file_system_type *fs_type, int flags, const char *dev_name, void *data,
			  int (*fill_super)(struct super_block *, void *, int))
{
	fmode_t mode = FMODE_READ | FMODE_EXCL;
	struct block_device *bdev;
	struct super_block *s = nullptr, *old;
	int error;

	if (!(flags & SB_RDONLY))
		mode |= FMODE_WRITE;
	// The type is the exclusive holder, so a second mount by the same type can open the device
	// again and get as far as the sharing case below.
	bdev = blkdev_get_by_path(dev_name, mode, fs_type);
	if (IS_ERR(bdev))
		return (struct dentry *)ERR_CAST(bdev);

	{
		std::lock_guard<std::mutex> g(sb_lock);
		hlist_for_each_entry(old, &fs_type->fs_supers, s_instances) {
			if (old->s_bdev == bdev) {
				s = old;
				break;
			}
		}
	}
	if (s) {
		/* Already mounted: share it when the read-only state agrees. */
		down_write(&s->s_umount);
		// The existing super block keeps its own open of the device, so this second one is given
		// back.
		blkdev_put(bdev, mode);
		// The XOR leaves the SB_RDONLY bit set only when one side is read-only and the other is
		// not.
		if ((flags ^ (int)s->s_flags) & SB_RDONLY) {
			up_write(&s->s_umount);
			return (struct dentry *)ERR_PTR(-EBUSY);
		}
		atomic_inc(&s->s_active);
		// As with a new mount, success returns with s_umount held for writing, and the caller has
		// to release it.
		return dget(s->s_root);
	}

	s = alloc_super(fs_type, flags);
	if (!s) {
		blkdev_put(bdev, mode);
		return (struct dentry *)ERR_PTR(-ENOMEM);
	}
	s->s_bdev = bdev;
	s->s_dev = bdev->bd_dev;
	s->s_bdi = bdev->bd_bdi;
	s->s_mode = mode;
	bdevname(bdev, s->s_id);
	sb_set_blocksize(s, (int)bdev_logical_block_size(bdev));
	{
		// Listed before fill_super has run; iterate_supers still passes over it, because s_umount
		// is held for writing.
		std::lock_guard<std::mutex> g(sb_lock);
		list_add_tail(&s->s_list, &super_blocks);
		hlist_add_head(&s->s_instances, &fs_type->fs_supers);
	}
	error = fill_super(s, data, flags & SB_SILENT ? 1 : 0);
	if (error) {
		// This drops the only active reference, so kill_sb runs. With kill_block_super that also
		// closes the device, hence no blkdev_put here.
		deactivate_locked_super(s);
		return (struct dentry *)ERR_PTR(error);
	}
	s->s_flags |= SB_ACTIVE;
	cleancache_init_fs(s);
	bdev->bd_super = s;
	return dget(s->s_root);
}
EXPORT_SYMBOL(mount_bdev);

void generic_shutdown_super(struct super_block *sb)
{
	const struct super_operations *sop = sb->s_op;

	// No root means fill_super failed before setting one, and the whole teardown is skipped.
	if (sb->s_root) {
		shrink_dcache_for_umount(sb);
		sync_filesystem(sb);
		sb->s_flags &= ~SB_ACTIVE;
		evict_inodes(sb);
		if (sop && sop->put_super)
			sop->put_super(sb);
		// A second pass, because put_super may release inodes that the file system itself was
		// holding. What still remains after it is reported as busy.
		if (!evict_inodes(sb))
			pr_err("VFS: Busy inodes after unmount of %s\n", sb->s_id);
	}
}
EXPORT_SYMBOL(generic_shutdown_super);

void kill_block_super(struct super_block *sb)
{
	struct block_device *bdev = sb->s_bdev;
	fmode_t mode = sb->s_mode;

	bdev->bd_super = nullptr;
	generic_shutdown_super(sb);
	// Shutdown can still write through the device, so flushing and closing it come afterwards.
	sync_blockdev(bdev);
	blkdev_put(bdev, mode | FMODE_EXCL);
}
EXPORT_SYMBOL(kill_block_super);

void deactivate_super(struct super_block *s)
{
	down_write(&s->s_umount);
	deactivate_locked_super(s);
}
EXPORT_SYMBOL(deactivate_super);

int sync_filesystem(struct super_block *sb)
{
	int ret;

	if (sb_rdonly(sb))
		return 0;
	// The first round starts the writing without waiting and its results are dropped; the second
	// waits and its results count. Later steps run even after an error, and the first error is
	// returned: -EIO from the inodes wins over -ENOSPC from sync_fs.
	vfs::write_dirty_inodes(sb, 0);
	if (sb->s_op && sb->s_op->sync_fs)
		sb->s_op->sync_fs(sb, 0);
	ret = vfs::write_dirty_inodes(sb, 1);
	if (sb->s_op && sb->s_op->sync_fs) {
		int r = sb->s_op->sync_fs(sb, 1);
		if (r && !ret)
			ret = r;
	}
	if (sb->s_bdev) {
		int r = sync_blockdev(sb->s_bdev);
		if (r && !ret)
			ret = r;
	}
	return ret;
}
EXPORT_SYMBOL(sync_filesystem);

#define MS_RMT_MASK (SB_RDONLY | SB_SYNCHRONOUS | SB_MANDLOCK | SB_LAZYTIME)

int do_remount_sb(struct super_block *sb, int sb_flags, void *data, int force)
{
	int r;

	if (sb->s_op && sb->s_op->remount_fs) {
		// The file system may change sb_flags through the pointer, and the changed value is what
		// gets stored below. Its refusal ends the remount unless force is set.
		r = sb->s_op->remount_fs(sb, &sb_flags, (char *)data);
		if (r && !force)
			return r;
	}
	sb->s_flags = (sb->s_flags & ~(unsigned long)MS_RMT_MASK) | ((unsigned long)sb_flags & MS_RMT_MASK);
	return 0;
}
EXPORT_SYMBOL(do_remount_sb);

/* Runs f on every mounted super block with s_umount held for reading; one
 * being mounted or unmounted (s_umount held for writing) is skipped. */
void iterate_supers(void (*f)(struct super_block *, void *), void *arg)
{
	// The callbacks run after sb_lock is dropped; the read hold on s_umount keeps each collected
	// super block from being torn down until its own callback has returned.
	std::vector<struct super_block *> held;
	struct super_block *sb;

	{
		std::lock_guard<std::mutex> g(sb_lock);
		list_for_each_entry(sb, &super_blocks, s_list) {
			if (!down_read_trylock(&sb->s_umount))
				continue;
			if (sb->s_root && (sb->s_flags & SB_ACTIVE))
				held.push_back(sb);
			else
				up_read(&sb->s_umount);
		}
	}
	for (struct super_block *s : held) {
		f(s, arg);
		up_read(&s->s_umount);
	}
}
EXPORT_SYMBOL(iterate_supers);
