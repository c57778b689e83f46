/*
 * Implements the simulated host that the RNDIS tests drive. bind sets up the gadget and finds its
 * endpoints, activate brings the link up, and start adds the RNDIS opening on top of both.
 * Messages then travel through send and response, and teardown undoes the setup. The other methods
 * need the pointers that bind fills in.
 */
#include <gtest/gtest.h>
#include "rndis_host.h"
#include <linux/err.h>
#include <linux/usb/cdc.h>
#include <sim/boot.h>
#include <sim/net.h>
#include <sim/time.h>
#include "drivers/usb/gadget/function/u_rndis.h"
#include "drivers/usb/gadget/function/rndis.h"

namespace rndis_host {

bytes words(std::initializer_list<u32> w)
{
	bytes b;
	for (u32 v : w)
		for (int i = 0; i < 4; i++)
			b.push_back((u8)(v >> (8 * i)));
	return b;
}

void put_le32(bytes &b, size_t off, u32 v)
{
	for (int i = 0; i < 4; i++)
		b.at(off + i) = (u8)(v >> (8 * i));
}

u32 le32(const bytes &b, size_t off)
{
	return (u32)b.at(off) | (u32)b.at(off + 1) << 8 | (u32)b.at(off + 2) << 16 | (u32)b.at(off + 3) << 24;
}

bytes frame(size_t len, u8 seed)
{
	bytes f(len);
	const u8 hdr[14] = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x66, 0x77, 0x88, 0x99, 0xaa, 0x08, 0x00 };
	for (size_t i = 0; i < len; i++)
		f[i] = i < sizeof(hdr) ? hdr[i] : (u8)(seed + i * 7);
	return f;
}

// Offset 36 counts from its own field at byte 8, so the data starts at byte 44. A frame of 100
// bytes gives the words 1, 144, 36, 100.
bytes packet(const bytes &fr)
{
	bytes p = words({ RNDIS_MSG_PACKET, (u32)(44 + fr.size()), 36, (u32)fr.size(), 0, 0, 0, 0, 0, 0, 0 });
	p.insert(p.end(), fr.begin(), fr.end());
	return p;
}

void host::bind()
{
	if (!sim::booted()) {
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
	}
	gadget = sim::udc_create(udc);
	cdev = sim::composite_create(gadget);
	fi = usb_get_function_instance("rndis");
	ASSERT_FALSE(IS_ERR(fi));
	opts = container_of(fi, struct f_rndis_opts, func_inst);
	net = opts->net;
	f = usb_get_function(fi);
	ASSERT_FALSE(IS_ERR(f));
	ASSERT_EQ(usb_add_function(sim::composite_config(cdev), f), 0);
	struct usb_ep *ep;
	list_for_each_entry(ep, &gadget->ep_list, ep_list) {
		if (!ep->claimed)
			continue;
		// The interrupt type is tested first because the notification endpoint is also an IN
		// endpoint and would otherwise be taken for the bulk one.
		if (ep->caps.type_int)
			notify = ep;
		else if (ep->caps.dir_in)
			in = ep;
		else
			out = ep;
	}
	ASSERT_TRUE(in && out && notify);
}

void host::activate()
{
	ASSERT_EQ(sim::netdev_up(net), 0);
	ASSERT_EQ(sim::usb_host_set_alt(cdev, 0, 0), 0);
	ASSERT_EQ(sim::usb_host_set_alt(cdev, 1, 0), 0);
}

void host::start(u32 max_transfer)
{
	bind();
	activate();
	ASSERT_EQ(send(words({ RNDIS_MSG_INIT, 24, 1, 1, 0, max_transfer })), 0);
	response();
	ASSERT_GE(send(words({ RNDIS_MSG_SET, 32, 2, 0x1010e, 4, 20, 0, 0x0c })), 0);
	response();
	drain_notify();
}

void host::teardown()
{
	// A null cdev means not bound or already torn down, so a second call does nothing. Otherwise
	// the function goes before its instance, and the gadget goes last.
	if (!cdev)
		return;
	sim::usb_host_disconnect(cdev);
	sim::composite_destroy(cdev);
	usb_put_function(f);
	usb_put_function_instance(fi);
	sim::udc_destroy(gadget);
	cdev = nullptr;
}

int host::send(const bytes &msg)
{
	struct usb_ctrlrequest c = {};
	c.bRequestType = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
	c.bRequest = USB_CDC_SEND_ENCAPSULATED_COMMAND;
	c.wIndex = 0;
	c.wLength = (u16)msg.size();
	return sim::usb_host_control(cdev, c, msg.data(), msg.size(), nullptr);
}

bytes host::response(u16 w_length)
{
	struct usb_ctrlrequest c = {};
	c.bRequestType = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
	c.bRequest = USB_CDC_GET_ENCAPSULATED_RESPONSE;
	c.wLength = w_length;
	bytes in;
	// EXPECT is used because an ASSERT cannot return from a function that yields a value.
	EXPECT_GE(sim::usb_host_control(cdev, c, nullptr, 0, &in), 0);
	return in;
}

int host::drain_notify()
{
	int n = 0;
	sim::usb_xfer x;
	// Completing one notification can queue the next, so the loop runs until none is left; the
	// bound keeps it from running forever.
	while (n < 1000 && sim::ep_complete_in(notify, &x) == 0)
		n++;
	return n;
}

std::vector<sim::usb_xfer> host::take_in()
{
	std::vector<sim::usb_xfer> v;
	sim::usb_xfer x;
	while (v.size() < 1000 && sim::ep_complete_in(in, &x) == 0)
		v.push_back(x);
	return v;
}

int host::xmit(const bytes &fr) { return sim::netdev_xmit(net, fr.data(), fr.size()); }

} // namespace rndis_host
