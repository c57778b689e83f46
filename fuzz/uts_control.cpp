/*
 * The "uts" ACM control path under arbitrary host bytes: each input is a
 * script on two freshly bound "uts" functions (interfaces 0/1 and 2/3),
 *   0x00 intf wlen16 len16 bytes  SET_LINE_CODING with that wLength and data
 *   0x01 intf wlen16              GET_LINE_CODING of up to wlen bytes
 *   0x02 intf value16 wlen16 len16 bytes  SET_CONTROL_LINE_STATE
 *   0x03 setup[8] len16 bytes     any control request, data stage of those bytes
 *   0x04 status                   complete pending notifications (0: sent, else -EPIPE/-ESHUTDOWN)
 *   0x05 line what                tty open / close / break on / break off
 *   0x06 intf                     the host selects an interface
 *   0x07                          the host goes away (disable)
 * (little-endian lengths, cut to what is left). The ep0 buffer past the
 * bytes that arrived is poisoned, and an IN answer longer than wLength is
 * a harness failure.
 */
#include <linux/err.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/usb/cdc.h>
#include <linux/usb/composite.h>
#include <linux/usb/u_serial.h>
#include <sim/boot.h>
#include <sim/time.h>
#include <sim/usb.h>
#include <sanitizer/asan_interface.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_check.h"

namespace {

struct reader {
	const u8 *p;
	size_t left;
	u8 u8_()
	{
		if (!left)
			return 0;
		left--;
		return *p++;
	}
	u16 u16_()
	{
		u8 lo = u8_();
		return (u16)(lo | u8_() << 8);
	}
	std::vector<u8> take(size_t n)
	{
		if (n > left)
			n = left;
		std::vector<u8> r(p, p + n);
		p += n;
		left -= n;
		return r;
	}
};

struct host {
	struct usb_gadget *gadget = nullptr;
	struct usb_composite_dev *cdev = nullptr;
	struct usb_function_instance *fi[2] = {};
	struct usb_function *f[2] = {};
	u8 line[2] = {};
	int opens[2] = {};

	void bind()
	{
		sim::udc_config udc;
		gadget = sim::udc_create(udc);
		cdev = sim::composite_create(gadget);
		for (int n = 0; n < 2; n++) {
			fi[n] = usb_get_function_instance("uts");
			FUZZ_CHECK(!IS_ERR(fi[n]));
			line[n] = container_of(fi[n], struct f_serial_opts, func_inst)->port_num;
			f[n] = usb_get_function(fi[n]);
			FUZZ_CHECK(!IS_ERR(f[n]));
			FUZZ_CHECK(usb_add_function(sim::composite_config(cdev), f[n]) == 0);
		}
		for (unsigned intf = 0; intf < 4; intf++)
			FUZZ_CHECK(sim::usb_host_set_alt(cdev, intf, 0) == 0);
	}

	void notify_eps(std::vector<struct usb_ep *> *v)
	{
		struct usb_ep *ep;
		list_for_each_entry(ep, &gadget->ep_list, ep_list)
			if (ep->claimed && ep->caps.type_int)
				v->push_back(ep);
	}

	void drain(int status)
	{
		std::vector<struct usb_ep *> eps;
		notify_eps(&eps);
		sim::usb_xfer x;
		for (struct usb_ep *ep : eps)
			for (int n = 0; n < 100 && sim::ep_complete_in(ep, &x, status) == 0; n++)
				FUZZ_CHECK(x.data.size() == 10);
	}

	void teardown()
	{
		drain(0);
		for (int n = 0; n < 2; n++)
			while (opens[n]-- > 0)
				sim::gs_tty_close(line[n]);
		sim::usb_host_disconnect(cdev);
		sim::composite_destroy(cdev);
		for (int n = 0; n < 2; n++) {
			usb_put_function(f[n]);
			config_item_put(&fi[n]->group.cg_item);
		}
		sim::udc_destroy(gadget);
		sim::quiesce();
		for (unsigned n = 0; n < MAX_U_SERIAL_PORTS; n++)
			FUZZ_CHECK(!sim::gs_line_allocated(n));
	}

