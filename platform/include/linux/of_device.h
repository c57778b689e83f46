/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Device-tree matching of a device against a driver's table. */
#include <linux/of.h>
#include <linux/device.h>

const struct of_device_id *of_match_device(const struct of_device_id *matches, const struct device *dev);
const void *of_device_get_match_data(const struct device *dev);
static inline int of_driver_match_device(struct device *dev, const struct device_driver *drv)
{
	return of_match_device(drv->of_match_table, dev) != NULL;
}
int of_device_uevent_modalias(struct device *dev, struct kobj_uevent_env *env);
