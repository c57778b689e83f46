// Platform devices from the device tree (drivers/of/platform.c and
// device.c): populated at arch_initcall_sync from the root's available
// children that have a "compatible", descending into simple buses; named
// after their translated address ("10000000.jsqz") or node name; MEM
// resources from "reg", IRQ resources from "interrupts".
#include <mutex>
#include "of_private.h"
#include <linux/export.h>
#include "../drivers/base/base.h"
#include <linux/of_address.h>
#include <linux/of_irq.h>
#include <linux/of_platform.h>
#include <linux/of_reserved_mem.h>
#include <linux/io.h>
#include <linux/printk.h>
#include <linux/slab.h>

// Turns available device tree nodes into platform devices, and takes them down again.
// of_platform_populate hands each child of a root to bus_create, which makes the device and
// descends when the node matches the bus table. Two node flags carry the state: OF_POPULATED marks
// a node that has its device, OF_POPULATED_BUS one whose children have been walked. Creation sets
// them and depopulation clears them, so a repeated populate makes no duplicates. The remaining
// helpers start from a device's of_node to find match data, registers or reserved memory.
const struct of_device_id of_default_bus_match_table[] = {
	{.compatible = "simple-bus"},
	{.compatible = "simple-mfd"},
	{.compatible = "isa"},
	{}, /* Empty terminated list */
};

const struct of_device_id *of_match_device(const struct of_device_id *matches, const struct device *dev)
{
	// A device flagged of_node_reused shares a node that belongs to another device, so it must not
	// match drivers through it.
	if (!matches || !dev->of_node || dev->of_node_reused)
		return NULL;
	return of_match_node(matches, dev->of_node);
}

// NULL can mean no driver, no match or a matching entry without data; a caller cannot tell these
// apart.
const void *of_device_get_match_data(const struct device *dev)
{
	const struct of_device_id *match = dev->driver ? of_match_device(dev->driver->of_match_table, dev) : NULL;
	return match ? match->data : NULL;
}

/* MODALIAS=of:N<name>T<type>C<compatible>C<compatible>... */
int of_device_uevent_modalias(struct device *dev, struct kobj_uevent_env *env)
{
	if (!dev->of_node)
		return -ENODEV;
	// The "<NULL>" type stands for a node without device_type and is left out: a node named uart
	// with compatible "ns16550a" gives "of:NuartTCns16550a".
	std::string alias = std::string("of:N") + dev->of_node->name + "T" +
			    (strcmp(dev->of_node->type, "<NULL>") ? dev->of_node->type : "");
	struct property *prop = of_find_property(dev->of_node, "compatible", NULL);
	for (const char *c = of_prop_next_string(prop, NULL); c; c = of_prop_next_string(prop, c)) {
		alias += "C";
		alias += c;
	}
	return add_uevent_var(env, "MODALIAS=%s", alias.c_str());
}

// Climbs from the node towards the root, prefixing names until an ancestor has a translatable
// address, which makes the name unique enough to stop. A child "led" without reg under "i2c@7000"
// becomes "7000.i2c:led"; if no level has an address, full names are joined, as in "soc:led". The
// root itself adds nothing.
static void make_bus_id(struct device *dev, struct device_node *node)
{
	std::string name;
	for (int depth = 0; node->parent && depth < 64; depth++, node = node->parent) {
		const __be32 *reg = (const __be32 *)of_get_property(node, "reg", NULL);
		u64 addr = reg ? of_translate_address(node, reg) : OF_BAD_ADDR;
		if (addr != OF_BAD_ADDR) {
			char buf[32];
			snprintf(buf, sizeof(buf), "%llx.", (unsigned long long)addr);
			name = std::string(buf) + node->name + (name.empty() ? "" : ":" + name);
			break;
		}
		name = std::string(node->full_name) + (name.empty() ? "" : ":" + name);
	}
	dev_set_name(dev, "%s", name.c_str());
}

