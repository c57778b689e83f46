// The node tree shared by sysfs, procfs, sysctl, debugfs, tracefs and /dev:
// private to platform/nodes.
//
// Lock order:
//   file::f_pos_lock (one read/write/lseek at a time per open file)
//     -> kernfs_node active reference (held across every call into a node)
//       -> kernfs_node::open_lock (the node's open files; held while a
//          removal runs their ->release)
//       -> tree_lock (links between nodes; never held while calling a node's
//          operations or while waiting for active references to drain)
//
// A node's identity fields (name, kind, fs, ops, payload) are immutable once
// the node is linked; links (parent, children) are under tree_lock; the
// counters are atomics.
#pragma once
// Host headers first: the kernel's macros (swap, current, ...) must not reach them.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <linux/fs.h>
#include <linux/kobject.h>
#include <sim/nodes.h>

namespace nodes {

enum class kind : unsigned char { dir, file, link, chr, blk };

// Which file system a node belongs to: decides permission checks and the
// error an open file sees after its node is removed.
enum class fs : unsigned char { root, sysfs, proc, sysctl, debugfs, tracefs, dev };

// A directory whose entries are made when looked up (/proc, /proc/<pid>).
struct dir_ops {
	// A referenced node for @name, or NULL.
	kernfs_node *(*lookup)(kernfs_node *dir, const std::string &name);
	void (*list)(kernfs_node *dir, std::vector<sim::node_entry> *out);
};

// The VFS objects of a node, first so that an inode or a dentry of the tree
// leads back to its node.
struct vfs_head {
	struct inode inode;
	struct dentry dentry;
};

} // namespace nodes

struct kernfs_node : nodes::vfs_head {
	/* identity: immutable once linked */
	std::string name;
	nodes::kind kind = nodes::kind::file;
	nodes::fs fs = nodes::fs::root;
	const struct file_operations *fops = nullptr;
	const nodes::dir_ops *dops = nullptr;
	std::string target;                 /* link text */
	struct kobject *kobj = nullptr;     /* sysfs: the directory's kobject, or the file's */
	const struct attribute *attr = nullptr;
	const struct bin_attribute *battr = nullptr;
	void *priv = nullptr;               /* procfs data, debugfs data, ctl_table, miscdevice */
	const void *seq_ops = nullptr;      /* procfs seq_operations or single show */
	unsigned int state_size = 0;        /* procfs seq private size */
	int pid = 0;                        /* /proc/<pid> entries */

	std::atomic<int> count{1};   /* lifetime references */
	std::atomic<int> active{0};  /* running operations; negative once removed */
	std::atomic<unsigned> event{0}; /* sysfs_notify() count */

	kernfs_node *parent = nullptr; /* tree_lock; holds a reference */
	std::map<std::string, kernfs_node *, std::less<>> children; /* tree_lock; each holds a reference */

	std::mutex open_lock;
	/* open_lock: the files open on the node whose ->release has not run,
	 * each with the operations it runs (the node's, or those its ->open
	 * put in place, like misc_open). */
	std::map<struct file *, const struct file_operations *> opens;
};

namespace nodes {

extern std::mutex tree_lock;

kernfs_node *root();       /* "/" */
kernfs_node *sys_root();   /* /sys */
kernfs_node *proc_root();  /* /proc */
kernfs_node *dev_root();   /* /dev */

// A new unlinked node holding one reference for the caller.
kernfs_node *kn_new(std::string_view name, kind k, fs f, umode_t mode);
// Links @kn under @parent: the tree takes over the caller's reference, and
// @kn stays valid until removed. -EEXIST (name taken), -ENOENT (parent
// removed), -ENOTDIR. On failure the caller still owns its reference.
int kn_add(kernfs_node *parent, kernfs_node *kn);
// Gives a dynamic (unlinked) node its parent, for paths and "..".
void kn_attach(kernfs_node *parent, kernfs_node *kn);
kernfs_node *kn_get(kernfs_node *kn);
void kn_put(kernfs_node *kn);
bool kn_get_active(kernfs_node *kn);
void kn_put_active(kernfs_node *kn);
bool kn_removed(const kernfs_node *kn);

// Unlinks @kn and everything below it, waits until no operation runs on any
// of them, and runs ->release of the files still open on them (later calls
// on those files fail). Safe to call twice.
void kn_remove(kernfs_node *kn);
// Removes @parent's child @name: 0 or -ENOENT.
int kn_remove_child(kernfs_node *parent, std::string_view name);

// One step of a path walk: a referenced static child, else a dynamic one,
// or NULL.
kernfs_node *kn_lookup_child(kernfs_node *dir, const std::string &name);
// The node's inode as the VFS sees it (nodefs.cpp): the tree's super
// block, the tree's inode operations, node_file_ops or the directory ones.
void kn_init_inode(kernfs_node *kn);
// A referenced linked child, or NULL (static entries only).
kernfs_node *kn_find(kernfs_node *parent, std::string_view name);
// The absolute path of a node ("/sys/kernel/x").
std::string kn_path(const kernfs_node *kn);
// "../../b" leading from directory @from to @to.
std::string kn_relative(const kernfs_node *from, const kernfs_node *to);
// The entries of a directory node.
void kn_list(kernfs_node *dir, std::vector<sim::node_entry> *out);
sim::node_entry kn_entry(const kernfs_node *kn);

// The node behind an inode or a dentry of the tree.
static inline kernfs_node *kn_of(const struct inode *inode)
{
	return static_cast<kernfs_node *>((vfs_head *)inode);
}
static inline kernfs_node *kn_of(const struct dentry *dentry)
{
	return static_cast<kernfs_node *>((vfs_head *)((const char *)dentry - offsetof(vfs_head, dentry)));
}

// The errno an open file sees once its node is gone: -ENODEV for sysfs
// (kernfs), -EIO for the others (procfs and debugfs).
int gone_errno(const kernfs_node *kn);

// Files (file.cpp): the i_fop of every node that is not a directory. Its
// ->open runs the node's; the file's operations then hold an active
// reference across each call into the node's own.
extern const struct file_operations &node_file_ops;

// Root kobjects and mount points (kobject.cpp).
struct roots {
	kernfs_node *debugfs; /* /sys/kernel/debug */
	kernfs_node *tracefs; /* /sys/kernel/tracing */
};
const roots &mount_points();

// sysfs directories of kobjects and their files (sysfs.cpp).
int sysfs_create_dir(struct kobject *kobj);
// One attribute file of @kobj in directory @parent (its own or a group's).
int sysfs_add_file(kernfs_node *parent, struct kobject *kobj, const struct attribute *attr,
		   const struct bin_attribute *battr, umode_t mode);
void sysfs_remove_dir(struct kobject *kobj);

} // namespace nodes
