// procfs entries (fs/proc/generic.c, fs/proc/inode.c): directories, files
// with their own operations, seq_file and single_open files, and links.
#include "kernfs.h"

#include <linux/printk.h>
#include <linux/export.h>
#include <linux/proc_fs.h>
#include <linux/seq_file.h>

using namespace nodes;

namespace {

// Implements the procfs creation and removal calls on top of the node tree. A proc_dir_entry is
// never a real object here: it is a kernfs_node pointer under another type, cast back and forth by
// two helpers. Creation resolves the directory part of the name, fills a node and links it; for
// seq and single files the node also carries the iterator or show function, which the shared open
// functions fetch from the inode. References taken by the name walk are dropped before each call
// returns.
kernfs_node *kn_of(struct proc_dir_entry *de)
{
	return reinterpret_cast<kernfs_node *>(de);
}

struct proc_dir_entry *pde_of(kernfs_node *kn)
{
	return reinterpret_cast<struct proc_dir_entry *>(kn);
}

kernfs_node *dir_or_root(struct proc_dir_entry *parent)
{
	return parent ? kn_of(parent) : proc_root();
}

// Walks the directory part of @name ("a/b/leaf") from @parent: the
// directory holding the leaf (referenced) and the leaf's name.
kernfs_node *xlate_name(struct proc_dir_entry *parent, const char *name, const char **leaf)
{
	kernfs_node *dir = kn_get(dir_or_root(parent));
	const char *cp = name;
	// For "a/b/leaf" the loop steps into a, then b, and leaves cp at "leaf". A name without a
	// slash skips the loop, so the parent itself is returned. The leaf points into the caller's
	// string and lives only as long as that does.
	for (const char *slash; (slash = strchr(cp, '/')); cp = slash + 1) {
		kernfs_node *next = kn_find(dir, std::string_view(cp, slash - cp));
		// next has its own reference from kn_find(), so the old directory can be let go before the
		// result is checked.
		kn_put(dir);
		if (!next || next->kind != kind::dir) {
			WARN(1, "name '%s'\n", name);
			kn_put(next);
			return nullptr;
		}
		dir = next;
	}
	*leaf = cp;
	return dir;
}

// Links kn into dir (dropping the reference on dir the walk took): the entry,
// or NULL with a warning when the name is taken.
struct proc_dir_entry *proc_add_entry(kernfs_node *dir, kernfs_node *kn, const char *leaf)
{
	int err = kn_add(dir, kn);
	if (err) {
		if (err == -EEXIST)
			WARN(1, "proc_dir_entry '%s/%s' already registered\n", dir->name.c_str(), leaf);
		// On failure the new node was not linked, so this drops the creation reference. On success
		// the entry is returned without an extra one.
		kn_put(kn);
		kn = nullptr;
	}
	kn_put(dir);
	return kn ? pde_of(kn) : NULL;
}

struct proc_dir_entry *proc_register(struct proc_dir_entry *parent, const char *name, kind k, umode_t mode,
				     const struct file_operations *fops, void *data,
				     const void *seq_ops = nullptr, unsigned int state_size = 0)
{
	const char *leaf;
	kernfs_node *dir = xlate_name(parent, name, &leaf);
	if (!dir)
		return NULL;
	// A trailing slash, as in "a/", gives an empty leaf and is refused here; 255 bytes is the
	// longest name accepted.
	if (!*leaf || strlen(leaf) > 255) {
		WARN(1, "name len %u\n", (unsigned)strlen(leaf));
		kn_put(dir);
		return NULL;
	}
	kernfs_node *kn = kn_new(leaf, k, fs::proc, mode);
	// The fields are set before the node is linked, since an open may reach it as soon as it is in
	// the tree.
	kn->fops = fops;
	kn->priv = data;
	kn->seq_ops = seq_ops;
	kn->state_size = state_size;
	// A new directory starts with two links, its name and its own "." entry.
	kn->inode.i_nlink = k == kind::dir ? 2 : 1;
	return proc_add_entry(dir, kn, leaf);
}

// Fills in what the caller left out: 0 becomes a regular file with 0444, while 0600 only gains the
// file type.
umode_t file_mode(umode_t mode)
{
	if ((mode & S_IFMT) == 0)
		mode |= S_IFREG;
	if ((mode & S_IALLUGO) == 0)
		mode |= S_IRUGO;
	return mode;
}

int proc_seq_open(struct inode *inode, struct file *file)
{
	kernfs_node *kn = nodes::kn_of(inode);
	auto *ops = (const struct seq_operations *)kn->seq_ops;
	// A nonzero state_size asks for a zeroed private block per open file; zero means the iterator
	// needs none.
	if (kn->state_size)
		return seq_open_private(file, ops, kn->state_size);
	return seq_open(file, ops);
}

int proc_seq_release(struct inode *inode, struct file *file)
{
	// Must make the same choice as proc_seq_open(), or the private block would leak. Both test the
	// node's state_size, which is fixed at registration.
	if (nodes::kn_of(inode)->state_size)
		return seq_release_private(inode, file);
	return seq_release(inode, file);
}

const struct file_operations proc_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_seq_open,
	.release = proc_seq_release,
};

using single_show_t = int (*)(struct seq_file *, void *);

int proc_single_open(struct inode *inode, struct file *file)
{
	kernfs_node *kn = nodes::kn_of(inode);
	// For single files the seq_ops field holds a show function, not an operations table. The cast
	// restores the type that proc_create_single_data() took it from.
	return single_open(file, (single_show_t)kn->seq_ops, kn->priv);
}

const struct file_operations proc_single_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = proc_single_open,
	.release = single_release,
};

} // namespace

