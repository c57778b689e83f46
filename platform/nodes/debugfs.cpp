// debugfs (fs/debugfs/inode.c, file.c) and tracefs (fs/tracefs/inode.c):
// directories and files below their mount points, and debugfs's integer
// and boolean files.
#include "kernfs.h"

#include <linux/debugfs.h>
#include <linux/export.h>
#include <linux/printk.h>
#include <linux/tracefs.h>
#include <linux/uaccess.h>

using namespace nodes;

namespace {

// Builds debugfs and tracefs entries as nodes of one shared tree, where a NULL parent stands for
// the root of the file system concerned. The create calls lead to create_node(), which stores the
// caller's data pointer in the node and links it. Value files read and write the caller's variable
// through that pointer, so it must outlive the file. Debugfs creation passes failures on as error
// pointers, while tracefs turns them into NULL. Removal starts from the dentry, which is mapped
// back to its node.
kernfs_node *parent_node(struct dentry *parent, kernfs_node *mount_root)
{
	return parent ? nodes::kn_of(parent) : mount_root;
}

// A new node under @parent: its dentry, or -EEXIST / -ENOENT.
struct dentry *create_node(kernfs_node *dir, const char *name, kind k, nodes::fs f, umode_t mode,
			   void *data, const struct file_operations *fops)
{
	kernfs_node *kn = kn_new(name, k, f, mode);
	// Operations and data are filled in before kn_add(), because once linked the node can be found
	// and opened by others.
	kn->fops = fops;
	kn->priv = data;
	kn->inode.i_private = data;
	int err = kn_add(dir, kn);
	if (err) {
		// Only a duplicate name is logged; other errors just reach the caller through the returned
		// pointer.
		if (err == -EEXIST)
			pr_err("%s: %s '%s' in directory '%s' already present!\n",
			       f == nodes::fs::tracefs ? "tracefs" : "debugfs",
			       k == kind::dir ? "Directory" : "File", name, dir->name.c_str());
		// The node was never linked, so the reference from kn_new() is dropped here.
		kn_put(kn);
		return ERR_PTR(err);
	}
	// The dentry is a member of the node, so it lives just as long and needs no release of its
	// own.
	return &kn->dentry;
}

/* The get and set of an integer file of type T. */
template <typename T>
int debugfs_int_get(void *data, u64 *val)
{
	*val = *(T *)data;
	return 0;
}

// The cast keeps the low bits of the value: setting a u8 to 300 stores 44, and no error is
// returned.
template <typename T>
int debugfs_int_set(void *data, u64 val)
{
	*(T *)data = (T)val;
	return 0;
}

// Plain names for the template instances, to hand to the attribute macros below.
constexpr auto debugfs_u8_get = debugfs_int_get<u8>, debugfs_u16_get = debugfs_int_get<u16>,
	       debugfs_u32_get = debugfs_int_get<u32>, debugfs_u64_get = debugfs_int_get<u64>,
	       debugfs_ulong_get = debugfs_int_get<unsigned long>;
constexpr auto debugfs_u8_set = debugfs_int_set<u8>, debugfs_u16_set = debugfs_int_set<u16>,
	       debugfs_u32_set = debugfs_int_set<u32>, debugfs_u64_set = debugfs_int_set<u64>,
	       debugfs_ulong_set = debugfs_int_set<unsigned long>;

// Each type gets three sets of operations, with NULL for the direction that the _ro or _wo set
// lacks. create_mode() picks among them.
DEFINE_DEBUGFS_ATTRIBUTE(fops_u8, debugfs_u8_get, debugfs_u8_set, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_u8_ro, debugfs_u8_get, NULL, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_u8_wo, NULL, debugfs_u8_set, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_u16, debugfs_u16_get, debugfs_u16_set, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_u16_ro, debugfs_u16_get, NULL, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_u16_wo, NULL, debugfs_u16_set, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_u32, debugfs_u32_get, debugfs_u32_set, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_u32_ro, debugfs_u32_get, NULL, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_u32_wo, NULL, debugfs_u32_set, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_u64, debugfs_u64_get, debugfs_u64_set, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_u64_ro, debugfs_u64_get, NULL, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_u64_wo, NULL, debugfs_u64_set, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_ulong, debugfs_ulong_get, debugfs_ulong_set, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_ulong_ro, debugfs_ulong_get, NULL, "%llu\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_ulong_wo, NULL, debugfs_ulong_set, "%llu\n");
// The hex files use the same getters and setters as the decimal ones and differ only in format.
// The value 10 reads as 0x0a here, and as 0x000a from an x16 file.
DEFINE_DEBUGFS_ATTRIBUTE(fops_x8, debugfs_u8_get, debugfs_u8_set, "0x%02llx\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_x8_ro, debugfs_u8_get, NULL, "0x%02llx\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_x8_wo, NULL, debugfs_u8_set, "0x%02llx\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_x16, debugfs_u16_get, debugfs_u16_set, "0x%04llx\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_x16_ro, debugfs_u16_get, NULL, "0x%04llx\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_x16_wo, NULL, debugfs_u16_set, "0x%04llx\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_x32, debugfs_u32_get, debugfs_u32_set, "0x%08llx\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_x32_ro, debugfs_u32_get, NULL, "0x%08llx\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_x32_wo, NULL, debugfs_u32_set, "0x%08llx\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_x64, debugfs_u64_get, debugfs_u64_set, "0x%016llx\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_x64_ro, debugfs_u64_get, NULL, "0x%016llx\n");
DEFINE_DEBUGFS_ATTRIBUTE(fops_x64_wo, NULL, debugfs_u64_set, "0x%016llx\n");

// The read-write, read-only or write-only flavour, by the mode's bits.
struct dentry *create_mode(const char *name, umode_t mode, struct dentry *parent, void *value,
			   const struct file_operations *fops, const struct file_operations *fops_ro,
			   const struct file_operations *fops_wo)
{
	// Tested first, so a mode with neither read nor write bits also gets the read-only set. 0444
	// gives read-only, 0200 write-only and 0644 both.
	if (!(mode & S_IWUGO))
		return debugfs_create_file_unsafe(name, mode, parent, value, fops_ro);
	if (!(mode & S_IRUGO))
		return debugfs_create_file_unsafe(name, mode, parent, value, fops_wo);
	return debugfs_create_file_unsafe(name, mode, parent, value, fops);
}

ssize_t read_file_bool(struct file *file, char __user *user_buf, size_t count, loff_t *ppos)
{
	char buf[3];
	buf[0] = *(bool *)file->private_data ? 'Y' : 'N';
	buf[1] = '\n';
	buf[2] = 0x00;
	// Two bytes are offered, the letter and the newline; the NUL isn't part of the file. *ppos
	// lets a second read report end of file.
	return simple_read_from_buffer(user_buf, count, ppos, buf, 2);
}

ssize_t write_file_bool(struct file *file, const char __user *user_buf, size_t count, loff_t *ppos)
{
	bool bv;
	// Text that isn't a boolean returns the error before the variable is touched, so the old value
	// stays.
	int r = kstrtobool_from_user(user_buf, count, &bv);
	if (r)
		return r;
	*(bool *)file->private_data = bv;
	return count;
}

// simple_open() copies the inode's i_private to private_data. create_node() put the address of the
// bool there, which is how both handlers find it.
const struct file_operations fops_bool = {
	.llseek = default_llseek,
	.read = read_file_bool,
	.write = write_file_bool,
	.open = simple_open,
};

const struct file_operations fops_bool_ro = {
	.llseek = default_llseek,
	.read = read_file_bool,
	.open = simple_open,
};

const struct file_operations fops_bool_wo = {
	.llseek = default_llseek,
	.write = write_file_bool,
	.open = simple_open,
};

// Takes tree_lock itself, so it must not be called with that lock held.
bool has_children(kernfs_node *kn)
{
	std::lock_guard<std::mutex> g(tree_lock);
	return !kn->children.empty();
}

// debugfs_remove and tracefs_remove: a directory with entries stays, like
// simple_rmdir's -ENOTEMPTY.
void remove_one(struct dentry *dentry)
{
	// Accepts NULL and error pointers, so cleanup code can pass on the result of a failed create
	// call without testing it.
	if (IS_ERR_OR_NULL(dentry))
		return;
	kernfs_node *kn = nodes::kn_of(dentry);
	// Only directories are checked for entries; a file goes straight to removal. The recursive
	// calls skip this check.
	if (kn->kind == kind::dir && has_children(kn))
		return;
	kn_remove(kn);
}

} // namespace

/* Removal is the same for both trees; both are up from the start. */
#define REMOVE_CALLS(fs)                                        \
	void fs##_remove(struct dentry *dentry)                 \
	{                                                       \
		remove_one(dentry);                             \
	}                                                       \
	EXPORT_SYMBOL(fs##_remove);                             \
	void fs##_remove_recursive(struct dentry *dentry)       \
	{                                                       \
		if (!IS_ERR_OR_NULL(dentry))                    \
			kn_remove(nodes::kn_of(dentry));        \
	}                                                       \
	EXPORT_SYMBOL(fs##_remove_recursive);                   \
	bool fs##_initialized(void)                             \
	{                                                       \
		return true;                                    \
	}                                                       \
	EXPORT_SYMBOL(fs##_initialized);

ssize_t debugfs_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos)
{
	return simple_attr_read(file, buf, len, ppos);
}
EXPORT_SYMBOL(debugfs_attr_read);

ssize_t debugfs_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos)
{
	return simple_attr_write(file, buf, len, ppos);
}
EXPORT_SYMBOL(debugfs_attr_write);

struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				   const struct file_operations *fops)
{
	// A failed directory creation can be passed straight in as parent: its error comes back and no
	// node is made. NULL isn't an error here and selects the debugfs root.
	if (IS_ERR(parent))
		return parent;
	// Callers usually give only permission bits, so 0644 becomes 0100644. A mode that names
	// another file type, such as a directory, stops at the BUG_ON below.
	if (!(mode & S_IFMT))
		mode |= S_IFREG;
	BUG_ON(!S_ISREG(mode));
	return create_node(parent_node(parent, mount_points().debugfs), name, kind::file, nodes::fs::debugfs,
			   mode, data, fops);
}
EXPORT_SYMBOL(debugfs_create_file);

// Does the same as debugfs_create_file(); create_mode() uses it for the value files.
struct dentry *debugfs_create_file_unsafe(const char *name, umode_t mode, struct dentry *parent, void *data,
					  const struct file_operations *fops)
{
	return debugfs_create_file(name, mode, parent, data, fops);
}
EXPORT_SYMBOL(debugfs_create_file_unsafe);

struct dentry *debugfs_create_dir(const char *name, struct dentry *parent)
{
	if (IS_ERR(parent))
		return parent;
	// The permission bits add up to 0755: 0700, 0444 and 0111 combined.
	return create_node(parent_node(parent, mount_points().debugfs), name, kind::dir, nodes::fs::debugfs,
			   S_IFDIR | S_IRWXU | S_IRUGO | S_IXUGO, NULL, NULL);
}
EXPORT_SYMBOL(debugfs_create_dir);

// Both a bad parent and a missing name give NULL. The dentry is borrowed: the reference from
// kn_find() is dropped before returning, so it is valid only until the node is removed, and the
// caller must not release it.
struct dentry *debugfs_lookup(const char *name, struct dentry *parent)
{
	if (IS_ERR(parent))
		return NULL;
	kernfs_node *kn = kn_find(parent_node(parent, mount_points().debugfs), name);
	if (!kn)
		return NULL;
	kn_put(kn); /* the tree keeps it while linked */
	return &kn->dentry;
}
EXPORT_SYMBOL(debugfs_lookup);

// Defines the debugfs removal calls. The recursive one hands the node to kn_remove() even when it
// has entries.
REMOVE_CALLS(debugfs)

/*
 * debugfs_create_<kind>(name, mode, parent, value): the file of one value of
 * @type through fops_<kind>, its read-only or write-only flavour by the mode.
 * (The kernel's ulong and bool ones return the dentry, the others nothing.)
 */
#define DEBUGFS_CREATE(ret, kind, type)                                                              \
	ret debugfs_create_##kind(const char *name, umode_t mode, struct dentry *parent, type *value)  \
	{                                                                                            \
		return (ret)create_mode(name, mode, parent, value, &fops_##kind, &fops_##kind##_ro,  \
					&fops_##kind##_wo);                                          \
	}                                                                                            \
	EXPORT_SYMBOL(debugfs_create_##kind)

DEBUGFS_CREATE(void, u8, u8);
DEBUGFS_CREATE(void, u16, u16);
DEBUGFS_CREATE(void, u32, u32);
DEBUGFS_CREATE(void, u64, u64);
// This one returns the dentry, so the caller can see an error pointer. In the void variants the
// cast discards the result, and a failure goes unreported to the caller.
DEBUGFS_CREATE(struct dentry *, ulong, unsigned long);
// The hex variants share their storage type with the decimal ones: x8 points at a u8.
DEBUGFS_CREATE(void, x8, u8);
DEBUGFS_CREATE(void, x16, u16);
DEBUGFS_CREATE(void, x32, u32);
DEBUGFS_CREATE(void, x64, u64);
// Uses the fops_bool sets written out above, which read as Y or N instead of a number.
DEBUGFS_CREATE(struct dentry *, bool, bool);

struct dentry *tracefs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				   const struct file_operations *fops)
{
	if (!(mode & S_IFMT))
		mode |= S_IFREG;
	BUG_ON(!S_ISREG(mode));
	struct dentry *d = create_node(parent_node(parent, mount_points().tracefs), name, kind::file,
				       nodes::fs::tracefs, mode, data, fops);
	// Callers test for NULL, not IS_ERR(). The test matters before using a directory as a parent,
	// because NULL there means the tracefs root.
	return IS_ERR(d) ? NULL : d;
}
EXPORT_SYMBOL(tracefs_create_file);

struct dentry *tracefs_create_dir(const char *name, struct dentry *parent)
{
	struct dentry *d = create_node(parent_node(parent, mount_points().tracefs), name, kind::dir,
				       nodes::fs::tracefs, S_IFDIR | S_IRWXU | S_IRUGO | S_IXUGO, NULL, NULL);
	// The error code is lost here, so a duplicate name and a missing parent look the same to the
	// caller.
	return IS_ERR(d) ? NULL : d;
}
EXPORT_SYMBOL(tracefs_create_dir);

REMOVE_CALLS(tracefs)
