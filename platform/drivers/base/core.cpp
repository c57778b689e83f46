// Devices: device_initialize/add/del, references and release, names,
// attributes, uevent variables, dev_printk, and device_shutdown(), after
// the kernel's drivers/base/core.c.
#include <algorithm>
#include "base.h"
#include <linux/kobject.h>
#include <linux/of.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/sched.h>
#include <linux/dov_debug_built.h>

namespace drivers_core {
// device_initialize() copies this pointer into each device, so devices_init() has to run before
// the first device is initialized.
struct kset *devices_kset;
struct kobject *virtual_dir;
} // namespace drivers_core

using namespace drivers_core;

namespace {

// Guards g_devices, whose entries carry no reference. device_del() erases a device before its
// caller drops the last one, and device_shutdown() takes its own references under this lock.
std::mutex devices_lock;
std::vector<struct device *> g_devices; /* device_add() order: shutdown goes newest first */

void device_release(struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);
	// Saved now because the release callback normally frees dev. Managed resources go first, while
	// dev and its private data are intact, and p is deleted last.
	struct device_private *p = dev->p;
	devres_release_all(dev);
	// Just one callback runs, the most specific: the device's own, then its type's, then its
	// class's.
	if (dev->release)
		dev->release(dev);
	else if (dev->type && dev->type->release)
		dev->type->release(dev);
	else if (dev->cls && dev->cls->dev_release)
		dev->cls->dev_release(dev);
	else
		WARN(1, "Device '%s' does not have a release() function, it is broken and must be fixed.\n",
		     dev_name(dev));
	delete p;
}

ssize_t dev_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct device_attribute *dev_attr = container_of(attr, struct device_attribute, attr);
	if (!dev_attr->show)
		return -EIO;
	return dev_attr->show(kobj_to_dev(kobj), dev_attr, buf);
}

ssize_t dev_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct device_attribute *dev_attr = container_of(attr, struct device_attribute, attr);
	if (!dev_attr->store)
		return -EIO;
	return dev_attr->store(kobj_to_dev(kobj), dev_attr, buf, count);
}

const struct sysfs_ops dev_sysfs_ops = {
	.show = dev_attr_show,
	.store = dev_attr_store,
};

const struct kobj_type device_ktype = {
	.release = device_release,
	.sysfs_ops = &dev_sysfs_ops,
};

int dev_uevent_filter(struct kset *kset, struct kobject *kobj)
{
	// Must precede kobj_to_dev(): plain directories such as "virtual" are not embedded in a struct
	// device, and the conversion would yield a bogus pointer. Returning 0 suppresses the event.
	if (kobj->ktype != &device_ktype)
		return 0;
	struct device *dev = kobj_to_dev(kobj);
	return dev->bus || dev->cls;
}

const char *dev_uevent_name(struct kset *kset, struct kobject *kobj)
{
	struct device *dev = kobj_to_dev(kobj);
	// The bus wins over the class when a device has both. The filter has already turned away
	// devices with neither.
	if (dev->bus)
		return dev->bus->name;
	if (dev->cls)
		return dev->cls->name;
	return NULL;
}

