// SPDX-License-Identifier: GPL-2.0
/*
 * The maker's HID devices: vendor-specific usages of its USB keyboard-and-
 * mouse combo and of its Bluetooth keyboards, gamepad and action mouse
 * mapped to input key codes. A usage not listed here is left to the HID
 * core's default mapping (result 0).
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/init.h>
#include <linux/printk.h>
#include <linux/hid.h>
#include <linux/usb.h>
#include "drivers/hid/hid-ids.h"

// Turns vendor-specific HID usages into input key codes by table lookup. The HID core calls
// morvane_input_mapping for a usage while it sets up an input device; the product id picks a
// handler, which filters by usage page, finds a code and hands it to map_key. There a code is
// mapped and answered with 1, while -1 becomes 0 and leaves the usage to the core. The tables are
// constant and no state of the driver's own is kept between calls.
struct usage_key {
	u32 hid; /* page << 16 | usage */
	u16 code;
};

// The page fills the upper 16 bits, so CONS(0x223, ...) holds 0x000c0223, the same form as
// usage->hid, and the two can be compared whole.
#define KBD(u, c) { HID_UP_KEYBOARD | (u), (c) }
#define CONS(u, c) { HID_UP_CONSUMER | (u), (c) }

/* Both keyboard kinds. */
static const struct usage_key kbd_common[] = {
	KBD(0x87, KEY_RO),
	KBD(0x64, KEY_102ND),
	KBD(0x32, KEY_BACKSLASH),
	CONS(0x040, KEY_MENU),
	CONS(0x18a, KEY_MAIL),
	CONS(0x196, KEY_WWW),
	CONS(0x19e, KEY_SCREENLOCK),
	CONS(0x221, KEY_SEARCH),
	CONS(0x223, KEY_HOMEPAGE),
	CONS(0x301, BTN_TRIGGER_HAPPY1),
	CONS(0x302, BTN_TRIGGER_HAPPY2),
	CONS(0x305, BTN_TRIGGER_HAPPY4),
	CONS(0x306, BTN_TRIGGER_HAPPY5),
	CONS(0x307, BTN_TRIGGER_HAPPY3),
	CONS(0x308, KEY_LANGUAGE),
	CONS(0x30a, KEY_BRIGHTNESSDOWN),
	CONS(0x30b, KEY_BRIGHTNESSUP),
};

/* The omnival keyboards only. */
static const struct usage_key kbd_omnival[] = {
	CONS(0x06e, 701),
	CONS(0x06f, KEY_BRIGHTNESSUP),
	CONS(0x070, KEY_BRIGHTNESSDOWN),
	CONS(0x071, 757),
	CONS(0x072, 758),
	CONS(0x073, 759),
	CONS(0x303, KEY_SYSRQ),
	CONS(0x304, BTN_TRIGGER_HAPPY7),
	CONS(0x309, BTN_TRIGGER_HAPPY9),
};

// The gamepad handler doesn't consult kbd_common, so 0x040 and 0x223 are repeated here.
static const struct usage_key gamepad_consumer[] = {
	CONS(0x040, KEY_MENU),
	CONS(0x223, KEY_HOMEPAGE),
	CONS(0x224, KEY_BACK),
	CONS(0x303, KEY_SYSRQ),
};

/* The combo's consumer keys (its USB interface 1). */
static const struct usage_key kbd_mouse_consumer[] = {
	CONS(0x183, KEY_MEDIA),
	CONS(0x195, KEY_EMAIL),
	CONS(0x196, KEY_CALC),
	CONS(0x197, KEY_COMPUTER),
	CONS(0x22b, KEY_SEARCH),
	CONS(0x22c, KEY_WWW),
	CONS(0x22d, KEY_BACK),
	CONS(0x22e, KEY_FORWARD),
	CONS(0x22f, KEY_FAVORITES),
	CONS(0x230, KEY_REFRESH),
	CONS(0x231, KEY_STOP),
};

