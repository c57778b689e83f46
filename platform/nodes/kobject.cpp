// kobjects and ksets (lib/kobject.c): naming, adding to sysfs, reference
// counting with the type's release, and the directories the kernel makes at
// start-up (/sys/kernel, /sys/kernel/mm, /sys/fs, /sys/power, /sys/firmware,
// /sys/module and the debugfs and tracefs mount points).
#include "kernfs.h"

#include <linux/printk.h>
#include <linux/export.h>
#include <linux/slab.h>

using namespace nodes;

// Keeps a kobject's life in step with its sysfs directory. Adding an object names it, pins its
// parent, joins its kset and then creates the directory with the type's files; kobject_del undoes
// those links, and the last kobject_put runs kobject_cleanup, which calls the type's release and
// frees the name. A kset is itself a kobject whose list, under list_lock, holds its members, each
// with a reference on the kset. The pointers below stay NULL until root_directories() fills them
// during static initialization.
struct kobject *kernel_kobj;
struct kobject *mm_kobj;
struct kobject *fs_kobj;
struct kobject *power_kobj;
struct kobject *firmware_kobj;
struct kset *module_kset;

namespace {

// Starts the reference count at one, owned by the caller. Name, parent, kset and ktype are left
// alone, which kset_create_and_add relies on: it sets them before kset_register gets here.
void kobject_init_internal(struct kobject *kobj)
{
	kref_init(&kobj->kref);
	INIT_LIST_HEAD(&kobj->entry);
	kobj->state_in_sysfs = 0;
	kobj->state_add_uevent_sent = 0;
	kobj->state_remove_uevent_sent = 0;
	kobj->state_initialized = 1;
}

// The member's reference keeps the kset, and so the list and its lock, alive until
// kobj_kset_leave.
void kobj_kset_join(struct kobject *kobj)
{
	if (!kobj->kset)
		return;
	kset_get(kobj->kset);
	spin_lock(&kobj->kset->list_lock);
	list_add_tail(&kobj->entry, &kobj->kset->list);
	spin_unlock(&kobj->kset->list_lock);
}

void kobj_kset_leave(struct kobject *kobj)
{
	if (!kobj->kset)
		return;
	spin_lock(&kobj->kset->list_lock);
	list_del_init(&kobj->entry);
	spin_unlock(&kobj->kset->list_lock);
	// Dropped only after the unlock, because list_lock lies inside the kset and this may be its
	// last reference.
	kset_put(kobj->kset);
}

// Creates the files of the NULL-terminated default_attrs in order and stops at the first error.
// Files already made stay behind; create_dir removes them along with the directory.
int populate_dir(struct kobject *kobj)
{
	const struct kobj_type *t = get_ktype(kobj);
	if (!t || !t->default_attrs)
		return 0;
	for (int i = 0; t->default_attrs[i]; i++) {
		int err = sysfs_create_file(kobj, t->default_attrs[i]);
		if (err)
			return err;
	}
	return 0;
}

int create_dir(struct kobject *kobj)
{
	const struct kobj_type *ktype = get_ktype(kobj);
	int err = sysfs_create_dir(kobj);
	if (err)
		return err;
	err = populate_dir(kobj);
	if (!err && ktype)
		err = sysfs_create_groups(kobj, ktype->default_groups);
	// A failure in either the attributes or the groups takes the whole directory away, so a failed
	// add leaves no half-filled directory.
	if (err)
		sysfs_remove_dir(kobj);
	return err;
}

// The common end of kobject_add and kset_register. On success the object holds a reference on its
// parent, which kobject_del gives back; on failure the kset membership and that reference are
// undone here, but the object and its name still belong to the caller.
int kobject_add_internal(struct kobject *kobj)
{
	if (!kobj)
		return -ENOENT;
	if (!kobj->name || !kobj->name[0]) {
		WARN(1, "kobject: (%p): attempted to be registered with empty name!\n", kobj);
		return -EINVAL;
	}
	struct kobject *parent = kobject_get(kobj->parent);
	if (kobj->kset) {
		// An object with a kset but no parent goes below the kset's own directory: with kset
		// module_kset and name "x" it becomes /sys/module/x. An explicit parent wins over the
		// kset.
		if (!parent)
			parent = kobject_get(&kobj->kset->kobj);
		kobj_kset_join(kobj);
		kobj->parent = parent;
	}
	// The parent must be settled by now, as it decides where the directory goes.
	int err = create_dir(kobj);
	if (err) {
		kobj_kset_leave(kobj);
		kobject_put(parent);
		kobj->parent = NULL;
		if (err == -EEXIST)
			pr_err("%s failed for %s with -EEXIST, don't try to register things with the same name in the same directory.\n",
			       __func__, kobject_name(kobj));
		else
			pr_err("%s failed for %s (error: %d parent: %s)\n", __func__, kobject_name(kobj), err,
			       parent ? kobject_name(parent) : "'none'");
		return err;
	}
	kobj->state_in_sysfs = 1;
	return 0;
}

// The parent is only borrowed from the caller; kobject_add_internal takes the object's own
// reference. The name is set first because an empty one is refused there.
int kobject_add_varg(struct kobject *kobj, struct kobject *parent, const char *fmt, va_list vargs)
{
	int err = kobject_set_name_vargs(kobj, fmt, vargs);
	if (err) {
		pr_err("kobject: can not set name properly!\n");
		return err;
	}
	kobj->parent = parent;
	return kobject_add_internal(kobj);
}

// Runs once the count has reached zero. The removal event comes before kobject_del, while the
// object still has its parent and directory, and release comes last because the object may not
// exist afterwards.
void kobject_cleanup(struct kobject *kobj)
{
	const struct kobj_type *t = get_ktype(kobj);
	const char *name = kobj->name;
	if (t && !t->release)
		pr_debug("kobject: '%s' (%p): does not have a release() function, it is broken and must be fixed.\n",
			 kobject_name(kobj), kobj);
	if (kobj->state_add_uevent_sent && !kobj->state_remove_uevent_sent)
		kobject_uevent(kobj, KOBJ_REMOVE);
	if (kobj->state_in_sysfs)
		kobject_del(kobj);
	if (t && t->release)
		t->release(kobj);
	/* The name outlives release, which may free the object itself. */
	kfree(name);
}

void kobject_release(struct kref *kref)
{
	kobject_cleanup(container_of(kref, struct kobject, kref));
}

void dynamic_kobj_release(struct kobject *kobj)
{
	kfree(kobj);
}

const struct kobj_type dynamic_kobj_ktype = {
	.release = dynamic_kobj_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

void kset_release(struct kobject *kobj)
{
	kfree(to_kset(kobj));
}

const struct kobj_type kset_ktype = {
	.release = kset_release,
	.sysfs_ops = &kobj_sysfs_ops,
};

// The attribute must be embedded in a kobj_attribute, since container_of steps back from it
// without a check. A type that uses kobj_sysfs_ops may therefore only have such attributes. A
// missing show gives -EIO, as a missing store does below.
ssize_t kobj_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	auto *kattr = container_of(attr, struct kobj_attribute, attr);
	if (!kattr->show)
		return -EIO;
	return kattr->show(kobj, kattr, buf);
}

ssize_t kobj_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	auto *kattr = container_of(attr, struct kobj_attribute, attr);
	if (!kattr->store)
		return -EIO;
	return kattr->store(kobj, kattr, buf, count);
}

