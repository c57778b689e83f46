// Buses (drivers/base/bus.c): /sys/bus/<bus>/{devices,drivers}, a driver's
// directory with bind/unbind (unless suppress_bind_attrs), the device and
// driver lists, and the probe that adding either one starts.
#include <algorithm>
#include "base.h"
#include <linux/printk.h>
#include <linux/slab.h>

namespace drivers_core {
// Keeps each bus's lists of devices and drivers, mirrors them in sysfs, and starts probing when
// either side grows. bus_register() must run first, since it creates the private data in bus->p
// that the other calls depend on. Adding a device or driver puts it on its list and then tries to
// attach it; removal takes it off the list before unbinding. Walks work on copies of the lists, so
// callbacks run without the bus's lock and may come back into this code.
struct kset *bus_kset;
}
using namespace drivers_core;

namespace {

struct driver_private *to_driver(struct kobject *obj)
{
	return container_of(obj, struct driver_private, kobj);
}

ssize_t drv_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct driver_attribute *da = container_of(attr, struct driver_attribute, attr);
	// An attribute without a show method gives the reader -EIO; a missing store method does the
	// same for writes.
	return da->show ? da->show(to_driver(kobj)->driver, buf) : -EIO;
}

ssize_t drv_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct driver_attribute *da = container_of(attr, struct driver_attribute, attr);
	return da->store ? da->store(to_driver(kobj)->driver, buf, count) : -EIO;
}

const struct sysfs_ops driver_sysfs_ops = {
	.show = drv_attr_show,
	.store = drv_attr_store,
};

void driver_release(struct kobject *kobj)
{
	// Runs when the last reference to the kobject goes. The driver_private must therefore be given
	// up with kobject_put() and not deleted directly.
	delete to_driver(kobj);
}

const struct kobj_type driver_ktype = {
	.release = driver_release,
	.sysfs_ops = &driver_sysfs_ops,
};

/* "unbind": releases the named device from this driver. */
ssize_t unbind_store(struct device_driver *drv, const char *buf, size_t count)
{
	// The text ends at the first NUL or after count bytes, and trailing newlines are dropped: a
	// write of "dev0\n" looks up "dev0".
	std::string name(buf, strnlen(buf, count));
	while (!name.empty() && name.back() == '\n')
		name.pop_back();
	struct device *dev = bus_find_device_by_name(drv->bus, NULL, name.c_str());
	int err = -ENODEV;
	// A device bound to another driver is left alone and the write fails with -ENODEV.
	if (dev && dev->driver == drv) {
		device_release_driver(dev);
		// Returning the full count tells the writer that the whole input was used.
		err = count;
	}
	// Drops the reference that the lookup by name took.
	put_device(dev);
	return err;
}

/* "bind": probes the named unbound device with this driver. */
ssize_t bind_store(struct device_driver *drv, const char *buf, size_t count)
{
	std::string name(buf, strnlen(buf, count));
	while (!name.empty() && name.back() == '\n')
		name.pop_back();
	struct device *dev = bus_find_device_by_name(drv->bus, NULL, name.c_str());
	int err = -ENODEV;
	// A bus without a match method accepts any pairing. The comparison with 0 matters because
	// match may return a negative error, which must not pass as a match.
	if (dev && !dev->driver && (!drv->bus->match || drv->bus->match(dev, drv) > 0)) {
		device_lock(dev);
		// The first look at dev->driver was made without the lock, so another thread may have
		// bound the device since; this check under the lock decides.
		if (!dev->driver)
			err = driver_probe_device(drv, dev);
		device_unlock(dev);
		// Success is judged by the binding itself, not by the probe's return value. A probe that
		// returned no error but left the device unbound becomes -ENODEV.
		err = dev->driver == drv ? (int)count : (err < 0 ? err : -ENODEV);
	}
	put_device(dev);
	return err;
}

