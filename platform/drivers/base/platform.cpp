// The platform bus (drivers/base/platform.c): devices in
// /sys/devices/platform, matching by device tree, id table, then name, the
// probe/remove wrappers of platform drivers, and resource lookups.
#include "base.h"
#include <linux/of_device.h>
#include <linux/platform_device.h>
#include <linux/printk.h>
#include <linux/slab.h>

// Registers the platform bus and its root device, and ties platform devices and drivers to the
// generic driver core. platform_bus_init() must run first, since devices default to this parent
// and drivers are registered on this bus type. A device is allocated, given copied resources or
// data, then added; once it matches a driver, the platform_drv_ wrappers convert to platform types
// and call the driver's own hooks. From device_initialize() on, a device is dropped by reference
// count, not freed directly. Automatic ids come from one table under ida_lock.
struct device platform_bus = {
	.init_name = "platform",
};

namespace {

// The table ends at an entry with an empty name. The hit is saved in id_entry, where the driver
// can read which entry matched.
const struct platform_device_id *platform_match_id(const struct platform_device_id *id,
						   struct platform_device *pdev)
{
	for (; id && id->name[0]; id++) {
		if (strcmp(pdev->name, id->name) == 0) {
			pdev->id_entry = id;
			return id;
		}
	}
	return NULL;
}

int platform_match(struct device *dev, struct device_driver *drv)
{
	struct platform_device *pdev = to_platform_device(dev);
	struct platform_driver *pdrv = to_platform_driver(drv);
	// An override is exclusive: when it differs from the driver's name, the later tests are
	// skipped even if one would match.
	if (pdev->driver_override)
		return !strcmp(pdev->driver_override, drv->name);
	if (of_driver_match_device(dev, drv))
		return 1;
	// A driver with an id table gets no name comparison after it; that test serves drivers without
	// one.
	if (pdrv->id_table)
		return platform_match_id(pdrv->id_table, pdev) != NULL;
	return strcmp(pdev->name, drv->name) == 0;
}

int platform_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	struct platform_device *pdev = to_platform_device(dev);
	if (dev->of_node)
		return of_device_uevent_modalias(dev, env);
	add_uevent_var(env, "MODALIAS=platform:%s", pdev->name);
	return 0;
}

int platform_drv_probe(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	struct platform_device *dev = to_platform_device(_dev);
	int ret = drv->probe ? drv->probe(dev) : 0;
	// -EPROBE_DEFER would ask for a later retry, which a driver registered through
	// __platform_driver_probe() cannot serve, so it becomes a final -ENXIO.
	if (drv->prevent_deferred_probe && ret == -EPROBE_DEFER) {
		dev_warn(_dev, "probe deferral not supported\n");
		ret = -ENXIO;
	}
	return ret;
}

int platform_drv_probe_fail(struct device *_dev)
{
	return -ENXIO;
}

int platform_drv_remove(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	struct platform_device *dev = to_platform_device(_dev);
	return drv->remove ? drv->remove(dev) : 0;
}

void platform_drv_shutdown(struct device *_dev)
{
	struct platform_driver *drv = to_platform_driver(_dev->driver);
	if (drv->shutdown)
		drv->shutdown(to_platform_device(_dev));
}

struct platform_object {
	struct platform_device pdev;
	char name[];
};

// Runs when the last reference goes. It frees the resource and data pointers too, so those must be
// heap memory or null. platform_device_alloc() installs it, platform_device_register() does not.
void platform_device_release(struct device *dev)
{
	struct platform_object *pa = container_of(dev, struct platform_object, pdev.dev);
	kfree(pa->pdev.dev.platform_data);
	kfree(pa->pdev.resource);
	kfree(pa->pdev.driver_override);
	kfree(pa);
}

std::mutex ida_lock;
std::vector<bool> g_auto_ids;

int auto_id_get()
{
	std::lock_guard<std::mutex> g(ida_lock);
	// The lowest free id is reused: with 0, 1 and 2 taken and 1 returned, the next caller gets 1.
	for (size_t i = 0; i < g_auto_ids.size(); i++)
		if (!g_auto_ids[i])
			return g_auto_ids[i] = true, (int)i;
	g_auto_ids.push_back(true);
	return (int)g_auto_ids.size() - 1;
}

void auto_id_put(int id)
{
	std::lock_guard<std::mutex> g(ida_lock);
	// Negative ids are ignored, so a repeated put after id was reset to PLATFORM_DEVID_AUTO does
	// nothing.
	if (id >= 0 && (size_t)id < g_auto_ids.size())
		g_auto_ids[id] = false;
}

} // namespace

struct bus_type platform_bus_type = {
	.name = "platform",
	.match = platform_match,
	.uevent = platform_uevent,
};

int platform_bus_init(void)
{
	int error = device_register(&platform_bus);
	if (error) {
		put_device(&platform_bus);
		return error;
	}
	error = bus_register(&platform_bus_type);
	if (error)
		device_unregister(&platform_bus);
	return error;
}

