/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The USB gadget (peripheral) API. The stand-in's controller is a fake
 * UDC (sim/usb.h): usb_ep_queue() keeps a request on its endpoint until
 * the test's "host" completes it with an actual length and status; the
 * completion runs "in interrupt context" (interrupts off). Disabling an
 * endpoint completes every queued request with -ESHUTDOWN, as UDC
 * drivers do.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/list.h>
#include <linux/spinlock.h>
#include <linux/device.h>
#include <linux/gfp.h>
#include <linux/usb/ch9.h>

struct usb_ep;

struct usb_request {
	void *buf;
	unsigned length;
	dma_addr_t dma;
	unsigned num_sgs;
	unsigned no_interrupt : 1;
	unsigned zero : 1;
	unsigned short_not_ok : 1;
	void (*complete)(struct usb_ep *ep, struct usb_request *req);
	void *context;
	struct list_head list;
	int status;
	unsigned actual;
	/* The fake UDC's: its place on the endpoint's queue while queued. */
	struct list_head __queue;
	bool __queued;
};

struct usb_ep_caps {
	unsigned type_control : 1;
	unsigned type_iso : 1;
	unsigned type_bulk : 1;
	unsigned type_int : 1;
	unsigned dir_in : 1;
	unsigned dir_out : 1;
};

struct usb_ep {
	void *driver_data;
	const char *name;
	struct list_head ep_list;
	struct usb_ep_caps caps;
	bool claimed;
	bool enabled;
	unsigned maxpacket : 16;
	unsigned maxpacket_limit : 16;
	unsigned max_streams : 16;
	unsigned mult : 2;
	unsigned maxburst : 5;
	u8 address;
	const struct usb_endpoint_descriptor *desc;
	const struct usb_ss_ep_comp_descriptor *comp_desc;
	/* The fake UDC's request queue (oldest first) and its owner. */
	struct list_head __queue;
	struct usb_gadget *__gadget;
	spinlock_t __lock;
	int __fail_next; /* errno the next usb_ep_queue() returns (fault injection) */
	unsigned long __nqueued; /* requests queued so far */
};

struct usb_gadget {
	struct usb_ep *ep0;
	struct list_head ep_list;
	enum usb_device_speed speed;
	enum usb_device_speed max_speed;
	unsigned sg_supported : 1;
	unsigned is_otg : 1;
	unsigned quirk_ep_out_aligned_size : 1;
	unsigned quirk_altset_not_supp : 1;
	unsigned quirk_stall_not_supp : 1;
	unsigned quirk_zlp_not_supp : 1;
	unsigned quirk_avoids_skb_reserve : 1;
	unsigned is_selfpowered : 1;
	const char *name;
	struct device dev;
};

static inline int gadget_is_dualspeed(const struct usb_gadget *g) { return g->max_speed >= USB_SPEED_HIGH; }
static inline int gadget_is_superspeed(const struct usb_gadget *g) { return g->max_speed >= USB_SPEED_SUPER; }
static inline int gadget_is_superspeed_plus(const struct usb_gadget *g) { return g->max_speed >= USB_SPEED_SUPER_PLUS; }
static inline int gadget_is_otg(const struct usb_gadget *g) { return g->is_otg; }
static inline int gadget_is_altset_supported(const struct usb_gadget *g) { return !g->quirk_altset_not_supp; }
static inline int gadget_is_stall_supported(const struct usb_gadget *g) { return !g->quirk_stall_not_supp; }
static inline int gadget_is_zlp_supported(const struct usb_gadget *g) { return !g->quirk_zlp_not_supp; }
static inline int gadget_avoids_skb_reserve(const struct usb_gadget *g) { return g->quirk_avoids_skb_reserve; }
/* Rounds an OUT length up to the endpoint's packet size when the controller needs it. */
static inline size_t usb_ep_align_maybe(const struct usb_gadget *g, const struct usb_ep *ep, size_t len)
{
	size_t maxp = ep->maxpacket ? ep->maxpacket : 1;
	if (!g->quirk_ep_out_aligned_size)
		return len;
	return (len + maxp - 1) / maxp * maxp;
}

/* -EINVAL without a descriptor (ep->desc), else 0: the endpoint takes requests. */
int usb_ep_enable(struct usb_ep *ep);
/* Completes every queued request with -ESHUTDOWN; -EINVAL when not enabled. */
int usb_ep_disable(struct usb_ep *ep);
struct usb_request *usb_ep_alloc_request(struct usb_ep *ep, gfp_t gfp_flags);
void usb_ep_free_request(struct usb_ep *ep, struct usb_request *req);
/* -ESHUTDOWN on a disabled endpoint, -EBUSY when req is already queued. */
int usb_ep_queue(struct usb_ep *ep, struct usb_request *req, gfp_t gfp_flags);
/* Completes a queued request with -ECONNRESET; -EINVAL when it is not queued. */
int usb_ep_dequeue(struct usb_ep *ep, struct usb_request *req);
int usb_ep_set_halt(struct usb_ep *ep);
int usb_ep_clear_halt(struct usb_ep *ep);
static inline void usb_ep_set_maxpacket_limit(struct usb_ep *ep, unsigned maxpacket_limit)
{
	ep->maxpacket_limit = maxpacket_limit;
	ep->maxpacket = maxpacket_limit;
}

struct usb_string {
	u8 id;
	const char *s;
};

struct usb_gadget_strings {
	u16 language;
	struct usb_string *strings;
};

/*
 * Claims a free endpoint whose capabilities fit the descriptor (type and
 * direction), fills bEndpointAddress and, for a descriptor without a packet
 * size, wMaxPacketSize; NULL when none is left.
 */
struct usb_ep *usb_ep_autoconfig(struct usb_gadget *gadget, struct usb_endpoint_descriptor *desc);
struct usb_ep *usb_ep_autoconfig_ss(struct usb_gadget *gadget, struct usb_endpoint_descriptor *desc,
				    struct usb_ss_ep_comp_descriptor *ep_comp);
void usb_ep_autoconfig_release(struct usb_ep *ep);
void usb_ep_autoconfig_reset(struct usb_gadget *gadget);