int dev_uevent(struct kset *kset, struct kobject *kobj, struct kobj_uevent_env *env)
{
	struct device *dev = kobj_to_dev(kobj);
	int retval = 0;
	// Major 0 means the device has no device number, so it gets no node variables here and no
	// "dev" file in device_add().
	if (MAJOR(dev->devt)) {
		add_uevent_var(env, "MAJOR=%u", MAJOR(dev->devt));
		add_uevent_var(env, "MINOR=%u", MINOR(dev->devt));
		add_uevent_var(env, "DEVNAME=%s", dev_name(dev));
	}
	if (dev->type && dev->type->name)
		add_uevent_var(env, "DEVTYPE=%s", dev->type->name);
	if (dev->driver)
		add_uevent_var(env, "DRIVER=%s", dev->driver->name);
	if (dev->of_node) {
		add_uevent_var(env, "OF_NAME=%s", dev->of_node->name);
		add_uevent_var(env, "OF_FULLNAME=%s", dev->of_node->full_name);
		struct property *prop = of_find_property(dev->of_node, "compatible", NULL);
		int n = 0;
		// Numbers the strings from 0 and then reports the total: two compatible strings give
		// OF_COMPATIBLE_0, OF_COMPATIBLE_1 and OF_COMPATIBLE_N=2.
		for (const char *c = of_prop_next_string(prop, NULL); c; c = of_prop_next_string(prop, c))
			add_uevent_var(env, "OF_COMPATIBLE_%d=%s", n++, c);
		add_uevent_var(env, "OF_COMPATIBLE_N=%d", n);
	}
	// Bus, class and type may each add variables, in that order; the first nonzero result skips
	// the rest and is returned.
	if (dev->bus && dev->bus->uevent)
		retval = dev->bus->uevent(dev, env);
	if (!retval && dev->cls && dev->cls->dev_uevent)
		retval = dev->cls->dev_uevent(dev, env);
	if (!retval && dev->type && dev->type->uevent)
		retval = dev->type->uevent(dev, env);
	return retval;
}

const struct kset_uevent_ops device_uevent_ops = {
	.filter = dev_uevent_filter,
	.name = dev_uevent_name,
	.uevent = dev_uevent,
};

ssize_t dev_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	// Prints major and minor with a colon between, so major 8, minor 1 reads as 8:1.
	return print_dev_t(buf, dev->devt);
}
struct device_attribute dev_attr_dev = __ATTR(dev, 0444, dev_show, NULL);

/* The directory a device goes in: its parent's, a class's virtual one, or /sys/devices. */
struct kobject *get_device_parent(struct device *dev, struct device *parent)
{
	// Only parentless class devices use the class's virtual directory; one with a parent sits
	// directly below that parent.
	if (dev->cls && !parent)
		return class_dir_for(dev->cls);
	if (parent)
		return &parent->kobj;
	// With no parent kobject set, kobject_add() falls back to the kset's directory, which
	// device_initialize() made devices_kset.
	return NULL;
}

int add_groups(struct device *dev, const struct attribute_group **groups)
{
	return groups ? sysfs_create_groups(&dev->kobj, groups) : 0;
}

} // namespace

int devices_init(void)
{
	devices_kset = kset_create_and_add("devices", &device_uevent_ops, NULL);
	if (!devices_kset)
		return -ENOMEM;
	// Needs devices_kset as its parent; class_dir_for() later hangs the per-class directories
	// below it.
	virtual_dir = kobject_create_and_add("virtual", &devices_kset->kobj);
	return virtual_dir ? 0 : -ENOMEM;
}

int dev_set_name(struct device *dev, const char *fmt, ...)
{
	va_list vargs;
	va_start(vargs, fmt);
	int err = kobject_set_name_vargs(&dev->kobj, fmt, vargs);
	va_end(vargs);
	return err;
}

// Starts the reference count at one. From here on the device must be given up with put_device(),
// even if device_add() is never called or fails. Private data that already exists is kept.
void device_initialize(struct device *dev)
{
	dev->kobj.kset = devices_kset;
	kobject_init(&dev->kobj, &device_ktype);
	if (!dev->p)
		dev->p = new device_private();
	dev->p->device = dev;
}

struct device *get_device(struct device *dev)
{
	return dev ? kobj_to_dev(kobject_get(&dev->kobj)) : NULL;
}

void put_device(struct device *dev)
{
	if (dev)
		kobject_put(&dev->kobj);
}

bool device_is_registered(struct device *dev)
{
	// The flag goes up late in device_add() and down first in device_del(); driver_probe_device()
	// refuses a device while it is clear.
	return dev->p && dev->p->registered;
}

