// SPDX-License-Identifier: GPL-2.0
/*
 * Hub driver rules: the certification uevents a host raises for problems
 * the user must know about (hub nested too deep, power over budget, a
 * device asking more current than the port gives, a port that keeps
 * needing warm resets).
 */
#include <linux/kernel.h>
#include <linux/kobject.h>
#include <linux/printk.h>
#include <linux/ratelimit.h>
#include <linux/string.h>
#include <linux/device.h>
#include "drivers/usb/core/hub.h"

static const char *const certi_warnings[] = {
	[USB_HOST_CERTI_UNSUPPORT_ACCESSORY] = "WARNING=unsupport_accessory",
	[USB_HOST_CERTI_NO_RESPONSE] = "WARNING=no_response",
	[USB_HOST_CERTI_HUB_DEPTH_EXCEED] = "WARNING=hub_depth_exceed",
	[USB_HOST_CERTI_HUB_POWER_EXCEED] = "WARNING=hub_power_exceed",
	[USB_HOST_CERTI_HOST_RESOURCE_EXCEED] = "WARNING=host_resource_exceed",
};

void send_usb_host_certi_uevent(struct device *dev, int type)
{
	/* A flapping port must not flood user space: one warm-reset report per 5 s. */
	static DEFINE_RATELIMIT_STATE(warm_reset_rs, 1250, 1);
	char state[] = "STATE=ADD";
	char warning[40];

	if (type == USB_HOST_CERTI_WARM_RESET) {
		if (!__ratelimit(&warm_reset_rs))
			return;
		type = USB_HOST_CERTI_NO_RESPONSE;
	}
	if (type < 0 || type >= (int)ARRAY_SIZE(certi_warnings)) {
		pr_err("%s invalid input\n", __func__);
		return;
	}
	strscpy(warning, certi_warnings[type], sizeof(warning));
	char *envp[] = { state, warning, NULL };
	kobject_uevent_env(&dev->kobj, KOBJ_CHANGE, envp);
	pr_info("%s: %s\n", __func__, warning);
}

int hub_probe(struct usb_interface *intf, struct usb_device *hdev)
{
	if (hdev->level == USB_MAX_TOPO_LEVEL) {
		dev_err(&intf->dev, "Unsupported bus topology: hub nested too deep\n");
		send_usb_host_certi_uevent(&intf->dev, USB_HOST_CERTI_HUB_DEPTH_EXCEED);
		return -E2BIG;
	}
	return 0;
}

int hub_power_remaining(struct usb_hub *hub)
{
	struct usb_device *hdev = hub->hdev;

	if (!hub->limited_power)
		return 0;
	int remaining = (int)hdev->bus_mA - (int)hub->contr_current;
	for (unsigned port1 = 1; port1 <= hdev->maxchild && port1 <= USB_MAXCHILDREN; port1++) {
		struct usb_device *udev = hub->children[port1 - 1];
		if (!udev)
			continue;
		unsigned unit_load = udev->speed >= USB_SPEED_SUPER ? 150 : 100;
		int delta = udev->actconfig ? (int)usb_get_max_power(udev, udev->actconfig) : (int)unit_load;
		if (delta > (int)hub->mA_per_port)
			dev_warn(&udev->dev, "%dmA is over %umA budget!\n", delta, hub->mA_per_port);
		remaining -= delta;
	}
	if (remaining < 0) {
		dev_warn(hub->intfdev, "%dmA over power budget!\n", -remaining);
		send_usb_host_certi_uevent(hub->intfdev, USB_HOST_CERTI_HUB_POWER_EXCEED);
		remaining = 0;
	}
	return remaining;
}

void hub_check_config_power(struct usb_hub *hub, struct usb_device *udev)
{
	if (udev->actconfig)
		return;
	bool fits = false;
	for (unsigned i = 0; i < udev->num_configs; i++) {
		unsigned mA = usb_get_max_power(udev, &udev->config[i]);
		pr_info("%s : max_power(%d): %d\n", "hub_port_connect", i, mA);
		if (mA <= udev->bus_mA)
			fits = true;
	}
	if (!udev->num_configs || !fits)
		send_usb_host_certi_uevent(hub->intfdev, USB_HOST_CERTI_HUB_POWER_EXCEED);
}
