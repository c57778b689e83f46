// SPDX-License-Identifier: GPL-2.0
/*
 * The "uts" USB function: a second CDC ACM serial port, so one gadget
 * configuration can carry two independent ACM lines beside the stock
 * "acm" function. It keeps its own descriptor copies (interface numbers,
 * endpoint addresses and string ids are filled in at bind), its own
 * strings and message prefix; the tty side is a ttyGS line of the serial
 * layer taken per instance.
 *
 * Lock order: gs_port port lock (the serial layer's, held around the
 * connect/disconnect/send_break callbacks) > f_uts.lock.
 */
#define KBUILD_MODNAME "usb_f_uts"
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/init.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/printk.h>
#include <linux/spinlock.h>
#include <linux/usb/cdc.h>
#include <linux/usb/composite.h>
#include <linux/usb/u_serial.h>

// State of one function. The gserial is embedded and itself contains the usb_function, so pointers
// to either can be turned back into this structure. A non-NULL notify_req doubles as the token
// that allows sending: whoever takes it under the lock sets it to NULL, and the completion, or a
// failed queue, puts it back.
struct f_uts {
	struct gserial port;
	u8 ctrl_id, data_id; /* immutable after bind */
	u8 port_num;         /* immutable */

	spinlock_t lock;
	struct usb_ep *notify;
	struct usb_request *notify_req; /* under lock; NULL while the notification is in flight */
	bool pending;                   /* under lock: a serial state waits for notify_req */
	// The completion path reads this without the port lock, so it may pick up a newer value than
	// the one that set pending. That is harmless because each notification carries the whole
	// state, not a change.
	u16 serial_state;               /* ACM_CTRL_* bits for the host: set under the line's port lock, sent under lock */
	u16 port_handshake_bits;        /* from SET_CONTROL_LINE_STATE (ep0 context) */
};

/* Host-to-device handshake bits (SET_CONTROL_LINE_STATE wValue). */
#define ACM_CTRL_RTS (1 << 1)
#define ACM_CTRL_DTR (1 << 0)
/* Device-to-host serial state bits (SERIAL_STATE notification). */
#define ACM_CTRL_OVERRUN (1 << 6)
#define ACM_CTRL_PARITY (1 << 5)
#define ACM_CTRL_FRAMING (1 << 4)
#define ACM_CTRL_RI (1 << 3)
#define ACM_CTRL_BRK (1 << 2)
#define ACM_CTRL_DSR (1 << 1)
#define ACM_CTRL_DCD (1 << 0)

#define GS_NOTIFY_INTERVAL_MS 32
// 8 bytes of usb_cdc_notification plus 2 of state make 10, so a notification fits in one packet.
#define GS_NOTIFY_MAXPACKET 10 /* notification header + 2 bytes of serial state */

// Steps back through two levels, from func inside gserial to the gserial inside f_uts. It is valid
// just for functions made by uts_alloc_func.
static inline struct f_uts *func_to_uts(struct usb_function *f)
{
	return container_of(f, struct f_uts, port.func);
}

static inline struct f_uts *port_to_uts(struct gserial *p)
{
	return container_of(p, struct f_uts, port);
}

/*-------------------------------------------------------------------------*/
/* descriptors */

static struct usb_interface_assoc_descriptor uts_iad_descriptor = {
	.bLength = sizeof(uts_iad_descriptor),
	.bDescriptorType = USB_DT_INTERFACE_ASSOCIATION,
	/* .bFirstInterface = DYNAMIC, */
	.bInterfaceCount = 2,
	.bFunctionClass = USB_CLASS_COMM,
	.bFunctionSubClass = USB_CDC_SUBCLASS_ACM,
	.bFunctionProtocol = USB_CDC_ACM_PROTO_AT_V25TER,
};

// The interface descriptors and the first-speed endpoint descriptors are templates shared by all
// instances. Each bind overwrites the numbers and string ids in them, then usb_assign_descriptors
// makes the function's own copy, so the values must be complete before that call.
static struct usb_interface_descriptor uts_control_interface_desc = {
	.bLength = USB_DT_INTERFACE_SIZE,
	.bDescriptorType = USB_DT_INTERFACE,
	.bNumEndpoints = 1,
	.bInterfaceClass = USB_CLASS_COMM,
	.bInterfaceSubClass = USB_CDC_SUBCLASS_ACM,
	.bInterfaceProtocol = USB_CDC_ACM_PROTO_AT_V25TER,
};

