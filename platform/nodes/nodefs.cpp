// The node tree as file systems of the one VFS: its root as "rootfs" at /
// (what no other mount covers walks from there), "sysfs" at /sys, "proc" at
// /proc, "debugfs" at /sys/kernel/debug, "tracefs" at /sys/kernel/tracing
// and "devtmpfs" at /dev, each mount rooted at its node. Like kernfs, a
// dentry of the tree stands for a node (its inode is the node's own and
// holds a reference on it); dentries are never kept once unused, so a
// removed node is never found again. Opens go through the VFS's one
// may_open and dentry_open to node_file_ops.
#include "kernfs.h"

#include <linux/blkdev.h>
#include <linux/dcache.h>
#include <linux/mount.h>
#include <linux/statfs.h>
#include <sim/vfs.h>

namespace nodes {

namespace {

int node_d_delete(const struct dentry *dentry)
{
	return 1;
}

// A dentry still held by an open file is hashed after its node is removed:
// like kernfs, a removed node (or a name that was missing) is looked up again.
int node_d_revalidate(struct dentry *dentry, unsigned int flags)
{
	return dentry->d_inode && !kn_removed(kn_of(dentry->d_inode));
}

// The dentry's reference on its node, taken by node_lookup or the mount.
void node_d_iput(struct dentry *dentry, struct inode *inode)
{
	kn_put(kn_of(inode));
}

const struct dentry_operations node_dops = {
	.d_revalidate = node_d_revalidate,
	.d_delete = node_d_delete,
	.d_iput = node_d_iput,
};

struct dentry *node_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	std::string name((const char *)dentry->d_name.name, dentry->d_name.len);
	kernfs_node *kn = kn_lookup_child(kn_of(dir), name);

	d_add(dentry, kn ? &kn->inode : nullptr);
	return nullptr;
}

// The tree is opened as root, whatever the caller's credentials: root
// passes the permission bits (CAP_DAC_OVERRIDE), except that sysctl
// applies the owner bits to everyone (test_perm).
int node_permission(struct inode *inode, int mask)
{
	if (kn_of(inode)->fs != fs::sysctl)
		return 0;
	umode_t mode = inode->i_mode;
	if (((mask & MAY_WRITE) && !(mode & S_IWUSR)) || ((mask & MAY_READ) && !(mode & S_IRUSR)) ||
	    ((mask & MAY_EXEC) && !(mode & S_IXUSR)))
		return -EACCES;
	return 0;
}

const char *node_get_link(struct dentry *dentry, struct inode *inode, void *done)
{
	return kn_of(inode)->target.c_str();
}

// Writes of a node open with O_TRUNC truncate nothing (kernfs_iop_setattr).
int node_setattr(struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = dentry->d_inode;
	if (attr->ia_valid & ATTR_MODE)
		inode->i_mode = (umode_t)((inode->i_mode & S_IFMT) | (attr->ia_mode & S_IALLUGO));
	return 0;
}

const struct inode_operations node_iops = {
	.lookup = node_lookup,
	.get_link = node_get_link,
	.permission = node_permission,
	.setattr = node_setattr,
};

unsigned char dirent_type(char type)
{
	switch (type) {
	case 'd':
		return 4; /* DT_DIR */
	case 'l':
		return 10; /* DT_LNK */
	case 'c':
		return 2; /* DT_CHR */
	case 'b':
		return 6; /* DT_BLK */
	default:
		return 8; /* DT_REG */
	}
}

// Directory positions: 0 ".", 1 "..", then the entries by name.
int node_iterate(struct file *file, struct dir_context *ctx)
{
	kernfs_node *kn = kn_of(file->f_inode);
	if (!dir_emit_dots(file, ctx))
		return 0;
	std::vector<sim::node_entry> ents;
	kn_list(kn, &ents);
	for (size_t i = (size_t)ctx->pos - 2; i < ents.size(); i++) {
		const sim::node_entry &e = ents[i];
		if (ctx->actor(ctx, e.name.c_str(), (int)e.name.size(), ctx->pos, 0, dirent_type(e.type)))
			return 0;
		ctx->pos++;
	}
	return 0;
}

const struct file_operations node_dir_ops = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = node_iterate,
};

int node_statfs(struct dentry *dentry, struct kstatfs *buf)
{
	buf->f_type = 0x62656572; /* SYSFS_MAGIC */
	buf->f_bsize = PAGE_SIZE;
	buf->f_namelen = 255;
	return 0;
}

const struct super_operations node_sops = {
	.statfs = node_statfs,
};

