// SPDX-License-Identifier: GPL-2.0
/*
 * The "rndis" USB function: a network adapter speaking RNDIS over CDC
 * encapsulated commands, with several packets per USB transfer in both
 * directions (see u_ether).
 */
#define KBUILD_MODNAME "usb_f_rndis"
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/init.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/printk.h>
#include <linux/etherdevice.h>
#include <linux/atomic.h>
#include <linux/usb/cdc.h>
#include <asm/unaligned.h>
#include "u_ether.h"
#include "u_rndis.h"
#include "rndis.h"

// Presents the gadget to a host as an RNDIS network adapter. A configfs instance holds the network
// device and settings; rndis_alloc() makes a function from it, rndis_bind() claims interfaces and
// endpoints, and rndis_set_alt() starts the link. Commands arrive on ep0 through rndis_setup() and
// reach the parser in rndis_command_complete(); rndis_response_available() then tells the host to
// fetch the reply with another ep0 request. Outgoing packets get their header in
// rndis_add_header(). The descriptors are static tables that rndis_bind() patches before
// usb_assign_descriptors() copies them.
unsigned int rndis_dl_max_pkt_per_xfer = 10;
module_param(rndis_dl_max_pkt_per_xfer, uint, 0644);
MODULE_PARM_DESC(rndis_dl_max_pkt_per_xfer, "Maximum packets per transfer for DL aggregation");

// Copied by rndis_alloc() and passed on again by rndis_bind(), so a value written through sysfs
// counts when a function is next created or bound.
unsigned int rndis_ul_max_pkt_per_xfer = 3;
module_param(rndis_ul_max_pkt_per_xfer, uint, 0644);
MODULE_PARM_DESC(rndis_ul_max_pkt_per_xfer, "Maximum packets per transfer for UL aggregation");

int rndis_ul_max_pkt_per_xfer_rcvd;
module_param(rndis_ul_max_pkt_per_xfer_rcvd, int, 0444);
MODULE_PARM_DESC(rndis_ul_max_pkt_per_xfer_rcvd, "Max num of REMOTE_NDIS_PACKET_MSGs received in a single transfer");

int rndis_ul_max_xfer_size_rcvd;
module_param(rndis_ul_max_xfer_size_rcvd, int, 0444);
MODULE_PARM_DESC(rndis_ul_max_xfer_size_rcvd, "Max size of bus transfer received");

#define STATUS_BYTECOUNT 8 /* the response-available notification */
// The comparison is strict: a host that announces exactly 2048 bytes gets no aggregation.
#define RNDIS_AGGR_MIN_XFER 2048

// State of one function, from rndis_alloc() to rndis_free(). port is embedded, so container_of()
// leads from the usb_function or the gether back to this struct. The two ids are the interface
// numbers handed out at bind, against which control requests and alternate settings are matched.
struct f_rndis {
	struct gether port;
	u8 ctrl_id, data_id;
	// The host side's MAC address, copied at allocation; while the function exists, refcnt keeps
	// configfs from changing the original.
	u8 ethaddr[ETH_ALEN];
	u32 vendorID;
	const char *manufacturer;
	struct rndis_params *params;
	struct usb_ep *notify;
	// A single request reused for one notification after another, so it must not be queued again
	// while it is in flight.
	struct usb_request *notify_req;
	// Responses not yet announced to the host. Only the step from 0 to 1 queues notify_req from
	// outside its completion handler.
	atomic_t notify_count;
};

static inline struct f_rndis *func_to_rndis(struct usb_function *f)
{
	return container_of(f, struct f_rndis, port.func);
}

static inline struct f_rndis_opts *to_opts(struct usb_function_instance *fi)
{
	return container_of(fi, struct f_rndis_opts, func_inst);
}

/* Link speed in units of 100 b/s for the speed the host connected at. */
static unsigned int bitrate(struct usb_gadget *g)
{
	// The order matters, because SuperSpeed also satisfies the > USB_SPEED_FULL test. High speed
	// gives 4259840, about 426 Mb/s.
	if (gadget_is_superspeed(g) && g->speed >= USB_SPEED_SUPER)
		return 8519680; /* 13 x 1024 x 64 x 10 */
	if (gadget_is_dualspeed(g) && g->speed > USB_SPEED_FULL)
		return 4259840; /* 13 x 512 x 8 x 1000 x 8 / 100 */
	return 97280;           /* 19 x 64 x 1 x 1000 x 8 / 100 */
}

/*-------------------------------------------------------------------------*/
/* descriptors */

static struct usb_interface_descriptor rndis_control_intf = {
	.bLength = sizeof(rndis_control_intf),
	.bDescriptorType = USB_DT_INTERFACE,
	.bNumEndpoints = 1,
	.bInterfaceClass = USB_CLASS_COMM,
	.bInterfaceSubClass = USB_CDC_SUBCLASS_ACM,
	.bInterfaceProtocol = USB_CDC_ACM_PROTO_VENDOR,
};

static struct usb_cdc_header_desc header_desc = {
	.bLength = sizeof(header_desc),
	.bDescriptorType = USB_DT_CS_INTERFACE,
	.bDescriptorSubType = USB_CDC_HEADER_TYPE,
	.bcdCDC = cpu_to_le16(0x0110),
};

// rndis_bind() overwrites bDataInterface with the number the data interface really gets.
static struct usb_cdc_call_mgmt_descriptor call_mgmt_descriptor = {
	.bLength = sizeof(call_mgmt_descriptor),
	.bDescriptorType = USB_DT_CS_INTERFACE,
	.bDescriptorSubType = USB_CDC_CALL_MANAGEMENT_TYPE,
	.bmCapabilities = 0x00,
	.bDataInterface = 0x01,
};

