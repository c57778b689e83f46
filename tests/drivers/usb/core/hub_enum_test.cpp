/*
 * Checks USB hub port enumeration against fake hardware: device connect and disconnect, faults
 * during port init, power and speed reporting, and warm reset. The fixture boots the simulator and
 * brings up a high-speed and a SuperSpeed root hub. Most tests plug a fake device into a port and
 * raise that port's event; the fault table calls hub_port_init directly. Results are then read
 * from what the simulator records: uevents, kernel log lines, sleeps and a log of requests per
 * port. Those records are shared and accumulate, so a test calls clear() before a step whose
 * output it wants to see alone.
 */
#include <gtest/gtest.h>
#include <linux/bitops.h>
#include <linux/time.h>
#include <linux/usb/ch11.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/time.h>
#include <sim/usb.h>
#include "drivers/usb/core/hub.h"
#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using strings = std::vector<std::string>;

/* A root hub with four ports, its interface device and the fake hardware behind it. */
struct root_hub {
	struct usb_device hdev = {};
	struct usb_interface intf = {};
	std::unique_ptr<struct usb_hub> hub = std::make_unique<struct usb_hub>();

	void up(const char *name, enum usb_device_speed speed)
	{
		hdev.speed = speed;
		hdev.state = USB_STATE_CONFIGURED;
		hdev.devnum = 1;
		hdev.maxchild = 4;
		hdev.dev.bus = &usb_bus_type;
		// The hub device is registered before its interface device, which names it as parent;
		// down() unregisters them in the opposite order.
		ASSERT_EQ(dev_set_name(&hdev.dev, "%s", name), 0);
		ASSERT_EQ(device_register(&hdev.dev), 0);
		intf.dev.bus = &usb_bus_type;
		intf.dev.parent = &hdev.dev;
		ASSERT_EQ(dev_set_name(&intf.dev, "%s-intf", name), 0);
		ASSERT_EQ(device_register(&intf.dev), 0);
		hub->hdev = &hdev;
		hub->intfdev = &intf.dev;
		hub->mA_per_port = 500;
		ASSERT_EQ(hub_init_ports(hub.get()), 0);
		// The fake is attached once the ports exist. The second argument is true from
		// USB_SPEED_SUPER upwards, so "usb1" gets false and "usb2" gets true.
		sim::usb_fake_hub_attach(&hdev, speed >= USB_SPEED_SUPER);
	}
	void down()
	{
		// Devices still on the ports go first, while the hub and its ports exist. The loop
		// variable is a reference because usb_disconnect takes the address of the slot itself, not
		// of a copy.
		for (auto *&child : hub->children)
			if (child)
				usb_disconnect(&child);
		sim::usb_fake_hub_detach(&hdev);
		hub_remove_ports(hub.get());
		device_unregister(&intf.dev);
		device_unregister(&hdev.dev);
	}
	void event(int port1)
	{
		// Ports are numbered from 1 and the event bit uses that number, while children[] starts at
		// 0: port 1 is bit 1 and children[0]. hub_event is called directly, so its effects can be
		// checked as soon as event() returns.
		set_bit((unsigned)port1, hub->event_bits);
		hub_event(&hub->events);
	}
};

