/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The driver model: devices, drivers, buses and classes, with their sysfs
 * directories (/sys/devices/..., /sys/bus/<bus>/{devices,drivers}/...,
 * /sys/class/<class>/...), managed (devm_) resources released in reverse
 * order after remove or a failed probe, and the dev_printk() family with the
 * kernel's "<driver> <device>: " prefix.
 *
 * C++ reserves "class": the kernel's struct class is struct device_class
 * here, and a device's class is dev->cls.
 *
 * Probing: a driver's probe returning -EPROBE_DEFER puts the device on the
 * deferred list; the list is retried after every successful probe once late
 * initcalls have begun (deferred_probe_initcall), as the kernel does.
 */
#include <linux/kernel.h>
#include <linux/types.h>
#include <linux/kobject.h>
#include <linux/sysfs.h>
#include <linux/ioport.h>
#include <linux/gfp.h>
#include <linux/kdev_t.h>

/* Ties devices to the drivers that run them: a device points to its bus, class and type, a driver
   points to its bus, and the bus's match callback pairs the two before a probe. A device is
   initialized, added, bound and later deleted, while its embedded kobject carries the name and the
   reference count. Drivers keep private state in driver_data and hand memory, mappings and undo
   actions to the devm_ calls. The inline helpers work straight on the fields of struct device and
   take no lock. */
struct device;
struct device_driver;
struct device_private;
struct driver_private;
struct subsys_private;
struct device_node;
struct module;
struct of_device_id;
struct fwnode_handle;
struct dev_pm_ops;
struct kobj_uevent_env;
struct lock_class_key;

/* Behaviour shared by devices of one kind within a bus or class. The groups array, like the other
   attribute_group lists here, ends with a NULL pointer. */
struct device_type {
	const char *name;
	const struct attribute_group **groups;
	int (*uevent)(struct device *dev, struct kobj_uevent_env *env);
	char *(*devnode)(struct device *dev, umode_t *mode, kuid_t *uid, kgid_t *gid);
	void (*release)(struct device *dev);
	const struct dev_pm_ops *pm;
};

struct bus_type {
	const char *name;
	const char *dev_name;
	struct device *dev_root;
	const struct attribute_group **bus_groups;
	const struct attribute_group **dev_groups;
	const struct attribute_group **drv_groups;
	/* Nonzero means the driver can handle the device; this runs before any probe, so it should
	   only compare identities and not touch the hardware. */
	int (*match)(struct device *dev, struct device_driver *drv);
	int (*uevent)(struct device *dev, struct kobj_uevent_env *env);
	/* In the Linux driver model a bus probe, when set, is called in place of the driver's own, and
	   the bus code then calls the driver itself. */
	int (*probe)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	const struct dev_pm_ops *pm;
	struct subsys_private *p;
};

/* The default strategy is 0, so a driver structure that leaves probe_type unset gets it. */
enum probe_type {
	PROBE_DEFAULT_STRATEGY,
	PROBE_PREFER_ASYNCHRONOUS,
	PROBE_FORCE_SYNCHRONOUS,
};

struct device_driver {
	const char *name;
	struct bus_type *bus;
	struct module *owner;
	const char *mod_name;
	bool suppress_bind_attrs; /* no bind/unbind files in sysfs */
	enum probe_type probe_type;
	/* The table ends with an empty entry, by Linux convention, so a scan needs no separate length. */
	const struct of_device_id *of_match_table;
	const void *acpi_match_table;
	int (*probe)(struct device *dev);
	int (*remove)(struct device *dev);
	void (*shutdown)(struct device *dev);
	int (*suspend)(struct device *dev, int state);
	int (*resume)(struct device *dev);
	const struct attribute_group **groups;
	const struct dev_pm_ops *pm;
	struct driver_private *p;
};

struct device_class {
	const char *name;
	struct module *owner;
	const struct attribute_group **class_groups;
	const struct attribute_group **dev_groups;
	struct kobject *dev_kobj;
	int (*dev_uevent)(struct device *dev, struct kobj_uevent_env *env);
	char *(*devnode)(struct device *dev, umode_t *mode);
	void (*class_release)(struct device_class *cls);
	void (*dev_release)(struct device *dev);
	struct subsys_private *p;
};

struct dev_links_info {
	int status;
};