static struct usb_cdc_acm_descriptor rndis_acm_descriptor = {
	.bLength = sizeof(rndis_acm_descriptor),
	.bDescriptorType = USB_DT_CS_INTERFACE,
	.bDescriptorSubType = USB_CDC_ACM_TYPE,
	.bmCapabilities = 0x00,
};

// Names the control interface as master and the data interface as slave; rndis_bind() fills in
// both numbers.
static struct usb_cdc_union_desc rndis_union_desc = {
	.bLength = sizeof(rndis_union_desc),
	.bDescriptorType = USB_DT_CS_INTERFACE,
	.bDescriptorSubType = USB_CDC_UNION_TYPE,
};

static struct usb_interface_descriptor rndis_data_intf = {
	.bLength = sizeof(rndis_data_intf),
	.bDescriptorType = USB_DT_INTERFACE,
	.bNumEndpoints = 2,
	.bInterfaceClass = USB_CLASS_CDC_DATA,
};

// Groups the two interfaces into one function for the host. rndis_bind() replaces the first
// interface number and the class triple, the latter with the configfs values.
static struct usb_interface_assoc_descriptor rndis_iad_descriptor = {
	.bLength = sizeof(rndis_iad_descriptor),
	.bDescriptorType = USB_DT_INTERFACE_ASSOCIATION,
	.bFirstInterface = 0,
	.bInterfaceCount = 2,
	.bFunctionClass = USB_CLASS_COMM,
	.bFunctionSubClass = USB_CDC_SUBCLASS_ETHERNET,
	.bFunctionProtocol = 0,
};

static struct usb_endpoint_descriptor fs_notify_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_IN,
	.bmAttributes = USB_ENDPOINT_XFER_INT,
	.wMaxPacketSize = cpu_to_le16(STATUS_BYTECOUNT),
	.bInterval = 32,
};
// wMaxPacketSize is left out because usb_ep_autoconfig() fills it in for full-speed bulk, along
// with the endpoint address.
static struct usb_endpoint_descriptor fs_in_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_IN,
	.bmAttributes = USB_ENDPOINT_XFER_BULK,
};
static struct usb_endpoint_descriptor fs_out_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_OUT,
	.bmAttributes = USB_ENDPOINT_XFER_BULK,
};

#define DESC(d) ((struct usb_descriptor_header *)&(d))
// The order is part of the meaning: an endpoint belongs to the interface before it, so the
// notification endpoint follows the control interface and the bulk pair follows the data
// interface.
static struct usb_descriptor_header *eth_fs_function[] = {
	DESC(rndis_iad_descriptor), DESC(rndis_control_intf), DESC(header_desc), DESC(call_mgmt_descriptor),
	DESC(rndis_acm_descriptor), DESC(rndis_union_desc), DESC(fs_notify_desc), DESC(rndis_data_intf),
	DESC(fs_in_desc), DESC(fs_out_desc), NULL,
};

static struct usb_endpoint_descriptor hs_notify_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_IN,
	.bmAttributes = USB_ENDPOINT_XFER_INT,
	.wMaxPacketSize = cpu_to_le16(STATUS_BYTECOUNT),
	.bInterval = 9, /* 2^(9-1) microframes: 32 ms */
};
static struct usb_endpoint_descriptor hs_in_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_IN,
	.bmAttributes = USB_ENDPOINT_XFER_BULK,
	.wMaxPacketSize = cpu_to_le16(512),
};
static struct usb_endpoint_descriptor hs_out_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_OUT,
	.bmAttributes = USB_ENDPOINT_XFER_BULK,
	.wMaxPacketSize = cpu_to_le16(512),
};
static struct usb_descriptor_header *eth_hs_function[] = {
	DESC(rndis_iad_descriptor), DESC(rndis_control_intf), DESC(header_desc), DESC(call_mgmt_descriptor),
	DESC(rndis_acm_descriptor), DESC(rndis_union_desc), DESC(hs_notify_desc), DESC(rndis_data_intf),
	DESC(hs_in_desc), DESC(hs_out_desc), NULL,
};

static struct usb_endpoint_descriptor ss_notify_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_IN,
	.bmAttributes = USB_ENDPOINT_XFER_INT,
	.wMaxPacketSize = cpu_to_le16(STATUS_BYTECOUNT),
	.bInterval = 9,
};
static struct usb_ss_ep_comp_descriptor ss_intr_comp_desc = {
	.bLength = sizeof(ss_intr_comp_desc),
	.bDescriptorType = USB_DT_SS_ENDPOINT_COMP,
	.wBytesPerInterval = cpu_to_le16(STATUS_BYTECOUNT),
};
static struct usb_endpoint_descriptor ss_in_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_IN,
	.bmAttributes = USB_ENDPOINT_XFER_BULK,
	.wMaxPacketSize = cpu_to_le16(1024),
};
static struct usb_endpoint_descriptor ss_out_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_OUT,
	.bmAttributes = USB_ENDPOINT_XFER_BULK,
	.wMaxPacketSize = cpu_to_le16(1024),
};
// Serves both bulk endpoints. bMaxBurst stays 0, which means one packet per burst.
static struct usb_ss_ep_comp_descriptor ss_bulk_comp_desc = {
	.bLength = sizeof(ss_bulk_comp_desc),
	.bDescriptorType = USB_DT_SS_ENDPOINT_COMP,
};
// A companion descriptor must come directly after its endpoint, which is why ss_bulk_comp_desc
// appears twice.
static struct usb_descriptor_header *eth_ss_function[] = {
	DESC(rndis_iad_descriptor), DESC(rndis_control_intf), DESC(header_desc), DESC(call_mgmt_descriptor),
	DESC(rndis_acm_descriptor), DESC(rndis_union_desc), DESC(ss_notify_desc), DESC(ss_intr_comp_desc),
	DESC(rndis_data_intf), DESC(ss_in_desc), DESC(ss_bulk_comp_desc), DESC(ss_out_desc),
	DESC(ss_bulk_comp_desc), NULL,
};

