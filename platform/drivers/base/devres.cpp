// Managed resources (drivers/base/devres.c): each is released with its
// device's driver (after remove, or after a failed probe) and at the
// device's release, newest first.
#include <algorithm>
#include "base.h"
#include <linux/io.h>
#include <linux/printk.h>
#include <linux/slab.h>

// Keeps a per-device list of resources, each one block with a release callback and size in front
// of the data the caller sees. A resource is allocated, filled in and then added, because once it
// is listed devres_release_all() may run its callback. The list is guarded by devres_lock, and a
// node comes off under that lock before its callback runs without it. Searches go by callback plus
// an optional match function, so the callback doubles as the resource's type.
struct devres_node {
	dr_release_t release;
	size_t size;
	alignas(16) unsigned char data[];
};

namespace {
// Steps back from the data pointer to its header, so res must be non-null and come from a
// devres_node. With a 16-byte header, data at 0x1010 gives the node at 0x1000.
devres_node *node_of(void *res)
{
	return (devres_node *)((char *)res - offsetof(devres_node, data));
}
} // namespace

void *devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid)
{
	// Zeroed whatever the caller passes in gfp, so fields left unset read as 0 or false;
	// devm_ioremap() depends on that for region.
	devres_node *dr = (devres_node *)kmalloc(sizeof(devres_node) + size, gfp | __GFP_ZERO);
	if (!dr)
		return NULL;
	dr->release = release;
	dr->size = size;
	return dr->data;
}

// For a resource that is not on a list: the block is freed without unlinking it or running its
// callback.
void devres_free(void *res)
{
	if (res)
		kfree(node_of(res));
}

void devres_add(struct device *dev, void *res)
{
	std::lock_guard<std::mutex> g(dev->p->devres_lock);
	dev->p->devres.push_back(node_of(res));
}

// The caller holds devres_lock. A null match accepts the newest node with this callback. match
// runs under the lock, so it must not call devres functions on the same device: std::mutex is not
// recursive.
static devres_node *find_locked(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	auto &v = dev->p->devres;
	for (auto it = v.rbegin(); it != v.rend(); ++it)
		if ((*it)->release == release && (!match || match(dev, (*it)->data, match_data)))
			return *it;
	return NULL;
}

void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	std::lock_guard<std::mutex> g(dev->p->devres_lock);
	devres_node *dr = find_locked(dev, release, match, match_data);
	return dr ? dr->data : NULL;
}

static devres_node *remove_node(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	std::lock_guard<std::mutex> g(dev->p->devres_lock);
	devres_node *dr = find_locked(dev, release, match, match_data);
	if (dr) {
		auto &v = dev->p->devres;
		// Search and erase share one lock hold, so two callers cannot both take the node; the
		// caller owns it from here.
		v.erase(std::find(v.begin(), v.end(), dr));
	}
	return dr;
}

// Frees the resource without running its callback, so any clean-up is the caller's.
int devres_destroy(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	devres_node *dr = remove_node(dev, release, match, match_data);
	if (!dr)
		return -ENOENT;
	kfree(dr);
	return 0;
}

int devres_release(struct device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	devres_node *dr = remove_node(dev, release, match, match_data);
	if (!dr)
		return -ENOENT;
	dr->release(dev, dr->data);
	kfree(dr);
	return 0;
}

/* Newest first; a release may add resources of its own, which are released too. */
int devres_release_all(struct device *dev)
{
	if (!dev->p)
		return -ENODEV;
	int cnt = 0;
	for (;;) {
		devres_node *dr;
		{
			// Held just for the pop. With A and B listed and B's callback adding C, the loop
			// releases B, C, then A and returns 3.
			std::lock_guard<std::mutex> g(dev->p->devres_lock);
			if (dev->p->devres.empty())
				break;
			dr = dev->p->devres.back();
			dev->p->devres.pop_back();
		}
		if (dr->release)
			dr->release(dev, dr->data);
		kfree(dr);
		cnt++;
	}
	return cnt;
}