struct driver_attribute driver_attr_unbind = __ATTR(unbind, 0200, NULL, unbind_store);
struct driver_attribute driver_attr_bind = __ATTR(bind, 0200, NULL, bind_store);

} // namespace

int buses_init(void)
{
	bus_kset = kset_create_and_add("bus", NULL, NULL);
	return bus_kset ? 0 : -ENOMEM;
}

int bus_register(struct bus_type *bus)
{
	auto *priv = new subsys_private();
	priv->bus = bus;
	bus->p = priv;
	kobject_set_name(&priv->subsys.kobj, "%s", bus->name);
	// Must be set before kset_register(), which then places the bus's directory under /sys/bus.
	priv->subsys.kobj.kset = bus_kset;
	int retval = kset_register(&priv->subsys);
	if (retval)
		goto out;
	priv->devices_kset = kset_create_and_add("devices", NULL, &priv->subsys.kobj);
	priv->drivers_kset = kset_create_and_add("drivers", NULL, &priv->subsys.kobj);
	if (!priv->devices_kset || !priv->drivers_kset) {
		retval = -ENOMEM;
		goto out;
	}
	if (bus->bus_groups && (retval = sysfs_create_groups(&priv->subsys.kobj, bus->bus_groups)))
		goto out;
	pr_debug("bus: '%s': registered\n", bus->name);
	return 0;
out:
	pr_err("bus: '%s': cannot register (%d)\n", bus->name, retval);
	return retval;
}

void bus_unregister(struct bus_type *bus)
{
	if (!bus->p)
		return;
	// The two inner directories go before the bus's own directory that contains them.
	kset_unregister(bus->p->drivers_kset);
	kset_unregister(bus->p->devices_kset);
	kset_unregister(&bus->p->subsys);
}

