/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Misc character devices (major 10): misc_register() makes /dev/<nodename
 * or name> with the device's mode (0600 by default). Opening it sets
 * file->private_data to the miscdevice, switches to its fops and calls their
 * ->open. MISC_DYNAMIC_MINOR picks a free minor, counting down from 63.
 */
#include <linux/types.h>
#include <linux/fs.h>
#include <linux/list.h>

#define MISC_MAJOR 10
#define PSMOUSE_MINOR 1
#define WATCHDOG_MINOR 130
#define TEMP_MINOR 131
#define RTC_MINOR 135
#define HPET_MINOR 228
#define FUSE_MINOR 229
#define MISC_DYNAMIC_MINOR 255

struct device;
struct attribute_group;

struct miscdevice {
	int minor;
	const char *name;
	const struct file_operations *fops;
	struct list_head list;
	struct device *parent;
	struct device *this_device;
	const struct attribute_group **groups;
	const char *nodename;
	umode_t mode;
};

/* 0, -EBUSY (minor taken or no dynamic minor left), -EEXIST (node name taken), -EINVAL. */
int misc_register(struct miscdevice *misc);
void misc_deregister(struct miscdevice *misc);

/* A module whose init registers the device and whose exit removes it (needs <linux/module.h>). */
#define module_misc_device(__misc_device)                                        \
	static int __init __misc_device##_init(void)                              \
	{                                                                         \
		return misc_register(&(__misc_device));                           \
	}                                                                         \
	module_init(__misc_device##_init);                                        \
	static void __exit __misc_device##_exit(void)                             \
	{                                                                         \
		misc_deregister(&(__misc_device));                                \
	}                                                                         \
	module_exit(__misc_device##_exit)
