// Classes (drivers/base/class.c): /sys/class/<name>/ with a link per device,
// class attributes, and device_create()'s class devices, which live in
// /sys/devices/virtual/<class>/ when they have no parent.
#include <algorithm>
#include <cstdarg>
#include "base.h"
#include <linux/printk.h>
#include <linux/slab.h>

namespace drivers_core {
// Parent set for the class directories. __class_register() stores this pointer in each class's
// kobject, so classes_init() must have succeeded before a class is registered.
struct kset *class_kset;
}
using namespace drivers_core;

namespace {

// Pairs a class with the directory class_dir_for() made for its parentless devices. A class has at
// most one entry, which class_unregister() removes along with its reference.
struct class_glue {
	struct device_class *cls;
	struct kobject *dir;
};
std::mutex glue_lock;
std::vector<class_glue> g_glue; /* /sys/devices/virtual/<class> directories */

struct subsys_private *to_subsys(struct kobject *kobj)
{
	// The kobject is embedded in the kset, which is embedded in subsys_private, so one
	// container_of() on the nested member recovers the whole object.
	return container_of(kobj, struct subsys_private, subsys.kobj);
}

ssize_t class_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct class_attribute *ca = container_of(attr, struct class_attribute, attr);
	return ca->show ? ca->show(to_subsys(kobj)->cls, ca, buf) : -EIO;
}

ssize_t class_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct class_attribute *ca = container_of(attr, struct class_attribute, attr);
	return ca->store ? ca->store(to_subsys(kobj)->cls, ca, buf, count) : -EIO;
}

const struct sysfs_ops class_sysfs_ops = {
	.show = class_attr_show,
	.store = class_attr_store,
};

void class_release(struct kobject *kobj)
{
	struct subsys_private *cp = to_subsys(kobj);
	// cls is read out before cp is deleted. For a class from class_create() the callback frees cls
	// itself, so nothing may touch cls after it.
	struct device_class *cls = cp->cls;
	if (cls->class_release)
		cls->class_release(cls);
	delete cp;
}

const struct kobj_type class_ktype = {
	.release = class_release,
	.sysfs_ops = &class_sysfs_ops,
};

void class_create_release(struct device_class *cls)
{
	kfree(cls);
}

void device_create_release(struct device *dev)
{
	kfree(dev);
}

} // namespace

int classes_init(void)
{
	class_kset = kset_create_and_add("class", NULL, NULL);
	return class_kset ? 0 : -ENOMEM;
}

namespace drivers_core {

struct kobject *class_dir_for(struct device_class *cls)
{
	// Lookup and creation share one hold of the lock, so two devices added at once can't both
	// create the directory. A failed creation isn't recorded, and the next call tries again.
	std::lock_guard<std::mutex> g(glue_lock);
	for (auto &gl : g_glue)
		if (gl.cls == cls)
			return gl.dir;
	struct kobject *dir = kobject_create_and_add(cls->name, virtual_dir);
	if (dir)
		g_glue.push_back({cls, dir});
	return dir;
}

int class_add_device(struct device *dev)
{
	struct subsys_private *sp = dev->cls->p;
	if (!sp)
		return -EINVAL;
	int error = sysfs_create_link(&dev->kobj, &sp->subsys.kobj, "subsystem");
	if (error)
		return error;
	// This link is named after the device, so a second device of the same name in the class fails
	// here. The first link is then taken back, leaving device_add() only the kobject to delete.
	error = sysfs_create_link(&sp->subsys.kobj, &dev->kobj, dev_name(dev));
	if (error) {
		sysfs_remove_link(&dev->kobj, "subsystem");
		return error;
	}
	// The list holds bare pointers without references; class_remove_device() has to run before the
	// device's last reference goes.
	std::lock_guard<std::mutex> g(sp->lock);
	sp->devices.push_back(dev);
	return 0;
}

void class_remove_device(struct device *dev)
{
	struct subsys_private *sp = dev->cls->p;
	if (!sp)
		return;
	sysfs_remove_link(&sp->subsys.kobj, dev_name(dev));
	sysfs_remove_link(&dev->kobj, "subsystem");
	std::lock_guard<std::mutex> g(sp->lock);
	sp->devices.erase(std::remove(sp->devices.begin(), sp->devices.end(), dev), sp->devices.end());
}

} // namespace drivers_core