namespace drivers_core {

std::vector<struct device *> bus_devices(struct bus_type *bus)
{
	std::vector<struct device *> out;
	if (!bus || !bus->p)
		return out;
	std::lock_guard<std::mutex> g(bus->p->lock);
	out = bus->p->devices;
	// The references are taken while the lock still keeps the devices listed. The caller owns them
	// and must call put_device() on each entry.
	for (auto *d : out)
		get_device(d);
	return out;
}

std::vector<struct device_driver *> bus_drivers(struct bus_type *bus)
{
	std::vector<struct device_driver *> out;
	if (!bus || !bus->p)
		return out;
	std::lock_guard<std::mutex> g(bus->p->lock);
	// Unlike bus_devices(), this takes no references, so the drivers must stay registered while
	// the caller uses the copy.
	return bus->p->drivers;
}

int bus_add_device(struct device *dev)
{
	struct bus_type *bus = dev->bus;
	// A device without a registered bus is not an error; there is just nothing to add.
	if (!bus || !bus->p)
		return 0;
	int error = 0;
	if (bus->dev_groups && (error = sysfs_create_groups(&dev->kobj, bus->dev_groups)))
		return error;
	error = sysfs_create_link(&bus->p->devices_kset->kobj, &dev->kobj, dev_name(dev));
	if (!error)
		error = sysfs_create_link(&dev->kobj, &bus->p->subsys.kobj, "subsystem");
	if (error)
		return error;
	std::lock_guard<std::mutex> g(bus->p->lock);
	// Listed only once its links exist, so a walk over the bus finds devices with their sysfs
	// entries in place.
	bus->p->devices.push_back(dev);
	return 0;
}

void bus_probe_device(struct device *dev)
{
	if (dev->bus && dev->bus->p)
		if (device_attach(dev) < 0)
			return;
}

void bus_remove_device(struct device *dev)
{
	struct bus_type *bus = dev->bus;
	if (!bus || !bus->p)
		return;
	sysfs_remove_link(&dev->kobj, "subsystem");
	sysfs_remove_link(&bus->p->devices_kset->kobj, dev_name(dev));
	if (bus->dev_groups)
		sysfs_remove_groups(&dev->kobj, bus->dev_groups);
	{
		std::lock_guard<std::mutex> g(bus->p->lock);
		auto &v = bus->p->devices;
		// Off the list before the driver is released, so a later bus_devices() copy doesn't offer
		// the device to a driver being added.
		v.erase(std::remove(v.begin(), v.end(), dev), v.end());
	}
	// Taken off the deferred list before the unbind, so a pending retry doesn't pick up the
	// departing device.
	driver_deferred_probe_del(dev);
	device_release_driver(dev);
}

int bus_add_driver(struct device_driver *drv)
{
	struct bus_type *bus = drv->bus;
	if (!bus || !bus->p)
		return -EINVAL;
	auto *priv = new driver_private();
	priv->driver = drv;
	drv->p = priv;
	priv->kobj.kset = bus->p->drivers_kset;
	int error = kobject_init_and_add(&priv->kobj, &driver_ktype, NULL, "%s", drv->name);
	if (error) {
		// The kobject is initialised even when adding it failed, so this put frees priv through
		// driver_release().
		kobject_put(&priv->kobj);
		drv->p = NULL;
		return error;
	}
	if (!drv->suppress_bind_attrs) {
		// A failure here or with the groups below is only logged: the driver still works, without
		// those files.
		if (driver_create_file(drv, &driver_attr_bind) || driver_create_file(drv, &driver_attr_unbind))
			pr_err("bus_add_driver: bind/unbind files of %s failed\n", drv->name);
	}
	if (drv->groups && sysfs_create_groups(&priv->kobj, drv->groups))
		pr_err("bus_add_driver: groups of %s failed\n", drv->name);
	{
		std::lock_guard<std::mutex> g(bus->p->lock);
		// Listed before driver_attach() runs, so a device added meanwhile can already find this
		// driver through bus_drivers().
		bus->p->drivers.push_back(drv);
	}
	kobject_uevent(&priv->kobj, KOBJ_ADD);
	return driver_attach(drv);
}

void bus_remove_driver(struct device_driver *drv)
{
	struct bus_type *bus = drv->bus;
	if (!bus || !bus->p || !drv->p)
		return;
	{
		std::lock_guard<std::mutex> g(bus->p->lock);
		auto &v = bus->p->drivers;
		// Delisted first, so that devices added from here on don't find the driver while its
		// present ones are being released.
		v.erase(std::remove(v.begin(), v.end(), drv), v.end());
	}
	for (auto *dev : bus_devices(bus)) {
		device_lock(dev);
		// The lock is held just for this comparison and dropped again, because
		// device_release_driver() takes the device's lock itself.
		bool mine = dev->driver == drv;
		device_unlock(dev);
		if (mine)
			device_release_driver(dev);
		put_device(dev);
	}
	kobject_uevent(&drv->p->kobj, KOBJ_REMOVE);
	kobject_del(&drv->p->kobj);
	// Drops the reference from registration, and priv may be freed here. Clearing drv->p
	// afterwards makes a second driver_unregister() warn and return.
	kobject_put(&drv->p->kobj);
	drv->p = NULL;
}

/* <driver>/<device> and <device>/driver links. */
int driver_sysfs_add(struct device *dev)
{
	struct device_driver *drv = dev->driver;
	if (!drv || !drv->p)
		return 0;
	int ret = sysfs_create_link(&drv->p->kobj, &dev->kobj, kobject_name(&dev->kobj));
	if (ret)
		return ret;
	ret = sysfs_create_link(&dev->kobj, &drv->p->kobj, "driver");
	// Undoes the first link, so a failure leaves neither of the pair behind.
	if (ret)
		sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
	return ret;
}

void driver_sysfs_remove(struct device *dev)
{
	struct device_driver *drv = dev->driver;
	// Needs dev->driver still set, so it has to run before the binding is cleared.
	if (!drv || !drv->p)
		return;
	sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
	sysfs_remove_link(&dev->kobj, "driver");
}

} // namespace drivers_core

