// sysfs: kobject directories, attribute files, groups, binary files and
// links, with kernfs's read/write paths (fs/sysfs/file.c, fs/kernfs/file.c).
#include "kernfs.h"

#include <linux/poll.h>
#include <linux/export.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

namespace nodes {

namespace {

// Mode 0755 plus the directory type bit, shared by kobject directories and named group
// directories.
constexpr umode_t SYSFS_DIR_MODE = S_IFDIR | S_IRWXU | S_IRUGO | S_IXUGO;

// Per open file: the page the show filled, served to successive reads.
struct sysfs_open {
	// Allocated by the first read and reused for each refill, so a file that is opened and never
	// read costs no page.
	char *page = nullptr;
	size_t len = 0;
	// False until a show succeeds, and cleared again before each show, so a failed refill is
	// retried even when the file offset is not zero.
	bool filled = false;
	// The node's event count as sampled by the last fill. Poll compares it with the live count to
	// tell whether the reader's copy is out of date.
	unsigned event = 0;
};

// Yields null when the kobject has no ktype. The read and write paths use the result unchecked
// because sysfs_add_file refuses to create a text attribute without ops.
const struct sysfs_ops *ops_of(const kernfs_node *kn)
{
	return kn->kobj->ktype ? kn->kobj->ktype->sysfs_ops : nullptr;
}

// Each open gets its own state, so two readers of one attribute neither share a page nor disturb
// each other's poll status.
int sysfs_kf_open(struct inode *inode, struct file *file)
{
	file->private_data = new sysfs_open();
	return 0;
}

// Runs at the last close, or earlier from kn_remove for a file still open on a removed node. The
// page is null if nothing was read, which kfree accepts.
int sysfs_kf_release(struct inode *inode, struct file *file)
{
	auto *so = (sysfs_open *)file->private_data;
	kfree(so->page);
	delete so;
	return 0;
}

// Calls ->show into a zeroed page; its count is what read() will see.
ssize_t fill_page(kernfs_node *kn, sysfs_open *so)
{
	if (!so->page) {
		so->page = (char *)kmalloc(PAGE_SIZE, GFP_KERNEL);
		if (!so->page)
			return -ENOMEM;
	}
	// A show that reports more bytes than it wrote then exposes zeros rather than old heap
	// contents or the previous value.
	memset(so->page, 0, PAGE_SIZE);
	// Sampled before the show runs. A sysfs_notify that lands during the show leaves this copy
	// behind the node's count, so the next poll still reports the change; sampling afterwards
	// could lose it.
	so->event = kn->event.load();
	so->filled = false;
	const struct sysfs_ops *ops = ops_of(kn);
	ssize_t count = ops->show(kn->kobj, (struct attribute *)kn->attr, so->page);
	if (count < 0)
		return count;
	// A full page counts as bad too, since a show must leave room for its terminator. With
	// 4096-byte pages, a result of 4096 is cut to 4095.
	if (count >= (ssize_t)PAGE_SIZE) {
		pr_warn("fill_read_buffer: %pS returned bad count\n", (void *)ops->show);
		count = PAGE_SIZE - 1;
	}
	so->len = count;
	so->filled = true;
	return count;
}

// Offset 0 calls show again, while later offsets are served from the page already filled, so a
// value read in pieces stays consistent. If show gives 10 bytes, reads of 4 return 4, 4, 2 and
// then 0; seeking back to 0 fetches a fresh value.
ssize_t sysfs_kf_read(struct file *file, char __user *buf, size_t count, loff_t *ppos)
{
	kernfs_node *kn = kn_of(file_inode(file));
	auto *so = (sysfs_open *)file->private_data;
	if (*ppos == 0 || !so->filled) {
		ssize_t r = fill_page(kn, so);
		if (r < 0)
			return r;
	}
	return simple_read_from_buffer(buf, count, ppos, so->page, so->len);
}

// At most a page reaches ->store, NUL-terminated; its result is write()'s.
ssize_t sysfs_kf_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	kernfs_node *kn = kn_of(file_inode(file));
	// A longer write is shortened, not refused. With 4096-byte pages, a write of 5000 hands 4096
	// bytes to the store, and the caller sees a short write if the store accepts them all.
	size_t len = min(count, (size_t)PAGE_SIZE);
	// The extra byte holds the terminator, which is needed even when the data fills a whole page.
	char *buf = (char *)kmalloc(len + 1, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	ssize_t ret = -EFAULT;
	if (!copy_from_user(buf, ubuf, len)) {
		buf[len] = '\0'; /* a string for the store, always */
		// An empty write returns 0 without calling the store. The store is not told the file
		// offset, so it sees every write as a value from the beginning.
		ret = len ? ops_of(kn)->store(kn->kobj, (struct attribute *)kn->attr, buf, len) : 0;
	}
	kfree(buf);
	if (ret > 0)
		*ppos += ret;
	return ret;
}

// Reports a change by comparing counts. If the last read sampled event 3 and a notify made it 4,
// each poll returns the error and priority bits until a read at offset 0 samples 4. A file not yet
// read compares against 0.
__poll_t sysfs_kf_poll(struct file *file, poll_table *wait)
{
	kernfs_node *kn = kn_of(file_inode(file));
	auto *so = (sysfs_open *)file->private_data;
	if (so->event != kn->event.load())
		return DEFAULT_POLLMASK | EPOLLERR | EPOLLPRI;
	return DEFAULT_POLLMASK;
}

// This table and the two after it differ in which of read and write they offer. All three need the
// open and release pair, because poll and release dereference the state that open allocates.
const struct file_operations sysfs_fops_rw = {
	.llseek = generic_file_llseek,
	.read = sysfs_kf_read,
	.write = sysfs_kf_write,
	.poll = sysfs_kf_poll,
	.open = sysfs_kf_open,
	.release = sysfs_kf_release,
};

const struct file_operations sysfs_fops_ro = {
	.llseek = generic_file_llseek,
	.read = sysfs_kf_read,
	.poll = sysfs_kf_poll,
	.open = sysfs_kf_open,
	.release = sysfs_kf_release,
};

const struct file_operations sysfs_fops_wo = {
	.llseek = generic_file_llseek,
	.write = sysfs_kf_write,
	.poll = sysfs_kf_poll,
	.open = sysfs_kf_open,
	.release = sysfs_kf_release,
};

// Binary files: ->read/->write see an offset and at most a page, bounded
// by the attribute's size when it has one.
ssize_t sysfs_bin_read(struct file *file, char __user *ubuf, size_t count, loff_t *ppos)
{
	// The node carries the attribute and its kobject, so no per-open state is needed here, unlike
	// for text attributes.
	kernfs_node *kn = kn_of(file_inode(file));
	const struct bin_attribute *battr = kn->battr;
	loff_t size = file_inode(file)->i_size;
	loff_t pos = *ppos;
	count = min(count, (size_t)PAGE_SIZE);
	if (!count)
		return 0;
	// A size of 0 means the length is unknown, and then the attribute's own read decides where the
	// data ends.
	if (size) {
		if (pos >= size)
			return 0;
		// With size 100, offset 90 and a request for 50, the count becomes 10. At offset 100 the
		// check above has already returned end of file.
		if (pos + (loff_t)count > size)
			count = size - pos;
	}
	if (!battr->read)
		return -EIO;
	std::vector<char> buf(count);
	ssize_t len = battr->read(file, kn->kobj, (struct bin_attribute *)battr, buf.data(), pos, count);
	if (len < 0)
		return len;
	// Limits the copy to the buffer, even if the handler claims to have produced more than it was
	// asked for.
	len = min((size_t)len, count);
	if (copy_to_user(ubuf, buf.data(), len))
		return -EFAULT;
	*ppos += len;
	return len;
}

ssize_t sysfs_bin_write(struct file *file, const char __user *ubuf, size_t count, loff_t *ppos)
{
	kernfs_node *kn = kn_of(file_inode(file));
	const struct bin_attribute *battr = kn->battr;
	loff_t size = file_inode(file)->i_size;
	loff_t pos = *ppos;
	count = min(count, (size_t)PAGE_SIZE);
	// For a sized attribute, a write starting at or past the end fails with -EFBIG, even an empty
	// one, while one that crosses the end is shortened: size 100, offset 90 and count 50 write 10
	// bytes.
	if (size) {
		if (size <= pos)
			return -EFBIG;
		count = min((loff_t)count, size - pos);
	}
	if (!count)
		return 0;
	// The vector starts zeroed and the copy leaves its last byte alone, so the data is followed by
	// a NUL that is not included in the count passed on.
	std::vector<char> buf(count + 1);
	if (copy_from_user(buf.data(), ubuf, count))
		return -EFAULT;
	if (!battr->write)
		return -EIO;
	ssize_t ret = battr->write(file, kn->kobj, (struct bin_attribute *)battr, buf.data(), pos, count);
	if (ret > 0)
		*ppos += ret;
	return ret;
}

const struct file_operations sysfs_bin_fops = {
	.llseek = generic_file_llseek,
	.read = sysfs_bin_read,
	.write = sysfs_bin_write,
};

// A null kobject stands for the top of sysfs. A kobject whose directory does not exist gives null,
// which the callers must check.
kernfs_node *dir_of(struct kobject *kobj)
{
	return kobj ? kobj->sd : sys_root();
}

} // namespace

// Builds a file node and links it under the parent. The node keeps the attribute pointers rather
// than copies, so the attributes must outlive it. A non-null battr selects the binary handlers,
// and attr is then the attribute embedded in it.
int sysfs_add_file(kernfs_node *parent, struct kobject *kobj, const struct attribute *attr,
		   const struct bin_attribute *battr, umode_t mode)
{
	const struct file_operations *fops;
	if (battr) {
		fops = &sysfs_bin_fops;
	} else {
		// Checking here, at creation, is what lets the read and write handlers skip the check on
		// every call.
		const struct sysfs_ops *ops = kobj->ktype ? kobj->ktype->sysfs_ops : nullptr;
		if (!ops) {
			WARN(1, "missing sysfs attribute operations for kobject: %s\n", kobject_name(kobj));
			return -EINVAL;
		}
		// Without show (store) the file has no read (write): opens refuse it.
		if (ops->show && ops->store)
			fops = &sysfs_fops_rw;
		else if (ops->show)
			fops = &sysfs_fops_ro;
		else if (ops->store)
			fops = &sysfs_fops_wo;
		else
			fops = nullptr;
	}
	kernfs_node *kn = kn_new(attr->name, kind::file, fs::sysfs, S_IFREG | (mode & S_IALLUGO));
	kn->kobj = kobj;
	kn->attr = attr;
	kn->battr = battr;
	kn->fops = fops;
	// The length of a text value is not known until its show runs, so a page is reported. For a
	// binary file this size also becomes the bound that its read and write enforce.
	kn->inode.i_size = battr ? (loff_t)battr->size : (loff_t)PAGE_SIZE;
	int err = kn_add(parent, kn);
	if (err) {
		if (err == -EEXIST) {
			pr_warn("sysfs: cannot create duplicate filename '%s/%s'\n", kn_path(parent).c_str(),
				attr->name);
			dump_stack();
		}
		// A successful kn_add hands the creation reference to the tree. On failure it is still
		// held here and has to be dropped.
		kn_put(kn);
	}
	return err;
}

namespace {

int add_file(kernfs_node *parent, struct kobject *kobj, const struct attribute *attr,
	     const struct bin_attribute *battr, umode_t mode)
{
	return sysfs_add_file(parent, kobj, attr, battr, mode);
}

// A name that is not present is ignored, so this works for attributes that were hidden by a
// visibility callback or not yet created when an error struck.
void remove_group_files(kernfs_node *parent, const struct attribute_group *grp)
{
	if (grp->attrs)
		for (struct attribute *const *a = grp->attrs; *a; a++)
			kn_remove_child(parent, (*a)->name);
	if (grp->bin_attrs)
		for (struct bin_attribute *const *b = grp->bin_attrs; *b; b++)
			kn_remove_child(parent, (*b)->attr.name);
}

// The group's visible files; on an error those made so far are removed.
int create_group_files(kernfs_node *parent, struct kobject *kobj, const struct attribute_group *grp,
		       bool update)
{
	int err = 0;
	if (grp->attrs) {
		int i = 0;
		for (struct attribute *const *a = grp->attrs; *a && !err; a++, i++) {
			umode_t mode = (*a)->mode;
			// Removal comes before the visibility check, so an update drops a file that has become
			// hidden and recreates a visible one with its new mode. Files still open on the old
			// node are run down.
			if (update)
				kn_remove_child(parent, (*a)->name);
			if (grp->is_visible) {
				// The callback's result replaces the attribute's mode, and 0 hides the file. The
				// index is the position in the array, and hidden entries count too.
				mode = grp->is_visible(kobj, *a, i);
				if (!mode)
					continue;
			}
			// Bits outside 0664 draw a warning and are then masked off: 0666 warns and becomes
			// 0664.
			WARN(mode & ~0664, "Attribute %s: Invalid permissions 0%o\n", (*a)->name, mode);
			err = add_file(parent, kobj, *a, nullptr, mode & 0664);
		}
	}
	if (grp->bin_attrs && !err) {
		// Binary attributes are numbered from 0 again, independently of the text attributes above.
		int i = 0;
		for (struct bin_attribute *const *b = grp->bin_attrs; *b && !err; b++, i++) {
			umode_t mode = (*b)->attr.mode;
			if (update)
				kn_remove_child(parent, (*b)->attr.name);
			if (grp->is_bin_visible) {
				mode = grp->is_bin_visible(kobj, *b, i);
				if (!mode)
					continue;
			}
			WARN(mode & ~0664, "Attribute %s: Invalid permissions 0%o\n", (*b)->attr.name, mode);
			err = add_file(parent, kobj, &(*b)->attr, *b, mode & 0664);
		}
	}
	if (err)
		remove_group_files(parent, grp);
	return err;
}

// Creates or refreshes a group, in a subdirectory if it is named and otherwise directly in the
// kobject's directory. From the lookup of the parent to the end, one reference is held on the
// directory being filled.
int internal_create_group(struct kobject *kobj, const struct attribute_group *grp, bool update)
{
	if (WARN_ON(!kobj || (!update && !kobj->sd)))
		return -EINVAL;
	// Reached without a directory just for an update, which fails here without the warning that a
	// create gives.
	if (!kobj->sd)
		return -EINVAL;
	if (!grp->attrs && !grp->bin_attrs) {
		WARN(1, "sysfs: (bin_)attrs not set by subsystem for group: %s/%s\n", kobject_name(kobj),
		     grp->name ? grp->name : "");
		return -EINVAL;
	}
	kernfs_node *parent = kn_get(kobj->sd);
	bool made_dir = false;
	if (grp->name) {
		// An update reuses the existing subdirectory and makes one if there is none. A create does
		// not look first, so an existing name surfaces as -EEXIST from kn_add.
		kernfs_node *sub = update ? kn_find(kobj->sd, grp->name) : nullptr;
		if (!sub) {
			sub = kn_new(grp->name, kind::dir, fs::sysfs, SYSFS_DIR_MODE);
			sub->kobj = kobj;
			int err = kn_add(kobj->sd, sub);
			if (err) {
				if (err == -EEXIST) {
					pr_warn("sysfs: cannot create duplicate filename '%s/%s'\n",
						kn_path(kobj->sd).c_str(), grp->name);
					dump_stack();
				}
				kn_put(sub);
				kn_put(parent);
				return err;
			}
			// The creation reference now belongs to the tree. This second one matches what kn_find
			// returns, so the final kn_put is right on both paths.
			kn_get(sub);
			made_dir = true;
		}
		kn_put(parent);
		parent = sub;
	}
	int err = create_group_files(parent, kobj, grp, update);
	// A directory that existed before the call is kept on failure; one made here goes away again.
	if (err && made_dir)
		kn_remove(parent);
	kn_put(parent);
	return err;
}

} // namespace

// The parent's directory must exist first, or the result is -ENOENT. A kobject without a parent
// goes directly under the sysfs root.
int sysfs_create_dir(struct kobject *kobj)
{
	kernfs_node *parent = kobj->parent ? kobj->parent->sd : sys_root();
	if (!parent)
		return -ENOENT;
	kernfs_node *kn = kn_new(kobject_name(kobj), kind::dir, fs::sysfs, SYSFS_DIR_MODE);
	kn->kobj = kobj;
	int err = kn_add(parent, kn);
	if (err) {
		if (err == -EEXIST) {
			pr_warn("sysfs: cannot create duplicate filename '%s/%s'\n", kn_path(parent).c_str(),
				kobject_name(kobj));
			dump_stack();
		}
		kn_put(kn);
		return err;
	}
	// The kobject holds its own reference besides the tree's, so sd stays valid until
	// sysfs_remove_dir drops it.
	kobj->sd = kn_get(kn);
	return 0;
}

void sysfs_remove_dir(struct kobject *kobj)
{
	kernfs_node *kn = kobj->sd;
	// Cleared before the removal starts, so that calls on this kobject which test sd find no
	// directory while the node drains.
	kobj->sd = nullptr;
	if (!kn)
		return;
	kn_remove(kn);
	kn_put(kn);
}

} // namespace nodes

