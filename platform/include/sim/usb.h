/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The fake USB device controller and the test's "host".
 *
 * udc_create() makes a gadget with ep0, bulk IN/OUT and interrupt IN
 * endpoints. composite_create() puts a composite device with one
 * configuration on it; functions are added with usb_add_function().
 * The host then selects interfaces (set_alt), sends control requests and
 * completes the requests that sit queued on the endpoints, one at a time,
 * in queue order. Completions run with interrupts off, as from the
 * controller's interrupt handler.
 */
#include <linux/types.h>
#include <linux/usb/ch9.h>
#include <string>
#include <vector>

struct usb_gadget;
struct usb_ep;
struct usb_request;
struct usb_composite_dev;
struct usb_configuration;
struct config_group;
struct usb_device;

namespace sim {

struct udc_config {
	std::string name = "sim-udc";
	enum usb_device_speed max_speed = USB_SPEED_SUPER;
	enum usb_device_speed speed = USB_SPEED_HIGH; /* the speed the host connected at */
	bool zlp_not_supp = false;
	bool ep_out_aligned_size = false;
	bool avoids_skb_reserve = false;
	unsigned n_bulk_in = 4, n_bulk_out = 4, n_int_in = 2;
};

struct usb_gadget *udc_create(const udc_config &config);
void udc_destroy(struct usb_gadget *gadget);

struct usb_composite_dev *composite_create(struct usb_gadget *gadget);
struct usb_configuration *composite_config(struct usb_composite_dev *cdev);
/* Disables and unbinds every function, frees the configuration and the ep0 request. */
void composite_destroy(struct usb_composite_dev *cdev);

/* What the host saw of one completed IN transfer. */
struct usb_xfer {
	std::vector<u8> data; /* req->length bytes from req->buf */
	bool zero = false;
	bool no_interrupt = false;
};

size_t ep_queued(struct usb_ep *ep);
/* Completes the oldest queued IN request as sent whole (status 0) or with status; -ENOENT when none. */
int ep_complete_in(struct usb_ep *ep, usb_xfer *out, int status = 0);
/* Completes the oldest OUT request with the bytes (cut at req->length) or with status; -ENOENT when none. */
int ep_complete_out(struct usb_ep *ep, const void *data, size_t len, int status = 0);
/* The next usb_ep_queue() on ep fails with err. */
void ep_fail_next_queue(struct usb_ep *ep, int err);
unsigned long ep_queue_count(struct usb_ep *ep);

/*
 * A control transfer from the host: the setup goes to the function owning
 * the interface in wIndex (class and vendor requests to interfaces), then
 * the ep0 request that function queued gets the OUT data (out, cut at
 * wLength) or returns up to wLength IN bytes (in). Returns setup()'s
 * result, -EOPNOTSUPP when no function takes it.
 */
int usb_host_control(struct usb_composite_dev *cdev, const struct usb_ctrlrequest &ctrl, const void *out, size_t out_len,
		     std::vector<u8> *in);
/* SET_INTERFACE/SET_CONFIGURATION as the host selects the interface: the owner's set_alt(). */
int usb_host_set_alt(struct usb_composite_dev *cdev, unsigned intf, unsigned alt);
/* The host goes away: disable() of every function in the configuration. */
void usb_host_disconnect(struct usb_composite_dev *cdev);

/* configfs attribute access of a group by attribute name: show's text / store's result. */
int configfs_show(struct config_group *group, const std::string &attr, std::string *out);
long configfs_store(struct config_group *group, const std::string &attr, const std::string &data);

/*
 * The tty side of the gadget serial lines, as user space opening
 * /dev/ttyGS<n>: open and close reach the connected function's connect
 * and disconnect callbacks (first open, last close), break its
 * send_break. -ENODEV for a line not allocated.
 */
bool gs_line_allocated(unsigned line);
int gs_tty_open(unsigned line);
int gs_tty_close(unsigned line);
int gs_tty_break(unsigned line, int duration);

/*
 * The host side: a fake hub behind a usb_device (ports 1..maxchild) and
 * scripted devices plugged into its ports. Hub-class requests to the hub
 * and standard requests to a device on a port (usb_control_msg) reach
 * them; each port logs what it was asked ("reset", "warm reset",
 * "disable", "get device descriptor 64", "set address 2", "get bos 5").
 */
struct usb_fake_device {
	enum usb_device_speed speed = USB_SPEED_HIGH;
	u16 bcdUSB = 0x0200;
	u8 bMaxPacketSize0 = 64;
	bool lpm = false;                 /* the BOS's LPM bit (bcdUSB 0x0201 and later) */
	std::vector<u8> max_power = { 50 }; /* bMaxPower of each configuration */
	unsigned reset_failures = 0;      /* port resets during which it drops off the bus */
	unsigned desc_timeouts = 0;       /* device-descriptor reads that time out */
	unsigned desc_good = 0;           /* then reads answered before desc_error applies */
	int desc_error = 0;               /* then every read fails with this, when set */
	unsigned wrong_desc = 0;          /* whole-descriptor reads answered with the wrong type */
	unsigned address_failures = 0;    /* SET_ADDRESS requests that fail (-EPROTO) */
};
void usb_fake_hub_attach(struct usb_device *hdev, bool superspeed);
void usb_fake_hub_detach(struct usb_device *hdev);
/* Connects (C_CONNECTION set; the port's log starts over) or disconnects the device of a port. */
void usb_port_plug(struct usb_device *hdev, unsigned port1, const usb_fake_device &dev);
void usb_port_unplug(struct usb_device *hdev, unsigned port1);
/* A SuperSpeed port's link state (USB_SS_PORT_LS_*); C_LINK_STATE set. */
void usb_port_set_link_state(struct usb_device *hdev, unsigned port1, u16 link_state);
std::vector<std::string> usb_port_log(struct usb_device *hdev, unsigned port1);
/* The next n usb_alloc_dev() calls fail. */
void usb_fail_alloc_dev(unsigned n);

} // namespace sim