/* devm_kmalloc: the memory is the resource's own data. */
static void devm_kmalloc_release(struct device *dev, void *res)
{
}

void *devm_kmalloc(struct device *dev, size_t size, gfp_t gfp)
{
	devres_node *dr = (devres_node *)kmalloc(sizeof(devres_node) + size, gfp);
	if (!dr)
		return NULL;
	// The empty callback still matters: its address is what devm_kfree() searches for.
	dr->release = devm_kmalloc_release;
	dr->size = size;
	devres_add(dev, dr->data);
	return dr->data;
}

static int devm_kmalloc_match(struct device *dev, void *res, void *data)
{
	return res == data;
}

void devm_kfree(struct device *dev, const void *p)
{
	if (!p)
		return;
	int rc = devres_destroy(dev, devm_kmalloc_release, devm_kmalloc_match, (void *)p);
	WARN_ON(rc);
}

char *devm_kstrdup(struct device *dev, const char *s, gfp_t gfp)
{
	if (!s)
		return NULL;
	size_t size = strlen(s) + 1;
	char *buf = (char *)devm_kmalloc(dev, size, gfp);
	if (buf)
		memcpy(buf, s, size);
	return buf;
}

void *devm_kmemdup(struct device *dev, const void *src, size_t len, gfp_t gfp)
{
	void *p = devm_kmalloc(dev, len, gfp);
	if (p)
		memcpy(p, src, len);
	return p;
}

char *devm_kasprintf(struct device *dev, gfp_t gfp, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *s = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	if (!s)
		return NULL;
	// kvasprintf() returns a plain allocation with no devres header, so the text is copied into a
	// managed one and the temporary is freed even if the copy fails.
	char *d = devm_kstrdup(dev, s, gfp);
	kfree(s);
	return d;
}

struct action_devres {
	void *data;
	void (*action)(void *);
};

static void devm_action_release(struct device *dev, void *res)
{
	struct action_devres *devres = (struct action_devres *)res;
	devres->action(devres->data);
}

static int devm_action_match(struct device *dev, void *res, void *p)
{
	struct action_devres *devres = (struct action_devres *)res, *target = (struct action_devres *)p;
	return devres->action == target->action && devres->data == target->data;
}

// On -ENOMEM the action is neither stored nor called, so the caller must undo its own work.
int devm_add_action(struct device *dev, void (*action)(void *), void *data)
{
	struct action_devres *devres = (struct action_devres *)devres_alloc(devm_action_release, sizeof(*devres),
									     GFP_KERNEL);
	if (!devres)
		return -ENOMEM;
	devres->data = data;
	devres->action = action;
	devres_add(dev, devres);
	return 0;
}

void devm_remove_action(struct device *dev, void (*action)(void *), void *data)
{
	// A search key on the stack, compared by value. The newest equal entry is dropped without
	// running its action.
	struct action_devres devres = {data, action};
	WARN_ON(devres_destroy(dev, devm_action_release, devm_action_match, &devres));
}

/* Mappings: unmapped (and their region released) with the driver. */
struct ioremap_devres {
	void __iomem *addr;
	resource_size_t start, size;
	// True when start and size describe a claimed region that must be given back.
	bool region;
};

static void devm_ioremap_release(struct device *dev, void *res)
{
	struct ioremap_devres *r = (struct ioremap_devres *)res;
	iounmap(r->addr);
	if (r->region)
		release_mem_region(r->start, r->size);
}

void __iomem *devm_ioremap(struct device *dev, resource_size_t offset, resource_size_t size)
{
	auto *r = (struct ioremap_devres *)devres_alloc(devm_ioremap_release, sizeof(struct ioremap_devres), GFP_KERNEL);
	if (!r)
		return NULL;
	void __iomem *addr = ioremap(offset, size);
	if (!addr) {
		devres_free(r);
		return NULL;
	}
	r->addr = addr;
	devres_add(dev, r);
	return addr;
}