// kn_add hands the reference from kn_new to the tree, so the returned pointer is borrowed and good
// for as long as the node stays linked. kernel_kobj must already have its directory.
kernfs_node *make_mount_point(const char *name, nodes::fs f)
{
	kernfs_node *kn = kn_new(name, kind::dir, f, S_IFDIR | 0700);
	if (kn_add(kernel_kobj->sd, kn))
		panic("node tree: cannot create /sys/kernel/%s", name);
	return kn;
}

struct kobject *root_kobject(const char *name, struct kobject *parent)
{
	struct kobject *k = kobject_create_and_add(name, parent);
	if (!k)
		panic("node tree: cannot create sysfs directory %s", name);
	return k;
}

// The kernel's start-up directories, made once before anything uses them.
const nodes::roots &root_directories()
{
	// The function-local static makes this run once, whichever comes first: the initializer below
	// or a mount_points() call from another file's static initialization. "kernel" has to come
	// first, as mm and both mount points are placed under it.
	static const nodes::roots r = [] {
		nodes::roots t;
		kernel_kobj = root_kobject("kernel", NULL);
		mm_kobj = root_kobject("mm", kernel_kobj);
		fs_kobj = root_kobject("fs", NULL);
		power_kobj = root_kobject("power", NULL);
		firmware_kobj = root_kobject("firmware", NULL);
		module_kset = kset_create_and_add("module", NULL, NULL);
		if (!module_kset)
			panic("node tree: cannot create /sys/module");
		t.debugfs = make_mount_point("debug", nodes::fs::debugfs);
		t.tracefs = make_mount_point("tracing", nodes::fs::tracefs);
		return t;
	}();
	return r;
}

[[maybe_unused]] const int root_directories_made = (root_directories(), 0);

} // namespace

const struct sysfs_ops kobj_sysfs_ops = {
	.show = kobj_attr_show,
	.store = kobj_attr_store,
};

namespace nodes {
const roots &mount_points()
{
	return root_directories();
}
} // namespace nodes

