// Binding devices and drivers (drivers/base/dd.c): match, probe, bind and
// unbind with the sysfs links, devres released after remove or a failed
// probe, and deferred probing: a device whose probe returns -EPROBE_DEFER
// waits on the pending list; once late initcalls begin, every successful
// bind moves the pending list to the active one and retries it, in order.
// Retries run when the outermost probe of the thread returns, never nested
// inside another driver's probe (where the kernel's work item would not run
// either).
#include <algorithm>
#include <atomic>
#include <deque>
#include "base.h"
#include "../pinctrl/pinctrl.h"
#include <linux/init.h>
#include <linux/printk.h>
#include <linux/module.h>

using namespace drivers_core;

namespace {

std::mutex deferred_lock;
std::deque<struct device *> g_pending, g_active; /* referenced devices */
bool g_deferred_enable;                           /* deferred_probe_initcall() ran */
bool g_initcalls_done;
std::atomic<int> g_trigger_count;
thread_local int t_probe_depth;
thread_local bool t_retry_wanted;
thread_local bool t_in_retry;

void run_deferred_list()
{
	t_in_retry = true;
	for (int guard = 0; guard < 100000; guard++) {
		struct device *dev;
		{
			std::lock_guard<std::mutex> g(deferred_lock);
			if (g_active.empty()) {
				t_in_retry = false;
				return;
			}
			dev = g_active.front();
			g_active.pop_front();
			dev->p->deferred = false;
		}
		bus_probe_device(dev);
		put_device(dev);
	}
	t_in_retry = false;
}

/* Runs the retries a trigger asked for once no probe is running on this thread. */
void probe_done()
{
	if (t_probe_depth || t_in_retry || !t_retry_wanted)
		return;
	t_retry_wanted = false;
	run_deferred_list();
}

void driver_bound(struct device *dev)
{
	struct device_driver *drv = dev->driver;
	printk(KERN_DEBUG "bus: '%s': really_probe: bound device %s to driver %s\n", dev->bus ? dev->bus->name : "",
	       dev_name(dev), drv->name);
	driver_deferred_probe_del(dev);
	driver_deferred_probe_trigger();
	kobject_uevent(&dev->kobj, KOBJ_BIND);
}

int really_probe(struct device *dev, struct device_driver *drv)
{
	int local_trigger_count = g_trigger_count.load();
	int ret;
	if (!try_module_get(drv->owner))
		return -ENODEV;
	dev->driver = drv;
	if (driver_sysfs_add(dev)) {
		printk(KERN_ERR "really_probe: driver_sysfs_add(%s) failed\n", dev_name(dev));
		ret = -ENODEV;
		goto probe_failed;
	}
	/* The default pin state before the driver's probe, as 5.4's pinctrl_bind_pins. */
	ret = pinctrl_bind_pins(dev);
	if (ret)
		goto probe_failed;
	if (dev->bus && dev->bus->probe)
		ret = dev->bus->probe(dev);
	else
		ret = drv->probe ? drv->probe(dev) : 0;
	if (ret)
		goto probe_failed;
	driver_bound(dev);
	return 1;

probe_failed:
	devres_release_all(dev);
	driver_sysfs_remove(dev);
	dev->driver = NULL;
	dev_set_drvdata(dev, NULL);
	module_put(drv->owner);
	switch (ret) {
	case -EPROBE_DEFER:
		printk(KERN_DEBUG "%s %s: Driver %s requests probe deferral\n", dev_driver_string(dev), dev_name(dev),
		       drv->name);
		driver_deferred_probe_add(dev);
		if (local_trigger_count != g_trigger_count.load())
			driver_deferred_probe_trigger();
		break;
	case -ENODEV:
	case -ENXIO:
		printk(KERN_DEBUG "%s: probe of %s rejects match %d\n", drv->name, dev_name(dev), ret);
		break;
	default:
		printk(KERN_WARNING "%s: probe of %s failed with error %d\n", drv->name, dev_name(dev), ret);
	}
	return 0;
}

int driver_match_device(struct device_driver *drv, struct device *dev)
{
	return drv->bus->match ? drv->bus->match(dev, drv) : 1;
}

} // namespace