struct resource *platform_get_resource(struct platform_device *dev, unsigned int type, unsigned int num)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];
		// num falls only on entries of the right type: with MEM, IRQ, IRQ and a request for IRQ
		// number 1, the first IRQ takes num from 1 to 0 and the second is returned.
		if (type == resource_type(r) && num-- == 0)
			return r;
	}
	return NULL;
}

struct resource *platform_get_resource_byname(struct platform_device *dev, unsigned int type, const char *name)
{
	for (u32 i = 0; i < dev->num_resources; i++) {
		struct resource *r = &dev->resource[i];
		if (r->name && type == resource_type(r) && !strcmp(r->name, name))
			return r;
	}
	return NULL;
}

int platform_get_irq_optional(struct platform_device *dev, unsigned int num)
{
	struct resource *r = platform_get_resource(dev, IORESOURCE_IRQ, num);
	return r ? (int)r->start : -ENXIO;
}

int platform_get_irq(struct platform_device *dev, unsigned int num)
{
	int ret = platform_get_irq_optional(dev, num);
	if (ret < 0 && ret != -EPROBE_DEFER)
		dev_err(&dev->dev, "IRQ index %u not found\n", num);
	return ret;
}

// Counts by trying indices 0, 1, 2 until one fails; there are no gaps, as the index counts just
// the IRQ entries.
int platform_irq_count(struct platform_device *dev)
{
	int nr = 0;
	while (platform_get_irq_optional(dev, nr) >= 0)
		nr++;
	return nr;
}

int platform_get_irq_byname(struct platform_device *dev, const char *name)
{
	struct resource *r = platform_get_resource_byname(dev, IORESOURCE_IRQ, name);
	if (r)
		return (int)r->start;
	dev_err(&dev->dev, "IRQ %s not found\n", name);
	return -ENXIO;
}

void __iomem *devm_platform_ioremap_resource(struct platform_device *pdev, unsigned int index)
{
	return devm_ioremap_resource(&pdev->dev, platform_get_resource(pdev, IORESOURCE_MEM, index));
}

struct platform_device *platform_device_alloc(const char *name, int id)
{
	size_t len = strlen(name) + 1;
	struct platform_object *pa = (struct platform_object *)kzalloc(sizeof(*pa) + len, GFP_KERNEL);
	if (!pa)
		return NULL;
	memcpy(pa->name, name, len);
	pa->pdev.name = pa->name;
	pa->pdev.id = id;
	// From here the device is reference counted, so callers must discard it with
	// platform_device_put() rather than kfree().
	device_initialize(&pa->pdev.dev);
	pa->pdev.dev.release = platform_device_release;
	return &pa->pdev;
}

int platform_device_add_resources(struct platform_device *pdev, const struct resource *res, unsigned int num)
{
	struct resource *r = NULL;
	if (res && num) {
		// The copy is made before the old array is freed, so on -ENOMEM the device keeps what it
		// had.
		r = (struct resource *)kmalloc(sizeof(*r) * num, GFP_KERNEL);
		if (!r)
			return -ENOMEM;
		memcpy(r, res, sizeof(*r) * num);
	}
	kfree(pdev->resource);
	pdev->resource = r;
	pdev->num_resources = num;
	return 0;
}

int platform_device_add_data(struct platform_device *pdev, const void *data, size_t size)
{
	void *d = NULL;
	if (data) {
		d = kmalloc(size, GFP_KERNEL);
		if (!d)
			return -ENOMEM;
		memcpy(d, data, size);
	}
	kfree(pdev->dev.platform_data);
	pdev->dev.platform_data = d;
	return 0;
}

int platform_device_add(struct platform_device *pdev)
{
	if (!pdev)
		return -EINVAL;
	if (!pdev->dev.parent)
		pdev->dev.parent = &platform_bus;
	pdev->dev.bus = &platform_bus_type;
	// For the name foo, an automatic id 3 gives foo.3.auto, an explicit 3 gives foo.3, and no id
	// gives foo unless a name was set beforehand. The suffix keeps the two numberings apart.
	if (pdev->id == PLATFORM_DEVID_AUTO) {
		pdev->id = auto_id_get();
		pdev->id_auto = true;
		dev_set_name(&pdev->dev, "%s.%d.auto", pdev->name, pdev->id);
	} else if (pdev->id != PLATFORM_DEVID_NONE) {
		dev_set_name(&pdev->dev, "%s.%d", pdev->name, pdev->id);
	} else if (!kobject_name(&pdev->dev.kobj)) {
		dev_set_name(&pdev->dev, "%s", pdev->name);
	}
	for (u32 i = 0; i < pdev->num_resources; i++) {
		struct resource *r = &pdev->resource[i];
		// Unnamed resources borrow the device's name, so this must follow the naming above.
		if (!r->name)
			r->name = dev_name(&pdev->dev);
	}
	int ret = device_add(&pdev->dev);
	// Return the id and restore the marker, so a later attempt draws a fresh one.
	if (ret && pdev->id_auto) {
		auto_id_put(pdev->id);
		pdev->id = PLATFORM_DEVID_AUTO;
	}
	return ret;
}