/* The system-sleep facts drivers set; the PM core's own fields are not kept. */
struct dev_pm_info {
	/* The two flags are adjacent bit-fields and share storage: writing one rewrites the other, so
	   concurrent writers need a common lock. */
	bool async_suspend : 1; /* may suspend in parallel with others */
	bool is_prepared : 1;   /* between the prepare and complete phases */
};

struct device {
	/* Embedded, not pointed to, so the device lives exactly as long as this kobject's reference
	   count; kobj_to_dev() relies on the embedding. */
	struct kobject kobj;
	struct device *parent;
	struct device_private *p;
	const char *init_name; /* initial name, moved into kobj at device_add() */
	const struct device_type *type;
	struct bus_type *bus;
	struct device_driver *driver;
	void *platform_data;
	void *driver_data;
	struct dev_links_info links;
	struct dev_pm_info power;
	/* A pointer, unlike coherent_dma_mask, so the mask's storage lives elsewhere and must stay
	   valid while the device uses it. */
	u64 *dma_mask;
	u64 coherent_dma_mask;
	struct device_node *of_node;
	struct fwnode_handle *fwnode;
	dev_t devt;
	u32 id;
	struct device_class *cls;
	const struct attribute_group **groups;
	/* Runs when the last reference is dropped, and is the place to free the structure holding the
	   device. Linux uses this callback first, then the type's release, then the class's
	   dev_release. */
	void (*release)(struct device *dev);
	/* These bits share storage as well, so an update of one must not race with an update of its
	   neighbours. */
	bool offline_disabled : 1;
	bool offline : 1;
	bool of_node_reused : 1;
};

static inline struct device *kobj_to_dev(struct kobject *kobj)
{
	/* Steps back from the member to the device around it, so the kobject must be one embedded in a
	   struct device; any other gives a bad pointer. */
	return container_of(kobj, struct device, kobj);
}

static inline const char *dev_name(const struct device *dev)
{
	/* As long as init_name is set it wins and the kobject's name is not looked at. This gives a
	   device a usable name before it has been added. */
	if (dev->init_name)
		return dev->init_name;
	return kobject_name(&dev->kobj);
}
int dev_set_name(struct device *dev, const char *name, ...) __printf(2, 3);

static inline void device_enable_async_suspend(struct device *dev)
{
	/* A call made while the device is prepared is dropped without any error, so the choice stays
	   fixed from prepare to complete. Callers that must know can ask
	   device_async_suspend_enabled(). */
	if (!dev->power.is_prepared)
		dev->power.async_suspend = true;
}
/* Only outside a prepared suspend, as the PM core expects. */
static inline void device_disable_async_suspend(struct device *dev)
{
	if (!dev->power.is_prepared)
		dev->power.async_suspend = false;
}
static inline bool device_async_suspend_enabled(struct device *dev)
{
	return !!dev->power.async_suspend;
}

static inline void *dev_get_drvdata(const struct device *dev)
{
	/* The pointer is untyped, so the reader must cast it to the type that was stored. It is NULL
	   in a zeroed device until dev_set_drvdata() is called. */
	return dev->driver_data;
}
static inline void dev_set_drvdata(struct device *dev, void *data)
{
	/* A plain store: the previous pointer is neither freed nor returned, and ownership of the data
	   stays with the caller. */
	dev->driver_data = data;
}
static inline void *dev_get_platdata(const struct device *dev)
{
	return dev->platform_data;
}
static inline struct device_node *dev_of_node(struct device *dev)
{
	return dev->of_node;
}

/* Devices. */
void device_initialize(struct device *dev);
/* Follows device_initialize(). After a failure, drop the reference with put_device() instead of
   freeing the structure, because the kobject's count owns it by then. */
int __must_check device_add(struct device *dev);
void device_del(struct device *dev);
/* Does device_initialize() and device_add() in one call, so the same rule holds: put_device()
   after a failure, never a direct free. */
int __must_check device_register(struct device *dev);
void device_unregister(struct device *dev);
/* Takes a reference and returns the same device; each successful call needs its own put_device(). */
struct device *get_device(struct device *dev);
void put_device(struct device *dev);
bool device_is_registered(struct device *dev);
/* Stops at the first child for which fn returns nonzero and passes that value back; 0 means every
   child was visited. */