// Positions matter: rndis_bind() takes the ids back as us[0], us[1] and us[2] for control, data
// and association. usb_gstrings_attach() assigns the ids that are 0 here.
static struct usb_string rndis_string_defs[] = {
	{ 0, "RNDIS Communications Control" },
	{ 0, "RNDIS Ethernet Data" },
	{ 0, "RNDIS" },
	{ 0, NULL },
};
static struct usb_gadget_strings rndis_string_table = {
	.language = 0x0409,
	.strings = rndis_string_defs,
};
static struct usb_gadget_strings *rndis_strings[] = { &rndis_string_table, NULL };

/*-------------------------------------------------------------------------*/
/* control path */

static void rndis_response_complete(struct usb_ep *ep, struct usb_request *req);

// The callback given to rndis_register(). Three responses in a row take notify_count to 3 but
// queue one request; its completions then count down to 2 and 1, sending again each time, and stop
// at 0, which makes three notifications. Before bind, or while the endpoint is disabled, it
// returns without counting.
static void rndis_response_available(void *_rndis)
{
	struct f_rndis *rndis = (struct f_rndis *)_rndis;
	struct usb_request *req = rndis->notify_req;

	if (!rndis->notify || !rndis->notify->enabled || !req)
		return;
	/* One notification in flight; its completion sends the next. */
	if (atomic_inc_return(&rndis->notify_count) != 1)
		return;
	// RNDIS expects two little-endian words here, 1 for response available and a reserved 0.
	put_unaligned_le32(1, req->buf);
	put_unaligned_le32(0, (u8 *)req->buf + 4);
	int status = usb_ep_queue(rndis->notify, req, GFP_ATOMIC);
	if (status) {
		// The count is taken back, or it would stay above 0 with nothing in flight and later calls
		// would not queue the request.
		atomic_dec(&rndis->notify_count);
		pr_debug("notify/0 --> %d\n", status);
	}
}

// Shared by the notification endpoint and the replies on ep0. An ep0 reply that completes normally
// leaves at the endpoint test, since it is not part of notify_count.
static void rndis_response_complete(struct usb_ep *ep, struct usb_request *req)
{
	struct f_rndis *rndis = (struct f_rndis *)req->context;
	int status = req->status;

	switch (status) {
	case -ECONNRESET:
	case -ESHUTDOWN:
		atomic_set(&rndis->notify_count, 0);
		break;
	default:
	case 0:
		if (ep != rndis->notify)
			break;
		if (atomic_dec_and_test(&rndis->notify_count))
			break;
		status = usb_ep_queue(rndis->notify, req, GFP_ATOMIC);
		if (status) {
			atomic_dec(&rndis->notify_count);
			pr_debug("notify/1 --> %d\n", status);
		}
		break;
	}
}

// Runs once the data stage of a command is over. rndis_msg_parser() gets the buffer without a
// length, so the length the host wrote into the message is checked here against what arrived: with
// 24 bytes received, a MessageLength of 24 goes on to the parser, while 7 or 25 gives -EINVAL.
static void rndis_command_complete(struct usb_ep *ep, struct usb_request *req)
{
	struct f_rndis *rndis = (struct f_rndis *)req->context;
	u8 *buf = (u8 *)req->buf;
	// Capped at the requested length, so the checks below cannot be widened by a larger actual.
	u32 actual = req->actual < req->length ? req->actual : req->length;
	int status;

	/* Type and MessageLength first; the message must lie within what arrived. */
	if (req->status || actual < 8) {
		status = -EINVAL;
	} else {
		u32 msg_len = get_unaligned_le32(buf + 4);
		status = msg_len < 8 || msg_len > actual ? -EINVAL : rndis_msg_parser(rndis->params, buf);
	}
	if (status < 0)
		pr_err_ratelimited("RNDIS command error %d, %d/%d\n", status, req->status, req->actual);

	if (actual >= RNDIS_INIT_MSG_LEN && get_unaligned_le32(buf) == RNDIS_MSG_INIT &&
	    get_unaligned_le32(buf + 4) >= RNDIS_INIT_MSG_LEN && get_unaligned_le32(buf + 4) <= actual) {
		// MaxTransferSize is at byte 20 of the INIT message, after type, length, request id and
		// the two version words.
		u32 max_xfer = get_unaligned_le32(buf + 20);
		struct gether_mp *mp = g_rndis_mp;

		// A host announcing 16384 turns aggregation on. A downlink limit of 0 or 1 turns it off
		// again whatever the host said; that test reads the module parameter itself, so a sysfs
		// change counts from the next INIT message.
		mp->multi_pkt_xfer = max_xfer > RNDIS_AGGR_MIN_XFER;
		pr_info_ratelimited("%s: MaxTransferSize: %d : Multi_pkt_txr: %s\n", __func__, max_xfer,
			mp->multi_pkt_xfer ? "enabled" : "disabled");
		if (rndis_dl_max_pkt_per_xfer <= 1)
			mp->multi_pkt_xfer = false;
	}
}

