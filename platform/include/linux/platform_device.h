/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The platform bus: devices made from device-tree nodes with a
 * "compatible" (or registered by code), drivers matched by of_match_table,
 * then id_table, then name. Devices live in /sys/devices/platform/.
 */
#include <linux/device.h>
#include <linux/mod_devicetable.h>
#include <linux/module.h>

/* Describes platform devices and their drivers as wrappers around the generic device and
   device_driver objects, with container_of leading from the inner object back to the wrapper. A
   device is either registered whole, or allocated, given resources and data, and then added. A
   driver registers together with its owning module, and its callbacks receive the platform_device
   rather than the generic device. Macros at the end generate the init and exit functions for
   drivers that only need to register and unregister. */
#define PLATFORM_DEVID_NONE (-1)
#define PLATFORM_DEVID_AUTO (-2)

struct platform_device {
	const char *name;
	int id;
	bool id_auto;
	/* Embedded by value, because to_platform_device() subtracts this member's offset; a pointer to
	   a device that lives elsewhere would yield a bogus platform_device. */
	struct device dev;
	u64 platform_dma_mask;
	u32 num_resources;
	struct resource *resource;
	const struct platform_device_id *id_entry;
	char *driver_override;
};

/* Does no check of its own: where the bus of a device is uncertain, test dev_is_platform() first. */
#define to_platform_device(x) container_of((x), struct platform_device, dev)
#define platform_get_device_id(pdev) ((pdev)->id_entry)
#define dev_is_platform(dev) ((dev)->bus == &platform_bus_type)

extern struct bus_type platform_bus_type;
extern struct device platform_bus;

struct platform_driver {
	int (*probe)(struct platform_device *);
	int (*remove)(struct platform_device *);
	void (*shutdown)(struct platform_device *);
	int (*suspend)(struct platform_device *, int state);
	int (*resume)(struct platform_device *);
	/* Generic half that the driver core handles; to_platform_driver() recovers the callbacks
	   around it. */
	struct device_driver driver;
	const struct platform_device_id *id_table;
	bool prevent_deferred_probe;
};

#define to_platform_driver(drv) (container_of((drv), struct platform_driver, driver))

/* num counts only resources of the requested type, from 0: in a list of memory, interrupt, memory,
   asking for memory with num 1 gives the third entry. */
struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num);
struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type, const char *name);
/* Failure is a negative errno, so keep the result in a signed int and test it before use. */
int platform_get_irq(struct platform_device *dev, unsigned int num);
int platform_get_irq_optional(struct platform_device *dev, unsigned int num);
int platform_irq_count(struct platform_device *dev);
int platform_get_irq_byname(struct platform_device *dev, const char *name);
/* Failure comes back as an ERR_PTR, so test with IS_ERR(), not against NULL; the mapping is undone
   automatically when the driver detaches. */
void __iomem *devm_platform_ioremap_resource(struct platform_device *pdev, unsigned int index);

int platform_device_register(struct platform_device *pdev);
void platform_device_unregister(struct platform_device *pdev);
/* Until platform_device_add() succeeds, drop the device with platform_device_put(), which releases
   the reference taken here, rather than freeing it directly. */
struct platform_device *platform_device_alloc(const char *name, int id);
int platform_device_add_resources(struct platform_device *pdev, const struct resource *res, unsigned int num);
int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size);
int platform_device_add(struct platform_device *pdev);
void platform_device_del(struct platform_device *pdev);
void platform_device_put(struct platform_device *pdev);
struct platform_device *platform_device_register_simple(const char *name, int id, const struct resource *res,
							 unsigned int num);
struct platform_device *platform_device_register_data(struct device *parent, const char *name, int id,
						       const void *data, size_t size);

int __platform_driver_register(struct platform_driver *drv, struct module *owner);
/* A macro, so that THIS_MODULE expands in the calling module and names it as owner. */
#define platform_driver_register(drv) __platform_driver_register(drv, THIS_MODULE)
void platform_driver_unregister(struct platform_driver *drv);
int __platform_driver_probe(struct platform_driver *driver, int (*probe)(struct platform_device *),
			    struct module *module);
#define platform_driver_probe(drv, probe) __platform_driver_probe(drv, probe, THIS_MODULE)

/* The pointer sits in the embedded dev, so callbacks given only a struct device reach the same
   value through dev_get_drvdata(). */
static inline void *platform_get_drvdata(const struct platform_device *pdev)
{
	return dev_get_drvdata(&pdev->dev);
}
static inline void platform_set_drvdata(struct platform_device *pdev, void *data)
{
	dev_set_drvdata(&pdev->dev, data);
}

/* module_driver(): init registers, exit unregisters; built in, device_initcall. */
#define module_driver(__driver, __register, __unregister, ...)          \
	static int __init __PASTE(__driver, _init)(void)                 \
	{                                                                \
		return __register(&(__driver), ##__VA_ARGS__);           \
	}                                                                \
	module_init(__PASTE(__driver, _init));                           \
	static void __exit __PASTE(__driver, _exit)(void)                \
	{                                                                \
		__unregister(&(__driver), ##__VA_ARGS__);                \
	}                                                                \
	module_exit(__PASTE(__driver, _exit))

/* Generates no exit function, so the driver is never unregistered through it. */
#define builtin_driver(__driver, __register, ...)                     \
	static int __init __PASTE(__driver, _init)(void)               \
	{                                                              \
		return __register(&(__driver), ##__VA_ARGS__);         \
	}                                                              \
	device_initcall(__PASTE(__driver, _init))

/* The argument is pasted into function names, so it must be a plain identifier: foo_driver yields
   foo_driver_init and foo_driver_exit. */
#define module_platform_driver(__platform_driver) \
	module_driver(__platform_driver, platform_driver_register, platform_driver_unregister)
#define builtin_platform_driver(__platform_driver) builtin_driver(__platform_driver, platform_driver_register)