using namespace nodes;

int sysfs_create_file(struct kobject *kobj, const struct attribute *attr)
{
	if (WARN_ON(!kobj || !kobj->sd || !attr))
		return -EINVAL;
	return add_file(kobj->sd, kobj, attr, nullptr, attr->mode);
}
EXPORT_SYMBOL(sysfs_create_file);

int sysfs_create_files(struct kobject *kobj, const struct attribute *const *attr)
{
	int err = 0;
	int i;
	for (i = 0; attr[i] && !err; i++)
		err = sysfs_create_file(kobj, attr[i]);
	if (err)
		while (--i >= 0)
			sysfs_remove_file(kobj, attr[i]);
	return err;
}
EXPORT_SYMBOL(sysfs_create_files);

void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr)
{
	if (kobj && kobj->sd && attr)
		kn_remove_child(kobj->sd, attr->name);
}
EXPORT_SYMBOL(sysfs_remove_file);

void sysfs_remove_files(struct kobject *kobj, const struct attribute *const *attr)
{
	for (int i = 0; attr[i]; i++)
		sysfs_remove_file(kobj, attr[i]);
}
EXPORT_SYMBOL(sysfs_remove_files);

// Changes the live node and leaves attr->mode as it was, so a file removed and created again gets
// the attribute's original mode.
int sysfs_chmod_file(struct kobject *kobj, const struct attribute *attr, umode_t mode)
{
	if (!kobj || !kobj->sd)
		return -EINVAL;
	kernfs_node *kn = kn_find(kobj->sd, attr->name);
	if (!kn)
		return -ENOENT;
	{
		std::lock_guard<std::mutex> g(tree_lock);
		// Replaces the permission bits and keeps the file type: a regular file at 0644 given 0600
		// remains a regular file.
		kn->inode.i_mode = (kn->inode.i_mode & ~S_IALLUGO) | (mode & S_IALLUGO);
	}
	kn_put(kn);
	return 0;
}
EXPORT_SYMBOL(sysfs_chmod_file);