static struct usb_interface_descriptor uts_data_interface_desc = {
	.bLength = USB_DT_INTERFACE_SIZE,
	.bDescriptorType = USB_DT_INTERFACE,
	.bNumEndpoints = 2,
	.bInterfaceClass = USB_CLASS_CDC_DATA,
};

static struct usb_cdc_header_desc uts_header_desc = {
	.bLength = sizeof(uts_header_desc),
	.bDescriptorType = USB_DT_CS_INTERFACE,
	.bDescriptorSubType = USB_CDC_HEADER_TYPE,
	.bcdCDC = cpu_to_le16(0x0110),
};

// Zero capabilities tell the host that the device does no call management itself.
static struct usb_cdc_call_mgmt_descriptor uts_call_mgmt_descriptor = {
	.bLength = sizeof(uts_call_mgmt_descriptor),
	.bDescriptorType = USB_DT_CS_INTERFACE,
	.bDescriptorSubType = USB_CDC_CALL_MANAGEMENT_TYPE,
	.bmCapabilities = 0,
	/* .bDataInterface = DYNAMIC */
};

// Advertises the line coding, control line state and serial state group, which matches what
// uts_setup and the notification code implement. The host-to-device break request is not
// advertised, and uts_setup has no case for it.
static struct usb_cdc_acm_descriptor uts_descriptor = {
	.bLength = sizeof(uts_descriptor),
	.bDescriptorType = USB_DT_CS_INTERFACE,
	.bDescriptorSubType = USB_CDC_ACM_TYPE,
	.bmCapabilities = USB_CDC_CAP_LINE,
};

static struct usb_cdc_union_desc uts_union_desc = {
	.bLength = sizeof(uts_union_desc),
	.bDescriptorType = USB_DT_CS_INTERFACE,
	.bDescriptorSubType = USB_CDC_UNION_TYPE,
	/* .bMasterInterface0 = DYNAMIC, .bSlaveInterface0 = DYNAMIC */
};

// At full speed bInterval counts 1 ms frames, so 32 is used directly; the high-speed copy needs an
// exponent instead.
static struct usb_endpoint_descriptor uts_fs_notify_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_IN,
	.bmAttributes = USB_ENDPOINT_XFER_INT,
	.wMaxPacketSize = cpu_to_le16(GS_NOTIFY_MAXPACKET),
	.bInterval = GS_NOTIFY_INTERVAL_MS,
};
// wMaxPacketSize is left out because usb_ep_autoconfig fills it in for bulk endpoints, capped at
// the full-speed limit of 64. It also adds the endpoint number to the direction bit given here.
static struct usb_endpoint_descriptor uts_fs_in_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_IN,
	.bmAttributes = USB_ENDPOINT_XFER_BULK,
};
static struct usb_endpoint_descriptor uts_fs_out_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_OUT,
	.bmAttributes = USB_ENDPOINT_XFER_BULK,
};

// Every descriptor begins with bLength and bDescriptorType, so the core can walk a table of mixed
// types through this common header.
#define DESC(d) ((struct usb_descriptor_header *)&(d))
// Order matters to the host's parser: the association comes before the two interfaces it groups,
// the class-specific descriptors follow the control interface, and each endpoint follows the
// interface that owns it. NULL ends the table.
static struct usb_descriptor_header *uts_fs_function[] = {
	DESC(uts_iad_descriptor), DESC(uts_control_interface_desc), DESC(uts_header_desc),
	DESC(uts_call_mgmt_descriptor), DESC(uts_descriptor), DESC(uts_union_desc),
	DESC(uts_fs_notify_desc), DESC(uts_data_interface_desc), DESC(uts_fs_in_desc),
	DESC(uts_fs_out_desc), NULL,
};