void device_lock(struct device *dev)
{
	// Held around probe, driver removal and shutdown callbacks, so these can't overlap on one
	// device. It needs the private data from device_initialize() or device_add().
	dev->p->lock.lock();
}

void device_unlock(struct device *dev)
{
	dev->p->lock.unlock();
}

// Makes an initialized device visible: name, directory, class, attributes, bus, then the global
// and parent lists, and last the uevent and probe. On failure the finished steps are undone, but
// the caller's own reference remains and is still the caller's to put.
int device_add(struct device *dev)
{
	int error;
	// Keeps dev alive for the length of this call; both exits drop it again.
	dev = get_device(dev);
	if (!dev)
		return -EINVAL;
	if (!dev->p) {
		dev->p = new device_private();
		dev->p->device = dev;
	}
	if (dev->init_name) {
		dev_set_name(dev, "%s", dev->init_name);
		// The name now lives in the kobject, so the initial one is used once and cleared.
		dev->init_name = NULL;
	}
	// Fallback name from the bus prefix and the id: prefix "cpu" with id 3 gives "cpu3". A device
	// still unnamed after this is refused.
	if (!dev_name(dev) && dev->bus && dev->bus->dev_name)
		dev_set_name(dev, "%s%u", dev->bus->dev_name, dev->id);
	if (!dev_name(dev)) {
		put_device(dev);
		return -EINVAL;
	}
	// On success this reference is kept while the device is registered, and device_del() drops it.
	struct device *parent = get_device(dev->parent);
	struct kobject *kobj = get_device_parent(dev, parent);
	if (kobj)
		dev->kobj.parent = kobj;
	error = kobject_add(&dev->kobj, dev->kobj.parent, NULL);
	if (error)
		goto err_put;
	if (dev->cls && (error = class_add_device(dev)))
		goto err_del;
	// Class, type and device attributes are created before the KOBJ_ADD event below, so userspace
	// reacting to the event already finds them.
	if (dev->cls && (error = add_groups(dev, dev->cls->dev_groups)))
		goto err_class;
	if (dev->type && (error = add_groups(dev, dev->type->groups)))
		goto err_class;
	if ((error = add_groups(dev, dev->groups)))
		goto err_class;
	if ((error = bus_add_device(dev)))
		goto err_class;
	if (MAJOR(dev->devt) && (error = device_create_file(dev, &dev_attr_dev)))
		goto err_bus;
	// Has to be set before bus_probe_device(), or driver_probe_device() would return -ENODEV.
	dev->p->registered = true;
	{
		std::lock_guard<std::mutex> g(devices_lock);
		g_devices.push_back(dev);
	}
	if (parent) {
		// The parent's devres_lock also guards its list of children. The block ends before the
		// probe, which may add or remove children of the same parent.
		std::lock_guard<std::mutex> g(parent->p->devres_lock);
		parent->p->children.push_back(dev);
	}
	// Sent ahead of the probe so that listeners see the device added before a bind event for it.
	kobject_uevent(&dev->kobj, KOBJ_ADD);
	bus_probe_device(dev);
	put_device(dev);
	return 0;
// The labels fall through, each undoing one earlier step, so a jump must target the label for the
// last step that succeeded.
err_bus:
	bus_remove_device(dev);
err_class:
	if (dev->cls)
		class_remove_device(dev);
err_del:
	kobject_del(&dev->kobj);
err_put:
	// Cleared before the parent's reference goes, so the kobject no longer points at a directory
	// it has no hold on.
	dev->kobj.parent = NULL;
	put_device(parent);
	put_device(dev);
	return error;
}