int sysfs_create_bin_file(struct kobject *kobj, const struct bin_attribute *attr)
{
	if (WARN_ON(!kobj || !kobj->sd || !attr))
		return -EINVAL;
	return add_file(kobj->sd, kobj, &attr->attr, attr, attr->attr.mode);
}
EXPORT_SYMBOL(sysfs_create_bin_file);

void sysfs_remove_bin_file(struct kobject *kobj, const struct bin_attribute *attr)
{
	if (kobj && kobj->sd && attr)
		kn_remove_child(kobj->sd, attr->attr.name);
}
EXPORT_SYMBOL(sysfs_remove_bin_file);

int sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp)
{
	return internal_create_group(kobj, grp, false);
}
EXPORT_SYMBOL(sysfs_create_group);

int sysfs_update_group(struct kobject *kobj, const struct attribute_group *grp)
{
	return internal_create_group(kobj, grp, true);
}
EXPORT_SYMBOL(sysfs_update_group);

int sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	if (!groups)
		return 0;
	int err = 0;
	int i;
	for (i = 0; groups[i] && !err; i++)
		err = sysfs_create_group(kobj, groups[i]);
	if (err) {
		// The loop has already stepped past the failing group, which undid its own work. If
		// groups[2] fails, i is 3 here, so removal starts at groups[1] and ends at groups[0].
		for (i -= 2; i >= 0; i--)
			sysfs_remove_group(kobj, groups[i]);
	}
	return err;
}
EXPORT_SYMBOL(sysfs_create_groups);