static struct usb_endpoint_descriptor uts_hs_notify_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bEndpointAddress = USB_DIR_IN,
	.bmAttributes = USB_ENDPOINT_XFER_INT,
	.wMaxPacketSize = cpu_to_le16(GS_NOTIFY_MAXPACKET),
	.bInterval = 9, /* 2^(9-1) microframes: 32 ms */
};
// No address is given, not even a direction. uts_bind copies the complete address from the
// full-speed descriptor once autoconfig has chosen the endpoint.
static struct usb_endpoint_descriptor uts_hs_in_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bmAttributes = USB_ENDPOINT_XFER_BULK,
	.wMaxPacketSize = cpu_to_le16(512),
};
static struct usb_endpoint_descriptor uts_hs_out_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bmAttributes = USB_ENDPOINT_XFER_BULK,
	.wMaxPacketSize = cpu_to_le16(512),
};
static struct usb_descriptor_header *uts_hs_function[] = {
	DESC(uts_iad_descriptor), DESC(uts_control_interface_desc), DESC(uts_header_desc),
	DESC(uts_call_mgmt_descriptor), DESC(uts_descriptor), DESC(uts_union_desc),
	DESC(uts_hs_notify_desc), DESC(uts_data_interface_desc), DESC(uts_hs_in_desc),
	DESC(uts_hs_out_desc), NULL,
};

static struct usb_endpoint_descriptor uts_ss_in_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bmAttributes = USB_ENDPOINT_XFER_BULK,
	.wMaxPacketSize = cpu_to_le16(1024),
};
static struct usb_endpoint_descriptor uts_ss_out_desc = {
	.bLength = USB_DT_ENDPOINT_SIZE,
	.bDescriptorType = USB_DT_ENDPOINT,
	.bmAttributes = USB_ENDPOINT_XFER_BULK,
	.wMaxPacketSize = cpu_to_le16(1024),
};
// Burst and attributes stay zero, which means one packet per burst and no streams. The same
// companion serves all three endpoints.
static struct usb_ss_ep_comp_descriptor uts_ss_bulk_comp_desc = {
	.bLength = sizeof(uts_ss_bulk_comp_desc),
	.bDescriptorType = USB_DT_SS_ENDPOINT_COMP,
};
// At SuperSpeed each endpoint descriptor must be followed at once by its companion, hence the
// repeated entry. The notify endpoint reuses the high-speed descriptor, as bInterval has the same
// exponent form at both speeds.
static struct usb_descriptor_header *uts_ss_function[] = {
	DESC(uts_iad_descriptor), DESC(uts_control_interface_desc), DESC(uts_header_desc),
	DESC(uts_call_mgmt_descriptor), DESC(uts_descriptor), DESC(uts_union_desc),
	DESC(uts_hs_notify_desc), DESC(uts_ss_bulk_comp_desc), DESC(uts_data_interface_desc),
	DESC(uts_ss_in_desc), DESC(uts_ss_bulk_comp_desc), DESC(uts_ss_out_desc),
	DESC(uts_ss_bulk_comp_desc), NULL,
};

// These index both uts_string_defs and the array returned by usb_gstrings_attach, so the two stay
// in step if a string is added.
#define UTS_CTRL_IDX 0
#define UTS_DATA_IDX 1
#define UTS_IAD_IDX 2

static struct usb_string uts_string_defs[] = {
	[UTS_CTRL_IDX] = { 0, "CDC Abstract Control Model (ACM2)" },
	[UTS_DATA_IDX] = { 0, "CDC ACM2 Data" },
	[UTS_IAD_IDX] = { 0, "CDC Serial" },
	[UTS_IAD_IDX + 1] = { 0, NULL },
};
static struct usb_gadget_strings uts_string_table = {
	.language = 0x0409,
	.strings = uts_string_defs,
};
static struct usb_gadget_strings *uts_strings[] = { &uts_string_table, NULL };

/*-------------------------------------------------------------------------*/
/* control requests (ep0 context) */

static void uts_complete_set_line_coding(struct usb_ep *ep, struct usb_request *req)
{
	// uts_setup stored this pointer when it accepted the request; the data stage has ended by the
	// time this runs.
	struct f_uts *uts = (struct f_uts *)req->context;

	// On a failed transfer the buffer may not hold the host's data, so the old line coding stays.
	if (req->status) {
		pr_debug("uts ttyGS%d completion, err %d\n", uts->port_num, req->status);
		return;
	}
	/* Only a whole line coding replaces the one in force; anything else stalls. */
	if (req->actual != sizeof(uts->port.port_line_coding)) {
		pr_debug("uts ttyGS%d short resp, len %d\n", uts->port_num, req->actual);
		usb_ep_set_halt(ep);
		return;
	}
	// Copied as received, so the multi-byte fields remain little-endian and GET_LINE_CODING can
	// send them back without conversion.
	memcpy(&uts->port.port_line_coding, req->buf, sizeof(uts->port.port_line_coding));
}

