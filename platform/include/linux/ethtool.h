/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Ethtool operations: only driver information and link state. */
#include <linux/types.h>

struct net_device;

#define ETHTOOL_GDRVINFO 0x00000003

struct ethtool_drvinfo {
	u32 cmd;
	char driver[32];
	char version[32];
	char fw_version[32];
	char bus_info[32];
	char erom_version[32];
	char reserved2[12];
	u32 n_priv_flags;
	u32 n_stats;
	u32 testinfo_len;
	u32 eedump_len;
	u32 regdump_len;
};

struct ethtool_ops {
	void (*get_drvinfo)(struct net_device *, struct ethtool_drvinfo *);
	u32 (*get_link)(struct net_device *);
};

/* Carrier state as the link bit. */
u32 ethtool_op_get_link(struct net_device *dev);
