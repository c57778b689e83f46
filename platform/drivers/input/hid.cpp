// SPDX-License-Identifier: GPL-2.0
/*
 * HID driver registry: drivers are kept by name and matched by bus, vendor
 * and product, like the HID core's matching (without the group and the
 * generic driver's fall-back).
 */
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include <linux/hid.h>

int hid_debug;

static DEFINE_MUTEX(hid_drivers_lock);
static LIST_HEAD(hid_drivers); /* hid_drivers_lock */

int hid_register_driver(struct hid_driver *hdrv)
{
	mutex_lock(&hid_drivers_lock);
	list_add_tail(&hdrv->list, &hid_drivers);
	mutex_unlock(&hid_drivers_lock);
	return 0;
}

void hid_unregister_driver(struct hid_driver *hdrv)
{
	mutex_lock(&hid_drivers_lock);
	list_del_init(&hdrv->list);
	mutex_unlock(&hid_drivers_lock);
}

struct hid_driver *hid_find_driver(const char *name)
{
	struct hid_driver *d, *found = NULL;

	mutex_lock(&hid_drivers_lock);
	list_for_each_entry(d, &hid_drivers, list) {
		if (strcmp(d->name, name) == 0) {
			found = d;
			break;
		}
	}
	mutex_unlock(&hid_drivers_lock);
	return found;
}

const struct hid_device_id *hid_match_id(const struct hid_device *hdev, const struct hid_device_id *id)
{
	for (; id->bus; id++)
		if (id->bus == hdev->bus && id->vendor == hdev->vendor && id->product == hdev->product)
			return id;
	return NULL;
}
