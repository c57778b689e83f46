/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The hub driver's certification rules: problems a USB host must bring to
 * the user's attention become change uevents ("STATE=ADD" and a
 * "WARNING=..." line) on the hub's interface device; port resets wait a
 * recovery time the reset sites choose (trstrcy).
 *
 * Lock order: usb_address0_mutex (one enumeration at a time) >
 * device_state_lock (the platform's; children[] pointers are published
 * under it).
 */
#include <linux/types.h>
#include <linux/usb.h>
#include <linux/bitmap.h>
#include <linux/workqueue.h>

enum usb_host_certi_type {
	USB_HOST_CERTI_UNSUPPORT_ACCESSORY = 0,
	USB_HOST_CERTI_NO_RESPONSE = 1,
	USB_HOST_CERTI_HUB_DEPTH_EXCEED = 2,
	USB_HOST_CERTI_HUB_POWER_EXCEED = 3,
	USB_HOST_CERTI_HOST_RESOURCE_EXCEED = 4,
	USB_HOST_CERTI_WARM_RESET = 5, /* "no_response", at most one per 5 s */
};

void send_usb_host_certi_uevent(struct device *dev, int type);

/* Reset recovery time in ms that hub_port_reset() waits after a good reset; the last reset site's choice. */
extern u32 trstrcy;

struct usb_port {
	struct device dev;         /* named "<hub>-port<N>" by hub_init_ports() */
};

struct usb_hub {
	struct usb_device *hdev;
	struct device *intfdev;    /* the hub's interface device */
	unsigned limited_power:1;  /* bus-powered: the children share hdev->bus_mA */
	unsigned mA_per_port;
	unsigned contr_current;    /* what the hub's own controller draws */
	struct usb_device *children[USB_MAXCHILDREN]; /* by port - 1; set under device_state_lock */
	struct usb_port ports[USB_MAXCHILDREN];
	DECLARE_BITMAP(event_bits, USB_MAXCHILDREN + 1); /* ports with a change to look at */
	struct work_struct events;                        /* runs hub_event() */
};

/* The hub interface's probe: -E2BIG for a hub nested too deep. */
int hub_probe(struct usb_interface *intf, struct usb_device *hdev);
/* Current left for new devices on a bus-powered hub; 0 when over budget. */
int hub_power_remaining(struct usb_hub *hub);
/* After a new device is registered without a configuration: reports what it asked for. */
void hub_check_config_power(struct usb_hub *hub, struct usb_device *udev);

/* Registers the port devices of hub's hdev->maxchild ports below its interface; 0 or -errno. */
int hub_init_ports(struct usb_hub *hub);
void hub_remove_ports(struct usb_hub *hub);
/* The hub work: every port whose event bit is set. */
void hub_event(struct work_struct *work);
/* Enumerates whatever is connected to port1 (after disconnecting what was there). */
void hub_port_connect(struct usb_hub *hub, int port1, u16 portstatus, u16 portchange);
/* Resets the port and reads the device's descriptors; 0 or -errno, the port disabled on failure. */
int hub_port_init(struct usb_hub *hub, struct usb_device *udev, int port1, int retry_counter);
/* A (warm) reset of port1; udev, when given, gets the speed the reset found. */
int hub_port_reset(struct usb_hub *hub, int port1, struct usb_device *udev, unsigned int delay, bool warm);
/* Unregisters *pdev and clears the pointer. */
void usb_disconnect(struct usb_device **pdev);