// The new string is complete before the old name is freed, so the arguments may refer to the old
// name and -ENOMEM leaves it in place. A NULL fmt keeps an existing name. "a/b" is stored as
// "a!b".
int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs)
{
	if (kobj->name && !fmt)
		return 0;
	char *s = kvasprintf(GFP_KERNEL, fmt, vargs);
	if (!s)
		return -ENOMEM;
	/* A '/' cannot be part of a sysfs name. */
	for (char *p = s; *p; p++)
		if (*p == '/')
			*p = '!';
	kfree(kobj->name);
	kobj->name = s;
	return 0;
}
EXPORT_SYMBOL(kobject_set_name_vargs);

int kobject_set_name(struct kobject *kobj, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int err = kobject_set_name_vargs(kobj, fmt, ap);
	va_end(ap);
	return err;
}
EXPORT_SYMBOL(kobject_set_name);

// A NULL object or ktype is only logged, and the object stays untouched. An object already
// initialized is logged too, but then set up again with its count back at one.
void kobject_init(struct kobject *kobj, const struct kobj_type *ktype)
{
	const char *err_str;
	if (!kobj) {
		err_str = "invalid kobject pointer!";
		goto error;
	}
	if (!ktype) {
		err_str = "must have a ktype to be initialized properly!\n";
		goto error;
	}
	if (kobj->state_initialized) {
		pr_err("kobject (%p): tried to init an initialized object, something is seriously wrong.\n",
		       kobj);
		dump_stack();
	}
	kobject_init_internal(kobj);
	kobj->ktype = ktype;
	return;
error:
	pr_err("kobject (%p): %s\n", kobj, err_str);
	dump_stack();
}
EXPORT_SYMBOL(kobject_init);

// After a failure the caller still holds its reference and should drop it with kobject_put, which
// also frees the name set here.
int kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...)
{
	if (!kobj)
		return -EINVAL;
	if (!kobj->state_initialized) {
		pr_err("kobject '%s' (%p): tried to add an uninitialized object, something is seriously wrong.\n",
		       kobject_name(kobj) ? kobject_name(kobj) : "", kobj);
		dump_stack();
		return -EINVAL;
	}
	va_list ap;
	va_start(ap, fmt);
	int err = kobject_add_varg(kobj, parent, fmt, ap);
	va_end(ap);
	return err;
}
EXPORT_SYMBOL(kobject_add);

int kobject_init_and_add(struct kobject *kobj, const struct kobj_type *ktype, struct kobject *parent,
			 const char *fmt, ...)
{
	kobject_init(kobj, ktype);
	va_list ap;
	va_start(ap, fmt);
	int err = kobject_add_varg(kobj, parent, fmt, ap);
	va_end(ap);
	return err;
}
EXPORT_SYMBOL(kobject_init_and_add);

// Removes the directory once the shows and stores on it have returned.
void kobject_del(struct kobject *kobj)
{
	if (!kobj)
		return;
	const struct kobj_type *ktype = get_ktype(kobj);
	// The groups go while the directory still exists; an object without one skips this step.
	if (ktype && kobj->sd)
		sysfs_remove_groups(kobj, ktype->default_groups);
	nodes::sysfs_remove_dir(kobj);
	kobj->state_in_sysfs = 0;
	kobj_kset_leave(kobj);
	// Gives back the parent reference taken in kobject_add_internal. The object's own count is
	// unchanged, so its owner must still call kobject_put.
	kobject_put(kobj->parent);
	kobj->parent = NULL;
}
EXPORT_SYMBOL(kobject_del);

struct kobject *kobject_create_and_add(const char *name, struct kobject *parent)
{
	auto *kobj = (struct kobject *)kzalloc(sizeof(struct kobject), GFP_KERNEL);
	if (!kobj)
		return NULL;
	kobject_init(kobj, &dynamic_kobj_ktype);
	int err = kobject_add(kobj, parent, "%s", name);
	if (err) {
		pr_warn("%s: kobject_add error: %d\n", __func__, err);
		// The put, not a plain kfree, frees both the name and the object, through
		// dynamic_kobj_release.
		kobject_put(kobj);
		return NULL;
	}
	return kobj;
}
EXPORT_SYMBOL(kobject_create_and_add);

struct kobject *kobject_get(struct kobject *kobj)
{
	if (kobj) {
		if (!kobj->state_initialized)
			WARN(1, "kobject: '%s' (%p): is not initialized, yet kobject_get() is being called.\n",
			     kobject_name(kobj), kobj);
		kref_get(&kobj->kref);
	}
	return kobj;
}
EXPORT_SYMBOL(kobject_get);

// For lookups that may meet an object already on its way out: a count of zero is never raised
// again, and NULL is returned instead.
struct kobject *kobject_get_unless_zero(struct kobject *kobj)
{
	if (!kobj)
		return NULL;
	if (!kref_get_unless_zero(&kobj->kref))
		kobj = NULL;
	return kobj;
}
EXPORT_SYMBOL(kobject_get_unless_zero);