void platform_device_del(struct platform_device *pdev)
{
	if (!IS_ERR_OR_NULL(pdev)) {
		device_del(&pdev->dev);
		if (pdev->id_auto) {
			auto_id_put(pdev->id);
			pdev->id = PLATFORM_DEVID_AUTO;
		}
	}
}

void platform_device_put(struct platform_device *pdev)
{
	if (!IS_ERR_OR_NULL(pdev))
		put_device(&pdev->dev);
}

// For a device the caller allocated; on failure the caller still holds the initial reference and
// must put it.
int platform_device_register(struct platform_device *pdev)
{
	device_initialize(&pdev->dev);
	return platform_device_add(pdev);
}

void platform_device_unregister(struct platform_device *pdev)
{
	// Delete before put: the put may free pdev.
	platform_device_del(pdev);
	platform_device_put(pdev);
}

/* Adds a new @pdev once its resources or data are in (@ret 0); on any error it is put. */
static struct platform_device *add_or_put(struct platform_device *pdev, int ret)
{
	if (!ret)
		ret = platform_device_add(pdev);
	if (ret) {
		platform_device_put(pdev);
		return (struct platform_device *)ERR_PTR(ret);
	}
	return pdev;
}

struct platform_device *platform_device_register_simple(const char *name, int id, const struct resource *res,
							 unsigned int num)
{
	struct platform_device *pdev = platform_device_alloc(name, id);
	if (!pdev)
		return (struct platform_device *)ERR_PTR(-ENOMEM);
	return add_or_put(pdev, platform_device_add_resources(pdev, res, num));
}

struct platform_device *platform_device_register_data(struct device *parent, const char *name, int id,
						       const void *data, size_t size)
{
	struct platform_device *pdev = platform_device_alloc(name, id);
	if (!pdev)
		return (struct platform_device *)ERR_PTR(-ENOMEM);
	// Set before adding, since platform_device_add() fills in platform_bus when it is null.
	pdev->dev.parent = parent;
	return add_or_put(pdev, platform_device_add_data(pdev, data, size));
}

int __platform_driver_register(struct platform_driver *drv, struct module *owner)
{
	drv->driver.owner = owner;
	drv->driver.bus = &platform_bus_type;
	drv->driver.probe = platform_drv_probe;
	drv->driver.remove = platform_drv_remove;
	drv->driver.shutdown = platform_drv_shutdown;
	return driver_register(&drv->driver);
}

void platform_driver_unregister(struct platform_driver *drv)
{
	driver_unregister(&drv->driver);
}

/* Probes what is there now, then refuses later devices, like platform_driver_probe(). */
int __platform_driver_probe(struct platform_driver *drv, int (*probe)(struct platform_device *), struct module *module)
{
	drv->prevent_deferred_probe = true;
	drv->driver.suppress_bind_attrs = true;
	drv->probe = probe;
	int retval = __platform_driver_register(drv, module);
	if (retval)
		return retval;
	// Swapped after registration, so devices probed during it got the real probe and later ones
	// fail with -ENXIO.
	drv->driver.probe = platform_drv_probe_fail;
	bool any = false;
	for (auto *dev : drivers_core::bus_devices(&platform_bus_type)) {
		// The devices are put one by one, so the loop must not stop at the first bound one or the
		// other references would stay held.
		any |= dev->driver == &drv->driver;
		put_device(dev);
	}
	if (!any) {
		platform_driver_unregister(drv);
		return -ENODEV;
	}
	return 0;
}

EXPORT_SYMBOL_GPL(platform_bus);
EXPORT_SYMBOL_GPL(platform_bus_type);
EXPORT_SYMBOL_GPL(platform_get_resource);
EXPORT_SYMBOL_GPL(platform_get_resource_byname);
EXPORT_SYMBOL_GPL(platform_get_irq);
EXPORT_SYMBOL_GPL(platform_get_irq_optional);
EXPORT_SYMBOL_GPL(platform_irq_count);
EXPORT_SYMBOL_GPL(platform_get_irq_byname);
EXPORT_SYMBOL(devm_platform_ioremap_resource);
EXPORT_SYMBOL_GPL(platform_device_alloc);
EXPORT_SYMBOL_GPL(platform_device_add_resources);
EXPORT_SYMBOL_GPL(platform_device_add_data);
EXPORT_SYMBOL_GPL(platform_device_add);
EXPORT_SYMBOL_GPL(platform_device_del);
EXPORT_SYMBOL_GPL(platform_device_put);
EXPORT_SYMBOL_GPL(platform_device_register);
EXPORT_SYMBOL_GPL(platform_device_unregister);
EXPORT_SYMBOL_GPL(platform_device_register_simple);
EXPORT_SYMBOL_GPL(platform_device_register_data);
EXPORT_SYMBOL_GPL(__platform_driver_register);
EXPORT_SYMBOL_GPL(platform_driver_unregister);
EXPORT_SYMBOL_GPL(__platform_driver_probe);