static struct platform_device *device_alloc(struct device_node *np, const char *bus_id, struct device *parent)
{
	struct platform_device *dev = platform_device_alloc("", PLATFORM_DEVID_NONE);
	if (!dev)
		return NULL;
	int num_reg = 0, num_irq = of_irq_count(np);
	struct resource temp_res;
	// The first pass only counts, so that one array can hold all resources; it stops at the first
	// reg entry that does not translate, or at 64.
	while (num_reg < 64 && of_address_to_resource(np, num_reg, &temp_res) == 0)
		num_reg++;
	if (num_reg + num_irq) {
		struct resource *res = (struct resource *)kcalloc(num_reg + num_irq, sizeof(*res), GFP_KERNEL);
		if (!res) {
			platform_device_put(dev);
			return NULL;
		}
		dev->num_resources = num_reg + num_irq;
		// The array now belongs to the device, while res moves on as the fill cursor: memory
		// entries first, interrupts after them.
		dev->resource = res;
		for (int i = 0; i < num_reg; i++, res++)
			of_address_to_resource(np, i, res);
		for (int i = 0; i < num_irq; i++, res++) {
			int irq = of_irq_get(np, i);
			const char *name = NULL;
			of_property_read_string_index(np, "interrupt-names", i, &name);
			// An interrupt that cannot be mapped keeps its slot, marked disabled with number 0, so
			// later interrupts keep their index.
			res->start = res->end = irq > 0 ? (resource_size_t)irq : 0;
			res->flags = IORESOURCE_IRQ | (irq > 0 ? 0 : IORESOURCE_DISABLED);
			res->name = name ? name : np->full_name;
		}
	}
	dev->dev.of_node = of_node_get(np);
	dev->dev.parent = parent ? parent : &platform_bus;
	if (bus_id)
		dev_set_name(&dev->dev, "%s", bus_id);
	else
		make_bus_id(&dev->dev, np);
	return dev;
}

// Returns NULL for a node that is unavailable or already has a device, as well as on failure.
struct platform_device *of_platform_device_create(struct device_node *np, const char *bus_id, struct device *parent)
{
	// Testing and setting the flag in one step claims the node before any work starts; the failure
	// paths below must clear it again, or the node could not be tried later.
	if (!of_device_is_available(np) || of_node_test_and_set_flag(np, OF_POPULATED))
		return NULL;
	struct platform_device *dev = device_alloc(np, bus_id, parent);
	if (!dev) {
		of_node_clear_flag(np, OF_POPULATED);
		return NULL;
	}
	dev->dev.bus = &platform_bus_type;
	// The name points at the device's own name string, so this has to follow device_alloc, which
	// sets it.
	dev->name = dev_name(&dev->dev);
	if (device_add(&dev->dev)) {
		platform_device_put(dev);
		of_node_clear_flag(np, OF_POPULATED);
		return NULL;
	}
	return dev;
}

// Failing to make one device is not an error: 0 is returned and the walk goes on with the
// siblings.
static int bus_create(struct device_node *bus, const struct of_device_id *matches, struct device *parent, int depth)
{
	if (depth > 32 || !of_get_property(bus, "compatible", NULL))
		return 0;
	if (of_node_check_flag(bus, OF_POPULATED_BUS))
		return 0;
	// When no device results, the children are skipped too, since they would have no parent device
	// to hang from.
	struct platform_device *dev = of_platform_device_create(bus, NULL, parent);
	if (!dev || !of_match_node(matches, bus))
		return 0;
	struct device_node *child;
	for_each_child_of_node(bus, child) {
		int rc = bus_create(child, matches, &dev->dev, depth + 1);
		if (rc)
			return rc;
	}
	// Set after the children are done; of_platform_depopulate acts only on parents that carry this
	// flag.
	of_node_set_flag(bus, OF_POPULATED_BUS);
	return 0;
}

int of_platform_populate(struct device_node *root, const struct of_device_id *matches,
			 const struct of_dev_auxdata *lookup, struct device *parent)
{
	// A NULL root means the whole tree. The root gets no device of its own; its children are
	// created under the given parent.
	root = root ? root : of_find_node_by_path("/");
	if (!root)
		return -EINVAL;
	struct device_node *child;
	for_each_child_of_node(root, child) {
		int rc = bus_create(child, matches, parent, 0);
		if (rc)
			return rc;
	}
	of_node_set_flag(root, OF_POPULATED_BUS);
	return 0;
}

int of_platform_default_populate(struct device_node *root, const struct of_dev_auxdata *lookup, struct device *parent)
{
	return of_platform_populate(root, of_default_bus_match_table, lookup, parent);
}

static int match_node(struct device *dev, const void *data)
{
	return dev->of_node == data;
}

struct platform_device *of_find_device_by_node(struct device_node *np)
{
	struct device *dev = bus_find_device(&platform_bus_type, NULL, np, match_node);
	return dev ? to_platform_device(dev) : NULL;
}

