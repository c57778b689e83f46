/*
 * Tests the "uts" serial function as a USB host, a tty user and configfs see it. A test calls
 * gadget_up for a controller and add_uts for each function, then sends control requests or
 * completes endpoint transfers and checks the result. Expected descriptors and request codes come
 * from uts_host_cdc_abi and uts_host_descriptors, not from the gadget's own headers. Functions are
 * kept in fns, which TearDown releases.
 */
#include <gtest/gtest.h>
#include <linux/err.h>
#include <linux/usb/cdc.h>
#include <linux/usb/composite.h>
#include <linux/usb/u_serial.h>
#include <sim/boot.h>
#include <sim/printk.h>
#include <sim/usb.h>
#include "uts_host_abi.h"
#include <algorithm>

namespace {

using bytes = std::vector<u8>;

struct uts_fn {
	struct usb_function_instance *fi = nullptr;
	struct usb_function *f = nullptr;
	struct usb_ep *in = nullptr, *out = nullptr, *notify = nullptr;
};

class uts : public ::testing::Test {
protected:
	struct usb_gadget *gadget = nullptr;
	struct usb_composite_dev *cdev = nullptr;
	std::vector<uts_fn> fns;
	const uts_host_cdc abi = uts_host_cdc_abi();

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
	}
	// The host disconnects and the composite device goes first, while the functions still exist;
	// the controller goes last. A test that made no gadget skips those steps. The instance is
	// dropped through its configfs item.
	void TearDown() override
	{
		if (cdev) {
			sim::usb_host_disconnect(cdev);
			sim::composite_destroy(cdev);
		}
		for (auto &u : fns) {
			if (u.f)
				usb_put_function(u.f);
			config_item_put(&u.fi->group.cg_item);
		}
		if (gadget)
			sim::udc_destroy(gadget);
	}

	void gadget_up(sim::udc_config udc = {})
	{
		gadget = sim::udc_create(udc);
		cdev = sim::composite_create(gadget);
	}

	/* A new "uts" instance and function added to the configuration; its bind's result. */
	int add_uts()
	{
		uts_fn u;
		u.fi = usb_get_function_instance("uts");
		if (IS_ERR(u.fi))
			return (int)PTR_ERR(u.fi);
		u.f = usb_get_function(u.fi);
		if (IS_ERR(u.f))
			return (int)PTR_ERR(u.f);
		// Endpoints claimed before the bind are remembered, so that those claimed afterwards can
		// be told apart as belonging to this function.
		std::vector<struct usb_ep *> before = claimed();
		int ret = usb_add_function(sim::composite_config(cdev), u.f);
		for (struct usb_ep *ep : claimed()) {
			if (std::find(before.begin(), before.end(), ep) != before.end())
				continue;
			(ep->caps.type_int ? u.notify : ep->caps.dir_in ? u.in : u.out) = ep;
		}
		// Kept even when the bind failed, so that TearDown still releases the function and its
		// instance.
		fns.push_back(u);
		return ret;
	}

	std::vector<struct usb_ep *> claimed()
	{
		std::vector<struct usb_ep *> v;
		struct usb_ep *ep;
		list_for_each_entry(ep, &gadget->ep_list, ep_list)
			if (ep->claimed)
				v.push_back(ep);
		return v;
	}

	// Walks a null-terminated array of descriptors, each bLength bytes long, and joins them. A
	// null array gives an empty result.
	static bytes stream(struct usb_descriptor_header **d)
	{
		bytes b;
		for (; d && *d; d++)
			b.insert(b.end(), (u8 *)*d, (u8 *)*d + (*d)->bLength);
		return b;
	}

	// length goes into the setup packet while out is the data really sent, so a caller can make
	// the two disagree to imitate a faulty host.
	int control(u8 type, u8 req, u16 value, u16 index, u16 length, const bytes &out = {}, bytes *in = nullptr)
	{
		struct usb_ctrlrequest c = {};
		c.bRequestType = type;
		c.bRequest = req;
		c.wValue = cpu_to_le16(value);
		c.wIndex = cpu_to_le16(index);
		c.wLength = cpu_to_le16(length);
		return sim::usb_host_control(cdev, c, out.data(), out.size(), in);
	}
	static constexpr u8 OUT_CLASS = USB_DIR_OUT | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
	static constexpr u8 IN_CLASS = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;