class hub_enum : public ::testing::Test {
protected:
	root_hub hs, ss;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		hs.up("usb1", USB_SPEED_HIGH);
		ss.up("usb2", USB_SPEED_SUPER);
		// Bringing up the hubs may leave records of its own; each test starts without them.
		clear();
	}
	void TearDown() override
	{
		hs.down();
		ss.down();
	}
	static void clear()
	{
		sim::uevents_clear();
		sim::log_clear();
		sim::delay_records_clear();
	}

	/* The warning lines of the change uevents sent on a hub's interface device. */
	static strings warnings(const root_hub &h)
	{
		strings w;
		std::string name = dev_name(&h.intf.dev);
		for (const auto &u : sim::uevents()) {
			if (u.action != "change" || u.devpath.find(name) == std::string::npos)
				continue;
			// A non-fatal check on every change uevent of this hub, so calling warnings() also
			// verifies STATE=ADD, even where the caller only wants a count.
			EXPECT_NE(std::find(u.env.begin(), u.env.end(), "STATE=ADD"), u.env.end());
			for (const auto &e : u.env)
				if (e.rfind("WARNING=", 0) == 0)
					w.push_back(e);
		}
		return w;
	}
	// Matches part of a line but the exact level: 3 is error, 6 info and 7 debug.
	static bool logged(const std::string &text, int level)
	{
		for (const auto &r : sim::log_records())
			if (r.text.find(text) != std::string::npos && r.level == level)
				return true;
		return false;
	}
	/* Recovery sleeps after good resets, in ms. */
	static std::vector<unsigned> recoveries()
	{
		std::vector<unsigned> v;
		// The division drops fractions of a millisecond: 10,500,000 ns is listed as 10.
		for (const auto &d : sim::delay_records())
			if (std::string(d.fn) == "usleep_range")
				v.push_back((unsigned)(d.ns / NSEC_PER_MSEC));
		return v;
	}
	// Compares whole entries, so counting "reset" does not include "warm reset".
	static size_t count(const strings &log, const std::string &what)
	{
		return (size_t)std::count(log.begin(), log.end(), what);
	}
};

TEST_F(hub_enum, a_device_enumerates_with_its_log_lines_and_recovery_times_and_disconnects)
{
	sim::usb_fake_device d;
	d.bcdUSB = 0x0210;
	d.lpm = true;
	sim::usb_port_plug(&hs.hdev, 1, d);
	hs.event(1);

	struct usb_device *udev = hs.hub->children[0];
	ASSERT_NE(udev, nullptr);
	EXPECT_TRUE(device_is_registered(&udev->dev));
	EXPECT_STREQ(dev_name(&udev->dev), "1-1");
	EXPECT_EQ(udev->state, USB_STATE_CONFIGURED);
	EXPECT_EQ(udev->speed, USB_SPEED_HIGH);
	EXPECT_EQ(udev->level, 1);
	EXPECT_TRUE(udev->lpm_capable);
	// Compares the whole text, because logged() looks for a part and would also accept longer
	// lines that start with the same function name.
	bool entry = false;
	for (const auto &r : sim::log_records())
		entry |= r.level == 6 && r.text == "hub_port_connect";
	EXPECT_TRUE(entry);
	// Status 0501 is connection (0001), power (0100) and high speed (0400); the enable bit 0002 is
	// not set. Change 0001 is the connection change.
	EXPECT_TRUE(logged("hub_port_connect : before usb_alloc_dev() port 1, status 0501, change 0001, 480 Mb/s", 3));
	EXPECT_TRUE(logged("hub_port_connect : after usb_alloc_dev() port 1, status 0501, change 0001, 480 Mb/s", 3));
	EXPECT_TRUE(logged("udev->lpm_capable=1", 6));
	// The whole log is compared, so an extra, missing or reordered request fails. The BOS is read
	// twice: the 5-byte header first, then all 12 bytes, which are the header plus a 7-byte
	// capability.
	EXPECT_EQ(sim::usb_port_log(&hs.hdev, 1),
		  (strings{ "reset", "get device descriptor 64", "reset", "set address 2", "get device descriptor 18",
			    "get bos 5", "get bos 12" }));
	/* 10 ms after the first reset and after the one that follows the descriptor-first read. */
	EXPECT_EQ(recoveries(), (std::vector<unsigned>{ 10, 10 }));
	EXPECT_TRUE(warnings(hs).empty());

	usb_disconnect(&hs.hub->children[0]);
	EXPECT_EQ(hs.hub->children[0], nullptr);
	EXPECT_TRUE(logged("usb disable device end", 7));
	/* The device number is free again: the next device gets 2 as well. */
	sim::usb_port_unplug(&hs.hdev, 1);
	sim::usb_port_plug(&hs.hdev, 2, sim::usb_fake_device{});
	hs.event(2);
	ASSERT_NE(hs.hub->children[1], nullptr);
	// The root hub holds number 1, so 2 is the lowest one free once the first device has gone.
	EXPECT_EQ(hs.hub->children[1]->devnum, 2);
	EXPECT_TRUE(logged("udev->lpm_capable=0", 6));
}