// Takes back what device_add() set up but leaves the caller's reference, so dev stays valid until
// the caller puts it.
void device_del(struct device *dev)
{
	struct device *parent = dev->parent;
	// Cleared first, so that no new probe starts while the device is being taken apart.
	dev->p->registered = false;
	{
		std::lock_guard<std::mutex> g(devices_lock);
		g_devices.erase(std::remove(g_devices.begin(), g_devices.end(), dev), g_devices.end());
	}
	if (parent) {
		std::lock_guard<std::mutex> g(parent->p->devres_lock);
		auto &c = parent->p->children;
		c.erase(std::remove(c.begin(), c.end(), dev), c.end());
	}
	if (MAJOR(dev->devt))
		device_remove_file(dev, &dev_attr_dev);
	bus_remove_device(dev);
	if (dev->cls)
		class_remove_device(dev);
	// Sent while the kobject is still in the tree, because the event's path is built from its
	// place there.
	kobject_uevent(&dev->kobj, KOBJ_REMOVE);
	kobject_del(&dev->kobj);
	// Matches the parent reference device_add() kept.
	put_device(parent);
}

// If this fails, the caller must still call put_device(), since device_initialize() has already
// taken the first reference.
int device_register(struct device *dev)
{
	device_initialize(dev);
	return device_add(dev);
}

void device_unregister(struct device *dev)
{
	device_del(dev);
	// Drops the reference from device_initialize(). Others may still hold the device, so its
	// release can come later.
	put_device(dev);
}

int device_for_each_child(struct device *parent, void *data, int (*fn)(struct device *dev, void *data))
{
	if (!parent || !parent->p)
		return 0;
	std::vector<struct device *> kids;
	{
		std::lock_guard<std::mutex> g(parent->p->devres_lock);
		// The copy lets fn run without the lock, so it may unregister the child it is given, which
		// needs the same lock in device_del(). The first nonzero result ends the walk and is
		// returned.
		kids = parent->p->children;
	}
	for (auto *c : kids) {
		int error = fn(c, data);
		if (error)
			return error;
	}
	return 0;
}

struct device *device_find_child(struct device *parent, void *data, int (*match)(struct device *dev, void *data))
{
	if (!parent || !parent->p)
		return NULL;
	std::vector<struct device *> kids;
	{
		std::lock_guard<std::mutex> g(parent->p->devres_lock);
		kids = parent->p->children;
	}
	for (auto *c : kids)
		if (match(c, data))
			return get_device(c);
	return NULL;
}

int device_create_file(struct device *dev, const struct device_attribute *attr)
{
	return dev ? sysfs_create_file(&dev->kobj, &attr->attr) : -EINVAL;
}

void device_remove_file(struct device *dev, const struct device_attribute *attr)
{
	if (dev)
		sysfs_remove_file(&dev->kobj, &attr->attr);
}

int device_add_groups(struct device *dev, const struct attribute_group **groups)
{
	return add_groups(dev, groups);
}

void device_remove_groups(struct device *dev, const struct attribute_group **groups)
{
	if (groups)
		sysfs_remove_groups(&dev->kobj, groups);
}

int device_add_group(struct device *dev, const struct attribute_group *grp)
{
	return sysfs_create_group(&dev->kobj, grp);
}

void device_remove_group(struct device *dev, const struct attribute_group *grp)
{
	sysfs_remove_group(&dev->kobj, grp);
}

/* The driver's name when bound, else the bus's, else the class's. */
const char *dev_driver_string(const struct device *dev)
{
	// Unbinding can clear the driver at any moment; a single read makes the NULL test and the name
	// use the same pointer.
	struct device_driver *drv = READ_ONCE(dev->driver);
	return drv ? drv->name : (dev->bus ? dev->bus->name : (dev->cls ? dev->cls->name : ""));
}

