// The iomem resource tree (kernel/resource.c), flat: request_mem_region()
// claims a window that no claimed window overlaps.
#include "base.h"
#include <linux/ioport.h>
#include <linux/slab.h>

// Claims are kept as a singly linked list of children under a root, with inclusive start and end
// addresses. __request_region allocates a node and has request_resource check and link it;
// __release_region finds it again by its exact range, unlinks it and frees it. The list is read
// and changed only under resource_lock.
struct resource iomem_resource = {
	.start = 0,
	.end = ~(resource_size_t)0,
	.name = "PCI mem",
	.flags = IORESOURCE_MEM,
};

static std::mutex resource_lock;

// Call with resource_lock held. Both ends are inclusive: against a claimed 0x1000-0x1fff, a
// request starting at 0x1fff conflicts and one starting at 0x2000 does not.
static struct resource *conflict_locked(struct resource *root, resource_size_t start, resource_size_t end)
{
	for (struct resource *r = root->child; r; r = r->sibling)
		if (r->start <= end && start <= r->end)
			return r;
	return NULL;
}

int request_resource(struct resource *root, struct resource *new_res)
{
	std::lock_guard<std::mutex> g(resource_lock);
	if (new_res->start > new_res->end || new_res->start < root->start || new_res->end > root->end)
		return -EINVAL;
	if (conflict_locked(root, new_res->start, new_res->end))
		return -EBUSY;
	new_res->parent = root;
	new_res->sibling = root->child;
	root->child = new_res;
	return 0;
}

int release_resource(struct resource *old)
{
	std::lock_guard<std::mutex> g(resource_lock);
	struct resource *root = old->parent;
	if (!root)
		return -EINVAL;
	for (struct resource **p = &root->child; *p; p = &(*p)->sibling) {
		if (*p == old) {
			*p = old->sibling;
			// The cleared parent makes a second release return -EINVAL instead of walking the
			// list.
			old->parent = NULL;
			return 0;
		}
	}
	return -EINVAL;
}

struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n,
				  const char *name, int flags)
{
	if (!n)
		return NULL;
	struct resource *res = (struct resource *)kzalloc(sizeof(*res), GFP_KERNEL);
	if (!res)
		return NULL;
	res->name = name;
	res->start = start;
	// The end is inclusive: start 0x1000 with n 0x100 gives 0x10ff. A sum that wraps leaves end
	// below start, which request_resource rejects.
	res->end = start + n - 1;
	res->flags = IORESOURCE_BUSY | (parent->flags & IORESOURCE_TYPE_BITS) | flags;
	if (request_resource(parent, res)) {
		kfree(res);
		return NULL;
	}
	return res;
}

void __release_region(struct resource *parent, resource_size_t start, resource_size_t n)
{
	struct resource *found = NULL;
	{
		std::lock_guard<std::mutex> g(resource_lock);
		for (struct resource **p = &parent->child; *p; p = &(*p)->sibling) {
			if ((*p)->start == start && (*p)->end == start + n - 1) {
				found = *p;
				*p = found->sibling;
				break;
			}
		}
	}
	if (found)
		kfree(found);
	else
		pr_warn("Trying to free nonexistent resource <%#llx-%#llx>\n", (unsigned long long)start,
			(unsigned long long)(start + n - 1));
}

EXPORT_SYMBOL(request_resource);
EXPORT_SYMBOL(release_resource);
EXPORT_SYMBOL(__request_region);
EXPORT_SYMBOL(__release_region);
EXPORT_SYMBOL(iomem_resource);
