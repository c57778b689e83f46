/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * kobjects: reference-counted objects with a directory in sysfs.
 *
 * kobject_add() creates the directory under the parent (or the kset's
 * kobject, or /sys) and the type's default attributes; kobject_del()
 * removes it after the shows and stores running on its files have returned;
 * the last kobject_put() calls the type's release (after an automatic
 * kobject_del() and a "remove" uevent when an "add" one was sent).
 * Uevents are recorded with their environment (sim/nodes.h: sim::uevents()).
 */
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/sysfs.h>
#include <linux/kref.h>
#include <linux/list.h>
#include <linux/spinlock.h>

#define UEVENT_HELPER_PATH_LEN 256
#define UEVENT_NUM_ENVP 32
#define UEVENT_BUFFER_SIZE 2048

struct kernfs_node;
struct kset;
struct kobj_type;

enum kobject_action {
	KOBJ_ADD,
	KOBJ_REMOVE,
	KOBJ_CHANGE,
	KOBJ_MOVE,
	KOBJ_ONLINE,
	KOBJ_OFFLINE,
	KOBJ_BIND,
	KOBJ_UNBIND,
	KOBJ_MAX
};

struct kobject {
	const char *name;
	struct list_head entry;  /* in kset->list, under kset->list_lock */
	struct kobject *parent;
	struct kset *kset;
	const struct kobj_type *ktype;
	struct kernfs_node *sd; /* the sysfs directory */
	struct kref kref;
	unsigned int state_initialized : 1;
	unsigned int state_in_sysfs : 1;
	unsigned int state_add_uevent_sent : 1;
	unsigned int state_remove_uevent_sent : 1;
	unsigned int uevent_suppress : 1;
};

struct kobj_uevent_env {
	char *argv[3];
	char *envp[UEVENT_NUM_ENVP];
	int envp_idx;
	char buf[UEVENT_BUFFER_SIZE];
	int buflen;
};

struct kset_uevent_ops {
	int (*const filter)(struct kset *kset, struct kobject *kobj);
	const char *(*const name)(struct kset *kset, struct kobject *kobj);
	int (*const uevent)(struct kset *kset, struct kobject *kobj, struct kobj_uevent_env *env);
};

struct kobj_type {
	void (*release)(struct kobject *kobj);
	const struct sysfs_ops *sysfs_ops;
	struct attribute **default_attrs;
	const struct attribute_group **default_groups;
	void (*get_ownership)(struct kobject *kobj, kuid_t *uid, kgid_t *gid);
};

struct kset {
	struct list_head list;
	spinlock_t list_lock;
	struct kobject kobj;
	const struct kset_uevent_ops *uevent_ops;
};

struct kobj_attribute {
	struct attribute attr;
	ssize_t (*show)(struct kobject *kobj, struct kobj_attribute *attr, char *buf);
	ssize_t (*store)(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count);
};

/* show/store of a kobj_attribute; a missing handler gives -EIO. */
extern const struct sysfs_ops kobj_sysfs_ops;

/* The directories under /sys that the kernel makes at start-up. */
extern struct kobject *kernel_kobj;   /* /sys/kernel */
extern struct kobject *mm_kobj;       /* /sys/kernel/mm */
extern struct kobject *fs_kobj;       /* /sys/fs */
extern struct kobject *power_kobj;    /* /sys/power */
extern struct kobject *firmware_kobj; /* /sys/firmware */
extern struct kset *module_kset;      /* /sys/module */

static inline const char *kobject_name(const struct kobject *kobj)
{
	return kobj->name;
}

int kobject_set_name(struct kobject *kobj, const char *name, ...) __printf(2, 3);
int kobject_set_name_vargs(struct kobject *kobj, const char *fmt, va_list vargs) __printf(2, 0);

void kobject_init(struct kobject *kobj, const struct kobj_type *ktype);
int __must_check kobject_add(struct kobject *kobj, struct kobject *parent, const char *fmt, ...)
	__printf(3, 4);
/* On failure the caller still owns a reference: kobject_put() it. */
int __must_check kobject_init_and_add(struct kobject *kobj, const struct kobj_type *ktype,
				      struct kobject *parent, const char *fmt, ...) __printf(4, 5);
void kobject_del(struct kobject *kobj);
struct kobject *__must_check kobject_create_and_add(const char *name, struct kobject *parent);

struct kobject *kobject_get(struct kobject *kobj);
struct kobject *__must_check kobject_get_unless_zero(struct kobject *kobj);
void kobject_put(struct kobject *kobj);

/* "/kernel/mm/x": the path below /sys, kmalloc'd (kfree it). */
char *kobject_get_path(struct kobject *kobj, gfp_t flag);

int kobject_uevent(struct kobject *kobj, enum kobject_action action);
int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp[]);
int kobject_action_type(const char *buf, size_t count, enum kobject_action *type);
int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...) __printf(2, 3);

void kset_init(struct kset *kset);
int __must_check kset_register(struct kset *kset);
void kset_unregister(struct kset *kset);
struct kset *__must_check kset_create_and_add(const char *name, const struct kset_uevent_ops *u,
					      struct kobject *parent_kobj);
struct kobject *kset_find_obj(struct kset *kset, const char *name);

static inline struct kset *to_kset(struct kobject *kobj)
{
	return kobj ? container_of(kobj, struct kset, kobj) : NULL;
}

static inline struct kset *kset_get(struct kset *k)
{
	return k ? to_kset(kobject_get(&k->kobj)) : NULL;
}

static inline void kset_put(struct kset *k)
{
	kobject_put(&k->kobj);
}

static inline const struct kobj_type *get_ktype(struct kobject *kobj)
{
	return kobj->ktype;
}
