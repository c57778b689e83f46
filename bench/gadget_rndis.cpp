// Gadget Ethernet transmit over RNDIS on a zero-latency fake controller (the
// host completes every IN request as soon as it is queued): frames per second
// and USB requests per 1,000 frames with the download limit at 1 (one frame
// per request, the baseline) against 10 (aggregation). The ratio printed as
// "req_per_1000_frames" shows what aggregation saves in bus transactions.
#include <benchmark/benchmark.h>
#include <linux/err.h>
#include <linux/netdevice.h>
#include <linux/usb/cdc.h>
#include <linux/usb/composite.h>
#include <sim/boot.h>
#include <sim/net.h>
#include <sim/usb.h>
#include <vector>
#include "drivers/usb/gadget/function/u_ether.h"
#include "drivers/usb/gadget/function/u_rndis.h"
#include "drivers/usb/gadget/function/rndis.h"

namespace {

// One configured RNDIS gadget as up() builds it and down() takes it apart. The endpoints belong to
// the controller g, so in and notify are only valid until g is destroyed.
struct link {
	struct usb_gadget *g;
	struct usb_composite_dev *cdev;
	struct usb_function_instance *fi;
	struct usb_function *f;
	struct net_device *net;
	struct usb_ep *in = nullptr, *notify = nullptr;
};

// Plays the host's side of one RNDIS message. It sends the words as an encapsulated command,
// fetches the response, then completes whatever is queued on the notify endpoint so that no
// notification stays pending for the next message. Only the result of the send is returned.
int control(link &l, std::vector<u32> w)
{
	std::vector<u8> b;
	// RNDIS fields are little-endian, so the low byte goes first: 0x1010e becomes 0e 01 01 00.
	for (u32 v : w)
		for (int i = 0; i < 4; i++)
			b.push_back((u8)(v >> (8 * i)));
	struct usb_ctrlrequest c = {};
	c.bRequestType = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
	c.bRequest = USB_CDC_SEND_ENCAPSULATED_COMMAND;
	c.wLength = (u16)b.size();
	int ret = sim::usb_host_control(l.cdev, c, b.data(), b.size(), nullptr);
	std::vector<u8> in;
	c.bRequestType = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
	c.bRequest = USB_CDC_GET_ENCAPSULATED_RESPONSE;
	c.wLength = 4096;
	sim::usb_host_control(l.cdev, c, nullptr, 0, &in);
	sim::usb_xfer x;
	while (sim::ep_complete_in(l.notify, &x) == 0) {
	}
	return ret;
}

link *up(unsigned dl)
{
	if (!sim::booted()) {
		sim::boot_config cfg;
		cfg.load_modules = false;
		if (sim::boot(cfg))
			return nullptr;
	}
	// Set before the function instance exists, so the whole life of this link runs under one
	// limit.
	rndis_dl_max_pkt_per_xfer = dl;
	auto *l = new link();
	l->g = sim::udc_create({});
	l->cdev = sim::composite_create(l->g);
	l->fi = usb_get_function_instance("rndis");
	l->f = usb_get_function(l->fi);
	l->net = container_of(l->fi, struct f_rndis_opts, func_inst)->net;
	if (usb_add_function(sim::composite_config(l->cdev), l->f))
		return nullptr;
	struct usb_ep *ep;
	// Endpoints are claimed while usb_add_function() binds the function, so this search has to
	// follow it. The interrupt test comes first because the notify endpoint is an IN endpoint too
	// and would otherwise pass for the data one.
	list_for_each_entry(ep, &l->g->ep_list, ep_list) {
		if (ep->claimed && ep->caps.type_int)
			l->notify = ep;
		else if (ep->caps.dir_in && ep->claimed)
			l->in = ep;
	}
	sim::netdev_up(l->net);
	sim::usb_host_set_alt(l->cdev, 0, 0);
	sim::usb_host_set_alt(l->cdev, 1, 0);
	control(*l, { RNDIS_MSG_INIT, 24, 1, 1, 0, 16384 });
	// The second word is the message length, 8 words or 32 bytes. The offset 20 counts from the
	// request id at byte 8, so the 4-byte value sits at byte 28, the last word.
	control(*l, { RNDIS_MSG_SET, 32, 2, 0x1010e, 4, 20, 0, 0x0c });
	return l;
}

void down(link *l)
{
	sim::usb_host_disconnect(l->cdev);
	sim::composite_destroy(l->cdev);
	usb_put_function(l->f);
	usb_put_function_instance(l->fi);
	sim::udc_destroy(l->g);
	delete l;
}

void BM_rndis_tx(benchmark::State &state)
{
	link *l = up((unsigned)state.range(0));
	if (!l) {
		state.SkipWithError("no link");
		return;
	}
	std::vector<u8> frame(1000, 0x5a);
	const u8 hdr[14] = { 0x02, 1, 2, 3, 4, 5, 0x02, 6, 7, 8, 9, 10, 0x08, 0x00 };
	std::copy(hdr, hdr + 14, frame.begin());
	// Sampled after the setup, so requests queued while the link came up are not counted.
	unsigned long before = sim::ep_queue_count(l->in);
	sim::usb_xfer x;
	for (auto _ : state) {
		sim::netdev_xmit(l->net, frame.data(), frame.size());
		while (sim::ep_complete_in(l->in, &x) == 0) {
		}
	}
	unsigned long reqs = sim::ep_queue_count(l->in) - before;
	state.SetItemsProcessed(state.iterations());
	// An iteration sends one frame, so 50 requests over 500 iterations give 100.
	state.counters["req_per_1000_frames"] = 1000.0 * (double)reqs / (double)state.iterations();
	down(l);
}
BENCHMARK(BM_rndis_tx)->Arg(1)->Arg(10);

} // namespace