/* Reboot path: shutdown callbacks, newest device first, as device_shutdown() does. */
void device_shutdown(void)
{
	std::vector<struct device *> devs;
	{
		std::lock_guard<std::mutex> g(devices_lock);
		dovdbg_base_built_set_task_in_dev_shutdown(current);
		// Reversed copy of the add order: devices added as A, B, C are shut down as C, B, A, so a
		// child goes before a parent that was registered ahead of it.
		devs.assign(g_devices.rbegin(), g_devices.rend());
		// References are taken under the lock, because the callbacks run without it and a device
		// may be removed meanwhile.
		for (auto *d : devs)
			get_device(d);
	}
	for (auto *dev : devs) {
		device_lock(dev);
		// A bus callback replaces the driver's; calling the driver is then up to the bus.
		if (dev->bus && dev->bus->shutdown)
			dev->bus->shutdown(dev);
		else if (dev->driver && dev->driver->shutdown)
			dev->driver->shutdown(dev);
		device_unlock(dev);
		put_device(dev);
	}
	dovdbg_base_built_set_task_in_dev_shutdown(NULL);
}

static void vdev_printk(const char *level, const struct device *dev, const char *fmt, va_list args)
{
	// Text beyond 1023 characters is cut off. No newline is added, so callers supply their own.
	char msg[1024];
	vsnprintf(msg, sizeof(msg), fmt, args);
	if (dev)
		printk("%s%s %s: %s", level, dev_driver_string(dev), dev_name(dev), msg);
	else
		printk("%s(NULL device *): %s", level, msg);
}

void dev_printk(const char *level, const struct device *dev, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	vdev_printk(level, dev, fmt, args);
	va_end(args);
}

// Generates one variadic function per log level. Each has to open its own va_list, since variable
// arguments can only be passed on in that form.
#define define_dev_printk_level(func, kern_level)                         \
	void func(const struct device *dev, const char *fmt, ...)         \
	{                                                                 \
		va_list args;                                             \
		va_start(args, fmt);                                      \
		vdev_printk(kern_level, dev, fmt, args);                  \
		va_end(args);                                             \
	}

define_dev_printk_level(_dev_emerg, KERN_EMERG)
define_dev_printk_level(_dev_alert, KERN_ALERT)
define_dev_printk_level(_dev_crit, KERN_CRIT)
define_dev_printk_level(_dev_err, KERN_ERR)
define_dev_printk_level(_dev_warn, KERN_WARNING)
define_dev_printk_level(_dev_notice, KERN_NOTICE)
define_dev_printk_level(_dev_info, KERN_INFO)

EXPORT_SYMBOL(dev_printk);
EXPORT_SYMBOL(_dev_emerg);
EXPORT_SYMBOL(_dev_alert);
EXPORT_SYMBOL(_dev_crit);
EXPORT_SYMBOL(_dev_err);
EXPORT_SYMBOL(_dev_warn);
EXPORT_SYMBOL(_dev_notice);
EXPORT_SYMBOL(_dev_info);
EXPORT_SYMBOL_GPL(device_initialize);
EXPORT_SYMBOL_GPL(device_add);
EXPORT_SYMBOL_GPL(device_del);
EXPORT_SYMBOL_GPL(device_register);
EXPORT_SYMBOL_GPL(device_unregister);
EXPORT_SYMBOL_GPL(get_device);
EXPORT_SYMBOL_GPL(put_device);
EXPORT_SYMBOL_GPL(dev_set_name);
EXPORT_SYMBOL_GPL(device_create_file);
EXPORT_SYMBOL_GPL(device_remove_file);
EXPORT_SYMBOL_GPL(device_for_each_child);
EXPORT_SYMBOL_GPL(device_find_child);
EXPORT_SYMBOL(dev_driver_string);
EXPORT_SYMBOL_GPL(device_add_groups);
EXPORT_SYMBOL_GPL(device_remove_groups);
EXPORT_SYMBOL_GPL(device_add_group);
EXPORT_SYMBOL_GPL(device_remove_group);
EXPORT_SYMBOL_GPL(device_is_registered);
EXPORT_SYMBOL_GPL(device_lock);
EXPORT_SYMBOL_GPL(device_unlock);
