/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Platform devices from the device tree: every available child of the root
 * (and of "simple-bus" nodes) with a "compatible" becomes a platform_device
 * named "<unit-address>.<node-name>" (or the node name), with its "reg"
 * windows and "interrupts" as resources.
 */
#include <linux/of_device.h>
#include <linux/platform_device.h>

struct of_dev_auxdata;
extern const struct of_device_id of_default_bus_match_table[];

int of_platform_populate(struct device_node *root, const struct of_device_id *matches,
			 const struct of_dev_auxdata *lookup, struct device *parent);
int of_platform_default_populate(struct device_node *root, const struct of_dev_auxdata *lookup,
				 struct device *parent);
void of_platform_depopulate(struct device *parent);
struct platform_device *of_platform_device_create(struct device_node *np, const char *bus_id, struct device *parent);
struct platform_device *of_find_device_by_node(struct device_node *np);
int devm_of_platform_populate(struct device *dev);