// A negative result makes the composite layer stall ep0. Otherwise the shared tail queues the
// composite device's own request, and the case has chosen the completion handler:
// rndis_command_complete() for a message still to arrive, rndis_response_complete() for a reply
// already in the buffer.
static int rndis_setup(struct usb_function *f, const struct usb_ctrlrequest *ctrl)
{
	struct f_rndis *rndis = func_to_rndis(f);
	struct usb_composite_dev *cdev = f->config->cdev;
	struct usb_request *req = cdev->req;
	int value = -EOPNOTSUPP;
	u16 w_index = le16_to_cpu(ctrl->wIndex);
	u16 w_value = le16_to_cpu(ctrl->wValue);
	u16 w_length = le16_to_cpu(ctrl->wLength);

	switch ((ctrl->bRequestType << 8) | ctrl->bRequest) {
	case ((USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE) << 8) | USB_CDC_SEND_ENCAPSULATED_COMMAND:
		// The data stage writes up to w_length bytes into ep0's buffer, so a longer command is
		// refused before it starts.
		if (w_value || w_index != rndis->ctrl_id || w_length > USB_COMP_EP0_BUFSIZ)
			goto invalid;
		/* The message arrives in the data stage. */
		value = w_length;
		req->complete = rndis_command_complete;
		req->context = rndis;
		break;
	case ((USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE) << 8) | USB_CDC_GET_ENCAPSULATED_RESPONSE: {
		if (w_value || w_index != rndis->ctrl_id)
			goto invalid;
		u32 n = 0;
		u8 *buf = rndis_get_next_response(rndis->params, &n);
		if (buf) {
			/* At most what the host asked for and what ep0's buffer holds. */
			if (n > w_length)
				n = w_length;
			if (n > USB_COMP_EP0_BUFSIZ)
				n = USB_COMP_EP0_BUFSIZ;
			// The reply must be copied before rndis_free_response() gives its buffer back.
			memcpy(req->buf, buf, n);
			req->complete = rndis_response_complete;
			req->context = rndis;
			rndis_free_response(rndis->params, buf);
			value = (int)n;
		} else {
			/* No response: a single zero byte, if the host takes one. */
			((u8 *)req->buf)[0] = 0;
			req->complete = rndis_response_complete;
			req->context = rndis;
			value = w_length ? 1 : 0;
		}
		break;
	}
	default:
	invalid:
		pr_debug("invalid control req%02x.%02x v%04x i%04x l%d\n", ctrl->bRequestType, ctrl->bRequest,
			 w_value, w_index, w_length);
	}

	if (value >= 0) {
		// A reply shorter than requested that ends on a packet boundary needs a zero-length packet
		// to mark its end, for example 64 bytes against a wLength of 1025 with 64-byte packets.
		req->zero = value < w_length;
		req->length = (unsigned)value;
		value = usb_ep_queue(cdev->gadget->ep0, req, GFP_ATOMIC);
		if (value < 0)
			pr_err_ratelimited("rndis response on err %d\n", value);
	}
	return value;
}

// The host selects the two interfaces separately. The control interface restarts the notification
// endpoint; the data interface drops a running link and connects it anew. Another interface number
// gives -EINVAL.
static int rndis_set_alt(struct usb_function *f, unsigned intf, unsigned alt)
{
	struct f_rndis *rndis = func_to_rndis(f);
	struct usb_composite_dev *cdev = f->config->cdev;

	if (intf == rndis->ctrl_id) {
		if (rndis->notify->enabled)
			usb_ep_disable(rndis->notify);
		// A descriptor is chosen for the current speed only when none is held. rndis_disable()
		// clears it, so a host that comes back at another speed gets the right one.
		if (!rndis->notify->desc && config_ep_by_speed(cdev->gadget, f, rndis->notify))
			return -EINVAL;
		usb_ep_enable(rndis->notify);
		return 0;
	}
	if (intf != rndis->data_id)
		return -EINVAL;

	if (rndis->port.in_ep->enabled)
		gether_disconnect(&rndis->port);
	if (!rndis->port.in_ep->desc || !rndis->port.out_ep->desc) {
		if (config_ep_by_speed(cdev->gadget, f, rndis->port.in_ep) ||
		    config_ep_by_speed(cdev->gadget, f, rndis->port.out_ep)) {
			// Both are cleared, so that a pair of which only one was configured is not taken for
			// ready next time.
			rndis->port.in_ep->desc = NULL;
			rndis->port.out_ep->desc = NULL;
			return -EINVAL;
		}
	}
	/* The host sets a filter once it is ready for data; no ZLPs on RNDIS. */
	rndis->port.cdc_filter = 0;
	rndis->port.is_zlp_ok = false;
	struct net_device *net = gether_connect(&rndis->port);
	if (IS_ERR(net))
		return (int)PTR_ERR(net);
	// RNDIS also gets the address of the filter, because the host's setting is written there
	// later.
	rndis_set_param_dev(rndis->params, net, &rndis->port.cdc_filter);
	return 0;
}

