// SPDX-License-Identifier: GPL-2.0
/*
 * Backing-device registration (mm/backing-dev.c): the class "bdi" with one
 * device per registered backing device, /sys/class/bdi/<name>, carrying
 * the storage diagnostics' attribute files; and the write-back context's
 * set-up.
 */
#include <linux/backing-dev.h>
#include <linux/device.h>
#include <linux/export.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/kdev_t.h>

#include "mm/bdp_debug.h"

// The class is registered once, at subsys initcall time, and bdi_class_ready holds back device
// creation until that has worked. The device is then kept in bdi->sysfs_dev, which both
// bdi_register() and bdi_unregister() test to see whether there is one.
static struct device_class bdi_class = {
	.name = "bdi",
	.dev_groups = bdi_dov_debug_groups,
};
static bool bdi_class_ready;

static int __init default_bdi_init(void)
{
	int err = class_register(&bdi_class);
	bdi_class_ready = !err;
	return err;
}
subsys_initcall(default_bdi_init);

void bdi_init(struct backing_dev_info *bdi)
{
	bdi->wb.bdi = bdi;
	spin_lock_init(&bdi->wb.list_lock);
	INIT_LIST_HEAD(&bdi->wb.b_dirty_time);
	bdi->ra_pages = 32;
}
EXPORT_SYMBOL(bdi_init);

int bdi_register(struct backing_dev_info *bdi, const char *fmt, ...)
{
	char name[64];
	va_list args;

	// Registering twice returns 0 and keeps the first device and name.
	if (!bdi_class_ready || bdi->sysfs_dev)
		return bdi->sysfs_dev ? 0 : -ENODEV;
	// wb.bdi marks a set-up bdi, so an earlier bdi_init() is not repeated.
	if (!bdi->wb.bdi)
		bdi_init(bdi);
	va_start(args, fmt);
	vsnprintf(name, sizeof(name), fmt, args);
	va_end(args);
	struct device *dev = device_create(&bdi_class, NULL, MKDEV(0, 0), bdi, "%s", name);
	// PTR_ERR(NULL) would be 0, which callers read as success, so NULL becomes -ENOMEM.
	if (IS_ERR_OR_NULL(dev))
		return dev ? (int)PTR_ERR(dev) : -ENOMEM;
	bdi->sysfs_dev = dev;
	return 0;
}
EXPORT_SYMBOL(bdi_register);

void bdi_unregister(struct backing_dev_info *bdi)
{
	if (!bdi->sysfs_dev)
		return;
	device_unregister(bdi->sysfs_dev);
	bdi->sysfs_dev = NULL;
}
EXPORT_SYMBOL(bdi_unregister);