// Taking the table by reference keeps its length N, so no end marker is needed. The first match
// wins, and -1 can't be mistaken for a code because codes are u16.
template <size_t N> static int find_key(const struct usage_key (&table)[N], u32 hid)
{
	for (const auto &k : table)
		if (k.hid == hid)
			return k.code;
	return -1;
}

static int map_key(struct hid_input *hi, struct hid_usage *usage, unsigned long **bit, int *max, int code)
{
	if (code < 0)
		return 0;
	// This variant also clears the key's bit, which lets several usages share one code: on the
	// omnival keyboards 0x06f and 0x30b both give KEY_BRIGHTNESSUP. With the bit left set, the
	// core would move the second usage to the next free code.
	hid_map_usage_clear(hi, usage, bit, max, EV_KEY, (unsigned)code);
	return 1;
}

static bool page_is(const struct hid_usage *usage, u32 page)
{
	return (usage->hid & HID_USAGE_PAGE) == page;
}

static int morvane_kbd_mouse_input_mapping(struct hid_device *hdev, struct hid_input *hi, struct hid_usage *usage,
					   unsigned long **bit, int *max)
{
	struct device *parent = hdev->dev.parent;

	if (!parent || !page_is(usage, HID_UP_CONSUMER))
		return 0;
	struct usb_interface *intf = to_usb_interface(parent);
	if (!intf->cur_altsetting || intf->cur_altsetting->desc.bInterfaceNumber != 1)
		return 0;
	// The combo needs its own table because the same usage can mean another key: 0x196 is KEY_CALC
	// here but KEY_WWW in kbd_common.
	return map_key(hi, usage, bit, max, find_key(kbd_mouse_consumer, usage->hid));
}

static int morvane_kbd_input_mapping(struct hid_device *hdev, struct hid_input *hi, struct hid_usage *usage,
				     unsigned long **bit, int *max)
{
	if (!page_is(usage, HID_UP_KEYBOARD) && !page_is(usage, HID_UP_CONSUMER))
		return 0;
	dbg_hid("%s: morvane wireless keyboard input mapping event [0x%x]\n", __FILE__, usage->hid & HID_USAGE);
	return map_key(hi, usage, bit, max, find_key(kbd_common, usage->hid));
}

static int morvane_omnival_kbd_input_mapping(struct hid_device *hdev, struct hid_input *hi, struct hid_usage *usage,
					     unsigned long **bit, int *max)
{
	if (!page_is(usage, HID_UP_KEYBOARD) && !page_is(usage, HID_UP_CONSUMER))
		return 0;
	dbg_hid("%s: morvane wireless keyboard input mapping event [0x%x]\n", __FILE__, usage->hid & HID_USAGE);
	int code = find_key(kbd_common, usage->hid);
	// The two tables have no usage in common, so the order decides nothing yet; for a usage added
	// to both, kbd_common would win.
	if (code < 0)
		code = find_key(kbd_omnival, usage->hid);
	return map_key(hi, usage, bit, max, code);
}

static int morvane_gamepad_input_mapping(struct hid_device *hdev, struct hid_input *hi, struct hid_usage *usage,
					 unsigned long **bit, int *max)
{
	if (!page_is(usage, HID_UP_BUTTON) && !page_is(usage, HID_UP_CONSUMER))
		return 0;
	dbg_hid("%s: morvane wireless gamepad input mapping event [0x%x], %ld, %ld, [0x%x]\n", __FILE__,
		usage->hid & HID_USAGE, (long)hi->input->evbit[0], (long)hi->input->keybit[0], usage->hid);
	if (page_is(usage, HID_UP_BUTTON)) {
		unsigned button = usage->hid & HID_USAGE;
		// Buttons 1 to 16 become the consecutive codes 0x130 to 0x13f: button 1 gives 0x12f + 1 =
		// 0x130. Button 0 and those above 16 pass -1 and get the default mapping.
		return map_key(hi, usage, bit, max, button >= 1 && button <= 16 ? (int)(0x12f + button) : -1);
	}
	return map_key(hi, usage, bit, max, find_key(gamepad_consumer, usage->hid));
}