	int control(const struct usb_ctrlrequest &c, const std::vector<u8> &out)
	{
		u16 w_length = le16_to_cpu(c.wLength);
		size_t arrive = out.size() < w_length ? out.size() : w_length;
		u8 *ep0 = (u8 *)cdev->req->buf;
		bool in_dir = c.bRequestType & USB_DIR_IN;
		if (!in_dir && arrive < USB_COMP_EP0_BUFSIZ)
			ASAN_POISON_MEMORY_REGION(ep0 + arrive, USB_COMP_EP0_BUFSIZ - arrive);
		std::vector<u8> in;
		int ret = sim::usb_host_control(cdev, c, out.data(), out.size(), in_dir ? &in : nullptr);
		ASAN_UNPOISON_MEMORY_REGION(ep0, USB_COMP_EP0_BUFSIZ);
		FUZZ_CHECK(in.size() <= w_length);
		return ret;
	}

	int class_req(u8 dir, u8 req, u16 value, u16 intf, u16 w_length, const std::vector<u8> &out)
	{
		struct usb_ctrlrequest c = {};
		c.bRequestType = dir | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
		c.bRequest = req;
		c.wValue = cpu_to_le16(value);
		c.wIndex = cpu_to_le16(intf);
		c.wLength = cpu_to_le16(w_length);
		return control(c, out);
	}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	FUZZ_CHECK(sim::boot(cfg) == 0);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	host h;
	h.bind();
	reader r{ data, size };
	for (int step = 0; step < 64 && r.left; step++) {
		switch (r.u8_() % 8) {
		case 0: {
			u16 intf = r.u8_() % 5;
			u16 w = r.u16_();
			std::vector<u8> out = r.take(r.u16_());
			h.class_req(USB_DIR_OUT, USB_CDC_REQ_SET_LINE_CODING, 0, intf, w, out);
			break;
		}
		case 1: {
			u16 intf = r.u8_() % 5;
			h.class_req(USB_DIR_IN, USB_CDC_REQ_GET_LINE_CODING, 0, intf, r.u16_(), {});
			break;
		}
		case 2: {
			u16 intf = r.u8_() % 5;
			u16 value = r.u16_();
			u16 w = r.u16_();
			std::vector<u8> out = r.take(r.u16_());
			h.class_req(USB_DIR_OUT, USB_CDC_REQ_SET_CONTROL_LINE_STATE, value, intf, w, out);
			break;
		}
		case 3: {
			std::vector<u8> setup = r.take(sizeof(struct usb_ctrlrequest));
			setup.resize(sizeof(struct usb_ctrlrequest));
			struct usb_ctrlrequest c;
			memcpy(&c, setup.data(), sizeof(c));
			std::vector<u8> out = r.take(r.u16_());
			h.control(c, out);
			break;
		}
		case 4: {
			u8 s = r.u8_() % 3;
			h.drain(s == 0 ? 0 : s == 1 ? -EPIPE : -ESHUTDOWN);
			break;
		}
		case 5: {
			int n = r.u8_() & 1;
			u8 what = r.u8_() % 4;
			switch (what) {
			case 0:
				if (h.opens[n] < 8 && sim::gs_tty_open(h.line[n]) == 0)
					h.opens[n]++;
				break;
			case 1:
				if (h.opens[n] > 0 && sim::gs_tty_close(h.line[n]) == 0)
					h.opens[n]--;
				break;
			default:
				sim::gs_tty_break(h.line[n], what == 2);
				break;
			}
			break;
		}
		case 6:
			sim::usb_host_set_alt(h.cdev, r.u8_() % 5, 0);
			break;
		case 7:
			sim::usb_host_disconnect(h.cdev);
			break;
		}
	}
	h.teardown();
	return 0;
}