int device_for_each_child(struct device *dev, void *data, int (*fn)(struct device *dev, void *data));
/* The child comes back with a reference held, which the caller drops with put_device(); NULL means
   nothing matched. */
struct device *device_find_child(struct device *dev, void *data, int (*match)(struct device *dev, void *data));
void device_lock(struct device *dev);
void device_unlock(struct device *dev);
const char *dev_driver_string(const struct device *dev);
/* Shuts every device down (drivers' shutdown, newest device first), from the reboot path. */
void device_shutdown(void);

/* Binding. */
int __must_check device_attach(struct device *dev);
int __must_check driver_attach(struct device_driver *drv);
void device_release_driver(struct device *dev);
/* Binds to the driver already stored in dev->driver without calling any probe, for code that has
   chosen and set up the driver by hand. */
int device_bind_driver(struct device *dev);
bool device_is_bound(struct device *dev);
int driver_deferred_probe_check_state(struct device *dev);
/* The devices waiting on the deferred list, in order (devices_deferred in debugfs). */
int driver_deferred_probe_count(void);

/* Drivers and buses. */
int __must_check driver_register(struct device_driver *drv);
void driver_unregister(struct device_driver *drv);
struct device_driver *driver_find(const char *name, struct bus_type *bus);
int __must_check bus_register(struct bus_type *bus);
void bus_unregister(struct bus_type *bus);
/* A NULL start begins with the bus's first device; otherwise the walk goes on after start. A
   nonzero result from fn ends it and is returned. */
int bus_for_each_dev(struct bus_type *bus, struct device *start, void *data, int (*fn)(struct device *dev, void *data));
/* Returns the match with a reference held, so the caller owes a put_device(). */
struct device *bus_find_device(struct bus_type *bus, struct device *start, const void *data,
			       int (*match)(struct device *dev, const void *data));
struct device *bus_find_device_by_name(struct bus_type *bus, struct device *start, const char *name);
int bus_for_each_drv(struct bus_type *bus, struct device_driver *start, void *data,
		     int (*fn)(struct device_driver *, void *));

/* Attributes. */
struct device_attribute {
	/* Embedded so that code given only the struct attribute can get back to this wrapper, and so
	   to show and store, with container_of. */
	struct attribute attr;
	ssize_t (*show)(struct device *dev, struct device_attribute *attr, char *buf);
	ssize_t (*store)(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);
};

/* The name is pasted into the variable: DEVICE_ATTR(speed, 0444, speed_show, NULL) defines
   dev_attr_speed. Put static in front to keep it local to one source file. */
#define DEVICE_ATTR(_name, _mode, _show, _store) \
	struct device_attribute dev_attr_##_name = __ATTR(_name, _mode, _show, _store)
#define DEVICE_ATTR_RW(_name) struct device_attribute dev_attr_##_name = __ATTR_RW(_name)
#define DEVICE_ATTR_RO(_name) struct device_attribute dev_attr_##_name = __ATTR_RO(_name)
#define DEVICE_ATTR_WO(_name) struct device_attribute dev_attr_##_name = __ATTR_WO(_name)
/* Mode 0400 lets only the file's owner read it, for values that ordinary users should not see. */
#define DEVICE_ATTR_ADMIN_RO(_name) struct device_attribute dev_attr_##_name = __ATTR_RO_MODE(_name, 0400)

int __must_check device_create_file(struct device *device, const struct device_attribute *entry);
void device_remove_file(struct device *dev, const struct device_attribute *attr);
int __must_check device_add_groups(struct device *dev, const struct attribute_group **groups);
void device_remove_groups(struct device *dev, const struct attribute_group **groups);
int __must_check device_add_group(struct device *dev, const struct attribute_group *grp);
void device_remove_group(struct device *dev, const struct attribute_group *grp);

struct driver_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device_driver *driver, char *buf);
	ssize_t (*store)(struct device_driver *driver, const char *buf, size_t count);
};
#define DRIVER_ATTR_RW(_name) struct driver_attribute driver_attr_##_name = __ATTR_RW(_name)
#define DRIVER_ATTR_RO(_name) struct driver_attribute driver_attr_##_name = __ATTR_RO(_name)
#define DRIVER_ATTR_WO(_name) struct driver_attribute driver_attr_##_name = __ATTR_WO(_name)
int __must_check driver_create_file(struct device_driver *driver, const struct driver_attribute *attr);
void driver_remove_file(struct device_driver *driver, const struct driver_attribute *attr);