int bus_for_each_dev(struct bus_type *bus, struct device *start, void *data, int (*fn)(struct device *, void *))
{
	int error = 0;
	auto devs = bus_devices(bus);
	bool started = !start;
	for (auto *dev : devs) {
		// start itself is skipped and the walk begins after it. Once fn returns nonzero it is not
		// called again, but the loop runs on to drop the remaining references.
		if (!error && started)
			error = fn(dev, data);
		if (dev == start)
			started = true;
		put_device(dev);
	}
	return error;
}

struct device *bus_find_device(struct bus_type *bus, struct device *start, const void *data,
			       int (*match)(struct device *dev, const void *data))
{
	struct device *found = NULL;
	auto devs = bus_devices(bus);
	bool started = !start;
	for (auto *dev : devs) {
		// The match gets a second reference, which outlives the put below and passes to the
		// caller.
		if (!found && started && match(dev, data))
			found = get_device(dev);
		if (dev == start)
			started = true;
		put_device(dev);
	}
	return found;
}

static int match_name(struct device *dev, const void *data)
{
	// sysfs_streq() ignores one trailing newline, so names written through sysfs compare equal.
	return sysfs_streq(dev_name(dev), (const char *)data);
}

struct device *bus_find_device_by_name(struct bus_type *bus, struct device *start, const char *name)
{
	return bus_find_device(bus, start, name, match_name);
}

int bus_for_each_drv(struct bus_type *bus, struct device_driver *start, void *data,
		     int (*fn)(struct device_driver *, void *))
{
	bool started = !start;
	for (auto *drv : bus_drivers(bus)) {
		if (started) {
			int error = fn(drv, data);
			// Can return at once, since the copied driver list holds no references to drop.
			if (error)
				return error;
		}
		if (drv == start)
			started = true;
	}
	return 0;
}

struct device_driver *driver_find(const char *name, struct bus_type *bus)
{
	for (auto *drv : bus_drivers(bus))
		if (!strcmp(drv->name, name))
			return drv;
	// A name is looked up within one bus, so drivers on different buses may share it.
	return NULL;
}

int driver_register(struct device_driver *drv)
{
	if (!drv->bus || !drv->bus->p) {
		pr_err("Driver '%s' was unable to register with bus_type '%s' because the bus was not initialized.\n",
		       drv->name, drv->bus ? drv->bus->name : "");
		return -EINVAL;
	}
	if (driver_find(drv->name, drv->bus)) {
		pr_err("Error: Driver '%s' is already registered, aborting...\n", drv->name);
		return -EBUSY;
	}
	return bus_add_driver(drv);
}

void driver_unregister(struct device_driver *drv)
{
	// drv->p is set only while the driver is registered, which makes it the test for an unregister
	// without a matching register.
	if (!drv || !drv->p) {
		WARN(1, "Unexpected driver unregister!\n");
		return;
	}
	bus_remove_driver(drv);
}

int driver_create_file(struct device_driver *drv, const struct driver_attribute *attr)
{
	return drv && drv->p ? sysfs_create_file(&drv->p->kobj, &attr->attr) : -EINVAL;
}

void driver_remove_file(struct device_driver *drv, const struct driver_attribute *attr)
{
	if (drv && drv->p)
		sysfs_remove_file(&drv->p->kobj, &attr->attr);
}

EXPORT_SYMBOL_GPL(bus_register);
EXPORT_SYMBOL_GPL(bus_unregister);
EXPORT_SYMBOL_GPL(bus_for_each_dev);
EXPORT_SYMBOL_GPL(bus_find_device);
EXPORT_SYMBOL_GPL(bus_find_device_by_name);
EXPORT_SYMBOL_GPL(bus_for_each_drv);
EXPORT_SYMBOL_GPL(driver_find);
EXPORT_SYMBOL_GPL(driver_register);
EXPORT_SYMBOL_GPL(driver_unregister);
EXPORT_SYMBOL_GPL(driver_create_file);
EXPORT_SYMBOL_GPL(driver_remove_file);