// One super block for the whole tree: every mount is a subtree of it.
struct super_block *tree_sb()
{
	static struct super_block *sb = [] {
		auto *s = (struct super_block *)kzalloc(sizeof(struct super_block), GFP_KERNEL);
		INIT_LIST_HEAD(&s->s_list);
		spin_lock_init(&s->s_inode_list_lock);
		INIT_LIST_HEAD(&s->s_inodes);
		INIT_LIST_HEAD(&s->s_dirty);
		init_rwsem(&s->s_umount);
		s->s_count = 1;
		atomic_set(&s->s_active, 1); /* the tree's own: never deactivated */
		s->s_flags = SB_ACTIVE | SB_NOATIME;
		s->s_op = &node_sops;
		s->s_d_op = &node_dops;
		s->s_maxbytes = MAX_LFS_FILESIZE;
		return s;
	}();
	return sb;
}

struct dentry *node_mount(struct file_system_type *type, int flags, const char *dev_name, void *data);

struct file_system_type node_types[] = {
	{.name = "rootfs", .mount = node_mount},
	{.name = "sysfs", .mount = node_mount},
	{.name = "proc", .mount = node_mount},
	{.name = "debugfs", .mount = node_mount},
	{.name = "tracefs", .mount = node_mount},
	{.name = "devtmpfs", .mount = node_mount},
};

kernfs_node *root_of_type(const struct file_system_type *type)
{
	const std::string name = type->name;
	if (name == "rootfs")
		return root();
	if (name == "sysfs")
		return sys_root();
	if (name == "proc")
		return proc_root();
	if (name == "debugfs")
		return mount_points().debugfs;
	if (name == "tracefs")
		return mount_points().tracefs;
	return dev_root();
}

// A mount of the subtree of the type's root node, with s_umount held for
// writing as ->mount returns it.
struct dentry *node_mount(struct file_system_type *type, int flags, const char *dev_name, void *data)
{
	struct super_block *sb = tree_sb();
	kernfs_node *kn = kn_get(root_of_type(type));
	struct dentry *root = d_make_root(&kn->inode);
	if (!root) {
		kn_put(kn);
		return (struct dentry *)ERR_PTR(-ENOMEM);
	}
	down_write(&sb->s_umount);
	atomic_inc(&sb->s_active);
	return root;
}

// /dev/block/<name>: a node for each registered block device when looked
// up, opened like blkdev_open (an opener without a claim) with the block
// layer's file operations.
int blk_node_open(struct inode *inode, struct file *file)
{
	struct block_device *bdev = blkdev_get_by_dev(inode->i_rdev, file->f_mode, nullptr);
	if (IS_ERR(bdev))
		return (int)PTR_ERR(bdev);
	file->f_mapping = bdev->bd_inode->i_mapping;
	file->f_op = &def_blk_fops;
	return 0;
}

const struct file_operations blk_node_fops = {
	.open = blk_node_open,
};

kernfs_node *block_lookup(kernfs_node *dir, const std::string &name)
{
	std::string path = "/dev/block/" + name;
	struct block_device *bdev = blkdev_get_by_path(path.c_str(), FMODE_READ, nullptr);
	if (IS_ERR(bdev))
		return nullptr;
	kernfs_node *kn = kn_new(name, kind::blk, fs::dev, 0600);
	kn->fops = &blk_node_fops;
	kn->inode.i_rdev = bdev->bd_dev;
	kn->inode.i_private = bdev; /* def_blk_fops find the device here */
	kn->inode.i_size = i_size_read(bdev->bd_inode);
	blkdev_put(bdev, FMODE_READ);
	kn_attach(dir, kn);
	return kn;
}

const dir_ops block_dir_ops = {
	.lookup = block_lookup,
	.list = nullptr,
};

} // namespace

void kn_init_inode(kernfs_node *kn)
{
	struct inode *inode = &kn->inode;
	inode_init_once(inode);
	inode->i_sb = tree_sb();
	inode->i_op = &node_iops;
	inode->i_fop = kn->kind == kind::dir ? &node_dir_ops : &node_file_ops;
	atomic_set(&inode->i_count, 1);
}

// Mounted where user space's init mounts them, before the first walk (the
// tree itself needs no boot).
void mount_trees()
{
	kernfs_node *blk = kn_new("block", kind::dir, fs::dev, 0755);
	blk->dops = &block_dir_ops;
	if (kn_add(dev_root(), blk))
		kn_put(blk);
	static const char *const dirs[] = {"/", "/sys", "/proc", "/sys/kernel/debug", "/sys/kernel/tracing", "/dev"};
	static_assert(ARRAY_SIZE(dirs) == ARRAY_SIZE(node_types));
	for (size_t i = 0; i < ARRAY_SIZE(node_types); i++) {
		register_filesystem(&node_types[i]);
		int err = sim::vfs_mount(node_types[i].name, node_types[i].name, dirs[i], 0, "");
		if (err)
			pr_err("nodes: cannot mount %s on %s (%d)\n", node_types[i].name, dirs[i], err);
	}
}

} // namespace nodes