void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp)
{
	if (!kobj || !kobj->sd)
		return;
	// Removing a named group's directory takes everything below it along, so its attribute lists
	// are not consulted. An unnamed group shares the kobject's directory and must be removed file
	// by file.
	if (grp->name) {
		if (kn_remove_child(kobj->sd, grp->name))
			WARN(1, "sysfs group '%s' not found for kobject '%s'\n", grp->name, kobject_name(kobj));
		return;
	}
	remove_group_files(kobj->sd, grp);
}
EXPORT_SYMBOL(sysfs_remove_group);

void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups)
{
	if (!groups)
		return;
	for (int i = 0; groups[i]; i++)
		sysfs_remove_group(kobj, groups[i]);
}
EXPORT_SYMBOL(sysfs_remove_groups);

static int create_link(struct kobject *kobj, struct kobject *target, const char *name, bool warn)
{
	kernfs_node *parent = dir_of(kobj);
	if (!parent || !target || !target->sd)
		return -ENOENT;
	kernfs_node *kn = kn_new(name, kind::link, fs::sysfs, S_IFLNK | S_IRWXUGO);
	// The link text is computed once, relative to the directory that holds the link: from
	// /sys/class/net to /sys/devices/a it is ../../devices/a.
	kn->target = kn_relative(parent, target->sd);
	kn->kobj = target;
	int err = kn_add(parent, kn);
	if (err) {
		// The flag silences the report alone; both callers still get -EEXIST for a name in use.
		if (err == -EEXIST && warn) {
			pr_warn("sysfs: cannot create duplicate filename '%s/%s'\n", kn_path(parent).c_str(), name);
			dump_stack();
		}
		kn_put(kn);
	}
	return err;
}

int sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name)
{
	return create_link(kobj, target, name, true);
}
EXPORT_SYMBOL(sysfs_create_link);

int sysfs_create_link_nowarn(struct kobject *kobj, struct kobject *target, const char *name)
{
	return create_link(kobj, target, name, false);
}
EXPORT_SYMBOL(sysfs_create_link_nowarn);

void sysfs_remove_link(struct kobject *kobj, const char *name)
{
	kernfs_node *parent = dir_of(kobj);
	if (parent)
		kn_remove_child(parent, name);
}
EXPORT_SYMBOL(sysfs_remove_link);

// Marks an attribute as changed for pollers. The optional dir names a subdirectory such as a named
// group; without attr, the directory node itself is marked. Names that do not exist are ignored.
void sysfs_notify(struct kobject *kobj, const char *dir, const char *attr)
{
	if (!kobj || !kobj->sd)
		return;
	kernfs_node *d = dir ? kn_find(kobj->sd, dir) : kn_get(kobj->sd);
	if (!d)
		return;
	kernfs_node *kn = attr ? kn_find(d, attr) : kn_get(d);
	kn_put(d);
	if (!kn)
		return;
	// Open files that sampled the earlier count now differ from it, which is the condition
	// sysfs_kf_poll tests.
	kn->event++;
	kn_put(kn);
}
EXPORT_SYMBOL(sysfs_notify);