int __class_register(struct device_class *cls, struct lock_class_key *key)
{
	auto *cp = new subsys_private();
	cp->cls = cls;
	cls->p = cp;
	kobject_set_name(&cp->subsys.kobj, "%s", cls->name);
	// The kset places the class below /sys/class, and the ktype supplies both the attribute
	// callbacks and the release that deletes cp. Both must be set before kset_register().
	cp->subsys.kobj.kset = class_kset;
	cp->subsys.kobj.ktype = &class_ktype;
	int error = kset_register(&cp->subsys);
	if (error) {
		cls->p = NULL;
		return error;
	}
	if (cls->class_groups && (error = sysfs_create_groups(&cp->subsys.kobj, cls->class_groups))) {
		// The directory exists by now, so the full teardown is used. It can end in the class's own
		// release callback, which is why only the local error is read afterwards.
		class_unregister(cls);
		return error;
	}
	return 0;
}

void class_unregister(struct device_class *cls)
{
	// Covers a class that was never registered, and one whose kset_register() failed, since that
	// path sets p back to NULL.
	if (!cls->p)
		return;
	{
		std::lock_guard<std::mutex> g(glue_lock);
		for (auto it = g_glue.begin(); it != g_glue.end(); ++it) {
			if (it->cls == cls) {
				kobject_put(it->dir);
				g_glue.erase(it);
				// Erasing invalidates the iterator, so the loop has to stop here.
				break;
			}
		}
	}
	if (cls->class_groups)
		sysfs_remove_groups(&cls->p->subsys.kobj, cls->class_groups);
	// Comes last because it may drop the final reference: class_release() then deletes p and may
	// free cls.
	kset_unregister(&cls->p->subsys);
}

struct device_class *class_create(struct module *owner, const char *name)
{
	struct device_class *cls = (struct device_class *)kzalloc(sizeof(*cls), GFP_KERNEL);
	if (!cls)
		return (struct device_class *)ERR_PTR(-ENOMEM);
	// Only the pointer is stored, so the caller's string must outlive the class; class_dir_for()
	// and the uevent code read it later.
	cls->name = name;
	cls->owner = owner;
	// Ties the allocation to the kobject's lifetime: class_destroy() never frees cls directly, the
	// last reference does.
	cls->class_release = class_create_release;
	int retval = __class_register(cls, NULL);
	if (retval) {
		kfree(cls);
		return (struct device_class *)ERR_PTR(retval);
	}
	return cls;
}

void class_destroy(struct device_class *cls)
{
	if (IS_ERR_OR_NULL(cls))
		return;
	class_unregister(cls);
}

int class_create_file(struct device_class *cls, const struct class_attribute *attr)
{
	return cls && cls->p ? sysfs_create_file(&cls->p->subsys.kobj, &attr->attr) : -EINVAL;
}

void class_remove_file(struct device_class *cls, const struct class_attribute *attr)
{
	if (cls && cls->p)
		sysfs_remove_file(&cls->p->subsys.kobj, &attr->attr);
}

// Common body of both device_create() variants. The new device comes back holding one reference,
// which device_destroy() gives up; failures come back as ERR_PTR values, not NULL.
static struct device *device_create_groups_vargs(struct device_class *cls, struct device *parent, dev_t devt,
						 void *drvdata, const struct attribute_group **groups,
						 const char *fmt, va_list args)
{
	if (IS_ERR_OR_NULL(cls))
		return (struct device *)ERR_PTR(-ENODEV);
	struct device *dev = (struct device *)kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return (struct device *)ERR_PTR(-ENOMEM);
	device_initialize(dev);
	dev->devt = devt;
	dev->cls = cls;
	dev->parent = parent;
	dev->groups = groups;
	// Must be set before any put_device(), because device_release() calls it to free the memory.
	dev->release = device_create_release;
	dev_set_drvdata(dev, drvdata);
	int retval = kobject_set_name_vargs(&dev->kobj, fmt, args);
	if (!retval)
		retval = device_add(dev);
	if (retval) {
		// After device_initialize() the reference count owns the memory, so a failure drops the
		// reference instead of calling kfree(); that also deletes the private data.
		put_device(dev);
		return (struct device *)ERR_PTR(retval);
	}
	return dev;
}

