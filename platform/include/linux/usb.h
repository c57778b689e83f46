/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* USB host side: interfaces as drivers see them (the rest lives with the hub code). */
#include <linux/types.h>
#include <linux/device.h>
#include <linux/usb/ch9.h>

struct usb_host_interface {
	struct usb_interface_descriptor desc;
};

struct usb_interface {
	struct usb_host_interface *cur_altsetting;
	struct device dev;
};
#define to_usb_interface(d) container_of(d, struct usb_interface, dev)
