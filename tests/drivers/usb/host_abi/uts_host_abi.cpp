/* Built against the host's headers only (see test.cmake): nothing of ours is on the include path. */
#include <linux/usb/ch9.h>
#include <linux/usb/cdc.h>
#include <cstring>
#include "../uts_host_abi.h"

namespace {

// Appends the first len bytes of a descriptor. len may be smaller than the struct, as with
// endpoints, but must not exceed it, or the copy would read past the object.
template <typename T> void put(std::vector<uint8_t> &v, const T &d, size_t len)
{
	const uint8_t *p = reinterpret_cast<const uint8_t *>(&d);
	v.insert(v.end(), p, p + len);
}

void endpoint(std::vector<uint8_t> &v, uint8_t addr, uint8_t attr, uint16_t maxp, uint8_t interval)
{
	struct usb_endpoint_descriptor d;
	// Clears the whole struct, so fields not set below go out as zero.
	memset(&d, 0, sizeof(d));
	d.bLength = USB_DT_ENDPOINT_SIZE;
	d.bDescriptorType = USB_DT_ENDPOINT;
	d.bEndpointAddress = addr;
	d.bmAttributes = attr;
	d.wMaxPacketSize = __cpu_to_le16(maxp);
	d.bInterval = interval;
	put(v, d, USB_DT_ENDPOINT_SIZE); /* the audio tail is not part of a plain endpoint */
}

void ss_comp(std::vector<uint8_t> &v)
{
	struct usb_ss_ep_comp_descriptor d;
	// The fields left at zero mean no burst and no extra attributes.
	memset(&d, 0, sizeof(d));
	d.bLength = USB_DT_SS_EP_COMP_SIZE;
	d.bDescriptorType = USB_DT_SS_ENDPOINT_COMP;
	put(v, d, USB_DT_SS_EP_COMP_SIZE);
}

} // namespace

// Builds the descriptors of one ACM function in the order they are expected: association, control
// interface with its class descriptors and notify endpoint, then data interface with bulk IN and
// OUT. Speed changes only packet sizes, the notify interval and whether each endpoint is followed
// by a companion.
std::vector<uint8_t> uts_host_descriptors(uts_host_speed speed, const uts_host_layout &l)
{
	std::vector<uint8_t> v;

	struct usb_interface_assoc_descriptor iad = {};
	iad.bLength = sizeof(iad);
	iad.bDescriptorType = USB_DT_INTERFACE_ASSOCIATION;
	iad.bFirstInterface = l.ctrl_id;
	// The association covers a run of interface numbers starting at ctrl_id, so data_id has to be
	// ctrl_id + 1.
	iad.bInterfaceCount = 2;
	iad.bFunctionClass = USB_CLASS_COMM;
	iad.bFunctionSubClass = USB_CDC_SUBCLASS_ACM;
	iad.bFunctionProtocol = USB_CDC_ACM_PROTO_AT_V25TER;
	iad.iFunction = l.str_iad;
	put(v, iad, sizeof(iad));

	struct usb_interface_descriptor ctrl = {};
	ctrl.bLength = USB_DT_INTERFACE_SIZE;
	ctrl.bDescriptorType = USB_DT_INTERFACE;
	ctrl.bInterfaceNumber = l.ctrl_id;
	ctrl.bNumEndpoints = 1;
	ctrl.bInterfaceClass = USB_CLASS_COMM;
	ctrl.bInterfaceSubClass = USB_CDC_SUBCLASS_ACM;
	ctrl.bInterfaceProtocol = USB_CDC_ACM_PROTO_AT_V25TER;
	ctrl.iInterface = l.str_ctrl;
	put(v, ctrl, USB_DT_INTERFACE_SIZE);

	struct usb_cdc_header_desc hdr = {};
	hdr.bLength = sizeof(hdr);
	hdr.bDescriptorType = USB_DT_CS_INTERFACE;
	hdr.bDescriptorSubType = USB_CDC_HEADER_TYPE;
	hdr.bcdCDC = __cpu_to_le16(0x0110);
	put(v, hdr, sizeof(hdr));

	struct usb_cdc_call_mgmt_descriptor cm = {};
	cm.bLength = sizeof(cm);
	cm.bDescriptorType = USB_DT_CS_INTERFACE;
	cm.bDescriptorSubType = USB_CDC_CALL_MANAGEMENT_TYPE;
	cm.bmCapabilities = 0;
	cm.bDataInterface = l.data_id;
	put(v, cm, sizeof(cm));

	struct usb_cdc_acm_descriptor acm = {};
	acm.bLength = sizeof(acm);
	acm.bDescriptorType = USB_DT_CS_INTERFACE;
	acm.bDescriptorSubType = USB_CDC_ACM_TYPE;
	acm.bmCapabilities = USB_CDC_CAP_LINE;
	put(v, acm, sizeof(acm));

	struct usb_cdc_union_desc un = {};
	un.bLength = sizeof(un);
	un.bDescriptorType = USB_DT_CS_INTERFACE;
	un.bDescriptorSubType = USB_CDC_UNION_TYPE;
	un.bMasterInterface0 = l.ctrl_id;
	un.bSlaveInterface0 = l.data_id;
	put(v, un, sizeof(un));

	// An 8-byte notification header and 2 bytes of serial state give 10.
	const uint16_t notify_maxp = sizeof(struct usb_cdc_notification) + 2;
	// Both intervals are 32 ms. Full speed counts 1 ms frames, while the faster speeds use 2^(9-1)
	// = 256 microframes of 125 us.
	endpoint(v, l.ep_notify, USB_ENDPOINT_XFER_INT, notify_maxp, speed == UTS_HOST_FS ? 32 : 9);
	if (speed == UTS_HOST_SS)
		ss_comp(v);

	struct usb_interface_descriptor data = {};
	data.bLength = USB_DT_INTERFACE_SIZE;
	data.bDescriptorType = USB_DT_INTERFACE;
	data.bInterfaceNumber = l.data_id;
	data.bNumEndpoints = 2;
	data.bInterfaceClass = USB_CLASS_CDC_DATA;
	data.iInterface = l.str_data;
	put(v, data, USB_DT_INTERFACE_SIZE);

	// High speed and SuperSpeed fix the bulk packet size at 512 and 1024; full speed allows
	// several sizes, so the caller supplies it.
	uint16_t bulk = speed == UTS_HOST_FS ? l.fs_bulk_maxp : speed == UTS_HOST_HS ? 512 : 1024;
	endpoint(v, l.ep_in, USB_ENDPOINT_XFER_BULK, bulk, 0);
	if (speed == UTS_HOST_SS)
		ss_comp(v);
	endpoint(v, l.ep_out, USB_ENDPOINT_XFER_BULK, bulk, 0);
	if (speed == UTS_HOST_SS)
		ss_comp(v);
	return v;
}

uts_host_cdc uts_host_cdc_abi()
{
	// The values fill the struct by position, so their order must match its fields. The last two
	// are wire sizes: 7 bytes of line coding and 8 of notification header.
	return { USB_CDC_REQ_SET_LINE_CODING, USB_CDC_REQ_GET_LINE_CODING, USB_CDC_REQ_SET_CONTROL_LINE_STATE,
		 USB_CDC_NOTIFY_SERIAL_STATE, sizeof(struct usb_cdc_line_coding),
		 sizeof(struct usb_cdc_notification) };
}
