// SPDX-License-Identifier: GPL-2.0
/* configfs items and groups, with attribute access by name for tests. */
#include <linux/configfs.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/mm.h>
#include <sim/usb.h>

// Sets up configfs items and groups with reference counts, and lets a test read or write a group's
// attributes by name. The type given at init supplies both the attribute table that the show and
// store helpers search and the optional release hook that runs when the last reference is dropped.
// Init therefore has to come before any get, put or attribute access.
void config_item_init_type_name(struct config_item *item, const char *name, const struct config_item_type *type)
{
	strscpy(item->ci_namebuf, name, sizeof(item->ci_namebuf));
	// The name points into the item's own buffer, so a bytewise copy of the item would still refer
	// to the original's storage.
	item->ci_name = item->ci_namebuf;
	item->ci_type = type;
	// The count starts at one, owned by the caller, and a matching config_item_put drops it.
	kref_init(&item->ci_kref);
}
EXPORT_SYMBOL(config_item_init_type_name);

void config_group_init_type_name(struct config_group *group, const char *name, const struct config_item_type *type)
{
	config_item_init_type_name(&group->cg_item, name, type);
	INIT_LIST_HEAD(&group->cg_children);
	INIT_LIST_HEAD(&group->default_groups);
}
EXPORT_SYMBOL(config_group_init_type_name);

struct config_item *config_item_get(struct config_item *item)
{
	if (item)
		kref_get(&item->ci_kref);
	return item;
}
EXPORT_SYMBOL(config_item_get);

// Runs from kref_put when the count reaches zero. Freeing the object is left to the type's release
// hook; a type without one gets no cleanup here.
static void config_item_release(struct kref *kref)
{
	struct config_item *item = container_of(kref, struct config_item, ci_kref);

	if (item->ci_type && item->ci_type->ct_item_ops && item->ci_type->ct_item_ops->release)
		item->ci_type->ct_item_ops->release(item);
}

void config_item_put(struct config_item *item)
{
	if (item)
		kref_put(&item->ci_kref, config_item_release);
}
EXPORT_SYMBOL(config_item_put);

namespace sim {

// Scans the type's attribute array up to its NULL terminator and returns the first exact name
// match. A group with no type or no array simply has no attributes.
static struct configfs_attribute *find_attr(struct config_group *group, const std::string &name)
{
	const struct config_item_type *t = group->cg_item.ci_type;

	if (!t || !t->ct_attrs)
		return NULL;
	for (auto **a = t->ct_attrs; *a; a++)
		if (name == (*a)->ca_name)
			return *a;
	return NULL;
}

int configfs_show(struct config_group *group, const std::string &attr, std::string *out)
{
	struct configfs_attribute *a = find_attr(group, attr);

	if (!a)
		return -ENOENT;
	if (!a->show)
		return -EACCES;
	char *page = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	ssize_t n = a->show(&group->cg_item, page);
	// The callback's return value sets the length, capped at one page, so embedded NULs survive.
	// On a negative return *out keeps its old contents.
	if (n >= 0)
		out->assign(page, (size_t)(n < (ssize_t)PAGE_SIZE ? n : (ssize_t)PAGE_SIZE));
	kfree(page);
	return n < 0 ? (int)n : 0;
}

/* As a write(2) to the attribute file: at most PAGE_SIZE - 1 bytes, NUL-terminated. */
long configfs_store(struct config_group *group, const std::string &attr, const std::string &data)
{
	struct configfs_attribute *a = find_attr(group, attr);

	if (!a)
		return -ENOENT;
	if (!a->store)
		return -EACCES;
	// Longer input is cut without an error. The byte left over in the zeroed page is the
	// terminator that string parsers in store callbacks rely on.
	size_t len = data.size() < PAGE_SIZE - 1 ? data.size() : PAGE_SIZE - 1;
	char *page = (char *)kzalloc(PAGE_SIZE, GFP_KERNEL);
	if (!page)
		return -ENOMEM;
	memcpy(page, data.data(), len);
	ssize_t n = a->store(&group->cg_item, page, len);
	kfree(page);
	// Passes on the callback's own result, a byte count or a negative errno, so a caller can see a
	// partial write.
	return (long)n;
}

} // namespace sim