// An enabled notification endpoint shows that rndis_set_alt() has run; without it there is nothing
// to take down. RNDIS is reset before the link is disconnected.
static void rndis_disable(struct usb_function *f)
{
	struct f_rndis *rndis = func_to_rndis(f);

	if (!rndis->notify->enabled)
		return;
	rndis_uninit(rndis->params);
	gether_disconnect(&rndis->port);
	usb_ep_disable(rndis->notify);
	rndis->notify->desc = NULL;
}

/*-------------------------------------------------------------------------*/
/* link operations */

/* Called with the link's device lock held. */
static void rndis_open(struct gether *geth)
{
	struct f_rndis *rndis = func_to_rndis(&geth->func);
	struct usb_composite_dev *cdev = geth->func.config->cdev;

	// The speed is set before the connect is signalled, so a query that follows finds it and not
	// the 0 left by bind or close.
	rndis_set_param_medium(rndis->params, RNDIS_MEDIUM_802_3, bitrate(cdev->gadget));
	rndis_signal_connect(rndis->params);
}

static void rndis_close(struct gether *geth)
{
	struct f_rndis *rndis = func_to_rndis(&geth->func);

	rndis_set_param_medium(rndis->params, RNDIS_MEDIUM_802_3, 0);
	rndis_signal_disconnect(rndis->params);
}

/* Wrap: room for the packet header in front (a private copy when the head is short or shared). */
static struct sk_buff *rndis_add_header(struct gether *port, struct sk_buff *skb)
{
	// The caller gives up skb here. It gets back a packet with its header or NULL, and in the
	// second case the original has already been freed.
	if (!skb)
		return NULL;
	if (skb_headroom(skb) < RNDIS_PACKET_HDR_LEN || skb_header_cloned(skb)) {
		// skb_realloc_headroom() makes a new buffer and leaves the old one to the caller, so the
		// old one is freed whether or not that worked. Writing the header into a shared head would
		// change another owner's data.
		struct sk_buff *skb2 = skb_realloc_headroom(skb, RNDIS_PACKET_HDR_LEN);
		dev_kfree_skb_any(skb);
		if (!skb2)
			return NULL;
		skb = skb2;
	}
	rndis_add_hdr(skb);
	return skb;
}

/*-------------------------------------------------------------------------*/
/* bind */

static int rndis_bind(struct usb_configuration *c, struct usb_function *f)
{
	// Failures jump to fail, which releases whatever the pointers show as taken, so status must
	// hold the error before each jump.
	struct usb_composite_dev *cdev = c->cdev;
	struct f_rndis *rndis = func_to_rndis(f);
	struct f_rndis_opts *rndis_opts = to_opts(f->fi);
	struct usb_string *us;
	struct usb_ep *ep;
	int status;

	pr_info("<<< %s\n", __func__);

	/* The network device joins the gadget on the first bind. */
	if (!rndis_opts->bound) {
		mutex_lock(&rndis_opts->lock);
		gether_set_gadget(rndis_opts->net, cdev->gadget);
		status = gether_register_netdev(rndis_opts->net);
		mutex_unlock(&rndis_opts->lock);
		if (status)
			goto fail;
		rndis_opts->bound = true;
	}

	// Read again on each bind, so a class, subclass or protocol stored through configfs reaches
	// the host with the next one.
	rndis_iad_descriptor.bFunctionClass = rndis_opts->cls;
	rndis_iad_descriptor.bFunctionSubClass = rndis_opts->subclass;
	rndis_iad_descriptor.bFunctionProtocol = rndis_opts->protocol;

	// The last entry only ends the table, so 3 of the 4 are attached.
	us = usb_gstrings_attach(cdev, rndis_strings, ARRAY_SIZE(rndis_string_defs) - 1);
	if (IS_ERR(us)) {
		status = (int)PTR_ERR(us);
		goto fail;
	}
	rndis_control_intf.iInterface = us[0].id;
	rndis_data_intf.iInterface = us[1].id;
	rndis_iad_descriptor.iFunction = us[2].id;

	// Control is claimed first and data straight after it, because the association covers two
	// consecutive interfaces. If control gets 2, data gets 3, and the union and call management
	// descriptors must carry the same numbers.
	status = usb_interface_id(c, f);
	if (status < 0)
		goto fail;
	rndis->ctrl_id = (u8)status;
	rndis_iad_descriptor.bFirstInterface = (u8)status;
	rndis_control_intf.bInterfaceNumber = (u8)status;
	rndis_union_desc.bMasterInterface0 = (u8)status;

	status = usb_interface_id(c, f);
	if (status < 0)
		goto fail;
	rndis->data_id = (u8)status;
	rndis_data_intf.bInterfaceNumber = (u8)status;
	rndis_union_desc.bSlaveInterface0 = (u8)status;
	call_mgmt_descriptor.bDataInterface = (u8)status;

	// Set in advance for the three endpoint claims, which report failure only as NULL.
	status = -ENODEV;
	ep = usb_ep_autoconfig(cdev->gadget, &fs_in_desc);
	if (!ep)
		goto fail;
	rndis->port.in_ep = ep;
	ep = usb_ep_autoconfig(cdev->gadget, &fs_out_desc);
	if (!ep)
		goto fail;
	rndis->port.out_ep = ep;
	/* The notification endpoint: it tells the host a response is queued. */
	ep = usb_ep_autoconfig(cdev->gadget, &fs_notify_desc);
	if (!ep)
		goto fail;
	rndis->notify = ep;

	status = -ENOMEM;
	rndis->notify_req = usb_ep_alloc_request(ep, GFP_KERNEL);
	if (!rndis->notify_req)
		goto fail;
	rndis->notify_req->buf = kmalloc(STATUS_BYTECOUNT, GFP_KERNEL);
	if (!rndis->notify_req->buf)
		goto fail;
	rndis->notify_req->length = STATUS_BYTECOUNT;
	// rndis_response_complete() finds its function through context.
	rndis->notify_req->context = rndis;
	rndis->notify_req->complete = rndis_response_complete;

	// usb_ep_autoconfig() wrote the chosen addresses into the full-speed descriptors. The faster
	// sets use the same endpoints, so they must get the addresses before the tables are copied.
	hs_in_desc.bEndpointAddress = fs_in_desc.bEndpointAddress;
	hs_out_desc.bEndpointAddress = fs_out_desc.bEndpointAddress;
	hs_notify_desc.bEndpointAddress = fs_notify_desc.bEndpointAddress;
	ss_in_desc.bEndpointAddress = fs_in_desc.bEndpointAddress;
	ss_out_desc.bEndpointAddress = fs_out_desc.bEndpointAddress;
	ss_notify_desc.bEndpointAddress = fs_notify_desc.bEndpointAddress;

	// The SuperSpeed table is passed twice, the second time for SuperSpeed Plus.
	status = usb_assign_descriptors(f, eth_fs_function, eth_hs_function, eth_ss_function, eth_ss_function);
	if (status)
		goto fail;

	rndis->port.open = rndis_open;
	rndis->port.close = rndis_close;

	// The link speed stays 0 until rndis_open() reports the real one.
	rndis_set_param_medium(rndis->params, RNDIS_MEDIUM_802_3, 0);
	rndis_set_param_dev(rndis->params, rndis_opts->net, &rndis->port.cdc_filter);
	rndis_set_host_mac(rndis->params, rndis->ethaddr);
	rndis_set_max_pkt_xfer(rndis_ul_max_pkt_per_xfer);
	if (rndis->manufacturer && rndis->vendorID)
		rndis_set_param_vendor(rndis->params, rndis->vendorID, rndis->manufacturer);
	return 0;

fail:
	pr_err("%s: can't bind, err %d\n", f->name, status);
	usb_free_all_descriptors(f);
	// The request is freed while its endpoint is still held, since usb_ep_free_request() needs
	// both. buf is NULL when its own allocation failed, which kfree() accepts.
	if (rndis->notify_req) {
		kfree(rndis->notify_req->buf);
		usb_ep_free_request(rndis->notify, rndis->notify_req);
		rndis->notify_req = NULL;
	}
	if (rndis->notify)
		usb_ep_autoconfig_release(rndis->notify);
	if (rndis->port.out_ep)
		usb_ep_autoconfig_release(rndis->port.out_ep);
	if (rndis->port.in_ep)
		usb_ep_autoconfig_release(rndis->port.in_ep);
	// Cleared so that a later bind that fails early does not release these endpoints a second
	// time.
	rndis->notify = NULL;
	rndis->port.in_ep = rndis->port.out_ep = NULL;
	return status;
}