struct class_attribute {
	struct attribute attr;
	ssize_t (*show)(struct device_class *cls, struct class_attribute *attr, char *buf);
	ssize_t (*store)(struct device_class *cls, struct class_attribute *attr, const char *buf, size_t count);
};
#define CLASS_ATTR_RW(_name) struct class_attribute class_attr_##_name = __ATTR_RW(_name)
#define CLASS_ATTR_RO(_name) struct class_attribute class_attr_##_name = __ATTR_RO(_name)
#define CLASS_ATTR_WO(_name) struct class_attribute class_attr_##_name = __ATTR_WO(_name)
int __must_check class_create_file(struct device_class *cls, const struct class_attribute *attr);
void class_remove_file(struct device_class *cls, const struct class_attribute *attr);

/* Classes. */
int __must_check __class_register(struct device_class *cls, struct lock_class_key *key);
/* Passes no lock class key, so callers need not supply one. */
#define class_register(cls) __class_register(cls, NULL)
void class_unregister(struct device_class *cls);
/* Failure comes back as an error pointer, so test with IS_ERR() and not against NULL. Undo with
   class_destroy(); class_unregister() pairs with class_register(). */
struct device_class *class_create(struct module *owner, const char *name);
void class_destroy(struct device_class *cls);
/* Allocates and registers the device, returning an error pointer on failure. device_destroy()
   later finds it by class and devt, so devt should be unique within the class. */
struct device *device_create(struct device_class *cls, struct device *parent, dev_t devt, void *drvdata,
			     const char *fmt, ...) __printf(5, 6);
struct device *device_create_with_groups(struct device_class *cls, struct device *parent, dev_t devt, void *drvdata,
					 const struct attribute_group **groups, const char *fmt, ...) __printf(6, 7);
void device_destroy(struct device_class *cls, dev_t devt);
int class_for_each_device(struct device_class *cls, struct device *start, void *data, int (*fn)(struct device *dev, void *data));
struct device *class_find_device(struct device_class *cls, struct device *start, const void *data,
				 int (*match)(struct device *, const void *));

/* Managed resources: released after remove or a failed probe, newest first. */
typedef void (*dr_release_t)(struct device *dev, void *res);
/* Nonzero selects the resource. A NULL match function accepts the first one whose release function
   is the same. */
typedef int (*dr_match_t)(struct device *dev, void *res, void *match_data);
void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid);
/* Node -1 means no preference for a memory node. The returned memory is not managed until
   devres_add() attaches it to a device; before that, devres_free() gives it back. */
#define devres_alloc(release, size, gfp) devres_alloc_node(release, size, gfp, -1)
void devres_free(void *res);
void devres_add(struct device *dev, void *res);
void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
/* Removes and frees the entry without calling its release function; devres_release() calls it too.
   Use this one when the resource has already been undone by hand. */
int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
int devres_release_all(struct device *dev);

void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp) __attribute__((__malloc__));
static inline void *devm_kzalloc(struct device *dev, size_t size, gfp_t gfp)
{
	/* Adds the zeroing flag to whatever the caller passed, so the memory is cleared whichever
	   flags are given. */
	return devm_kmalloc(dev, size, gfp | __GFP_ZERO);
}
static inline void *devm_kcalloc(struct device *dev, size_t n, size_t size, gfp_t flags)
{
	/* Rejects a product that would wrap. With a 64-bit size_t and size 16, the largest n is 2^60 -
	   1; n = 2^60 would multiply to 0 and yield a block far too small. Testing size first avoids a
	   division by zero. */
	if (size != 0 && n > SIZE_MAX / size)
		return NULL;
	return devm_kmalloc(dev, n * size, flags | __GFP_ZERO);
}
static inline void *devm_kmalloc_array(struct device *dev, size_t n, size_t size, gfp_t flags)
{
	/* The same overflow guard as in devm_kcalloc(), but the memory is not cleared unless flags
	   asks for it. */
	if (size != 0 && n > SIZE_MAX / size)
		return NULL;
	return devm_kmalloc(dev, n * size, flags);
}
void devm_kfree(struct device *dev, const void *p);
char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp);
char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...) __printf(3, 4);
void *devm_kmemdup(struct device *dev, const void *src, size_t len, gfp_t gfp);
int devm_add_action(struct device *dev, void (*action)(void *), void *data);
/* Takes the action off the list without running it; action and data must both equal those given to
   devm_add_action(). */