TEST_F(hub_enum, port_init_faults_log_report_and_retry_as_the_rules_say)
{
	struct row {
		const char *fault;
		bool superspeed;
		sim::usb_fake_device dev;
		bool reset_resume;
		int retry_counter;
		int ret;
		strings messages;                /* error-level lines on the device */
		size_t no_response;              /* "WARNING=no_response" uevents */
		std::vector<unsigned> recovery;  /* ms slept after each good reset */
		size_t reads64, addresses;       /* requests the device saw */
	};
	// Starts from a default fake device and lets each row change only the fields that cause its
	// fault.
	auto dev = [](auto &&set) {
		sim::usb_fake_device d;
		set(d);
		return d;
	};
	// In the messages, -110 is -ETIMEDOUT, -71 is -EPROTO and -32 is -EPIPE. Failed resets add
	// nothing to the recovery list: one failure still ends with sleeps of 50 and 10, two failures
	// leave it empty. The row with retry_counter 2 sets the address first, hence no 64-byte read
	// and one address request.
	const row rows[] = {
		{ "drops off during the first reset", false, dev([](auto &d) { d.reset_failures = 1; }), false, 0, 0,
		  { "device reset again!" }, 0, { 50, 10 }, 1, 1 },
		{ "drops off during both resets", false, dev([](auto &d) { d.reset_failures = 2; }), false, 0, -ENOTCONN,
		  { "device reset again!" }, 0, {}, 0, 0 },
		{ "a high-speed device times out once", false, dev([](auto &d) { d.desc_timeouts = 1; }), false, 0, 0,
		  { "device descriptor read/64, error -110" }, 1, { 10, 10, 50 }, 2, 1 },
		{ "no answer while reset-resumed", false,
		  dev([](auto &d) {
			  d.speed = USB_SPEED_FULL;
			  // More timeouts than the two 64-byte reads this row expects, so no read can succeed.
			  d.desc_timeouts = 10;
		  }),
		  true, 0, -EMSGSIZE,
		  { "get descriptor fail in reset resume", "device descriptor read/64, error -110" }, 2, { 10, 10, 50 },
		  2, 0 },
		{ "every read fails", false, dev([](auto &d) { d.desc_error = -EPROTO; }), false, 0, -EMSGSIZE,
		  { "device descriptor read/64, error -71" }, 2, { 10, 10, 50 }, 6, 0 },
		{ "address refused while reset-resumed", false, dev([](auto &d) { d.address_failures = 1; }), true, 0,
		  -EPROTO, { "set address fail in reset resume", "device not accepting address 2, error -71" }, 0,
		  { 10, 10 }, 1, 1 },
		{ "address refused once", false, dev([](auto &d) { d.address_failures = 1; }), false, 0, 0, {}, 0,
		  { 10, 10 }, 1, 2 },
		{ "the 8-byte read fails (address first)", false, dev([](auto &d) { d.desc_error = -EPROTO; }), false, 2,
		  -EPROTO, { "device descriptor read/8, error -71" }, 2, { 10 }, 0, 1 },
		{ "the whole-descriptor read fails", false,
		  dev([](auto &d) {
			  // One descriptor read succeeds, so init gets past the 64-byte read and the address
			  // before the whole-descriptor read fails.
			  d.desc_good = 1;
			  d.desc_error = -EPIPE;
		  }),
		  false, 0, -EPIPE, { "device descriptor read/all, error -32" }, 1, { 10, 10 }, 1, 1 },
		{ "a SuperSpeed link sends the wrong descriptor", true, dev([](auto &d) { d.wrong_desc = 3; }), false, 0,
		  -ENODATA, { "got a wrong device descriptor, warm reset device" }, 0, { 10, 50 }, 0, 1 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.fault);
		root_hub &h = r.superspeed ? ss : hs;
		sim::usb_port_plug(&h.hdev, 3, r.dev);
		/* As the port event does before it enumerates. */
		usb_control_msg(&h.hdev, usb_sndctrlpipe(&h.hdev, 0), USB_REQ_CLEAR_FEATURE, USB_RT_PORT,
				USB_PORT_FEAT_C_CONNECTION, 3, NULL, 0, 1000);
		// Drops the records of plugging in and of the port request above, so the checks below see
		// only what hub_port_init does.
		clear();
		struct usb_device *udev = usb_alloc_dev(&h.hdev, NULL, 3);
		ASSERT_NE(udev, nullptr);
		usb_set_device_state(udev, USB_STATE_POWERED);
		// Set by hand because hub_port_init is called without the connect path. The "not accepting
		// address 2" message depends on this number.
		udev->devnum = 2;
		udev->reset_resume = r.reset_resume;
		udev->speed = r.superspeed ? USB_SPEED_SUPER : USB_SPEED_UNKNOWN;

		EXPECT_EQ(hub_port_init(h.hub.get(), udev, 3, r.retry_counter), r.ret);
		for (const auto &m : r.messages)
			EXPECT_TRUE(logged(m, 3)) << m;
		// Parentheses build that many copies of the string, and zero gives an empty list, so the
		// number of uevents must match exactly. The messages above need only be present.
		EXPECT_EQ(warnings(h), strings(r.no_response, "WARNING=no_response"));
		EXPECT_EQ(recoveries(), r.recovery);
		strings log = sim::usb_port_log(&h.hdev, 3);
		EXPECT_EQ(count(log, "get device descriptor 64"), r.reads64);
		EXPECT_EQ((size_t)std::count_if(log.begin(), log.end(),
						[](const std::string &s) { return s.rfind("set address", 0) == 0; }),
			  r.addresses);
		/* A failed init leaves the port disabled. */
		if (r.ret) {
			ASSERT_FALSE(log.empty());
			EXPECT_EQ(log.back(), "disable");
		}
		// Gives back the reference from usb_alloc_dev; this device was never registered, so
		// usb_disconnect is not used. Unplugging frees port 3 for the next row.
		usb_put_dev(udev);
		sim::usb_port_unplug(&h.hdev, 3);
	}
}