// Follows a successful bind, so notify_req and the endpoints are used without a test. The network
// device stays registered and bound stays true, so the next bind skips that part.
static void rndis_unbind(struct usb_configuration *c, struct usb_function *f)
{
	struct f_rndis *rndis = func_to_rndis(f);

	pr_info("<<< %s\n", __func__);
	usb_free_all_descriptors(f);
	kfree(rndis->notify_req->buf);
	usb_ep_free_request(rndis->notify, rndis->notify_req);
	rndis->notify_req = NULL;
	usb_ep_autoconfig_release(rndis->notify);
	usb_ep_autoconfig_release(rndis->port.in_ep);
	usb_ep_autoconfig_release(rndis->port.out_ep);
}

/*-------------------------------------------------------------------------*/
/* configfs */

static inline struct f_rndis_opts *to_f_rndis_opts(struct config_item *item)
{
	return container_of(to_config_group(item), struct f_rndis_opts, func_inst.group);
}

// configfs calls this when the last reference to the item is gone; putting the instance leads to
// rndis_free_inst().
static void rndis_attr_release(struct config_item *item)
{
	struct f_rndis_opts *opts = to_f_rndis_opts(item);

	usb_put_function_instance(&opts->func_inst);
}

static struct configfs_item_operations rndis_item_ops = {
	.release = rndis_attr_release,
};

// Shared by both address attributes. While a function exists the answer is -EBUSY, as
// rndis_alloc() has already copied the host address. A 0 from set becomes len, which tells user
// space that the whole write was taken.
static ssize_t addr_store(struct config_item *item, const char *page, size_t len,
			  int (*set)(struct net_device *, const char *))
{
	struct f_rndis_opts *opts = to_f_rndis_opts(item);
	int ret;

	mutex_lock(&opts->lock);
	ret = opts->refcnt ? -EBUSY : set(opts->net, page);
	mutex_unlock(&opts->lock);
	return ret ? ret : (ssize_t)len;
}

static ssize_t rndis_opts_dev_addr_show(struct config_item *item, char *page)
{
	struct f_rndis_opts *opts = to_f_rndis_opts(item);

	mutex_lock(&opts->lock);
	int ret = gether_get_dev_addr(opts->net, page, PAGE_SIZE);
	mutex_unlock(&opts->lock);
	return ret;
}
static ssize_t rndis_opts_dev_addr_store(struct config_item *item, const char *page, size_t len)
{
	return addr_store(item, page, len, gether_set_dev_addr);
}
CONFIGFS_ATTR(rndis_opts_, dev_addr);