static int uts_setup(struct usb_function *f, const struct usb_ctrlrequest *ctrl)
{
	struct f_uts *uts = func_to_uts(f);
	struct usb_composite_dev *cdev = f->config->cdev;
	struct usb_request *req = cdev->req;
	// Stays negative unless a case accepts the request. The composite core passes a negative
	// result to the controller driver, which answers the host with a stall on ep0.
	int value = -EOPNOTSUPP;
	u16 w_index = le16_to_cpu(ctrl->wIndex);
	u16 w_value = le16_to_cpu(ctrl->wValue);
	u16 w_length = le16_to_cpu(ctrl->wLength);

	/*
	 * Every request must name our control interface and carry exactly the
	 * data stage its layout has: the host's lengths decide what ep0 moves.
	 */
	switch ((ctrl->bRequestType << 8) | ctrl->bRequest) {
	case ((USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE) << 8) | USB_CDC_REQ_SET_LINE_CODING:
		if (w_length != sizeof(struct usb_cdc_line_coding) || w_index != uts->ctrl_id)
			goto invalid;
		// The 7 bytes have not arrived yet. Queueing the request below receives them, and the
		// completion callback then checks and stores them.
		value = w_length;
		req->complete = uts_complete_set_line_coding;
		req->context = uts;
		break;
	case ((USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE) << 8) | USB_CDC_REQ_GET_LINE_CODING:
		if (w_index != uts->ctrl_id)
			goto invalid;
		// The host may ask for fewer or more bytes than the structure has: a wLength of 4 gets 4
		// bytes, a wLength of 64 gets 7.
		value = min_t(unsigned, w_length, sizeof(struct usb_cdc_line_coding));
		memcpy(req->buf, &uts->port.port_line_coding, (size_t)value);
		break;
	case ((USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE) << 8) | USB_CDC_REQ_SET_CONTROL_LINE_STATE:
		if (w_index != uts->ctrl_id || w_length)
			goto invalid;
		value = 0;
		/* DTR and RTS; nothing here acts on them. */
		uts->port_handshake_bits = w_value;
		break;
	default:
	// The cases above jump here after a failed check, so a malformed request ends like an unknown
	// one, with value still -EOPNOTSUPP.
	invalid:
		pr_debug("invalid control req%02x.%02x v%04x i%04x l%d\n", ctrl->bRequestType, ctrl->bRequest,
			 w_value, w_index, w_length);
	}

	if (value >= 0) {
		// Shared tail for accepted requests. A length of 0, as for SET_CONTROL_LINE_STATE, queues
		// just the status stage; otherwise the queue starts the data stage in the direction the
		// host set.
		req->zero = 0;
		req->length = (unsigned)value;
		// GFP_ATOMIC because setup callbacks can run in interrupt context, where sleeping is not
		// allowed.
		value = usb_ep_queue(cdev->gadget->ep0, req, GFP_ATOMIC);
		if (value < 0)
			pr_err_ratelimited("uts response on ttyGS%d, err %d\n", uts->port_num, value);
	}
	return value;
}

/*-------------------------------------------------------------------------*/
/* serial state notifications */