TEST_F(hub_enum, connect_reports_no_memory_power_and_the_port_speed)
{
	/* No memory for the device: the port is given up with a host_resource_exceed uevent. */
	sim::usb_port_plug(&hs.hdev, 1, sim::usb_fake_device{});
	sim::usb_fail_alloc_dev(1);
	hs.event(1);
	EXPECT_EQ(hs.hub->children[0], nullptr);
	EXPECT_TRUE(logged("couldn't allocate usb_device", 3));
	// The "before" and "after" log lines enclose the allocation, so the missing second one shows
	// that the connect stopped there.
	EXPECT_FALSE(logged("after usb_alloc_dev()", 3));
	EXPECT_EQ(warnings(hs), strings{ "WARNING=host_resource_exceed" });
	EXPECT_EQ(sim::usb_port_log(&hs.hdev, 1), strings{ "disable" });

	/* 500 mA asked of a port that grants 100: registered unconfigured, max_power line and uevent. */
	clear();
	hs.hub->mA_per_port = 100;
	sim::usb_fake_device hungry;
	// At high speed the descriptor counts in units of 2 mA: 250 x 2 = 500 mA, above the 100 mA
	// granted.
	hungry.max_power = { 250 };
	sim::usb_port_plug(&hs.hdev, 2, hungry);
	hs.event(2);
	ASSERT_NE(hs.hub->children[1], nullptr);
	EXPECT_EQ(hs.hub->children[1]->actconfig, nullptr);
	EXPECT_TRUE(logged("hub_port_connect : max_power(0): 500", 6));
	EXPECT_EQ(warnings(hs), strings{ "WARNING=hub_power_exceed" });

	struct {
		root_hub *h;
		enum usb_device_speed hub_speed, dev_speed;
		const char *text;
	} speeds[] = {
		{ &hs, USB_SPEED_HIGH, USB_SPEED_LOW, "1.5 Mb/s" },     { &hs, USB_SPEED_HIGH, USB_SPEED_FULL, "12 Mb/s" },
		{ &hs, USB_SPEED_HIGH, USB_SPEED_HIGH, "480 Mb/s" },    { &ss, USB_SPEED_SUPER, USB_SPEED_SUPER, "5.0 Gb/s" },
		{ &ss, USB_SPEED_SUPER_PLUS, USB_SPEED_SUPER, "10.0 Gb/s" },
	};
	for (const auto &s : speeds) {
		SCOPED_TRACE(s.text);
		clear();
		s.h->hdev.speed = s.hub_speed;
		sim::usb_fake_device d;
		d.speed = s.dev_speed;
		sim::usb_port_plug(&s.h->hdev, 4, d);
		// A failed allocation ends each connect right after the "before" line, which is all this
		// loop needs, and leaves no child on port 4.
		sim::usb_fail_alloc_dev(1);
		s.h->event(4);
		bool found = false;
		// The line must end with the speed text. The size check comes first because the unsigned
		// subtraction would wrap on a shorter line and compare() would throw.
		for (const auto &r : sim::log_records())
			found |= r.level == 3 && r.text.find("before usb_alloc_dev() port 4") != std::string::npos &&
				 r.text.size() > strlen(s.text) &&
				 r.text.compare(r.text.size() - strlen(s.text), std::string::npos, s.text) == 0;
		EXPECT_TRUE(found);
		sim::usb_port_unplug(&s.h->hdev, 4);
	}
}