// The last put runs the whole cleanup in the calling thread. That can take the kset's list_lock in
// kobj_kset_leave, so a last reference must not be dropped with that lock held.
void kobject_put(struct kobject *kobj)
{
	if (!kobj)
		return;
	if (!kobj->state_initialized)
		WARN(1, "kobject: '%s' (%p): is not initialized, yet kobject_put() is being called.\n",
		     kobject_name(kobj), kobj);
	kref_put(&kobj->kref, kobject_release);
}
EXPORT_SYMBOL(kobject_put);

// Measures the parent chain, then fills the buffer from its end. For "mm" under "kernel" the
// length is 3 + 7 = 10: "mm" lands at 8, its slash at 7, "kernel" at 1 and its slash at 0, giving
// "/kernel/mm". A NULL object gives "/", an unnamed ancestor NULL. The caller frees the result. No
// lock or reference is taken, so names and parents must not change between the two passes.
char *kobject_get_path(struct kobject *kobj, gfp_t gfp_mask)
{
	size_t len = 0;
	for (struct kobject *p = kobj; p; p = p->parent) {
		const char *n = kobject_name(p);
		if (!n)
			return NULL;
		len += strlen(n) + 1;
	}
	if (!len)
		len = 1;
	char *path = (char *)kzalloc(len + 1, gfp_mask);
	if (!path)
		return NULL;
	size_t pos = len;
	for (struct kobject *p = kobj; p; p = p->parent) {
		size_t n = strlen(kobject_name(p));
		pos -= n;
		memcpy(path + pos, kobject_name(p), n);
		path[--pos] = '/';
	}
	if (!kobj)
		path[0] = '/';
	return path;
}
EXPORT_SYMBOL(kobject_get_path);

void kset_init(struct kset *k)
{
	kobject_init_internal(&k->kobj);
	INIT_LIST_HEAD(&k->list);
	spin_lock_init(&k->list_lock);
}
EXPORT_SYMBOL(kset_init);

// The name and ktype must be set beforehand. The add event is sent only once the directory and its
// files exist.
int kset_register(struct kset *k)
{
	if (!k)
		return -EINVAL;
	kset_init(k);
	int err = kobject_add_internal(&k->kobj);
	if (err)
		return err;
	kobject_uevent(&k->kobj, KOBJ_ADD);
	return 0;
}
EXPORT_SYMBOL(kset_register);

// Removes the directory and drops the creator's reference. Members still in the kset hold
// references of their own, so its release waits for the last of them to leave.
void kset_unregister(struct kset *k)
{
	if (!k)
		return;
	kobject_del(&k->kobj);
	kobject_put(&k->kobj);
}
EXPORT_SYMBOL(kset_unregister);

struct kset *kset_create_and_add(const char *name, const struct kset_uevent_ops *uevent_ops,
				 struct kobject *parent_kobj)
{
	auto *k = (struct kset *)kzalloc(sizeof(struct kset), GFP_KERNEL);
	if (!k)
		return NULL;
	if (kobject_set_name(&k->kobj, "%s", name)) {
		kfree(k);
		return NULL;
	}
	k->uevent_ops = uevent_ops;
	k->kobj.parent = parent_kobj;
	k->kobj.ktype = &kset_ktype;
	k->kobj.kset = NULL;
	if (kset_register(k)) {
		// The failed add has already undone its links, so only the two allocations made here are
		// left to free.
		kfree(k->kobj.name);
		kfree(k);
		return NULL;
	}
	return k;
}
EXPORT_SYMBOL(kset_create_and_add);

struct kobject *kset_find_obj(struct kset *kset, const char *name)
{
	struct kobject *ret = NULL;
	spin_lock(&kset->list_lock);
	for (struct list_head *p = kset->list.next; p != &kset->list; p = p->next) {
		struct kobject *k = container_of(p, struct kobject, entry);
		if (kobject_name(k) && !strcmp(kobject_name(k), name)) {
			// An object stays listed until its cleanup reaches kobj_kset_leave, so a match may
			// already have a count of zero; it then counts as not found. Holding list_lock keeps
			// the entry from being unlinked and freed meanwhile. The caller must put a returned
			// object.
			ret = kobject_get_unless_zero(k);
			break;
		}
	}
	spin_unlock(&kset->list_lock);
	return ret;
}
EXPORT_SYMBOL(kset_find_obj);

EXPORT_SYMBOL_GPL(kernel_kobj);
EXPORT_SYMBOL_GPL(mm_kobj);
EXPORT_SYMBOL_GPL(fs_kobj);
EXPORT_SYMBOL_GPL(power_kobj);
EXPORT_SYMBOL_GPL(firmware_kobj);
EXPORT_SYMBOL_GPL(kobj_sysfs_ops);
