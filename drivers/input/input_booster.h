/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The input booster feed: every batch evdev delivers is copied into one of
 * IB_EVT_SLOTS slots and handed, from the "ib_unbound_highwq" work queue,
 * to the subscribers of ib_notifier_list (event IB_EVENT_BATCH, data a
 * struct ib_event_batch). Slots are reused round-robin; a subscriber must
 * be done with a batch before IB_EVT_SLOTS further batches arrive.
 *
 * Lock order: the input device's event_lock before ib_idx_lock.
 */
#include <linux/types.h>
#include <linux/input.h>
#include <linux/notifier.h>
#include <linux/workqueue.h>

#define IB_EVT_SLOTS 100
#define IB_EVT_SLOT_VALUES 1024
#define IB_EVENT_BATCH 1

struct ib_event_work {
	struct input_value vals[IB_EVT_SLOT_VALUES]; /* written in the event path, read by the work */
	u32 evt_cnt;
	struct work_struct evdev_work;
};

struct ib_event_batch {
	const struct input_value *vals;
	u32 evt_cnt;
};

int ib_notifier_register(struct notifier_block *nb);
int ib_notifier_unregister(struct notifier_block *nb);
int ib_notifier_call_chain(unsigned long val, void *v);

/* For tests: the slot array (NULL when it could not be allocated) and the next slot index. */
extern struct ib_event_work *ib_evt_work;
extern int ib_work_cnt;

/* The events delivered to evdev's clients of a device since it connected. */
unsigned long evdev_delivered(struct input_dev *dev);
