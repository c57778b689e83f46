/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * configfs items, groups and attributes, minimal: a group carries its
 * type's attributes, which tests read and write by name through
 * sim::configfs_show()/configfs_store() (sim/usb.h) with the page-buffer
 * conventions of configfs (show fills at most PAGE_SIZE; store gets the
 * written bytes NUL-terminated). No directory tree, mkdir or symlinks.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/list.h>
#include <linux/kref.h>

struct config_item;
struct module;

struct configfs_attribute {
	const char *ca_name;
	struct module *ca_owner;
	umode_t ca_mode;
	ssize_t (*show)(struct config_item *, char *);
	ssize_t (*store)(struct config_item *, const char *, size_t);
};

struct configfs_item_operations {
	void (*release)(struct config_item *);
};

struct config_item_type {
	struct module *ct_owner;
	struct configfs_item_operations *ct_item_ops;
	struct configfs_attribute **ct_attrs;
};

#define CONFIGFS_ITEM_NAME_LEN 20
struct config_item {
	char *ci_name;
	char ci_namebuf[CONFIGFS_ITEM_NAME_LEN];
	struct kref ci_kref;
	struct config_group *ci_group;
	const struct config_item_type *ci_type;
};

struct config_group {
	struct config_item cg_item;
	struct list_head cg_children;
	struct list_head default_groups;
};

static inline struct config_group *to_config_group(struct config_item *item)
{
	return item ? container_of(item, struct config_group, cg_item) : NULL;
}
static inline char *config_item_name(struct config_item *item) { return item->ci_name; }

void config_item_init_type_name(struct config_item *item, const char *name, const struct config_item_type *type);
void config_group_init_type_name(struct config_group *group, const char *name, const struct config_item_type *type);
struct config_item *config_item_get(struct config_item *item);
/* Drops a reference; the last one calls the type's release. */
void config_item_put(struct config_item *item);

#define CONFIGFS_ATTR(_pfx, _name)                                   \
	static struct configfs_attribute _pfx##attr_##_name = {      \
		.ca_name = __stringify(_name),                       \
		.ca_owner = THIS_MODULE,                             \
		.ca_mode = S_IRUGO | S_IWUSR,                        \
		.show = _pfx##_name##_show,                          \
		.store = _pfx##_name##_store,                        \
	}
#define CONFIGFS_ATTR_RO(_pfx, _name)                                \
	static struct configfs_attribute _pfx##attr_##_name = {      \
		.ca_name = __stringify(_name),                       \
		.ca_owner = THIS_MODULE,                             \
		.ca_mode = S_IRUGO,                                  \
		.show = _pfx##_name##_show,                          \
	}
