/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Options of an "rndis" function instance (configfs), guarded by lock. */
#include <linux/mutex.h>
#include <linux/usb/composite.h>

struct f_rndis_opts {
	struct usb_function_instance func_inst;
	u32 vendor_id;
	const char *manufacturer;
	struct net_device *net; /* created with the instance; immutable */
	bool bound;             /* registered with the gadget by the first bind */
	struct config_group *rndis_interf_group;
	struct usb_os_desc rndis_os_desc;
	char rndis_ext_compat_id[16];
	u8 cls;
	u8 subclass;
	u8 protocol;
	struct mutex lock;
	int refcnt; /* functions allocated from this instance */
};
