/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * USB host side: devices and interfaces as the USB core sees them, device
 * allocation and registration, control messages. The hub hardware and the
 * devices behind its ports are fakes scripted by tests (sim/usb.h): control
 * messages to a hub's ports and to the device on a port reach them.
 */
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

struct usb_host_bos {
	struct usb_bos_descriptor desc;
	struct usb_ext_cap_descriptor ext_cap; /* valid when has_ext_cap */
	bool has_ext_cap;
};

struct usb_device {
	int devnum;
	enum usb_device_state state;
	enum usb_device_speed speed;
	u8 level;                    /* 0 for a root hub */
	u8 portnum;
	struct usb_device *parent;   /* NULL for a root hub */
	unsigned short bus_mA;       /* current the port grants */
	u8 maxchild;
	struct usb_host_config *config; /* num_configs entries */
	u8 num_configs;
	struct usb_host_config *actconfig;
	struct usb_device_descriptor descriptor;
	struct usb_host_bos *bos;
	unsigned lpm_capable:1;
	unsigned reset_resume:1; /* being reset-resumed: its state is not trusted */
	struct device dev;
};
#define to_usb_device(d) container_of(d, struct usb_device, dev)

/* The configuration's current in mA. */
static inline unsigned usb_get_max_power(const struct usb_device *udev, const struct usb_host_config *c)
{
	return (unsigned)c->desc.bMaxPower * (udev->speed >= USB_SPEED_SUPER ? 8 : 2);
}

extern struct bus_type usb_bus_type;

struct usb_bus;
/*
 * A new device below parent's port port1 (named after its place, "1-2",
 * "1-2.3"), one reference held, not yet registered; NULL for no memory.
 */
struct usb_device *usb_alloc_dev(struct usb_device *parent, struct usb_bus *bus, unsigned port1);
struct usb_device *usb_get_dev(struct usb_device *dev);
void usb_put_dev(struct usb_device *dev);
/*
 * Reads the configurations, registers the device on the usb bus and, like
 * the generic driver's choice, activates the first configuration whose
 * current fits bus_mA (none: actconfig stays NULL).
 */
int usb_new_device(struct usb_device *udev);
/* Drops the active configuration. */
void usb_disable_device(struct usb_device *dev, int skip_ep0);
/* A device marked USB_STATE_NOTATTACHED stays so. */
void usb_set_device_state(struct usb_device *udev, enum usb_device_state new_state);
const char *usb_speed_string(enum usb_device_speed speed);

#define USB_CTRL_GET_TIMEOUT 5000
#define USB_CTRL_SET_TIMEOUT 5000
#define PIPE_CONTROL 2
#define usb_sndctrlpipe(dev, ep) ((PIPE_CONTROL << 30) | ((unsigned)(dev)->devnum << 8) | ((ep) << 15))
#define usb_rcvctrlpipe(dev, ep) (usb_sndctrlpipe(dev, ep) | USB_DIR_IN)
#define usb_sndaddr0pipe() (PIPE_CONTROL << 30)
#define usb_rcvaddr0pipe() ((PIPE_CONTROL << 30) | USB_DIR_IN)

/* Bytes moved, or -errno (-ETIMEDOUT, -EPROTO, -EPIPE for a stall, -ENODEV when nothing answers). May sleep. */
int usb_control_msg(struct usb_device *dev, unsigned int pipe, __u8 request, __u8 requesttype, __u16 value,
		    __u16 index, void *data, __u16 size, int timeout);
/* GET_DESCRIPTOR(DEVICE) of size bytes into dev->descriptor: bytes read or -errno. */
int usb_get_device_descriptor(struct usb_device *dev, unsigned int size);
/* Reads the BOS into dev->bos: 0 or -errno. */
int usb_get_bos_descriptor(struct usb_device *dev);
