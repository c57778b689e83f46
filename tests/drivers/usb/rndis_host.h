/* The test's USB host for the "rndis" function: boots, binds, activates, talks RNDIS. */
#pragma once
#include <linux/types.h>
#include <linux/netdevice.h>
#include <linux/usb/composite.h>
#include <sim/usb.h>
#include <string>
#include <vector>

struct f_rndis_opts;

namespace rndis_host {

using bytes = std::vector<u8>;

/* Little-endian 32-bit words as bytes. */
bytes words(std::initializer_list<u32> w);
void put_le32(bytes &b, size_t off, u32 v);
u32 le32(const bytes &b, size_t off);
/* An Ethernet frame of len bytes: unicast destination, pattern bytes from seed. */
bytes frame(size_t len, u8 seed);
/* One RNDIS data packet around a frame (header 44 bytes). */
bytes packet(const bytes &frame);

struct host {
	sim::udc_config udc;
	struct usb_gadget *gadget = nullptr;
	struct usb_composite_dev *cdev = nullptr;
	struct usb_function_instance *fi = nullptr;
	struct usb_function *f = nullptr;
	struct f_rndis_opts *opts = nullptr;
	struct net_device *net = nullptr;
	struct usb_ep *in = nullptr, *out = nullptr, *notify = nullptr;

	/* Boots the machine once, makes the gadget and binds an rndis function. */
	void bind();
	/* Interface up, host selects both interfaces. */
	void activate();
	/* Bind, activate, INITIALIZE with max_transfer and a nonzero packet filter. */
	void start(u32 max_transfer = 16384);
	void teardown();

	int send(const bytes &msg);                  /* SEND_ENCAPSULATED_COMMAND */
	bytes response(u16 w_length = 4096);           /* GET_ENCAPSULATED_RESPONSE */
	/* Completes every pending response-available notification; how many there were. */
	int drain_notify();
	/* Every IN transfer queued now, completed as sent. */
	std::vector<sim::usb_xfer> take_in();
	int xmit(const bytes &frame);
};

} // namespace rndis_host