static int depopulate_one(struct device *dev, void *data)
{
	// Children that did not come from the device tree are left alone.
	if (!dev->of_node || !of_node_check_flag(dev->of_node, OF_POPULATED))
		return 0;
	if (dev->bus == &platform_bus_type) {
		// Goes depth first: the children must be gone before their parent is unregistered. The
		// flags are cleared before that too, because dev may not outlive the unregister call.
		device_for_each_child(dev, NULL, depopulate_one);
		of_node_clear_flag(dev->of_node, OF_POPULATED);
		of_node_clear_flag(dev->of_node, OF_POPULATED_BUS);
		platform_device_unregister(to_platform_device(dev));
	}
	// Zero keeps device_for_each_child going to the next child.
	return 0;
}

void of_platform_depopulate(struct device *parent)
{
	if (parent->of_node && of_node_check_flag(parent->of_node, OF_POPULATED_BUS)) {
		device_for_each_child(parent, NULL, depopulate_one);
		of_node_clear_flag(parent->of_node, OF_POPULATED_BUS);
	}
}

static void devm_of_platform_populate_release(struct device *dev, void *res)
{
	of_platform_depopulate(*(struct device **)res);
}

// Ties the children's lifetime to dev: when its managed resources are released, the stored pointer
// leads back to of_platform_depopulate.
int devm_of_platform_populate(struct device *dev)
{
	// Allocated before populating, so running out of memory leaves no children behind to undo.
	struct device **ptr = (struct device **)devres_alloc(devm_of_platform_populate_release, sizeof(*ptr), GFP_KERNEL);
	if (!ptr)
		return -ENOMEM;
	int ret = of_platform_populate(dev->of_node, NULL, NULL, dev);
	if (ret) {
		devres_free(ptr);
		return ret;
	}
	*ptr = dev;
	devres_add(dev, ptr);
	return 0;
}

void __iomem *of_iomap(struct device_node *np, int index)
{
	struct resource res;
	if (of_address_to_resource(np, index, &res))
		return NULL;
	return ioremap(res.start, resource_size(&res));
}

/* A device's "memory-region" at @idx through the region's ops, as of_reserved_mem_device_init_by_idx(). */
int of_reserved_mem_device_init_by_idx(struct device *dev, struct device_node *np, int idx)
{
	if (!np || !dev)
		return -EINVAL;
	struct device_node *target = of_parse_phandle(np, "memory-region", idx);
	if (!target)
		return -ENODEV;
	// A disabled region counts as success without an assignment, so 0 does not prove that the
	// device got memory.
	if (!of_device_is_available(target))
		return 0;
	struct reserved_mem *rmem = of_reserved_mem_lookup(target);
	// A region that was not registered, or whose driver supplied no device_init hook, cannot serve
	// a device.
	if (!rmem || !rmem->ops || !rmem->ops->device_init)
		return -EINVAL;
	int ret = rmem->ops->device_init(rmem, dev);
	if (ret == 0)
		dev_info(dev, "assigned reserved memory node %s\n", rmem->name);
	return ret;
}

int of_reserved_mem_device_init(struct device *dev)
{
	return of_reserved_mem_device_init_by_idx(dev, dev->of_node, 0);
}

// Which region a device was assigned is not recorded here, so the release hook of every region
// that has one is called, including regions the device never used.
void of_reserved_mem_device_release(struct device *dev)
{
	for (int i = 0; i < of_reserved_mem_count(); i++) {
		struct reserved_mem *rmem = of_reserved_mem_get(i);
		if (rmem->ops && rmem->ops->device_release)
			rmem->ops->device_release(rmem, dev);
	}
}

/* The kernel's of_platform_default_populate_init(). */
static int of_platform_default_populate_init(void)
{
	// Without a tree there is nothing to create; otherwise the result of populating is not passed
	// on.
	if (!of_root)
		return -ENODEV;
	of_platform_default_populate(NULL, NULL, NULL);
	return 0;
}
arch_initcall_sync(of_platform_default_populate_init);

EXPORT_SYMBOL(of_match_device);
EXPORT_SYMBOL(of_device_get_match_data);
EXPORT_SYMBOL(of_platform_device_create);
EXPORT_SYMBOL_GPL(of_platform_populate);
EXPORT_SYMBOL_GPL(of_platform_default_populate);
EXPORT_SYMBOL_GPL(of_platform_depopulate);
EXPORT_SYMBOL(of_find_device_by_node);
EXPORT_SYMBOL_GPL(devm_of_platform_populate);
EXPORT_SYMBOL(of_iomap);
EXPORT_SYMBOL_GPL(of_reserved_mem_device_init_by_idx);
EXPORT_SYMBOL_GPL(of_reserved_mem_device_init);
EXPORT_SYMBOL_GPL(of_reserved_mem_device_release);
EXPORT_SYMBOL(of_default_bus_match_table);
EXPORT_SYMBOL_GPL(of_device_uevent_modalias);