	bytes line_coding(u16 intf = 0)
	{
		bytes in;
		EXPECT_EQ(control(IN_CLASS, abi.get_line_coding, 0, intf, 64, {}, &in), 0);
		return in;
	}

	static bool logged(const std::string &text, int level)
	{
		for (const auto &r : sim::log_records())
			if (r.text.find(text) != std::string::npos && r.level == level)
				return true;
		return false;
	}
};

TEST_F(uts, descriptors_are_byte_exact_against_the_host_abi_and_kept_per_function)
{
	sim::udc_config udc;
	udc.max_speed = USB_SPEED_SUPER_PLUS;
	gadget_up(udc);
	ASSERT_EQ(add_uts(), 0);
	ASSERT_EQ(add_uts(), 0); /* a second ACM port in the same configuration */
	struct usb_string *s = fns[0].f->strings[0]->strings;
	EXPECT_EQ(fns[0].f->strings[0]->language, 0x0409);
	EXPECT_STREQ(s[0].s, "CDC Abstract Control Model (ACM2)");
	EXPECT_STREQ(s[1].s, "CDC ACM2 Data");
	EXPECT_STREQ(s[2].s, "CDC Serial");

	// The first function is checked after the second was bound, so descriptors shared between them
	// would show the wrong numbers here. Each function takes two interfaces and three strings:
	// function 0 has interfaces 0 and 1 and strings 1 to 3, function 1 has 2 and 3 and strings 4
	// to 6.
	for (unsigned n = 0; n < 2; n++) {
		const uts_fn &u = fns[n];
		ASSERT_TRUE(u.in && u.out && u.notify);
		uts_host_layout l = {};
		l.ctrl_id = (u8)(2 * n);
		l.data_id = (u8)(2 * n + 1);
		l.str_ctrl = (u8)(3 * n + 1);
		l.str_data = (u8)(3 * n + 2);
		l.str_iad = (u8)(3 * n + 3);
		l.ep_in = u.in->address;
		l.ep_out = u.out->address;
		l.ep_notify = u.notify->address;
		l.fs_bulk_maxp = 64;
		EXPECT_EQ(stream(u.f->fs_descriptors), uts_host_descriptors(UTS_HOST_FS, l)) << "function " << n;
		EXPECT_EQ(stream(u.f->hs_descriptors), uts_host_descriptors(UTS_HOST_HS, l)) << "function " << n;
		EXPECT_EQ(stream(u.f->ss_descriptors), uts_host_descriptors(UTS_HOST_SS, l)) << "function " << n;
		EXPECT_EQ(stream(u.f->ssp_descriptors), uts_host_descriptors(UTS_HOST_SS, l)) << "function " << n;
	}
	EXPECT_NE(fns[0].in, fns[1].in);
	EXPECT_NE(fns[0].notify, fns[1].notify);
}

TEST_F(uts, instances_share_the_four_serial_lines_and_port_num_is_read_only)
{
	/* Another serial function (the stock "acm") holds line 0. */
	unsigned char acm_line = 0xff;
	ASSERT_EQ(gserial_alloc_line(&acm_line), 0);
	EXPECT_EQ(acm_line, 0);

	std::vector<struct usb_function_instance *> fis;
	for (int n = 0; n < 3; n++) {
		struct usb_function_instance *fi = usb_get_function_instance("uts");
		ASSERT_FALSE(IS_ERR(fi));
		std::string text;
		ASSERT_EQ(sim::configfs_show(&fi->group, "port_num", &text), 0);
		EXPECT_EQ(text, std::to_string(n + 1) + "\n");
		fis.push_back(fi);
	}
	/* A fifth serial function finds no free line. */
	struct usb_function_instance *fifth = usb_get_function_instance("uts");
	EXPECT_EQ(PTR_ERR_OR_ZERO(fifth), -EBUSY);

	EXPECT_EQ(sim::configfs_store(&fis[0]->group, "port_num", "3\n"), -EACCES);
	const struct configfs_attribute *a = fis[0]->group.cg_item.ci_type->ct_attrs[0];
	EXPECT_STREQ(a->ca_name, "port_num");
	EXPECT_EQ(a->ca_mode, 0444);

	/* Dropping the configfs item returns its line to the pool. */
	config_item_put(&fis[1]->group.cg_item);
	EXPECT_FALSE(sim::gs_line_allocated(2));
	struct usb_function_instance *again = usb_get_function_instance("uts");
	ASSERT_FALSE(IS_ERR(again));
	EXPECT_EQ(container_of(again, struct f_serial_opts, func_inst)->port_num, 2);
	config_item_put(&again->group.cg_item);
	config_item_put(&fis[0]->group.cg_item);
	config_item_put(&fis[2]->group.cg_item);
	gserial_free_line(acm_line);
	for (unsigned n = 0; n < MAX_U_SERIAL_PORTS; n++)
		EXPECT_FALSE(sim::gs_line_allocated(n)) << n;
}

