/*
 * Calls the HID driver's input_mapping callback directly for a table of product and usage pairs
 * and compares the results with the host's key codes. Expected names are resolved through
 * host_input_code, so the numbers do not depend on the headers used here. The input device, field
 * and USB interface are shared by all the calls, while the HID device and the usage start zeroed
 * for each row. A last call repeats a mapped combo usage on another interface, where it must be
 * declined.
 */
#include <gtest/gtest.h>
#include <linux/hid.h>
#include <linux/usb.h>
#include <sim/boot.h>
#include "drivers/hid/hid-ids.h"
#include <string>

int host_input_code(const char *name);

namespace {

struct row {
	u32 product;
	u32 hid;
	const char *key; /* host name of the expected code, or */
	int raw;         /* the code itself; both empty: left to the default mapping */
};

constexpr u32 KBD = USB_DEVICE_ID_MORVANE_WIRELESS_KBD, OMNI = USB_DEVICE_ID_MORVANE_OMNIVAL_KBD,
	      OMNI2 = USB_DEVICE_ID_MORVANE_OMNIVAL_KBD2, PAD = USB_DEVICE_ID_MORVANE_WIRELESS_GAMEPAD,
	      MOUSE = USB_DEVICE_ID_MORVANE_WIRELESS_ACTIONMOUSE, COMBO = USB_DEVICE_ID_MORVANE_WIRELESS_KBD_MOUSE;

const row rows[] = {
	{ KBD, 0x70087, "KEY_RO", 0 },
	{ KBD, 0x70064, "KEY_102ND", 0 },
	{ KBD, 0x70032, "KEY_BACKSLASH", 0 },
	{ KBD, 0xc0040, "KEY_MENU", 0 },
	{ KBD, 0xc018a, "KEY_MAIL", 0 },
	{ KBD, 0xc0196, "KEY_WWW", 0 },
	{ KBD, 0xc019e, "KEY_SCREENLOCK", 0 },
	{ KBD, 0xc0221, "KEY_SEARCH", 0 },
	{ KBD, 0xc0223, "KEY_HOMEPAGE", 0 },
	{ KBD, 0xc0301, "BTN_TRIGGER_HAPPY1", 0 },
	{ KBD, 0xc0302, "BTN_TRIGGER_HAPPY2", 0 },
	{ KBD, 0xc0305, "BTN_TRIGGER_HAPPY4", 0 },
	{ KBD, 0xc0306, "BTN_TRIGGER_HAPPY5", 0 },
	{ KBD, 0xc0307, "BTN_TRIGGER_HAPPY3", 0 },
	{ KBD, 0xc0308, "KEY_LANGUAGE", 0 },
	{ KBD, 0xc030a, "KEY_BRIGHTNESSDOWN", 0 },
	{ KBD, 0xc030b, "KEY_BRIGHTNESSUP", 0 },
	/* Omnival-only usages are the default mapping's on the wireless keyboard. */
	{ KBD, 0xc0070, nullptr, 0 },
	{ KBD, 0xc0303, nullptr, 0 },
	{ KBD, 0x90001, nullptr, 0 },
	{ OMNI, 0xc006e, nullptr, 701 },
	{ OMNI, 0xc006f, "KEY_BRIGHTNESSUP", 0 },
	{ OMNI, 0xc0070, "KEY_BRIGHTNESSDOWN", 0 },
	{ OMNI, 0xc0071, nullptr, 757 },
	{ OMNI, 0xc0072, nullptr, 758 },
	{ OMNI, 0xc0073, nullptr, 759 },
	{ OMNI, 0xc0303, "KEY_SYSRQ", 0 },
	{ OMNI, 0xc0304, "BTN_TRIGGER_HAPPY7", 0 },
	{ OMNI, 0xc0309, "BTN_TRIGGER_HAPPY9", 0 },
	{ OMNI2, 0x70087, "KEY_RO", 0 },
	{ OMNI2, 0xc0308, "KEY_LANGUAGE", 0 },
	{ OMNI2, 0xc0400, nullptr, 0 },
	{ PAD, 0x90001, "BTN_A", 0 },
	{ PAD, 0x90010, nullptr, 0x13f },
	{ PAD, 0x90011, nullptr, 0 }, /* button 17 */
	{ PAD, 0xc0040, "KEY_MENU", 0 },
	{ PAD, 0xc0223, "KEY_HOMEPAGE", 0 },
	{ PAD, 0xc0224, "KEY_BACK", 0 },
	{ PAD, 0xc0303, "KEY_SYSRQ", 0 },
	{ PAD, 0x70087, nullptr, 0 },
	{ MOUSE, 0x90301, nullptr, 254 },
	{ MOUSE, 0xc0301, nullptr, 254 },
	{ MOUSE, 0x90001, nullptr, 0 },
	{ COMBO, 0xc0183, "KEY_MEDIA", 0 },
	{ COMBO, 0xc0195, "KEY_EMAIL", 0 },
	{ COMBO, 0xc0196, "KEY_CALC", 0 },
	{ COMBO, 0xc0197, "KEY_COMPUTER", 0 },
	{ COMBO, 0xc022b, "KEY_SEARCH", 0 },
	{ COMBO, 0xc022c, "KEY_WWW", 0 },
	{ COMBO, 0xc022d, "KEY_BACK", 0 },
	{ COMBO, 0xc022e, "KEY_FORWARD", 0 },
	{ COMBO, 0xc022f, "KEY_FAVORITES", 0 },
	{ COMBO, 0xc0230, "KEY_REFRESH", 0 },
	{ COMBO, 0xc0231, "KEY_STOP", 0 },
	{ COMBO, 0x70087, nullptr, 0 },
};

TEST(morvane_input_mapping, accessory_usages_map_to_the_host_abi_key_codes)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	struct hid_driver *drv = hid_find_driver("morvane");
	ASSERT_NE(drv, nullptr);
	// KEY_MAX comes from this side's headers and the lookup from the host's; they have to agree
	// before the limit and the key bitmap checked below mean anything.
	ASSERT_EQ(KEY_MAX, host_input_code("KEY_MAX"));