static ssize_t rndis_opts_host_addr_show(struct config_item *item, char *page)
{
	struct f_rndis_opts *opts = to_f_rndis_opts(item);

	mutex_lock(&opts->lock);
	int ret = gether_get_host_addr(opts->net, page, PAGE_SIZE);
	mutex_unlock(&opts->lock);
	return ret;
}
static ssize_t rndis_opts_host_addr_store(struct config_item *item, const char *page, size_t len)
{
	return addr_store(item, page, len, gether_set_host_addr);
}
CONFIGFS_ATTR(rndis_opts_, host_addr);

static ssize_t rndis_opts_qmult_show(struct config_item *item, char *page)
{
	struct f_rndis_opts *opts = to_f_rndis_opts(item);

	mutex_lock(&opts->lock);
	unsigned qmult = gether_get_qmult(opts->net);
	mutex_unlock(&opts->lock);
	return sprintf(page, "%u\n", qmult);
}
static ssize_t rndis_opts_qmult_store(struct config_item *item, const char *page, size_t len)
{
	struct f_rndis_opts *opts = to_f_rndis_opts(item);
	u8 val;
	int ret;

	mutex_lock(&opts->lock);
	if (opts->refcnt) {
		ret = -EBUSY;
		goto out;
	}
	// Base 0 accepts 16, 0x10 and 020; 256 does not fit a u8 and fails with -ERANGE.
	ret = kstrtou8(page, 0, &val);
	if (ret)
		goto out;
	/* No requests at all would leave a link with the carrier on and nothing to move data. */
	if (!val) {
		ret = -EINVAL;
		goto out;
	}
	gether_set_qmult(opts->net, val);
	ret = (int)len;
out:
	mutex_unlock(&opts->lock);
	return ret;
}
CONFIGFS_ATTR(rndis_opts_, qmult);

static ssize_t rndis_opts_ifname_show(struct config_item *item, char *page)
{
	struct f_rndis_opts *opts = to_f_rndis_opts(item);

	mutex_lock(&opts->lock);
	int ret = gether_get_ifname(opts->net, page, PAGE_SIZE);
	mutex_unlock(&opts->lock);
	return ret;
}
static ssize_t rndis_opts_ifname_store(struct config_item *item, const char *page, size_t len)
{
	struct f_rndis_opts *opts = to_f_rndis_opts(item);
	int ret;

	mutex_lock(&opts->lock);
	ret = opts->refcnt ? -EBUSY : gether_set_ifname(opts->net, page, (int)len);
	mutex_unlock(&opts->lock);
	return ret ? ret : (ssize_t)len;
}
CONFIGFS_ATTR(rndis_opts_, ifname);

/* The association's class triple: "%02x\n" out, "%02hhx" in. */
static ssize_t u8_show(struct config_item *item, char *page, u8 *field)
{
	struct f_rndis_opts *opts = to_f_rndis_opts(item);

	mutex_lock(&opts->lock);
	int ret = sprintf(page, "%02x\n", *field);
	mutex_unlock(&opts->lock);
	return ret;
}
static ssize_t u8_store(struct config_item *item, const char *page, size_t len, u8 *field)
{
	struct f_rndis_opts *opts = to_f_rndis_opts(item);
	u8 val;
	ssize_t ret = -EINVAL;

	mutex_lock(&opts->lock);
	// Reads at most two hex digits, so "e0" gives 224. Text without a leading hex number converts
	// nothing, leaves the field as it was and returns -EINVAL.
	if (sscanf(page, "%02hhx", &val) > 0) {
		*field = val;
		ret = (ssize_t)len;
	}
	mutex_unlock(&opts->lock);
	return ret;
}
// Makes the show and store functions and the attribute for one byte of the triple. name and field
// are separate because the attribute is called class, a C++ keyword that cannot name the member.
#define RNDIS_U8_ATTR(name, field)                                                                    \
	static ssize_t rndis_opts_##name##_show(struct config_item *item, char *page)                 \
	{                                                                                             \
		return u8_show(item, page, &to_f_rndis_opts(item)->field);                            \
	}                                                                                             \
	static ssize_t rndis_opts_##name##_store(struct config_item *item, const char *page, size_t len) \
	{                                                                                             \
		return u8_store(item, page, len, &to_f_rndis_opts(item)->field);                      \
	}                                                                                             \
	CONFIGFS_ATTR(rndis_opts_, name)

RNDIS_U8_ATTR(class, cls);
RNDIS_U8_ATTR(subclass, subclass);
RNDIS_U8_ATTR(protocol, protocol);

static struct configfs_attribute *rndis_attrs[] = {
	&rndis_opts_attr_dev_addr, &rndis_opts_attr_host_addr, &rndis_opts_attr_qmult,
	&rndis_opts_attr_ifname,   &rndis_opts_attr_class,     &rndis_opts_attr_subclass,
	&rndis_opts_attr_protocol, NULL,
};

static const struct config_item_type rndis_func_type = {
	.ct_owner = THIS_MODULE,
	.ct_item_ops = &rndis_item_ops,
	.ct_attrs = rndis_attrs,
};

/*-------------------------------------------------------------------------*/
/* instances and functions */

static void rndis_free_inst(struct usb_function_instance *f)
{
	// opts is freed last, since the other pointers are read from it.
	struct f_rndis_opts *opts = to_opts(f);

	/*
	 * Registered or not, the device goes through gether_cleanup(): it also
	 * drops the link's global reference, which a bare free_netdev() would leave.
	 */
	gether_cleanup((struct eth_dev *)netdev_priv(opts->net));
	kfree(opts->rndis_interf_group);
	kfree(opts);
}

