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

#define USB_MAXCHILDREN 31
/* Hubs nest at most this deep below the root hub (level 0). */
#define USB_MAX_TOPO_LEVEL 6

/* One configuration as the device reported it: bMaxPower in 2 mA units (8 mA at SuperSpeed). */
struct usb_host_config {
	struct usb_config_descriptor_lite {
		u8 bConfigurationValue;
		u8 bMaxPower;
	} desc;
};

struct usb_device {
	int devnum;
	enum usb_device_speed speed;
	u8 level;                    /* 0 for a root hub */
	u8 portnum;
	struct usb_device *parent;   /* NULL for a root hub */
	unsigned short bus_mA;       /* current the port grants */
	u8 maxchild;
	struct usb_host_config *config; /* num_configs entries */
	u8 num_configs;
	struct usb_host_config *actconfig;
	struct device dev;
};
#define to_usb_device(d) container_of(d, struct usb_device, dev)

/* The configuration's current in mA. */
static inline unsigned usb_get_max_power(const struct usb_device *udev, const struct usb_host_config *c)
{
	return (unsigned)c->desc.bMaxPower * (udev->speed >= USB_SPEED_SUPER ? 8 : 2);
}