/* Called with uts->lock held and notify_req owned; drops the lock around the queue. */
static int uts_cdc_notify(struct f_uts *uts, u8 type, u16 value, const void *data, unsigned length)
{
	struct usb_request *req = uts->notify_req;
	struct usb_cdc_notification *notify = (struct usb_cdc_notification *)req->buf;
	int status;

	// Taking the request before the lock is dropped makes a concurrent uts_notify_serial_state set
	// pending instead of reusing the buffer. Clearing pending here is right because the state
	// being sent is the current one; a change after the unlock sets it again.
	uts->notify_req = NULL;
	uts->pending = false;

	req->length = sizeof(*notify) + length;
	notify->bmRequestType = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
	notify->bNotificationType = type;
	notify->wValue = cpu_to_le16(value);
	// The host matches a notification to its port by the control interface number.
	notify->wIndex = cpu_to_le16(uts->ctrl_id);
	notify->wLength = cpu_to_le16(length);
	// The payload goes right behind the 8-byte header. The buffer from uts_bind has room for 2
	// bytes, so length must not exceed 2 unless that allocation grows too.
	memcpy(notify + 1, data, length);

	/* The completion may run at once and needs the lock. */
	spin_unlock(&uts->lock);
	// Interrupts stay disabled here, since the caller took the lock with irqsave and just the lock
	// itself is released.
	status = usb_ep_queue(uts->notify, req, GFP_ATOMIC);
	spin_lock(&uts->lock);

	if (status < 0) {
		pr_err_ratelimited("uts ttyGS%d can't notify serial state, %d\n", uts->port_num, status);
		// No completion follows a failed queue, so the request is handed back here; otherwise
		// later notifications would wait forever.
		uts->notify_req = req;
	}
	return status;
}

// Sends the current state, or marks it pending if the request is in flight. Changes made meanwhile
// collapse into one: with 0x0003 in flight, setting break (0x0007) and clearing it again leads to
// a single further 0x0003. The pending path returns 0.
static int uts_notify_serial_state(struct f_uts *uts)
{
	unsigned long flags;
	int status = 0;

	spin_lock_irqsave(&uts->lock, flags);
	if (uts->notify_req) {
		// Converted into a local because the wire format is little-endian; uts_cdc_notify copies
		// it into the buffer before it drops the lock.
		__le16 serial_state = cpu_to_le16(uts->serial_state);
		pr_debug("uts ttyGS%d serial state %04x\n", uts->port_num, uts->serial_state);
		status = uts_cdc_notify(uts, USB_CDC_NOTIFY_SERIAL_STATE, 0, &serial_state, sizeof(serial_state));
	} else {
		/* One in flight: its completion sends the latest state. */
		uts->pending = true;
	}
	spin_unlock_irqrestore(&uts->lock, flags);
	return status;
}

static void uts_cdc_notify_complete(struct usb_ep *ep, struct usb_request *req)
{
	struct f_uts *uts = (struct f_uts *)req->context;
	bool doit = false;

	spin_lock(&uts->lock);
	// -ESHUTDOWN means the endpoint was disabled, so sending again would be pointless.
	if (req->status != -ESHUTDOWN)
		doit = uts->pending;
	// The request must be back before the resend below, or uts_notify_serial_state would find it
	// missing and just set pending again.
	uts->notify_req = req;
	spin_unlock(&uts->lock);

	// Done after the unlock because uts_notify_serial_state takes the same lock, and spinlocks are
	// not recursive.
	if (doit)
		uts_notify_serial_state(uts);
}

/* Serial layer callbacks, under the line's port lock. */
static void uts_connect(struct gserial *port)
{
	struct f_uts *uts = port_to_uts(port);

	// DSR and DCD tell the host that the tty side is present. From an idle state this turns 0x0000
	// into 0x0003; a break bit already set is kept.
	uts->serial_state |= ACM_CTRL_DSR | ACM_CTRL_DCD;
	uts_notify_serial_state(uts);
}

static void uts_disconnect(struct gserial *port)
{
	struct f_uts *uts = port_to_uts(port);

	uts->serial_state &= ~(ACM_CTRL_DSR | ACM_CTRL_DCD);
	uts_notify_serial_state(uts);
}

// Any non-zero duration raises the break bit and 0 drops it. There is no timer here, so the bit
// stays set until a later call passes 0.
static int uts_send_break(struct gserial *port, int duration)
{
	struct f_uts *uts = port_to_uts(port);
	// The new value is built in a local and stored once, so a completion reading serial_state
	// meanwhile sees the old or the new state and no half-way value.
	u16 state = uts->serial_state & ~ACM_CTRL_BRK;

	if (duration)
		state |= ACM_CTRL_BRK;
	uts->serial_state = state;
	return uts_notify_serial_state(uts);
}

/*-------------------------------------------------------------------------*/
/* interfaces */

