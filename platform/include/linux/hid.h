/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * HID devices as the drivers' usage-mapping callbacks see them: the device
 * (bus, vendor, product; for USB devices the interface as the parent of
 * its struct device), the input device a report maps onto, and the usage
 * being mapped. hid_register_driver() keeps the driver for hid_match_id();
 * there is no report parser here.
 */
#include <linux/types.h>
#include <linux/device.h>
#include <linux/input.h>
#include <linux/list.h>

#define BUS_USB 0x03
#define BUS_BLUETOOTH 0x05

#define HID_USAGE_PAGE 0xffff0000
#define HID_USAGE 0x0000ffff
#define HID_UP_KEYBOARD 0x00070000
#define HID_UP_BUTTON 0x00090000
#define HID_UP_CONSUMER 0x000c0000

#define HID_GROUP_GENERIC 0x0001

struct hid_device_id {
	__u16 bus;
	__u16 group;
	__u32 vendor;
	__u32 product;
	unsigned long driver_data;
};
#define HID_DEVICE(b, g, ven, prod) .bus = (b), .group = (g), .vendor = (ven), .product = (prod)
#define HID_USB_DEVICE(ven, prod) .bus = BUS_USB, .vendor = (ven), .product = (prod)
#define HID_BLUETOOTH_DEVICE(ven, prod) .bus = BUS_BLUETOOTH, .vendor = (ven), .product = (prod)

struct hid_device {
	__u16 bus;
	__u32 vendor;
	__u32 product;
	struct device dev; /* parent: the USB interface for USB devices */
};

struct hid_input {
	struct input_dev *input;
};

struct hid_usage {
	unsigned hid; /* page << 16 | usage */
	__u16 code;
	__u8 type;
};

struct hid_field {
	unsigned application;
};

struct hid_driver {
	const char *name;
	const struct hid_device_id *id_table;
	int (*input_mapping)(struct hid_device *hdev, struct hid_input *hidinput, struct hid_field *field,
			     struct hid_usage *usage, unsigned long **bit, int *max);
	struct list_head list;
};

/* The HID core's debug level (hid.debug=); mapping callbacks log only when it is set. */
extern int hid_debug;

int hid_register_driver(struct hid_driver *hdrv);
void hid_unregister_driver(struct hid_driver *hdrv);
/* The driver entry matching hdev, NULL when none. */
const struct hid_device_id *hid_match_id(const struct hid_device *hdev, const struct hid_device_id *id);
/* The registered driver named name, NULL when none. */
struct hid_driver *hid_find_driver(const char *name);

#define dbg_hid(fmt, ...)                                    \
	do {                                                 \
		if (hid_debug)                               \
			printk(KERN_DEBUG fmt, ##__VA_ARGS__); \
	} while (0)

/* Maps usage to (type, code) and points *bit and *max at the input device's bitmap for it. */
static inline void hid_map_usage(struct hid_input *hidinput, struct hid_usage *usage, unsigned long **bit, int *max,
				 __u8 type, unsigned int c)
{
	struct input_dev *input = hidinput->input;

	usage->type = type;
	usage->code = (__u16)c;
	switch (type) {
	case EV_KEY:
		*bit = input->keybit;
		*max = KEY_MAX;
		break;
	default:
		*bit = NULL;
		*max = 0;
		break;
	}
}

/* The same, with the code cleared from the bitmap (set again when the mapping is used). */
static inline void hid_map_usage_clear(struct hid_input *hidinput, struct hid_usage *usage, unsigned long **bit,
				       int *max, __u8 type, unsigned int c)
{
	hid_map_usage(hidinput, usage, bit, max, type, c);
	if (*bit)
		clear_bit(c, *bit);
}

#define module_hid_driver(__hid_driver)                                     \
	static int __init __hid_driver##_init(void) { return hid_register_driver(&(__hid_driver)); } \
	module_init(__hid_driver##_init)