namespace drivers_core {

void driver_deferred_probe_add(struct device *dev)
{
	std::lock_guard<std::mutex> g(deferred_lock);
	if (dev->p->deferred)
		return;
	dev->p->deferred = true;
	get_device(dev);
	g_pending.push_back(dev);
}

void driver_deferred_probe_del(struct device *dev)
{
	struct device *drop = NULL;
	{
		std::lock_guard<std::mutex> g(deferred_lock);
		if (!dev->p->deferred)
			return;
		dev->p->deferred = false;
		for (auto *q : {&g_pending, &g_active}) {
			auto it = std::find(q->begin(), q->end(), dev);
			if (it != q->end()) {
				q->erase(it);
				drop = dev;
			}
		}
	}
	put_device(drop);
}

void driver_deferred_probe_trigger(void)
{
	if (!g_deferred_enable)
		return;
	g_trigger_count++;
	{
		std::lock_guard<std::mutex> g(deferred_lock);
		for (auto *d : g_pending)
			g_active.push_back(d);
		g_pending.clear();
	}
	t_retry_wanted = true;
}

int driver_probe_device(struct device_driver *drv, struct device *dev)
{
	if (!device_is_registered(dev))
		return -ENODEV;
	t_probe_depth++;
	int ret = really_probe(dev, drv);
	t_probe_depth--;
	return ret;
}

} // namespace drivers_core

int device_bind_driver(struct device *dev)
{
	int ret = driver_sysfs_add(dev);
	if (!ret)
		driver_bound(dev);
	return ret;
}

bool device_is_bound(struct device *dev)
{
	return dev->driver != NULL;
}

/* Tries every driver of the bus on an unbound device; 1 bound, 0 none. */
int device_attach(struct device *dev)
{
	int ret = 0;
	device_lock(dev);
	if (dev->driver) {
		device_unlock(dev);
		return 1;
	}
	for (auto *drv : bus_drivers(dev->bus)) {
		int match = driver_match_device(drv, dev);
		if (match == -EPROBE_DEFER) {
			driver_deferred_probe_add(dev);
			continue;
		}
		if (match <= 0)
			continue;
		ret = driver_probe_device(drv, dev);
		if (ret == 1)
			break;
	}
	device_unlock(dev);
	probe_done();
	return ret;
}

/* Probes every unbound device of the bus that the driver matches. */
int driver_attach(struct device_driver *drv)
{
	for (auto *dev : bus_devices(drv->bus)) {
		int match = driver_match_device(drv, dev);
		if (match == -EPROBE_DEFER)
			driver_deferred_probe_add(dev);
		if (match > 0) {
			device_lock(dev);
			if (!dev->driver)
				driver_probe_device(drv, dev);
			device_unlock(dev);
		}
		put_device(dev);
	}
	probe_done();
	return 0;
}

/* __device_release_driver(): remove, then the device's managed resources, newest first. */
static void release_driver_locked(struct device *dev)
{
	struct device_driver *drv = dev->driver;
	if (!drv)
		return;
	driver_sysfs_remove(dev);
	if (dev->bus && dev->bus->remove)
		dev->bus->remove(dev);
	else if (drv->remove)
		drv->remove(dev);
	devres_release_all(dev);
	dev->driver = NULL;
	dev_set_drvdata(dev, NULL);
	module_put(drv->owner);
	kobject_uevent(&dev->kobj, KOBJ_UNBIND);
}

void device_release_driver(struct device *dev)
{
	device_lock(dev);
	release_driver_locked(dev);
	device_unlock(dev);
}

/* Without initcalls done a missing dependency may still come; afterwards it will not. */
int driver_deferred_probe_check_state(struct device *dev)
{
	if (g_initcalls_done) {
		dev_warn(dev, "ignoring dependency for device, assuming no driver");
		return -ENODEV;
	}
	return -EPROBE_DEFER;
}

int driver_deferred_probe_count(void)
{
	std::lock_guard<std::mutex> g(deferred_lock);
	return (int)(g_pending.size() + g_active.size());
}

/* Late: allow retries, retry everything, then once more with initcalls done. */
static int deferred_probe_initcall(void)
{
	g_deferred_enable = true;
	driver_deferred_probe_trigger();
	probe_done();
	g_initcalls_done = true;
	driver_deferred_probe_trigger();
	probe_done();
	std::vector<struct device *> left;
	{
		std::lock_guard<std::mutex> g(deferred_lock);
		left.assign(g_pending.begin(), g_pending.end());
	}
	for (auto *dev : left)
		dev_info(dev, "deferred probe pending\n");
	return 0;
}
late_initcall(deferred_probe_initcall);

EXPORT_SYMBOL_GPL(device_attach);
EXPORT_SYMBOL_GPL(driver_attach);
EXPORT_SYMBOL_GPL(device_release_driver);
EXPORT_SYMBOL_GPL(device_bind_driver);
EXPORT_SYMBOL_GPL(device_is_bound);
EXPORT_SYMBOL_GPL(driver_deferred_probe_check_state);