static int uts_set_alt(struct usb_function *f, unsigned intf, unsigned alt)
{
	struct f_uts *uts = func_to_uts(f);
	struct usb_composite_dev *cdev = f->config->cdev;

	if (intf == uts->ctrl_id) {
		// An endpoint still running from an earlier selection is stopped first, which also returns
		// a notification in flight.
		if (uts->notify->enabled)
			usb_ep_disable(uts->notify);
		// config_ep_by_speed picks the descriptor matching the connection speed and stores it in
		// the endpoint; enabling needs it.
		if (!uts->notify->desc && config_ep_by_speed(cdev->gadget, f, uts->notify))
			return -EINVAL;
		usb_ep_enable(uts->notify);
		return 0;
	}
	if (intf != uts->data_id)
		return -EINVAL;

	// A reselected data interface restarts the line, so the old connection is torn down before a
	// new one is made.
	if (uts->port.in->enabled)
		gserial_disconnect(&uts->port);
	if (!uts->port.in->desc || !uts->port.out->desc) {
		if (config_ep_by_speed(cdev->gadget, f, uts->port.in) ||
		    config_ep_by_speed(cdev->gadget, f, uts->port.out)) {
			// IN may have been configured before OUT failed. Clearing both makes the next
			// selection configure the pair again instead of trusting half of it.
			uts->port.in->desc = NULL;
			uts->port.out->desc = NULL;
			return -EINVAL;
		}
	}
	// The serial layer enables the bulk endpoints itself and may invoke the connect or disconnect
	// callback at once, which queues a notification. This works because the control interface has
	// the lower number and is set up first.
	return gserial_connect(&uts->port, uts->port_num);
}

static void uts_disable(struct usb_function *f)
{
	struct f_uts *uts = func_to_uts(f);

	// The line is detached first so that tty activity stops raising notifications; disabling the
	// endpoint then returns one still in flight through uts_cdc_notify_complete.
	gserial_disconnect(&uts->port);
	if (uts->notify->enabled)
		usb_ep_disable(uts->notify);
}

/*-------------------------------------------------------------------------*/
/* bind */

static void uts_release_eps(struct f_uts *uts)
{
	// The NULL checks let a bind that failed midway release just what it had claimed. The pointers
	// are cleared afterwards so a second call does nothing.
	if (uts->notify)
		usb_ep_autoconfig_release(uts->notify);
	if (uts->port.out)
		usb_ep_autoconfig_release(uts->port.out);
	if (uts->port.in)
		usb_ep_autoconfig_release(uts->port.in);
	uts->notify = uts->port.in = uts->port.out = NULL;
}

