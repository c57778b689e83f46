/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The hub driver's certification rules: problems a USB host must bring to
 * the user's attention become change uevents ("STATE=ADD" and a
 * "WARNING=..." line) on the hub's interface device.
 */
#include <linux/types.h>
#include <linux/usb.h>

enum usb_host_certi_type {
	USB_HOST_CERTI_UNSUPPORT_ACCESSORY = 0,
	USB_HOST_CERTI_NO_RESPONSE = 1,
	USB_HOST_CERTI_HUB_DEPTH_EXCEED = 2,
	USB_HOST_CERTI_HUB_POWER_EXCEED = 3,
	USB_HOST_CERTI_HOST_RESOURCE_EXCEED = 4,
	USB_HOST_CERTI_WARM_RESET = 5, /* "no_response", at most one per 5 s */
};

void send_usb_host_certi_uevent(struct device *dev, int type);

struct usb_hub {
	struct usb_device *hdev;
	struct device *intfdev;    /* the hub's interface device */
	unsigned limited_power:1;  /* bus-powered: the children share hdev->bus_mA */
	unsigned mA_per_port;
	unsigned contr_current;    /* what the hub's own controller draws */
	struct usb_device *children[USB_MAXCHILDREN]; /* by port - 1 */
};

/* The hub interface's probe: -E2BIG for a hub nested too deep. */
int hub_probe(struct usb_interface *intf, struct usb_device *hdev);
/* Current left for new devices on a bus-powered hub; 0 when over budget. */
int hub_power_remaining(struct usb_hub *hub);
/* After a new device is registered without a configuration: reports what it asked for. */
void hub_check_config_power(struct usb_hub *hub, struct usb_device *udev);
