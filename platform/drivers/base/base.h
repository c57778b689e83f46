/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Private to the driver core (platform/drivers/base).
 *
 * Lock order: device_lock(dev) (held across probe and remove) -> a bus's or
 * class's list lock (subsys_private::lock, held only to change or copy its
 * lists) -> deferred_lock; devices_lock (the global device list, shutdown
 * order) and a device's devres_lock are leaves. No lock of the core is held
 * while a driver's callback runs, except the device's own lock.
 */
#include <mutex>
#include <vector>
#include <linux/device.h>
#include <linux/export.h>

struct devres_node;

struct device_private {
	std::mutex lock;                    /* device_lock() */
	std::mutex devres_lock;             /* devres, a leaf */
	std::vector<devres_node *> devres;  /* oldest first; released newest first */
	std::vector<struct device *> children; /* under the parent's devres_lock */
	struct device *device;
	bool registered = false;            /* between device_add() and device_del() */
	bool deferred = false;              /* on the deferred list (deferred_lock) */
};

struct driver_private {
	struct kobject kobj;
	struct device_driver *driver;
	std::vector<struct device *> devices; /* bound devices, under the bus's lock */
};

struct subsys_private {
	struct kset subsys;                 /* /sys/bus/<name> or /sys/class/<name> */
	struct kset *devices_kset;          /* /sys/bus/<name>/devices */
	struct kset *drivers_kset;          /* /sys/bus/<name>/drivers */
	std::mutex lock;                    /* the lists below */
	std::vector<struct device *> devices;
	std::vector<struct device_driver *> drivers;
	struct bus_type *bus;
	struct device_class *cls;
};

/* driver_init(): /sys/devices, /sys/bus, /sys/class, the platform bus. */
void driver_init(void);
int platform_bus_init(void);

namespace drivers_core {
extern struct kset *devices_kset;
extern struct kset *bus_kset;
extern struct kset *class_kset;
extern struct kobject *virtual_dir;

int bus_add_device(struct device *dev);
void bus_remove_device(struct device *dev);
void bus_probe_device(struct device *dev);
int bus_add_driver(struct device_driver *drv);
void bus_remove_driver(struct device_driver *drv);
std::vector<struct device *> bus_devices(struct bus_type *bus);
std::vector<struct device_driver *> bus_drivers(struct bus_type *bus);

int driver_probe_device(struct device_driver *drv, struct device *dev);
int driver_sysfs_add(struct device *dev);
void driver_sysfs_remove(struct device *dev);
void driver_deferred_probe_add(struct device *dev);
void driver_deferred_probe_del(struct device *dev);
void driver_deferred_probe_trigger(void);

int class_add_device(struct device *dev);
void class_remove_device(struct device *dev);
struct kobject *class_dir_for(struct device_class *cls);
} // namespace drivers_core
