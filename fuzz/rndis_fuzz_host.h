/* The fuzzers' USB host for the "rndis" function: one boot, one bind per input. */
#pragma once
#include <linux/err.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/usb/cdc.h>
#include <linux/usb/composite.h>
#include <sim/boot.h>
#include <sim/net.h>
#include <sim/time.h>
#include <sim/usb.h>
#include "drivers/usb/gadget/function/rndis.h"
#include "drivers/usb/gadget/function/u_rndis.h"
#include <sanitizer/asan_interface.h>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace rndis_fuzz {

/* Setup failures are the harness's own faults: stop at once. */
#include "fuzz_check.h"

inline void boot_once()
{
	if (sim::booted())
		return;
	sim::boot_config cfg;
	cfg.load_modules = false;
	FUZZ_CHECK(sim::boot(cfg) == 0);
}

struct host {
	struct usb_gadget *gadget = nullptr;
	struct usb_composite_dev *cdev = nullptr;
	struct usb_function_instance *fi = nullptr;
	struct usb_function *f = nullptr;
	struct net_device *net = nullptr;
	struct usb_ep *in = nullptr, *out = nullptr, *notify = nullptr;

	/* A fresh gadget with a bound, selected rndis function. */
	void bind()
	{
		sim::udc_config udc;
		gadget = sim::udc_create(udc);
		cdev = sim::composite_create(gadget);
		fi = usb_get_function_instance("rndis");
		FUZZ_CHECK(!IS_ERR(fi));
		net = container_of(fi, struct f_rndis_opts, func_inst)->net;
		f = usb_get_function(fi);
		FUZZ_CHECK(!IS_ERR(f));
		FUZZ_CHECK(usb_add_function(sim::composite_config(cdev), f) == 0);
		struct usb_ep *ep;
		list_for_each_entry(ep, &gadget->ep_list, ep_list) {
			if (!ep->claimed)
				continue;
			if (ep->caps.type_int)
				notify = ep;
			else if (ep->caps.dir_in)
				in = ep;
			else
				out = ep;
		}
		FUZZ_CHECK(in && out && notify);
		FUZZ_CHECK(sim::netdev_up(net) == 0);
		FUZZ_CHECK(sim::usb_host_set_alt(cdev, 0, 0) == 0);
		FUZZ_CHECK(sim::usb_host_set_alt(cdev, 1, 0) == 0);
	}

	void teardown()
	{
		if (!cdev)
			return;
		drain();
		sim::usb_host_disconnect(cdev);
		sim::composite_destroy(cdev);
		usb_put_function(f);
		usb_put_function_instance(fi);
		sim::udc_destroy(gadget);
		sim::quiesce();
		sim::net_rx_take();
		cdev = nullptr;
	}

	/*
	 * SEND_ENCAPSULATED_COMMAND with msg as the data stage. The ep0 buffer
	 * past the bytes that arrive is poisoned meanwhile: the parser reading
	 * beyond the transfer is an ASan report, not a read of stale bytes.
	 */
	int send(const u8 *msg, size_t len, u16 w_length)
	{
		struct usb_ctrlrequest c = {};
		c.bRequestType = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
		c.bRequest = USB_CDC_SEND_ENCAPSULATED_COMMAND;
		c.wLength = w_length;
		size_t arrive = len < w_length ? len : w_length;
		u8 *ep0 = (u8 *)cdev->req->buf;
		if (arrive < USB_COMP_EP0_BUFSIZ)
			ASAN_POISON_MEMORY_REGION(ep0 + arrive, USB_COMP_EP0_BUFSIZ - arrive);
		int ret = sim::usb_host_control(cdev, c, msg, len, nullptr);
		ASAN_UNPOISON_MEMORY_REGION(ep0, USB_COMP_EP0_BUFSIZ);
		return ret;
	}

	/* GET_ENCAPSULATED_RESPONSE; what came back. */
	std::vector<u8> response(u16 w_length)
	{
		struct usb_ctrlrequest c = {};
		c.bRequestType = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
		c.bRequest = USB_CDC_GET_ENCAPSULATED_RESPONSE;
		c.wLength = w_length;
		std::vector<u8> v;
		sim::usb_host_control(cdev, c, nullptr, 0, &v);
		return v;
	}

	/* Completes every pending notification and IN transfer, delivers received frames. */
	void drain()
	{
		sim::usb_xfer x;
		for (int n = 0; n < 1000 && sim::ep_complete_in(notify, &x) == 0; n++)
			;
		for (int n = 0; n < 1000 && sim::ep_complete_in(in, &x) == 0; n++)
			;
		sim::quiesce();
		sim::net_rx_take();
	}

	/* INITIALIZE with max_transfer, then a nonzero packet filter: the data path is on. */
	void start(u32 max_transfer)
	{
		const u32 init[] = { RNDIS_MSG_INIT, 24, 1, 1, 0, max_transfer };
		const u32 filter[] = { RNDIS_MSG_SET, 32, 2, 0x1010e, 4, 20, 0, 0x0c };
		FUZZ_CHECK(send((const u8 *)init, sizeof(init), sizeof(init)) == 0);
		response(4096);
		FUZZ_CHECK(send((const u8 *)filter, sizeof(filter), sizeof(filter)) >= 0);
		response(4096);
		drain();
	}
};

} // namespace rndis_fuzz
