/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Device-tree "reg" addresses, translated through the parents' "ranges". */
#include <linux/of.h>
#include <linux/ioport.h>

#define OF_BAD_ADDR ((u64)-1)

u64 of_translate_address(struct device_node *dev, const __be32 *in_addr);
const __be32 *of_get_address(struct device_node *dev, int index, u64 *size, unsigned int *flags);
int of_address_to_resource(struct device_node *dev, int index, struct resource *r);
void __iomem *of_iomap(struct device_node *node, int index);