TEST_F(uts, line_coding_round_trips_and_requests_of_the_wrong_shape_are_refused)
{
	gadget_up();
	ASSERT_EQ(add_uts(), 0);
	// The rate is the little-endian word 0x0001c200, followed by stop bits 0, parity 0 and 8 data
	// bits.
	const bytes coding = { 0x00, 0xc2, 0x01, 0x00, 0x00, 0x00, 0x08 }; /* 115200 8N1 */
	ASSERT_EQ(abi.line_coding_size, coding.size());
	ASSERT_EQ(control(OUT_CLASS, abi.set_line_coding, 0, 0, 7, coding), 0);
	EXPECT_EQ(line_coding(), coding);
	bytes in;
	EXPECT_EQ(control(IN_CLASS, abi.get_line_coding, 0, 0, 3, {}, &in), 0);
	EXPECT_EQ(in, bytes(coding.begin(), coding.begin() + 3));
	EXPECT_EQ(control(OUT_CLASS, abi.set_control_line_state, 0x3, 0, 0), 0);

	// A rate of 0x2580, which is 9600, so a wrongly accepted request would show in the next read.
	// The eighth byte lets a row send one byte too many.
	const bytes other = { 0x80, 0x25, 0x00, 0x00, 0x00, 0x00, 0x08, 0x55 };
	// Requests of the wrong length, direction, interface or type are refused at setup. The row cut
	// short in the data stage differs: its setup is valid, so the transfer returns 0, but its 4
	// bytes must not change the stored coding.
	struct row {
		const char *fault;
		u8 type, req;
		u16 index, length;
		bytes out;
		int ret;
	} rows[] = {
		{ "line coding longer than its layout", OUT_CLASS, abi.set_line_coding, 0, 8, other, -EOPNOTSUPP },
		{ "line coding shorter than its layout", OUT_CLASS, abi.set_line_coding, 0, 6, other, -EOPNOTSUPP },
		{ "line coding with no data stage", OUT_CLASS, abi.set_line_coding, 0, 0, {}, -EOPNOTSUPP },
		{ "line coding cut short in the data stage", OUT_CLASS, abi.set_line_coding, 0, 7,
		  bytes(other.begin(), other.begin() + 4), 0 },
		{ "line coding to the data interface", OUT_CLASS, abi.set_line_coding, 1, 7, other, -EOPNOTSUPP },
		{ "line state with a data stage", OUT_CLASS, abi.set_control_line_state, 0, 2, { 1, 2 }, -EOPNOTSUPP },
		{ "line coding read on the data interface", IN_CLASS, abi.get_line_coding, 1, 7, {}, -EOPNOTSUPP },
		{ "line coding read as an OUT request", OUT_CLASS, abi.get_line_coding, 0, 7, other, -EOPNOTSUPP },
		{ "standard request to the interface", USB_DIR_IN | USB_RECIP_INTERFACE, 0x06, 0, 7, {}, -EOPNOTSUPP },
	};
	for (const row &r : rows) {
		EXPECT_EQ(control(r.type, r.req, 0, r.index, r.length, r.out), r.ret) << r.fault;
		EXPECT_EQ(line_coding(), coding) << r.fault;
	}

	sim::log_clear();
	// Makes the reply itself fail to queue. The error, -EIO or -5, must reach both the caller and
	// the log.
	sim::ep_fail_next_queue(gadget->ep0, -EIO);
	EXPECT_EQ(control(IN_CLASS, abi.get_line_coding, 0, 0, 7), -EIO);
	EXPECT_TRUE(logged("uts response on ttyGS0, err -5", 3));
}