void devm_remove_action(struct device *dev, void (*action)(void *), void *data);
static inline int devm_add_action_or_reset(struct device *dev, void (*action)(void *), void *data)
{
	int ret = devm_add_action(dev, action, data);
	/* If the action can't be recorded it runs at once, so data is undone either way. The caller
	   just returns the error and must not clean up again, or the undo would happen twice. */
	if (ret)
		action(data);
	return ret;
}
/* Reports failure as an error pointer, to be tested with IS_ERR(), whereas devm_ioremap() returns
   NULL. */
void __iomem *devm_ioremap_resource(struct device *dev, const struct resource *res);
void __iomem *devm_ioremap(struct device *dev, resource_size_t offset, resource_size_t size);
void devm_iounmap(struct device *dev, void __iomem *addr);
void *devm_memremap(struct device *dev, resource_size_t offset, size_t size, unsigned long flags);

/* dev_printk: "<driver> <device>: message" at the given level. */
__printf(3, 4) void dev_printk(const char *level, const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_emerg(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_alert(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_crit(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_err(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_warn(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_notice(const struct device *dev, const char *fmt, ...);
__printf(2, 3) void _dev_info(const struct device *dev, const char *fmt, ...);

#ifndef dev_fmt
/* A source file can define dev_fmt before including this header to put its own prefix on each
   message of the macros below. */
#define dev_fmt(fmt) fmt
#endif
#define dev_emerg(dev, fmt, ...) _dev_emerg(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_crit(dev, fmt, ...) _dev_crit(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_alert(dev, fmt, ...) _dev_alert(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_err(dev, fmt, ...) _dev_err(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_warn(dev, fmt, ...) _dev_warn(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_notice(dev, fmt, ...) _dev_notice(dev, dev_fmt(fmt), ##__VA_ARGS__)
#define dev_info(dev, fmt, ...) _dev_info(dev, dev_fmt(fmt), ##__VA_ARGS__)
#if defined(DEBUG)
#define dev_dbg(dev, fmt, ...) dev_printk(KERN_DEBUG, dev, dev_fmt(fmt), ##__VA_ARGS__)
#else
/* The call is never executed, but the compiler still checks the format against its arguments. The
   arguments are not evaluated, so they must not have side effects the code depends on. */
#define dev_dbg(dev, fmt, ...) \
	({ if (0) dev_printk(KERN_DEBUG, dev, dev_fmt(fmt), ##__VA_ARGS__); })
#endif
/* Verbose messages follow the same DEBUG switch and have none of their own. */
#define dev_vdbg dev_dbg
/* The exchange returns the old flag, so of several CPUs arriving together just one sees false and
   prints. The flag belongs to the place of use, not to the device: a second device reaching the
   same line stays silent. Relaxed order suffices because the flag guards no other data. */
#define dev_level_once(dev_level, dev, fmt, ...)                                            \
	do {                                                                                \
		static bool __print_once;                                                   \
		if (!__atomic_exchange_n(&__print_once, true, __ATOMIC_RELAXED))            \
			dev_level(dev, fmt, ##__VA_ARGS__);                                 \
	} while (0)
/* Not rate limited yet (see platform/README.md). */
#define dev_err_ratelimited(dev, fmt, ...) dev_err(dev, fmt, ##__VA_ARGS__)
#define dev_warn_ratelimited(dev, fmt, ...) dev_warn(dev, fmt, ##__VA_ARGS__)
#define dev_info_ratelimited(dev, fmt, ...) dev_info(dev, fmt, ##__VA_ARGS__)
#define dev_err_once(dev, fmt, ...) dev_level_once(dev_err, dev, fmt, ##__VA_ARGS__)
#define dev_warn_once(dev, fmt, ...) dev_level_once(dev_warn, dev, fmt, ##__VA_ARGS__)
#define dev_info_once(dev, fmt, ...) dev_level_once(dev_info, dev, fmt, ##__VA_ARGS__)
