// SPDX-License-Identifier: GPL-2.0
/*
 * The event-device handler: connects to every input device and delivers
 * each batch to its clients. Before delivery, the batch is copied into the
 * input booster's next slot and queued for its notifier chain, so a booster
 * can react to touches and key presses without slowing delivery (the event
 * path copies and queues only: no allocation, no sleeping).
 *
 * Batches longer than a slot are forwarded in consecutive slots of
 * IB_EVT_SLOT_VALUES values each, so subscribers see every value.
 */
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/init.h>
#include <linux/slab.h>
#include <linux/printk.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/input.h>
#include "drivers/input/input_booster.h"

static BLOCKING_NOTIFIER_HEAD(ib_notifier_list);
struct ib_event_work *ib_evt_work;
int ib_work_cnt; /* ib_idx_lock */
static DEFINE_SPINLOCK(ib_idx_lock);
static struct workqueue_struct *ib_unbound_highwq;

int ib_notifier_register(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&ib_notifier_list, nb);
}
EXPORT_SYMBOL(ib_notifier_register);

int ib_notifier_unregister(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&ib_notifier_list, nb);
}
EXPORT_SYMBOL(ib_notifier_unregister);

int ib_notifier_call_chain(unsigned long val, void *v)
{
	return blocking_notifier_call_chain(&ib_notifier_list, val, v);
}

static void evdev_ib_trigger(struct work_struct *work)
{
	struct ib_event_work *slot = container_of(work, struct ib_event_work, evdev_work);
	struct ib_event_batch batch = { slot->vals, slot->evt_cnt };

	ib_notifier_call_chain(IB_EVENT_BATCH, &batch);
}

/* Takes the next slot index (event_lock held, interrupts off). */
static int ib_take_slot(unsigned int count)
{
	int slot;

	spin_lock(&ib_idx_lock);
	slot = ib_work_cnt++;
	if (ib_work_cnt >= IB_EVT_SLOTS) {
		pr_info("evdev: [Input Booster] Ib_Work_Cnt(%d), Event_Cnt(%d)", ib_work_cnt, count);
		ib_work_cnt = 0;
	}
	spin_unlock(&ib_idx_lock);
	return slot;
}

static void ib_forward(const struct input_value *vals, unsigned int count)
{
	/* Bounded by count / IB_EVT_SLOT_VALUES + 1 rounds. */
	do {
		unsigned int n = count < IB_EVT_SLOT_VALUES ? count : IB_EVT_SLOT_VALUES;
		int slot = ib_take_slot(count);
		if (ib_evt_work) {
			struct ib_event_work *w = &ib_evt_work[slot];
			memcpy(w->vals, vals, n * sizeof(*vals));
			w->evt_cnt = n;
			queue_work(ib_unbound_highwq, &w->evdev_work);
		}
		vals += n;
		count -= n;
	} while (count);
}

struct evdev {
	struct input_handle handle;
	unsigned long delivered; /* dev->event_lock */
};

static void evdev_events(struct input_handle *handle, const struct input_value *vals, unsigned int count)
{
	struct evdev *evdev = (struct evdev *)handle->private_;

	ib_forward(vals, count);
	/* Delivery to the clients: here, what a reader would get counted. */
	evdev->delivered += count;
}

unsigned long evdev_delivered(struct input_dev *dev)
{
	struct input_handle *handle;
	unsigned long flags, n = 0;

	spin_lock_irqsave(&dev->event_lock, flags);
	list_for_each_entry(handle, &dev->h_list, d_node)
		if (strcmp(handle->name, "evdev") == 0)
			n += ((struct evdev *)handle->private_)->delivered;
	spin_unlock_irqrestore(&dev->event_lock, flags);
	return n;
}

static int evdev_connect(struct input_handler *handler, struct input_dev *dev, const struct input_device_id *id)
{
	struct evdev *evdev = (struct evdev *)kzalloc(sizeof(*evdev), GFP_KERNEL);

	if (!evdev)
		return -ENOMEM;
	evdev->handle.dev = dev;
	evdev->handle.name = "evdev";
	evdev->handle.handler = handler;
	evdev->handle.private_ = evdev;
	int error = input_register_handle(&evdev->handle);
	if (error)
		kfree(evdev);
	return error;
}

static void evdev_disconnect(struct input_handle *handle)
{
	input_unregister_handle(handle);
	kfree(handle->private_);
}

static const struct input_device_id evdev_ids[] = {
	{ .driver_info = 1 }, /* matches all devices */
	{},
};

static struct input_handler evdev_handler = {
	.events = evdev_events,
	.connect = evdev_connect,
	.disconnect = evdev_disconnect,
	.name = "evdev",
	.id_table = evdev_ids,
};

static int __init evdev_init(void)
{
	ib_evt_work = (struct ib_event_work *)kcalloc(IB_EVT_SLOTS, sizeof(*ib_evt_work), GFP_KERNEL);
	if (ib_evt_work)
		for (int i = 0; i < IB_EVT_SLOTS; i++)
			INIT_WORK(&ib_evt_work[i].evdev_work, evdev_ib_trigger);
	ib_work_cnt = 0;
	spin_lock_init(&ib_idx_lock);
	ib_unbound_highwq = alloc_ordered_workqueue("ib_unbound_highwq", WQ_HIGHPRI);
	if (!ib_unbound_highwq) {
		/* Without the queue nothing could run the slots: forward nothing. */
		kfree(ib_evt_work);
		ib_evt_work = NULL;
	}
	return input_register_handler(&evdev_handler);
}
module_init(evdev_init);

static void __exit evdev_exit(void)
{
	input_unregister_handler(&evdev_handler);
}
module_exit(evdev_exit);