// Claims resources in the order strings, interface numbers, endpoints, notification request,
// descriptors. From the interface numbers on, failures go to the fail label, which copes with any
// subset having been obtained.
static int uts_bind(struct usb_configuration *c, struct usb_function *f)
{
	struct usb_composite_dev *cdev = c->cdev;
	struct f_uts *uts = func_to_uts(f);
	struct usb_string *us;
	struct usb_ep *ep;
	int status;

	// The count leaves out the terminating entry: 4 array slots minus 1 gives 3 strings. Nothing
	// has been claimed yet, so an error can return directly.
	us = usb_gstrings_attach(cdev, uts_strings, ARRAY_SIZE(uts_string_defs) - 1);
	if (IS_ERR(us))
		return (int)PTR_ERR(us);
	uts_control_interface_desc.iInterface = us[UTS_CTRL_IDX].id;
	uts_data_interface_desc.iInterface = us[UTS_DATA_IDX].id;
	uts_iad_descriptor.iFunction = us[UTS_IAD_IDX].id;

	// Ids are handed out in rising order, so calling for control first gives it the lower number,
	// and the association descriptor can cover two consecutive interfaces from bFirstInterface.
	status = usb_interface_id(c, f);
	if (status < 0)
		goto fail;
	uts->ctrl_id = (u8)status;
	uts_iad_descriptor.bFirstInterface = (u8)status;
	uts_control_interface_desc.bInterfaceNumber = (u8)status;
	uts_union_desc.bMasterInterface0 = (u8)status;

	status = usb_interface_id(c, f);
	if (status < 0)
		goto fail;
	uts->data_id = (u8)status;
	uts_data_interface_desc.bInterfaceNumber = (u8)status;
	// The union and call management descriptors must name the same data interface as the interface
	// descriptor, as the host uses them to pair the two halves.
	uts_union_desc.bSlaveInterface0 = (u8)status;
	uts_call_mgmt_descriptor.bDataInterface = (u8)status;

	// usb_ep_autoconfig reports failure as NULL without an error code, so the code is set in
	// advance for all three attempts.
	status = -ENODEV;
	ep = usb_ep_autoconfig(cdev->gadget, &uts_fs_in_desc);
	if (!ep)
		goto fail;
	// Stored as soon as it is claimed, so that uts_release_eps can find it if a later step fails.
	uts->port.in = ep;
	ep = usb_ep_autoconfig(cdev->gadget, &uts_fs_out_desc);
	if (!ep)
		goto fail;
	uts->port.out = ep;
	ep = usb_ep_autoconfig(cdev->gadget, &uts_fs_notify_desc);
	if (!ep)
		goto fail;
	uts->notify = ep;

	status = -ENOMEM;
	uts->notify_req = usb_ep_alloc_request(ep, GFP_KERNEL);
	if (!uts->notify_req)
		goto fail;
	// The buffer is allocated once for the largest message, 8 + 2 = 10 bytes, so notifying from
	// atomic context needs no allocation.
	uts->notify_req->buf = kmalloc(sizeof(struct usb_cdc_notification) + 2, GFP_KERNEL);
	if (!uts->notify_req->buf)
		goto fail;
	uts->notify_req->length = sizeof(struct usb_cdc_notification) + 2;
	uts->notify_req->complete = uts_cdc_notify_complete;
	uts->notify_req->context = uts;

	// An endpoint keeps one address at all speeds. If autoconfig chose 0x81 for IN, the high-speed
	// and SuperSpeed descriptors must say 0x81 too. This has to precede usb_assign_descriptors,
	// which copies the tables.
	uts_hs_in_desc.bEndpointAddress = uts_fs_in_desc.bEndpointAddress;
	uts_hs_out_desc.bEndpointAddress = uts_fs_out_desc.bEndpointAddress;
	uts_hs_notify_desc.bEndpointAddress = uts_fs_notify_desc.bEndpointAddress;
	uts_ss_in_desc.bEndpointAddress = uts_fs_in_desc.bEndpointAddress;
	uts_ss_out_desc.bEndpointAddress = uts_fs_out_desc.bEndpointAddress;

	// The SuperSpeed table is passed twice, the second time for SuperSpeed Plus.
	status = usb_assign_descriptors(f, uts_fs_function, uts_hs_function, uts_ss_function, uts_ss_function);
	if (status)
		goto fail;

	pr_debug("uts ttyGS%d: %s speed IN/%s OUT/%s NOTIFY/%s\n", uts->port_num,
		 gadget_is_superspeed(c->cdev->gadget) ? "super" : gadget_is_dualspeed(c->cdev->gadget) ? "dual" : "full",
		 uts->port.in->name, uts->port.out->name, uts->notify->name);
	return 0;

fail:
	// The request goes before the endpoints, since freeing it needs uts->notify, which
	// uts_release_eps clears. The buffer may still be NULL here, which kfree accepts.
	if (uts->notify_req) {
		kfree(uts->notify_req->buf);
		usb_ep_free_request(uts->notify, uts->notify_req);
		uts->notify_req = NULL;
	}
	uts_release_eps(uts);
	pr_err("%s/%p: can't bind, err %d\n", f->name, f, status);
	return status;
}

static void uts_unbind(struct usb_configuration *c, struct usb_function *f)
{
	struct f_uts *uts = func_to_uts(f);

	usb_free_all_descriptors(f);
	/* disable() ran first: a notification in flight came back with -ESHUTDOWN. */
	if (uts->notify_req) {
		kfree(uts->notify_req->buf);
		// Same order as in the bind failure path: request first, endpoint after. Clearing the
		// pointers leaves the structure ready for another bind.
		usb_ep_free_request(uts->notify, uts->notify_req);
		uts->notify_req = NULL;
	}
	uts_release_eps(uts);
}

/*-------------------------------------------------------------------------*/
/* configfs, instances and functions */

static inline struct f_serial_opts *to_f_serial_opts(struct config_item *item)
{
	return container_of(to_config_group(item), struct f_serial_opts, func_inst.group);
}