static struct usb_function_instance *rndis_alloc_inst(void)
{
	struct f_rndis_opts *opts;

	pr_info("<<< %s\n", __func__);
	opts = (struct f_rndis_opts *)kzalloc(sizeof(*opts), GFP_KERNEL);
	if (!opts)
		return (struct usb_function_instance *)ERR_PTR(-ENOMEM);
	// Points into opts itself, so the id lives as long as the instance; its bytes are filled in
	// below.
	opts->rndis_os_desc.ext_compat_id = opts->rndis_ext_compat_id;

	mutex_init(&opts->lock);
	opts->func_inst.free_func_inst = rndis_free_inst;
	opts->net = gether_setup_name_default("usb");
	if (IS_ERR(opts->net)) {
		// The pointer carries the error code, so it is saved before opts is freed.
		struct net_device *net = opts->net;
		kfree(opts);
		return (struct usb_function_instance *)ERR_CAST(net);
	}
	INIT_LIST_HEAD(&opts->rndis_os_desc.ext_prop);

	// Defaults, which configfs can replace before the function is bound.
	opts->cls = USB_CLASS_WIRELESS_CONTROLLER;
	opts->subclass = 0x01;
	opts->protocol = 0x03;

	/* The host binds its RNDIS driver by this compatible id. */
	memcpy(opts->rndis_ext_compat_id, "RNDIS\0\0\0" "5162001", 16);
	opts->rndis_os_desc.opts_mutex = &opts->lock;
	// Attaches the attributes; the item type's release now leads to the freeing of the instance.
	config_group_init_type_name(&opts->func_inst.group, "", &rndis_func_type);
	return &opts->func_inst;
}

// opts is looked up before the kfree() because f lies inside rndis. RNDIS is deregistered first,
// as it was given rndis as its callback argument. When refcnt is back at 0 the configfs stores
// guarded by it work again.
static void rndis_free(struct usb_function *f)
{
	struct f_rndis *rndis = func_to_rndis(f);
	struct f_rndis_opts *opts = to_opts(f->fi);

	pr_info("<<< %s\n", __func__);
	rndis_deregister(rndis->params);
	kfree(rndis);
	mutex_lock(&opts->lock);
	opts->refcnt--;
	mutex_unlock(&opts->lock);
}

static struct usb_function *rndis_alloc(struct usb_function_instance *fi)
{
	struct f_rndis *rndis;
	struct f_rndis_opts *opts = to_opts(fi);
	struct rndis_params *params;

	pr_info("<<< %s\n", __func__);
	rndis = (struct f_rndis *)kzalloc(sizeof(*rndis), GFP_KERNEL);
	if (!rndis)
		return (struct usb_function *)ERR_PTR(-ENOMEM);

	mutex_lock(&opts->lock);
	// Raised in the same locked section that copies the settings, so an address store either comes
	// before the copy or gets -EBUSY.
	opts->refcnt++;
	gether_get_host_addr_u8(opts->net, rndis->ethaddr);
	rndis->vendorID = opts->vendor_id;
	rndis->manufacturer = opts->manufacturer;
	rndis->port.ioport = (struct eth_dev *)netdev_priv(opts->net);
	mutex_unlock(&opts->lock);

	/* RNDIS activates when the host changes this filter. */
	rndis->port.cdc_filter = 0;
	rndis->port.header_len = RNDIS_PACKET_HDR_LEN;
	rndis->port.wrap = rndis_add_header;
	rndis->port.unwrap = rndis_rm_hdr;
	// g_rndis_mp is shared, not kept per function, so the function created last sets the limits.
	g_rndis_mp->ul_max_pkts_per_xfer = rndis_ul_max_pkt_per_xfer;
	g_rndis_mp->dl_max_pkts_per_xfer = rndis_dl_max_pkt_per_xfer;

	rndis->port.func.name = "rndis";
	rndis->port.func.bind = rndis_bind;
	rndis->port.func.unbind = rndis_unbind;
	rndis->port.func.set_alt = rndis_set_alt;
	rndis->port.func.setup = rndis_setup;
	rndis->port.func.disable = rndis_disable;
	rndis->port.func.free_func = rndis_free;

	// A callback that comes before bind does no harm: notify is still NULL from kzalloc() and
	// rndis_response_available() returns.
	params = rndis_register(rndis_response_available, rndis);
	if (IS_ERR(params)) {
		// Without this the instance would keep answering -EBUSY to configfs stores although it has
		// no function.
		mutex_lock(&opts->lock);
		opts->refcnt--;
		mutex_unlock(&opts->lock);
		kfree(rndis);
		return (struct usb_function *)ERR_CAST(params);
	}
	rndis->params = params;
	return &rndis->port.func;
}

// Found by its name when user space creates an rndis function directory in configfs, which calls
// alloc_inst; alloc_func follows when that function is linked into a configuration.
static struct usb_function_driver rndisusb_func = {
	.name = "rndis",
	.mod = THIS_MODULE,
	.alloc_inst = rndis_alloc_inst,
	.alloc_func = rndis_alloc,
};

static int __init rndismod_init(void)
{
	return usb_function_register(&rndisusb_func);
}
device_initcall(rndismod_init);

static void __exit rndismod_exit(void)
{
	usb_function_unregister(&rndisusb_func);
}
module_exit(rndismod_exit);
