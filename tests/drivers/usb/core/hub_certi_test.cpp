/*
 * Checks the warning uevents and log lines that the USB hub code raises for host certification.
 * Each test calls one hub function on hand-built devices, then reads back what was sent on a
 * registered interface. The simulated clock is moved by hand to test the rate limit. Uevents and
 * log records pile up until they are cleared, so a later check in the same test also sees earlier
 * ones.
 */
#include <gtest/gtest.h>
#include <linux/platform_device.h>
#include <linux/time.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/time.h>
#include "drivers/usb/core/hub.h"
#include <algorithm>

namespace {

class hub_certi : public ::testing::Test {
protected:
	// Zeroed and owned by the fixture, so it stays alive until TearDown has unregistered it.
	struct usb_interface intf = {};
	struct device *intfdev = &intf.dev;

	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		/* Interfaces sit on the usb bus; a device without a bus sends no uevents. */
		intf.dev.bus = &usb_bus_type;
		ASSERT_EQ(dev_set_name(intfdev, "hub-intf"), 0);
		ASSERT_EQ(device_register(intfdev), 0);
		// Registering the device leaves uevents and log lines of its own, which must not mix with
		// those under test.
		sim::uevents_clear();
		sim::log_clear();
	}
	void TearDown() override { device_unregister(intfdev); }

	/* The warning lines of the change uevents sent on the interface device. */
	std::vector<std::string> warnings()
	{
		std::vector<std::string> w;
		// Reads the list without emptying it, so a second call returns the earlier warnings again.
		for (const auto &u : sim::uevents()) {
			if (u.action != "change" || u.devpath.find("hub-intf") == std::string::npos)
				continue;
			EXPECT_NE(std::find(u.env.begin(), u.env.end(), "STATE=ADD"), u.env.end());
			for (const auto &e : u.env)
				if (e.rfind("WARNING=", 0) == 0)
					w.push_back(e);
		}
		return w;
	}
	// Text and level must match in the same record.
	static bool logged(const std::string &text, int level)
	{
		for (const auto &r : sim::log_records())
			if (r.text.find(text) != std::string::npos && r.level == level)
				return true;
		return false;
	}
};

TEST_F(hub_certi, uevent_types_and_the_warm_reset_rate_limit)
{
	send_usb_host_certi_uevent(intfdev, USB_HOST_CERTI_WARM_RESET);
	sim::advance(4 * NSEC_PER_SEC);
	send_usb_host_certi_uevent(intfdev, USB_HOST_CERTI_WARM_RESET); /* within 5 s: dropped */
	EXPECT_EQ(warnings(), std::vector<std::string>{ "WARNING=no_response" });
	// Six seconds have passed since the first event but only two since the dropped one, so the
	// limit counts from the last event sent.
	sim::advance(2 * NSEC_PER_SEC);
	send_usb_host_certi_uevent(intfdev, USB_HOST_CERTI_WARM_RESET);
	EXPECT_EQ(warnings().size(), 2u);
	EXPECT_TRUE(logged("send_usb_host_certi_uevent: WARNING=no_response", 6));

	sim::uevents_clear();
	// Type 1 has the same text as a warm reset and follows one at once, yet it goes out: the limit
	// depends on the type, not the text.
	for (int t : { 0, 1, 2, 3, 4 })
		send_usb_host_certi_uevent(intfdev, t);
	EXPECT_EQ(warnings(), (std::vector<std::string>{ "WARNING=unsupport_accessory", "WARNING=no_response",
							 "WARNING=hub_depth_exceed", "WARNING=hub_power_exceed",
							 "WARNING=host_resource_exceed" }));
	sim::uevents_clear();
	send_usb_host_certi_uevent(intfdev, 6);
	send_usb_host_certi_uevent(intfdev, -1);
	EXPECT_TRUE(warnings().empty());
	EXPECT_TRUE(logged("send_usb_host_certi_uevent invalid input", 3));
}

TEST_F(hub_certi, hub_nested_too_deep_is_refused_with_a_uevent)
{
	struct usb_device hdev = {};
	// Level 5 is the deepest hub accepted; 6 is refused.
	hdev.level = 5;
	EXPECT_EQ(hub_probe(&intf, &hdev), 0);
	EXPECT_TRUE(warnings().empty());
	hdev.level = 6;
	EXPECT_EQ(hub_probe(&intf, &hdev), -E2BIG);
	EXPECT_EQ(warnings(), std::vector<std::string>{ "WARNING=hub_depth_exceed" });
	EXPECT_TRUE(logged("Unsupported bus topology: hub nested too deep", 3));
}

TEST_F(hub_certi, power_over_budget_raises_hub_power_exceed)
{
	// At high speed the power field counts 2 mA units, so 125 means 250 mA.
	struct usb_host_config cfg250 = { { 1, 125 } };
	struct usb_device hdev = {}, a = {}, b = {};
	hdev.bus_mA = 500;
	hdev.maxchild = 4;
	a.speed = b.speed = USB_SPEED_HIGH;
	a.actconfig = b.actconfig = &cfg250;
	struct usb_hub hub = {};
	hub.hdev = &hdev;
	hub.intfdev = intfdev;
	hub.limited_power = 1;
	hub.mA_per_port = 100;
	hub.contr_current = 100;
	hub.children[0] = &a;
	// 500 mA less 100 for the hub and 250 for the device leaves 150.
	EXPECT_EQ(hub_power_remaining(&hub), 150);
	EXPECT_TRUE(warnings().empty());
	// A second 250 mA device brings 150 down to -100, reported as 100 mA over and returned as 0.
	hub.children[2] = &b;
	EXPECT_EQ(hub_power_remaining(&hub), 0);
	EXPECT_TRUE(logged("100mA over power budget!", 4));
	EXPECT_EQ(warnings(), std::vector<std::string>{ "WARNING=hub_power_exceed" });

	/* A new device whose only configuration asks 500 mA on a 100 mA port. */
	sim::uevents_clear();
	struct usb_host_config cfg500 = { { 1, 250 } };
	struct usb_device udev = {};
	udev.speed = USB_SPEED_HIGH;
	udev.bus_mA = 100;
	udev.config = &cfg500;
	udev.num_configs = 1;
	hub_check_config_power(&hub, &udev);
	EXPECT_TRUE(logged("hub_port_connect : max_power(0): 500", 6));
	EXPECT_EQ(warnings(), std::vector<std::string>{ "WARNING=hub_power_exceed" });
	/* One that fits raises nothing; SuperSpeed counts 8 mA units. */
	sim::uevents_clear();
	// The first configuration asks 500 mA, but the second asks 50 x 2 = 100 and fits; one that
	// fits is enough.
	struct usb_host_config cfgs[2] = { { { 1, 250 } }, { { 2, 50 } } };
	udev.config = cfgs;
	udev.num_configs = 2;
	hub_check_config_power(&hub, &udev);
	EXPECT_TRUE(warnings().empty());
	// In 8 mA units the same two ask 2000 and 400 mA, both over 150.
	udev.speed = USB_SPEED_SUPER;
	udev.bus_mA = 150;
	hub_check_config_power(&hub, &udev);
	EXPECT_TRUE(logged("hub_port_connect : max_power(1): 400", 6));
	EXPECT_EQ(warnings(), std::vector<std::string>{ "WARNING=hub_power_exceed" });
}

} // namespace