	struct usb_host_interface alt = {};
	struct usb_interface intf = {};
	intf.cur_altsetting = &alt;
	alt.desc.bInterfaceNumber = 1;
	struct input_dev input = {};
	struct hid_input hi = { &input };
	struct hid_field field = {};
	for (const row &r : rows) {
		SCOPED_TRACE(::testing::Message() << std::hex << "product 0x" << r.product << " usage 0x" << r.hid);
		struct hid_device hdev = {};
		hdev.vendor = USB_VENDOR_ID_MORVANE;
		hdev.product = r.product;
		// hid_match_id compares the bus as well as the vendor and product, so the combo is
		// presented as USB and the others as Bluetooth.
		hdev.bus = r.product == COMBO ? BUS_USB : BUS_BLUETOOTH;
		if (hdev.bus == BUS_USB)
			hdev.dev.parent = &intf.dev;
		ASSERT_NE(hid_match_id(&hdev, drv->id_table), nullptr);
		struct hid_usage usage = {};
		usage.hid = r.hid;
		unsigned long *bit = nullptr;
		int max = 0;
		int want = r.key ? host_input_code(r.key) : r.raw;
		// A misspelt or unlisted key name gives -1 and stops the test here.
		ASSERT_GE(want, 0);
		// All key bits start set, so the test_bit check at the end of the loop shows that the
		// callback cleared the wanted one; on a zeroed bitmap it would pass without any clearing.
		memset(input.keybit, 0xff, sizeof(input.keybit));
		int got = drv->input_mapping(&hdev, &hi, &field, &usage, &bit, &max);
		// Zero means the callback has to return 0 and leave bit alone. The PAD row for 0x90011
		// takes this path, while the one for 0x90010 continues with want = 0x13f.
		if (!want) {
			EXPECT_EQ(got, 0);
			EXPECT_EQ(bit, nullptr);
			continue;
		}
		EXPECT_EQ(got, 1);
		EXPECT_EQ(usage.type, host_input_code("EV_KEY"));
		EXPECT_EQ(usage.code, want);
		EXPECT_EQ(max, KEY_MAX);
		EXPECT_EQ(bit, input.keybit);
		EXPECT_FALSE(test_bit(want, input.keybit)) << "the code stays cleared until used";
	}

	/* The combo maps only on its interface 1. */
	alt.desc.bInterfaceNumber = 0;
	// The table maps 0xc0183 to KEY_MEDIA on interface 1. This device reaches the same alt through
	// intf, so the changed interface number is what makes the result differ.
	struct hid_device combo = {};
	combo.bus = BUS_USB;
	combo.vendor = USB_VENDOR_ID_MORVANE;
	combo.product = COMBO;
	combo.dev.parent = &intf.dev;
	struct hid_usage usage = {};
	usage.hid = 0xc0183;
	unsigned long *bit = nullptr;
	int max = 0;
	EXPECT_EQ(drv->input_mapping(&combo, &hi, &field, &usage, &bit, &max), 0);
}

} // namespace
