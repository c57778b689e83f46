/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The Wi-Fi Aware data interface: neighbour discovery and DAD on it use
 * much shorter timers so that a data path between two nearby devices comes
 * up quickly. Every other interface (and a neighbour without a device)
 * keeps the stack's own timing.
 */
#include <linux/netdevice.h>
#include <linux/string.h>

#define AWARE_IFNAME "aware_data0"

static inline bool dev_is_aware(const struct net_device *dev)
{
	return dev && strcmp(dev->name, AWARE_IFNAME) == 0;
}
