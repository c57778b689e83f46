/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Input core: devices report events, which are gathered into a batch up
 * to each EV_SYN/SYN_REPORT and handed whole to every handler connected to
 * the device (its events() callback, with the device's event lock held and
 * interrupts off). Event types and codes are the kernel's ABI numbers; only
 * the ones the system uses are defined.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/spinlock.h>
#include <linux/device.h>
#include <linux/bitops.h>
#include <linux/mod_devicetable.h>

#define EV_SYN 0x00
#define EV_KEY 0x01
#define EV_REL 0x02
#define EV_ABS 0x03
#define EV_MSC 0x04
#define EV_MAX 0x1f
#define EV_CNT (EV_MAX + 1)
#define SYN_REPORT 0

#define KEY_BACKSLASH 43
#define KEY_102ND 86
#define KEY_RO 89
#define KEY_SYSRQ 99
#define KEY_COMPUTER 157
#define KEY_MENU 139
#define KEY_CALC 140
#define KEY_WWW 150
#define KEY_SCREENLOCK 152
#define KEY_MAIL 155
#define KEY_BACK 158
#define KEY_FORWARD 159
#define KEY_HOMEPAGE 172
#define KEY_REFRESH 173
#define KEY_STOP 128
#define KEY_SEARCH 217
#define KEY_EMAIL 215
#define KEY_BRIGHTNESSDOWN 224
#define KEY_BRIGHTNESSUP 225
#define KEY_MEDIA 226
#define KEY_FAVORITES 0x16c
#define KEY_LANGUAGE 0x170
#define BTN_A 0x130
#define BTN_TRIGGER_HAPPY1 0x2c0
#define BTN_TRIGGER_HAPPY2 0x2c1
#define BTN_TRIGGER_HAPPY3 0x2c2
#define BTN_TRIGGER_HAPPY4 0x2c3
#define BTN_TRIGGER_HAPPY5 0x2c4
#define BTN_TRIGGER_HAPPY7 0x2c6
#define BTN_TRIGGER_HAPPY9 0x2c8
#define KEY_MAX 0x2ff
#define KEY_CNT (KEY_MAX + 1)

struct input_value {
	__u16 type;
	__u16 code;
	__s32 value;
};

struct input_handle;

struct input_dev {
	const char *name;
	unsigned long evbit[BITS_TO_LONGS(EV_CNT)];
	unsigned long keybit[BITS_TO_LONGS(KEY_CNT)];
	unsigned int hint_events_per_packet;
	spinlock_t event_lock;      /* vals, num_vals, the handlers' events() */
	struct input_value *vals;   /* the batch being gathered; event_lock */
	unsigned int num_vals;      /* event_lock */
	unsigned int max_vals;      /* immutable once registered */
	struct list_head h_list;    /* handles; event_lock */
	struct list_head node;      /* input_dev_list */
	struct device dev;
	bool registered;
};

struct input_handler {
	void *private_;
	void (*events)(struct input_handle *handle, const struct input_value *vals, unsigned int count);
	int (*connect)(struct input_handler *handler, struct input_dev *dev, const struct input_device_id *id);
	void (*disconnect)(struct input_handle *handle);
	const char *name;
	const struct input_device_id *id_table;
	struct list_head h_list; /* handles */
	struct list_head node;   /* input_handler_list */
};

struct input_handle {
	void *private_;
	int open;
	const char *name;
	struct input_dev *dev;
	struct input_handler *handler;
	struct list_head d_node; /* dev->h_list */
	struct list_head h_node; /* handler->h_list */
};

struct input_dev *input_allocate_device(void);
void input_free_device(struct input_dev *dev);
/* Sizes the batch: at least this many values between two reports. Before registration. */
void input_set_events_per_packet(struct input_dev *dev, int n_events);
int input_register_device(struct input_dev *dev);
void input_unregister_device(struct input_dev *dev);
int input_register_handler(struct input_handler *handler);
void input_unregister_handler(struct input_handler *handler);
int input_register_handle(struct input_handle *handle);
void input_unregister_handle(struct input_handle *handle);
void input_event(struct input_dev *dev, unsigned int type, unsigned int code, int value);
static inline void input_sync(struct input_dev *dev) { input_event(dev, EV_SYN, SYN_REPORT, 0); }
static inline void input_set_capability(struct input_dev *dev, unsigned int type, unsigned int code)
{
	set_bit(type, dev->evbit);
	if (type == EV_KEY && code < KEY_CNT)
		set_bit(code, dev->keybit);
}
