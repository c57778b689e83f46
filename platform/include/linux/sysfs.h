/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * sysfs: attribute files in the directories of kobjects.
 *
 * Reading a file calls the kobject type's sysfs_ops->show with a zeroed
 * PAGE_SIZE buffer; the count it returns is what read() sees (a count of
 * PAGE_SIZE or more is reported and cut to PAGE_SIZE - 1, a negative count is
 * the read's error). Writing passes at most PAGE_SIZE bytes, NUL-terminated,
 * to ->store and returns its result as write() does. A file whose mode has no
 * write bit, or whose ops have no store, cannot be opened for writing
 * (-EACCES), even by root; reading likewise needs a read bit and a show.
 * Removing a file waits for the shows and stores running on it.
 */
#include <linux/types.h>
#include <linux/kernel.h>
#include <linux/stat.h>
#include <asm/page.h>

struct kobject;
struct file;
struct vm_area_struct;
struct bin_attribute;

/*
 * Attribute modes are checked when the table is compiled, as the kernel
 * does: user >= group >= other for reading, user >= group for writing, and
 * never writable by others.
 */
template <int perm> struct __octal_permissions {
	static_assert(perm >= 0 && perm <= 0777, "permission out of range");
	static_assert(((perm >> 6) & 4) >= ((perm >> 3) & 4), "group readable but not user readable");
	static_assert(((perm >> 3) & 4) >= (perm & 4), "others readable but not group readable");
	static_assert(((perm >> 6) & 2) >= ((perm >> 3) & 2), "group writable but not user writable");
	static_assert(!(perm & 2), "writable by others");
	static constexpr umode_t value = perm;
};
#ifndef VERIFY_OCTAL_PERMISSIONS
#define VERIFY_OCTAL_PERMISSIONS(perm) (__octal_permissions<(perm)>::value)
#endif

struct attribute {
	const char *name;
	umode_t mode;
};

struct attribute_group {
	const char *name;
	umode_t (*is_visible)(struct kobject *, struct attribute *, int);
	umode_t (*is_bin_visible)(struct kobject *, struct bin_attribute *, int);
	struct attribute **attrs;
	struct bin_attribute **bin_attrs;
};

#define __ATTR(_name, _mode, _show, _store)                                          \
	{                                                                            \
		.attr = {.name = __stringify(_name), .mode = VERIFY_OCTAL_PERMISSIONS(_mode) }, \
		.show = _show, .store = _store,                                      \
	}

#define __ATTR_PREALLOC(_name, _mode, _show, _store) __ATTR(_name, _mode, _show, _store)

#define __ATTR_RO(_name)                                                       \
	{                                                                      \
		.attr = {.name = __stringify(_name), .mode = 0444 },           \
		.show = _name##_show,                                          \
	}

#define __ATTR_RO_MODE(_name, _mode)                                                    \
	{                                                                               \
		.attr = {.name = __stringify(_name), .mode = VERIFY_OCTAL_PERMISSIONS(_mode) }, \
		.show = _name##_show,                                                   \
	}

#define __ATTR_WO(_name)                                                       \
	{                                                                      \
		.attr = {.name = __stringify(_name), .mode = 0200 },           \
		.store = _name##_store,                                        \
	}

#define __ATTR_RW(_name) __ATTR(_name, 0644, _name##_show, _name##_store)
#define __ATTR_RW_MODE(_name, _mode) __ATTR(_name, _mode, _name##_show, _name##_store)

#define __ATTR_NULL                        \
	{                                  \
		.attr = {.name = NULL }    \
	}

#define __ATTRIBUTE_GROUPS(_name)                                   \
	static const struct attribute_group *_name##_groups[] = {   \
		&_name##_group,                                     \
		NULL,                                               \
	}

#define ATTRIBUTE_GROUPS(_name)                                          \
	static const struct attribute_group _name##_group = {            \
		.attrs = _name##_attrs,                                  \
	};                                                               \
	__ATTRIBUTE_GROUPS(_name)

/* A binary file: ->read and ->write get an offset and at most PAGE_SIZE. */
struct bin_attribute {
	struct attribute attr;
	size_t size;
	void *private_;
	ssize_t (*read)(struct file *, struct kobject *, struct bin_attribute *, char *, loff_t, size_t);
	ssize_t (*write)(struct file *, struct kobject *, struct bin_attribute *, char *, loff_t, size_t);
	int (*mmap)(struct file *, struct kobject *, struct bin_attribute *attr, struct vm_area_struct *vma);
};

#define __BIN_ATTR(_name, _mode, _read, _write, _size)                                 \
	{                                                                              \
		.attr = {.name = __stringify(_name), .mode = VERIFY_OCTAL_PERMISSIONS(_mode) }, \
		.size = _size, .read = _read, .write = _write,                         \
	}

#define __BIN_ATTR_RO(_name, _size)                                     \
	{                                                               \
		.attr = {.name = __stringify(_name), .mode = 0444 },    \
		.size = _size, .read = _name##_read,                    \
	}

#define __BIN_ATTR_RW(_name, _size) __BIN_ATTR(_name, 0644, _name##_read, _name##_write, _size)

#define BIN_ATTR(_name, _mode, _read, _write, _size) \
	struct bin_attribute bin_attr_##_name = __BIN_ATTR(_name, _mode, _read, _write, _size)
#define BIN_ATTR_RO(_name, _size) struct bin_attribute bin_attr_##_name = __BIN_ATTR_RO(_name, _size)
#define BIN_ATTR_RW(_name, _size) struct bin_attribute bin_attr_##_name = __BIN_ATTR_RW(_name, _size)

struct sysfs_ops {
	ssize_t (*show)(struct kobject *, struct attribute *, char *);
	ssize_t (*store)(struct kobject *, struct attribute *, const char *, size_t);
};

int __must_check sysfs_create_file(struct kobject *kobj, const struct attribute *attr);
int __must_check sysfs_create_files(struct kobject *kobj, const struct attribute *const *attr);
void sysfs_remove_file(struct kobject *kobj, const struct attribute *attr);
void sysfs_remove_files(struct kobject *kobj, const struct attribute *const *attr);
int __must_check sysfs_chmod_file(struct kobject *kobj, const struct attribute *attr, umode_t mode);

int __must_check sysfs_create_bin_file(struct kobject *kobj, const struct bin_attribute *attr);
void sysfs_remove_bin_file(struct kobject *kobj, const struct bin_attribute *attr);

/* A group: files (or a named subdirectory of them); is_visible may hide some. */
int __must_check sysfs_create_group(struct kobject *kobj, const struct attribute_group *grp);
int __must_check sysfs_create_groups(struct kobject *kobj, const struct attribute_group **groups);
int sysfs_update_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_remove_group(struct kobject *kobj, const struct attribute_group *grp);
void sysfs_remove_groups(struct kobject *kobj, const struct attribute_group **groups);

/* A symbolic link @name in @kobj's directory to @target's directory. */
int __must_check sysfs_create_link(struct kobject *kobj, struct kobject *target, const char *name);
int sysfs_create_link_nowarn(struct kobject *kobj, struct kobject *target, const char *name);
void sysfs_remove_link(struct kobject *kobj, const char *name);

/* Wakes pollers of @attr (in subdirectory @dir when not NULL): poll reports EPOLLPRI|EPOLLERR. */
void sysfs_notify(struct kobject *kobj, const char *dir, const char *attr);

bool sysfs_streq(const char *s1, const char *s2);
