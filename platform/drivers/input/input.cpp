// SPDX-License-Identifier: GPL-2.0
/*
 * The input core as 5.4 has it, reduced to what the system uses: devices
 * and handlers match (every handler connects to every device here, its
 * id_table being the catch-all evdev uses), events are gathered into the
 * device's batch and flushed to every handle on SYN_REPORT or when the
 * batch is full, under the device's event lock with interrupts off.
 */
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/mutex.h>
#include <linux/printk.h>
#include <linux/input.h>

static DEFINE_MUTEX(input_mutex); /* both lists below */
static LIST_HEAD(input_dev_list);
static LIST_HEAD(input_handler_list);

struct input_dev *input_allocate_device(void)
{
	struct input_dev *dev = (struct input_dev *)kzalloc(sizeof(*dev), GFP_KERNEL);

	if (!dev)
		return NULL;
	spin_lock_init(&dev->event_lock);
	INIT_LIST_HEAD(&dev->h_list);
	INIT_LIST_HEAD(&dev->node);
	return dev;
}

void input_free_device(struct input_dev *dev)
{
	if (!dev)
		return;
	kfree(dev->vals);
	kfree(dev);
}

void input_set_events_per_packet(struct input_dev *dev, int n_events)
{
	dev->hint_events_per_packet = n_events > 0 ? (unsigned)n_events : 0;
}

static void input_attach_handler(struct input_dev *dev, struct input_handler *handler)
{
	int error = handler->connect(handler, dev, handler->id_table);

	if (error && error != -ENODEV)
		pr_err("input: failed to attach handler %s to device %s, error: %d\n", handler->name,
		       dev->name ? dev->name : "?", error);
}

int input_register_device(struct input_dev *dev)
{
	struct input_handler *handler;

	/* Room for a packet plus the report and one spare, as the kernel sizes it. */
	unsigned packet = dev->hint_events_per_packet > 8 ? dev->hint_events_per_packet : 8;
	dev->max_vals = packet + 2;
	dev->vals = (struct input_value *)kcalloc(dev->max_vals, sizeof(*dev->vals), GFP_KERNEL);
	if (!dev->vals)
		return -ENOMEM;
	__set_bit(EV_SYN, dev->evbit);

	mutex_lock(&input_mutex);
	list_add_tail(&dev->node, &input_dev_list);
	dev->registered = true;
	list_for_each_entry(handler, &input_handler_list, node)
		input_attach_handler(dev, handler);
	mutex_unlock(&input_mutex);
	return 0;
}

void input_unregister_device(struct input_dev *dev)
{
	struct input_handle *handle, *next;

	mutex_lock(&input_mutex);
	list_for_each_entry_safe(handle, next, &dev->h_list, d_node)
		handle->handler->disconnect(handle);
	list_del_init(&dev->node);
	dev->registered = false;
	mutex_unlock(&input_mutex);
	input_free_device(dev);
}

int input_register_handler(struct input_handler *handler)
{
	struct input_dev *dev;

	INIT_LIST_HEAD(&handler->h_list);
	mutex_lock(&input_mutex);
	list_add_tail(&handler->node, &input_handler_list);
	list_for_each_entry(dev, &input_dev_list, node)
		input_attach_handler(dev, handler);
	mutex_unlock(&input_mutex);
	return 0;
}

void input_unregister_handler(struct input_handler *handler)
{
	struct input_handle *handle, *next;

	mutex_lock(&input_mutex);
	list_for_each_entry_safe(handle, next, &handler->h_list, h_node)
		handler->disconnect(handle);
	list_del_init(&handler->node);
	mutex_unlock(&input_mutex);
}

/* Called from connect() and disconnect(), with input_mutex held. */
int input_register_handle(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	unsigned long flags;

	spin_lock_irqsave(&dev->event_lock, flags);
	list_add_tail(&handle->d_node, &dev->h_list);
	spin_unlock_irqrestore(&dev->event_lock, flags);
	list_add_tail(&handle->h_node, &handle->handler->h_list);
	return 0;
}

void input_unregister_handle(struct input_handle *handle)
{
	struct input_dev *dev = handle->dev;
	unsigned long flags;

	list_del_init(&handle->h_node);
	spin_lock_irqsave(&dev->event_lock, flags);
	list_del_init(&handle->d_node);
	spin_unlock_irqrestore(&dev->event_lock, flags);
}

/* Hands the batch to every handle (event_lock held). */
static void input_pass_values(struct input_dev *dev)
{
	struct input_handle *handle;

	if (!dev->num_vals)
		return;
	list_for_each_entry(handle, &dev->h_list, d_node)
		if (handle->handler->events)
			handle->handler->events(handle, dev->vals, dev->num_vals);
	dev->num_vals = 0;
}

void input_event(struct input_dev *dev, unsigned int type, unsigned int code, int value)
{
	unsigned long flags;

	if (type > EV_MAX || !test_bit(type, dev->evbit) || !dev->vals)
		return;
	spin_lock_irqsave(&dev->event_lock, flags);
	struct input_value *v = &dev->vals[dev->num_vals++];
	v->type = (u16)type;
	v->code = (u16)code;
	v->value = value;
	if ((type == EV_SYN && code == SYN_REPORT) || dev->num_vals >= dev->max_vals - 1) {
		if (!(type == EV_SYN && code == SYN_REPORT)) {
			/* Full: close the batch with a report of its own. */
			struct input_value *syn = &dev->vals[dev->num_vals++];
			syn->type = EV_SYN;
			syn->code = SYN_REPORT;
			syn->value = 1;
		}
		input_pass_values(dev);
	}
	spin_unlock_irqrestore(&dev->event_lock, flags);
}