struct device *device_create(struct device_class *cls, struct device *parent, dev_t devt, void *drvdata, const char *fmt,
			     ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	struct device *dev = device_create_groups_vargs(cls, parent, devt, drvdata, NULL, fmt, vargs);
	va_end(vargs);
	return dev;
}

struct device *device_create_with_groups(struct device_class *cls, struct device *parent, dev_t devt, void *drvdata,
					 const struct attribute_group **groups, const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	struct device *dev = device_create_groups_vargs(cls, parent, devt, drvdata, groups, fmt, vargs);
	va_end(vargs);
	return dev;
}

int class_for_each_device(struct device_class *cls, struct device *start, void *data, int (*fn)(struct device *, void *))
{
	if (!cls || !cls->p)
		return -EINVAL;
	std::vector<struct device *> devs;
	{
		// Works on a copy with a reference on each device, so fn runs without the class lock and
		// may add or remove devices of this class.
		std::lock_guard<std::mutex> g(cls->p->lock);
		devs = cls->p->devices;
		for (auto *d : devs)
			get_device(d);
	}
	int error = 0;
	bool started = !start;
	for (auto *d : devs) {
		// After an error fn is no longer called, but the loop runs on so that every reference
		// taken above is dropped.
		if (!error && started)
			error = fn(d, data);
		// Tested after the call, so start itself is skipped: with devices A, B, C and start B,
		// only C is visited. A start that isn't in the class visits nothing.
		if (d == start)
			started = true;
		put_device(d);
	}
	return error;
}

struct device *class_find_device(struct device_class *cls, struct device *start, const void *data,
				 int (*match)(struct device *, const void *))
{
	if (!cls || !cls->p)
		return NULL;
	std::vector<struct device *> devs;
	{
		std::lock_guard<std::mutex> g(cls->p->lock);
		devs = cls->p->devices;
		for (auto *d : devs)
			get_device(d);
	}
	struct device *found = NULL;
	bool started = !start;
	for (auto *d : devs) {
		// The match gets a second reference for the caller, who must put it; the snapshot's own is
		// dropped below like the others.
		if (!found && started && match(d, data))
			found = get_device(d);
		if (d == start)
			started = true;
		put_device(d);
	}
	return found;
}

static int match_devt(struct device *dev, const void *data)
{
	return dev->devt == *(const dev_t *)data;
}

void device_destroy(struct device_class *cls, dev_t devt)
{
	struct device *dev = class_find_device(cls, NULL, &devt, match_devt);
	if (dev) {
		// Drops the lookup's reference first. The one from creation still keeps dev alive, and
		// device_unregister() gives that up. If several devices share devt, only the first one
		// added is removed.
		put_device(dev);
		device_unregister(dev);
	}
}

EXPORT_SYMBOL_GPL(__class_register);
EXPORT_SYMBOL_GPL(class_unregister);
EXPORT_SYMBOL_GPL(class_create);
EXPORT_SYMBOL_GPL(class_destroy);
EXPORT_SYMBOL_GPL(class_create_file);
EXPORT_SYMBOL_GPL(class_remove_file);
EXPORT_SYMBOL_GPL(device_create);
EXPORT_SYMBOL_GPL(device_create_with_groups);
EXPORT_SYMBOL_GPL(device_destroy);
EXPORT_SYMBOL_GPL(class_for_each_device);
EXPORT_SYMBOL_GPL(class_find_device);