TEST_F(hub_enum, port_only_warm_reset_raises_a_rate_limited_no_response)
{
	sim::usb_port_plug(&ss.hdev, 2, sim::usb_fake_device{});
	sim::usb_port_set_link_state(&ss.hdev, 2, USB_SS_PORT_LS_SS_INACTIVE);
	ss.event(2);
	EXPECT_EQ(warnings(ss), strings{ "WARNING=no_response" });
	strings log = sim::usb_port_log(&ss.hdev, 2);
	ASSERT_FALSE(log.empty());
	EXPECT_EQ(log.front(), "warm reset");
	/* 50 ms after the warm reset, then the link is back and the device enumerates. */
	ASSERT_FALSE(recoveries().empty());
	EXPECT_EQ(recoveries().front(), 50u);
	ASSERT_NE(ss.hub->children[1], nullptr);
	EXPECT_EQ(ss.hub->children[1]->speed, USB_SPEED_SUPER);

	/* The link drops again within 5 s: another warm reset, no second report. */
	usb_disconnect(&ss.hub->children[1]);
	// Two seconds after the first report is inside the 5 s window. The uevents are not cleared in
	// between, so the sizes below are running totals.
	sim::advance(2 * NSEC_PER_SEC);
	sim::usb_port_set_link_state(&ss.hdev, 2, USB_SS_PORT_LS_SS_INACTIVE);
	ss.event(2);
	EXPECT_EQ(count(sim::usb_port_log(&ss.hdev, 2), "warm reset"), 2u);
	EXPECT_EQ(warnings(ss).size(), 1u);
	// 2 s + 4 s = 6 s since the first report, so the window has passed and a second one is sent.
	sim::advance(4 * NSEC_PER_SEC);
	sim::usb_port_set_link_state(&ss.hdev, 2, USB_SS_PORT_LS_SS_INACTIVE);
	ss.event(2);
	EXPECT_EQ(warnings(ss).size(), 2u);
}

} // namespace