struct proc_dir_entry *proc_symlink(const char *name, struct proc_dir_entry *parent, const char *dest)
{
	const char *leaf;
	kernfs_node *dir = xlate_name(parent, name, &leaf);
	if (!dir)
		return NULL;
	kernfs_node *kn = kn_new(leaf, kind::link, fs::proc, S_IFLNK | S_IRUGO | S_IWUGO | S_IXUGO);
	kn->target = dest;
	// The size of a link is the length of its target, without the terminator.
	kn->inode.i_size = strlen(dest);
	return proc_add_entry(dir, kn, leaf);
}
EXPORT_SYMBOL(proc_symlink);

struct proc_dir_entry *proc_mkdir_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
				       void *data)
{
	// Mode 0 stands for the default, 0555; proc_mkdir() relies on this.
	if (mode == 0)
		mode = S_IRUGO | S_IXUGO;
	return proc_register(parent, name, kind::dir, S_IFDIR | mode, nullptr, data);
}
EXPORT_SYMBOL(proc_mkdir_data);

struct proc_dir_entry *proc_mkdir_mode(const char *name, umode_t mode, struct proc_dir_entry *parent)
{
	return proc_mkdir_data(name, mode, parent, NULL);
}
EXPORT_SYMBOL(proc_mkdir_mode);

struct proc_dir_entry *proc_mkdir(const char *name, struct proc_dir_entry *parent)
{
	return proc_mkdir_data(name, 0, parent, NULL);
}
EXPORT_SYMBOL(proc_mkdir);

struct proc_dir_entry *proc_create_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					const struct file_operations *proc_fops, void *data)
{
	if (!proc_fops)
		return NULL;
	return proc_register(parent, name, kind::file, file_mode(mode), proc_fops, data);
}
EXPORT_SYMBOL(proc_create_data);

struct proc_dir_entry *proc_create(const char *name, umode_t mode, struct proc_dir_entry *parent,
				   const struct file_operations *proc_fops)
{
	return proc_create_data(name, mode, parent, proc_fops, NULL);
}
EXPORT_SYMBOL(proc_create);

struct proc_dir_entry *proc_create_seq_private(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       const struct seq_operations *ops, unsigned int state_size,
					       void *data)
{
	// data goes to the node's priv, where PDE_DATA() finds it; it is separate from the per-open
	// state that state_size asks for.
	return proc_register(parent, name, kind::file, file_mode(mode), &proc_seq_fops, data, ops, state_size);
}
EXPORT_SYMBOL(proc_create_seq_private);

struct proc_dir_entry *proc_create_single_data(const char *name, umode_t mode, struct proc_dir_entry *parent,
					       int (*show)(struct seq_file *, void *), void *data)
{
	return proc_register(parent, name, kind::file, file_mode(mode), &proc_single_fops, data,
			     (const void *)show);
}
EXPORT_SYMBOL(proc_create_single_data);

void proc_set_size(struct proc_dir_entry *de, loff_t size)
{
	kn_of(de)->inode.i_size = size;
}
EXPORT_SYMBOL(proc_set_size);

void proc_set_user(struct proc_dir_entry *de, kuid_t uid, kgid_t gid)
{
	kn_of(de)->inode.i_uid = uid;
	kn_of(de)->inode.i_gid = gid;
}
EXPORT_SYMBOL(proc_set_user);

void *PDE_DATA(const struct inode *inode)
{
	return nodes::kn_of(inode)->priv;
}
EXPORT_SYMBOL(PDE_DATA);

void *proc_get_parent_data(const struct inode *inode)
{
	kernfs_node *kn = nodes::kn_of(inode);
	// The lock spans both the test of parent and the read through it, so the two see the same
	// parent.
	std::lock_guard<std::mutex> g(tree_lock);
	return kn->parent ? kn->parent->priv : NULL;
}
EXPORT_SYMBOL(proc_get_parent_data);

void proc_remove(struct proc_dir_entry *de)
{
	if (de)
		kn_remove(kn_of(de));
}
EXPORT_SYMBOL(proc_remove);

void remove_proc_entry(const char *name, struct proc_dir_entry *parent)
{
	const char *leaf;
	kernfs_node *dir = xlate_name(parent, name, &leaf);
	if (!dir)
		return;
	kernfs_node *kn = kn_find(dir, leaf);
	if (!kn) {
		WARN(1, "name '%s'\n", name);
		kn_put(dir);
		return;
	}
	{
		std::unique_lock<std::mutex> g(tree_lock);
		if (kn->kind == kind::dir && !kn->children.empty()) {
			// The child's name is copied while tree_lock is held, because the map may change once
			// it is released. The lock is dropped before the warning is printed.
			std::string first = kn->children.begin()->first;
			g.unlock();
			WARN(1, "%s: removing non-empty directory '%s/%s', leaking at least '%s'\n", __func__,
			     dir->name.c_str(), leaf, first.c_str());
		}
	}
	// A non-empty directory is removed as well, after the warning. The reference from kn_find()
	// keeps kn valid until the put that follows.
	kn_remove(kn);
	kn_put(kn);
	kn_put(dir);
}
EXPORT_SYMBOL(remove_proc_entry);

int remove_proc_subtree(const char *name, struct proc_dir_entry *parent)
{
	const char *leaf;
	kernfs_node *dir = xlate_name(parent, name, &leaf);
	if (!dir)
		return -ENOENT;
	// Unlike remove_proc_entry(), this does not warn about children, and it hands the result of
	// the removal to the caller.
	int err = kn_remove_child(dir, leaf);
	kn_put(dir);
	return err;
}
EXPORT_SYMBOL(remove_proc_subtree);