TEST_F(uts, serial_state_follows_the_tty_and_coalesces_while_a_notification_is_in_flight)
{
	gadget_up();
	ASSERT_EQ(add_uts(), 0);
	const uts_fn &u = fns[0];
	const u8 line = container_of(u.fi, struct f_serial_opts, func_inst)->port_num;
	// An 8-byte header, whose last two bytes give the length 2, followed by the 16-bit state with
	// its low byte first.
	auto notification = [&](u16 state) {
		return bytes{ IN_CLASS, abi.notify_serial_state, 0, 0, 0, 0, 2, 0, (u8)state, (u8)(state >> 8) };
	};
	ASSERT_EQ(sim::usb_host_set_alt(cdev, 0, 0), 0);
	ASSERT_EQ(sim::gs_tty_open(line), 0); /* opened before the host selects the data interface */
	ASSERT_EQ(sim::usb_host_set_alt(cdev, 1, 0), 0);
	EXPECT_TRUE(u.in->enabled && u.out->enabled);

	/* Connecting to an open line raises DSR|DCD. */
	sim::usb_xfer x;
	ASSERT_EQ(sim::ep_complete_in(u.notify, &x), 0);
	ASSERT_EQ(x.data.size(), abi.notification_size + 2);
	EXPECT_EQ(x.data, notification(0x3));
	EXPECT_EQ(sim::ep_queued(u.notify), 0u);

	/* Break on and the line closed while the first is in flight: one more, carrying the latest state. */
	EXPECT_EQ(sim::gs_tty_break(line, 1), 0);
	EXPECT_EQ(sim::gs_tty_close(line), 0);
	// The break makes the state 0x3 | 0x4 = 0x7 and sends it at once. Closing clears 0x3 while
	// that is in flight, so 0x4 has to wait and goes out when the first completes.
	EXPECT_EQ(sim::ep_queued(u.notify), 1u);
	ASSERT_EQ(sim::ep_complete_in(u.notify, &x), 0);
	EXPECT_EQ(x.data, notification(0x7));
	ASSERT_EQ(sim::ep_complete_in(u.notify, &x), 0);
	EXPECT_EQ(x.data, notification(0x4));
	EXPECT_EQ(sim::ep_complete_in(u.notify, &x), -ENOENT);

	/* With the notification endpoint gone, a state change is reported, not lost silently. */
	sim::usb_host_disconnect(cdev);
	EXPECT_FALSE(u.in->enabled || u.notify->enabled);
	sim::log_clear();
	// Only the data interface is selected again, so the notification endpoint stays disabled and
	// opening the line fails to notify with -108, -ESHUTDOWN.
	ASSERT_EQ(sim::usb_host_set_alt(cdev, 1, 0), 0);
	EXPECT_EQ(sim::gs_tty_open(line), 0);
	EXPECT_TRUE(logged("uts ttyGS0 can't notify serial state, -108", 3));
}

TEST_F(uts, bind_without_an_interrupt_endpoint_fails_and_gives_back_what_it_took)
{
	sim::udc_config udc;
	udc.n_int_in = 0;
	gadget_up(udc);
	EXPECT_EQ(add_uts(), -ENODEV);
	// Endpoints that a failed bind leaves claimed would be lost to other functions, so none may
	// remain.
	EXPECT_TRUE(claimed().empty());
	bool found = false;
	// The text must start with "uts/" and end its prefix with the error, -ENODEV being -19; the
	// name between them is left open.
	for (const auto &r : sim::log_records())
		found |= r.level == 3 && r.text.rfind("uts/", 0) == 0 && r.text.find(": can't bind, err -19") != std::string::npos;
	EXPECT_TRUE(found);
}

} // namespace