static int devm_ioremap_match(struct device *dev, void *res, void *match_data)
{
	return ((struct ioremap_devres *)res)->addr == match_data;
}

// Works for devm_ioremap_resource() mappings too: they use the same callback, so their region is
// released as well.
void devm_iounmap(struct device *dev, void __iomem *addr)
{
	WARN_ON(devres_release(dev, devm_ioremap_release, devm_ioremap_match, (void *)addr));
}

/* Claims the window, then maps it: -EINVAL for a bad resource, -EBUSY when claimed, -ENOMEM unmapped. */
void __iomem *devm_ioremap_resource(struct device *dev, const struct resource *res)
{
	if (!res || resource_type(res) != IORESOURCE_MEM) {
		dev_err(dev, "invalid resource\n");
		return (void __iomem *)ERR_PTR(-EINVAL);
	}
	resource_size_t size = resource_size(res);
	const char *name = res->name ? res->name : dev_name(dev);
	if (!request_mem_region(res->start, size, name)) {
		dev_err(dev, "can't request region for resource %pR\n", res);
		return (void __iomem *)ERR_PTR(-EBUSY);
	}
	auto *r = (struct ioremap_devres *)devres_alloc(devm_ioremap_release, sizeof(struct ioremap_devres), GFP_KERNEL);
	// A failed allocation also leaves dest null, so both failures share one exit that gives the
	// region back; devres_free() accepts a null r.
	void __iomem *dest = r ? ioremap(res->start, size) : NULL;
	if (!dest) {
		dev_err(dev, "ioremap failed for resource %pR\n", res);
		devres_free(r);
		release_mem_region(res->start, size);
		return (void __iomem *)ERR_PTR(-ENOMEM);
	}
	r->addr = dest;
	r->start = res->start;
	r->size = size;
	r->region = true;
	devres_add(dev, r);
	return dest;
}

struct memremap_devres {
	void *addr;
};

static void devm_memremap_release(struct device *dev, void *res)
{
	memunmap(((struct memremap_devres *)res)->addr);
}

// Failures are error pointers, -ENOMEM for the record and -ENXIO for the mapping, whereas
// devm_ioremap() returns NULL.
void *devm_memremap(struct device *dev, resource_size_t offset, size_t size, unsigned long flags)
{
	auto *r = (struct memremap_devres *)devres_alloc(devm_memremap_release, sizeof(struct memremap_devres), GFP_KERNEL);
	if (!r)
		return ERR_PTR(-ENOMEM);
	void *addr = memremap(offset, size, flags);
	if (!addr) {
		devres_free(r);
		return ERR_PTR(-ENXIO);
	}
	r->addr = addr;
	devres_add(dev, r);
	return addr;
}

EXPORT_SYMBOL_GPL(devres_alloc_node);
EXPORT_SYMBOL_GPL(devres_free);
EXPORT_SYMBOL_GPL(devres_add);
EXPORT_SYMBOL_GPL(devres_find);
EXPORT_SYMBOL_GPL(devres_destroy);
EXPORT_SYMBOL_GPL(devres_release);
EXPORT_SYMBOL_GPL(devm_kmalloc);
EXPORT_SYMBOL_GPL(devm_kfree);
EXPORT_SYMBOL_GPL(devm_kstrdup);
EXPORT_SYMBOL_GPL(devm_kmemdup);
EXPORT_SYMBOL_GPL(devm_kasprintf);
EXPORT_SYMBOL_GPL(devm_add_action);
EXPORT_SYMBOL_GPL(devm_remove_action);
EXPORT_SYMBOL(devm_ioremap);
EXPORT_SYMBOL(devm_iounmap);
EXPORT_SYMBOL(devm_ioremap_resource);
EXPORT_SYMBOL(devm_memremap);