static int morvane_actionmouse_input_mapping(struct hid_device *hdev, struct hid_input *hi, struct hid_usage *usage,
					     unsigned long **bit, int *max)
{
	if (!page_is(usage, HID_UP_BUTTON) && !page_is(usage, HID_UP_CONSUMER))
		return 0;
	dbg_hid("%s: morvane wireless actionmouse input mapping event [0x%x], [0x%x], %ld, %ld, [0x%x]\n", __FILE__,
		usage->hid, usage->hid & HID_USAGE, (long)hi->input->evbit[0], (long)hi->input->keybit[0],
		usage->hid & HID_USAGE_PAGE);
	// Only the low 16 bits are compared, so usage 0x301 gives key code 254 on the button page as
	// well as on the consumer page.
	return map_key(hi, usage, bit, max, (usage->hid & HID_USAGE) == 0x301 ? 254 : -1);
}

int morvane_input_mapping(struct hid_device *hdev, struct hid_input *hi, struct hid_field *field,
			  struct hid_usage *usage, unsigned long **bit, int *max)
{
	switch (hdev->product) {
	case USB_DEVICE_ID_MORVANE_WIRELESS_KBD_MOUSE:
		// The combo handler converts the parent device to a usb_interface, hence the bus test. The
		// other products are chosen by id alone.
		return hdev->bus == BUS_USB ? morvane_kbd_mouse_input_mapping(hdev, hi, usage, bit, max) : 0;
	case USB_DEVICE_ID_MORVANE_WIRELESS_KBD:
		return morvane_kbd_input_mapping(hdev, hi, usage, bit, max);
	case USB_DEVICE_ID_MORVANE_WIRELESS_GAMEPAD:
		return morvane_gamepad_input_mapping(hdev, hi, usage, bit, max);
	case USB_DEVICE_ID_MORVANE_WIRELESS_ACTIONMOUSE:
		return morvane_actionmouse_input_mapping(hdev, hi, usage, bit, max);
	case USB_DEVICE_ID_MORVANE_OMNIVAL_KBD:
	case USB_DEVICE_ID_MORVANE_OMNIVAL_KBD2:
		return morvane_omnival_kbd_input_mapping(hdev, hi, usage, bit, max);
	default:
		return 0;
	}
}

// The IR remote is listed but has no case in morvane_input_mapping, so its usages get the default
// mapping. The empty entry ends the table.
static const struct hid_device_id morvane_devices[] = {
	{ HID_USB_DEVICE(USB_VENDOR_ID_MORVANE, USB_DEVICE_ID_MORVANE_IR_REMOTE) },
	{ HID_USB_DEVICE(USB_VENDOR_ID_MORVANE, USB_DEVICE_ID_MORVANE_WIRELESS_KBD_MOUSE) },
	{ HID_BLUETOOTH_DEVICE(USB_VENDOR_ID_MORVANE, USB_DEVICE_ID_MORVANE_WIRELESS_KBD) },
	{ HID_BLUETOOTH_DEVICE(USB_VENDOR_ID_MORVANE, USB_DEVICE_ID_MORVANE_WIRELESS_GAMEPAD) },
	{ HID_BLUETOOTH_DEVICE(USB_VENDOR_ID_MORVANE, USB_DEVICE_ID_MORVANE_WIRELESS_ACTIONMOUSE) },
	{ HID_BLUETOOTH_DEVICE(USB_VENDOR_ID_MORVANE, USB_DEVICE_ID_MORVANE_OMNIVAL_KBD) },
	{ HID_BLUETOOTH_DEVICE(USB_VENDOR_ID_MORVANE, USB_DEVICE_ID_MORVANE_OMNIVAL_KBD2) },
	{}
};

static struct hid_driver morvane_driver = {
	.name = "morvane",
	.id_table = morvane_devices,
	.input_mapping = morvane_input_mapping,
};
module_hid_driver(morvane_driver);
