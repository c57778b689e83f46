#include <gtest/gtest.h>
#include <linux/usb/u_serial.h>
#include <sim/usb.h>
#include <string>
#include <vector>

namespace {

/* Two functions' worth of serial ports on one fake controller; the callbacks log what reached them. */
struct u_serial : ::testing::Test {
	struct usb_gadget *g = nullptr;
	struct usb_endpoint_descriptor in_desc = { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, USB_DIR_IN, USB_ENDPOINT_XFER_BULK, 512, 0 };
	struct usb_endpoint_descriptor out_desc = { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, USB_DIR_OUT, USB_ENDPOINT_XFER_BULK, 512, 0 };
	struct gserial port[2] = {};
	static std::vector<std::string> calls;

	void SetUp() override
	{
		calls.clear();
		g = sim::udc_create({});
		for (auto &p : port) {
			p.in = usb_ep_autoconfig(g, &in_desc);
			p.out = usb_ep_autoconfig(g, &out_desc);
			ASSERT_TRUE(p.in && p.out);
			p.in->desc = &in_desc;
			p.out->desc = &out_desc;
			p.connect = [](struct gserial *) { calls.push_back("connect"); };
			p.disconnect = [](struct gserial *) { calls.push_back("disconnect"); };
			p.send_break = [](struct gserial *, int d) {
				calls.push_back("break " + std::to_string(d));
				return 0;
			};
		}
	}
	void TearDown() override { sim::udc_destroy(g); }
};
std::vector<std::string> u_serial::calls;

TEST_F(u_serial, a_line_connects_one_function_and_tells_it_of_the_tty_side)
{
	unsigned char line = 0xff;
	EXPECT_EQ(gserial_connect(&port[0], 0), -EINVAL); /* not allocated */
	EXPECT_EQ(gserial_connect(&port[0], MAX_U_SERIAL_PORTS), -ENXIO);
	ASSERT_EQ(gserial_alloc_line(&line), 0);
	EXPECT_EQ(sim::gs_tty_open(1), -ENODEV);

	/* Connected while closed: the function hears "disconnect"; opening then connects it. */
	ASSERT_EQ(gserial_connect(&port[0], line), 0);
	EXPECT_TRUE(port[0].in->enabled && port[0].out->enabled);
	EXPECT_EQ(gserial_connect(&port[1], line), -EBUSY);
	EXPECT_FALSE(port[1].in->enabled);
	EXPECT_EQ(sim::gs_tty_open(line), 0);
	EXPECT_EQ(sim::gs_tty_open(line), 0); /* a second opener changes nothing */
	EXPECT_EQ(sim::gs_tty_break(line, 1), 0);
	EXPECT_EQ(sim::gs_tty_close(line), 0);
	EXPECT_EQ(sim::gs_tty_close(line), 0); /* the last close disconnects */
	EXPECT_EQ(calls, (std::vector<std::string>{ "disconnect", "connect", "break 1", "disconnect" }));

	/* Once the USB side is gone the tty side reaches nobody; the line is free for the other function. */
	gserial_disconnect(&port[0]);
	EXPECT_FALSE(port[0].in->enabled || port[0].out->enabled);
	calls.clear();
	EXPECT_EQ(sim::gs_tty_open(line), 0);
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(gserial_connect(&port[1], line), 0);
	EXPECT_EQ(calls, std::vector<std::string>{ "connect" });
	gserial_disconnect(&port[1]);
	sim::gs_tty_close(line);
	gserial_free_line(line);
	EXPECT_FALSE(sim::gs_line_allocated(line));
}

} // namespace