static void uts_attr_release(struct config_item *item)
{
	struct f_serial_opts *opts = to_f_serial_opts(item);

	// Removing the configfs directory drops the instance through this call, which ends in
	// uts_free_instance; the memory must not be freed here as well.
	usb_put_function_instance(&opts->func_inst);
}

static struct configfs_item_operations uts_item_ops = {
	.release = uts_attr_release,
};

static ssize_t f_uts_port_num_show(struct config_item *item, char *page)
{
	// The number shown is the N of the ttyGSN device that belongs to this instance, so user space
	// can find the right tty.
	return sprintf(page, "%u\n", to_f_serial_opts(item)->port_num);
}
// Generates f_uts_attr_port_num from the show function above. With no store function, the line
// number cannot be changed from user space.
CONFIGFS_ATTR_RO(f_uts_, port_num);

static struct configfs_attribute *uts_attrs[] = {
	&f_uts_attr_port_num,
	NULL,
};

static const struct config_item_type uts_func_type = {
	.ct_owner = THIS_MODULE,
	.ct_item_ops = &uts_item_ops,
	.ct_attrs = uts_attrs,
};

static void uts_free_instance(struct usb_function_instance *fi)
{
	struct f_serial_opts *opts = container_of(fi, struct f_serial_opts, func_inst);

	// The line goes back to the serial layer before the kfree, because port_num is read from the
	// structure being freed.
	gserial_free_line(opts->port_num);
	kfree(opts);
}

static struct usb_function_instance *uts_alloc_instance(void)
{
	struct f_serial_opts *opts = (struct f_serial_opts *)kzalloc(sizeof(*opts), GFP_KERNEL);
	int ret;

	if (!opts)
		return (struct usb_function_instance *)ERR_PTR(-ENOMEM);
	opts->func_inst.free_func_inst = uts_free_instance;
	// The tty line belongs to the instance, not to the function, so it exists from the creation of
	// the configfs directory until its removal, bound or not.
	ret = gserial_alloc_line(&opts->port_num);
	if (ret) {
		// No line is held and the config group is not initialised yet, so freeing the memory is
		// all the cleanup needed.
		kfree(opts);
		return (struct usb_function_instance *)ERR_PTR(ret);
	}
	config_group_init_type_name(&opts->func_inst.group, "", &uts_func_type);
	return &opts->func_inst;
}

static void uts_free_func(struct usb_function *f)
{
	// The core holds a pointer to the embedded usb_function, so it must be converted back to the
	// start of the allocation.
	kfree(func_to_uts(f));
}

static struct usb_function *uts_alloc_func(struct usb_function_instance *fi)
{
	struct f_serial_opts *opts = container_of(fi, struct f_serial_opts, func_inst);
	// Zeroed memory matters: uts_bind's failure path and uts_release_eps take NULL pointers to
	// mean "not claimed".
	struct f_uts *uts = (struct f_uts *)kzalloc(sizeof(*uts), GFP_KERNEL);

	if (!uts)
		return (struct usb_function *)ERR_PTR(-ENOMEM);
	spin_lock_init(&uts->lock);
	// Copied so that the callbacks can reach the line number without going back to the instance.
	uts->port_num = opts->port_num;

	uts->port.connect = uts_connect;
	uts->port.disconnect = uts_disconnect;
	uts->port.send_break = uts_send_break;

	uts->port.func.name = "uts";
	uts->port.func.strings = uts_strings;
	uts->port.func.bind = uts_bind;
	uts->port.func.unbind = uts_unbind;
	uts->port.func.set_alt = uts_set_alt;
	uts->port.func.setup = uts_setup;
	uts->port.func.disable = uts_disable;
	uts->port.func.free_func = uts_free_func;
	return &uts->port.func;
}

// The name is the key configfs uses to find the driver, as in a functions/uts.0 directory. An
// instance is made first, then functions are made from it.
static struct usb_function_driver utsusb_func = {
	.name = "uts",
	.mod = THIS_MODULE,
	.alloc_inst = uts_alloc_instance,
	.alloc_func = uts_alloc_func,
};

static int __init utsmod_init(void)
{
	return usb_function_register(&utsusb_func);
}
// In a modular build this acts as module_init; built in, it runs at the device initcall level.
device_initcall(utsmod_init);

static void __exit utsmod_exit(void)
{
	usb_function_unregister(&utsusb_func);
}
module_exit(utsmod_exit);
