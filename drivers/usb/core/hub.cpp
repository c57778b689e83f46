// SPDX-License-Identifier: GPL-2.0
/*
 * Hub driver rules: the certification uevents a host raises for problems
 * the user must know about (hub nested too deep, power over budget, a
 * device asking more current than the port gives, a port that keeps
 * needing warm resets, a device that does not answer, no memory for a new
 * device), on a skeleton of the hub driver's enumeration: port events,
 * connect, port reset, device init and disconnect.
 */
#include <linux/kernel.h>
#include <linux/bitops.h>
#include <linux/delay.h>
#include <linux/mutex.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/usb/ch11.h>
#include <linux/kobject.h>
#include <linux/printk.h>
#include <linux/ratelimit.h>
#include <linux/string.h>
#include <linux/device.h>
#include "drivers/usb/core/hub.h"

// Turns port changes on a hub into enumerated or removed devices, and reports trouble on the way
// to user space as change uevents. hub_event() hands marked ports to port_event(), which
// acknowledges the change bits and calls hub_port_connect(); that removes the old child and runs
// hub_port_init() on a fresh device, up to four times. hub_port_init() relies on hub_port_reset()
// to bring the device to the default state before it can be addressed. Child pointers are
// published under device_state_lock, and the power checks run after that because
// hub_power_remaining() walks those pointers.
static const char *const certi_warnings[] = {
	[USB_HOST_CERTI_UNSUPPORT_ACCESSORY] = "WARNING=unsupport_accessory",
	[USB_HOST_CERTI_NO_RESPONSE] = "WARNING=no_response",
	[USB_HOST_CERTI_HUB_DEPTH_EXCEED] = "WARNING=hub_depth_exceed",
	[USB_HOST_CERTI_HUB_POWER_EXCEED] = "WARNING=hub_power_exceed",
	[USB_HOST_CERTI_HOST_RESOURCE_EXCEED] = "WARNING=host_resource_exceed",
};

// USB_HOST_CERTI_WARM_RESET is 5, one past the last index of the table, so it must become
// USB_HOST_CERTI_NO_RESPONSE before the range check or it would be rejected. The other types are
// not rate limited.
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
	// envp takes writable char pointers, so the constant string is copied to the stack. The
	// longest entry, host_resource_exceed with its prefix, needs 29 bytes with the terminator and
	// fits the 40.
	strscpy(warning, certi_warnings[type], sizeof(warning));
	char *envp[] = { state, warning, NULL };
	kobject_uevent_env(&dev->kobj, KOBJ_CHANGE, envp);
	pr_info("%s: %s\n", __func__, warning);
}

int hub_probe(struct usb_interface *intf, struct usb_device *hdev)
{
	// hub_port_connect() gives a child its parent's level plus one, so a hub at the limit is
	// refused here before anything is enumerated below it.
	if (hdev->level == USB_MAX_TOPO_LEVEL) {
		dev_err(&intf->dev, "Unsupported bus topology: hub nested too deep\n");
		send_usb_host_certi_uevent(&intf->dev, USB_HOST_CERTI_HUB_DEPTH_EXCEED);
		return -E2BIG;
	}
	return 0;
}

// Starts from the current granted upstream, takes off the hub's own draw and then that of the
// children. With bus_mA 500, contr_current 100, one child configured for 200 mA and one
// unconfigured high-speed child, 500 - 100 - 200 - 100 leaves 100. A result of 0 means either
// nothing left or a hub that is not limited_power and has no shared budget.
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
		// A child without a configuration is counted at one unit load. Exceeding mA_per_port is
		// only logged; the uevent depends on the total.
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

// Compares the configurations with udev->bus_mA and reports when none fits. At 500 mA, a device
// offering 900 and 500 passes because of the second, while one offering just 900 is reported, as
// is one with no configurations. An active configuration ends the check at once.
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

/*-------------------------------------------------------------------------*/
/* enumeration */

u32 trstrcy = 50;

#define HUB_ROOT_RESET_TIME 60 /* times are in msec */
#define HUB_SHORT_RESET_TIME 10
#define HUB_BH_RESET_TIME 50
#define HUB_LONG_RESET_TIME 200
#define HUB_RESET_TIMEOUT 800
#define PORT_RESET_TRIES 5
#define SET_ADDRESS_TRIES 2
#define GET_DESCRIPTOR_TRIES 2
#define GET_DESCRIPTOR_BUFSIZE 64
#define SET_CONFIG_TRIES 4 /* both schemes, twice each */
#define USB_STS_TIMEOUT 1000
#define HUB_POWER_ON_GOOD_DELAY 100
/* Tries 0 and 1 read the descriptor before the address, 2 and 3 after. */
#define USE_NEW_SCHEME(i) ((i) / 2 == 0)

// Held through hub_port_init(): a device answers at address 0 after its reset, so two of them in
// that state would react to the same requests.
static DEFINE_MUTEX(usb_address0_mutex);
static DEFINE_SPINLOCK(device_state_lock);
/* Device numbers of the bus; 1 is the root hub's. Under devnum_lock. */
static DEFINE_SPINLOCK(devnum_lock);
static DECLARE_BITMAP(devmap, 128);

static inline bool hub_is_superspeed(const struct usb_device *hdev)
{
	return hdev->speed >= USB_SPEED_SUPER;
}

// On a SuperSpeed hub the hub's own speed decides, because USB 3 port status does not have the
// high-speed and low-speed bits in these positions. On other hubs, neither bit set means full
// speed.
static const char *portspeed(struct usb_hub *hub, int portstatus)
{
	if (hub->hdev->speed >= USB_SPEED_SUPER_PLUS)
		return "10.0 Gb/s";
	if (hub_is_superspeed(hub->hdev))
		return "5.0 Gb/s";
	if (portstatus & USB_PORT_STAT_HIGH_SPEED)
		return "480 Mb/s";
	if (portstatus & USB_PORT_STAT_LOW_SPEED)
		return "1.5 Mb/s";
	return "12 Mb/s";
}

// Caps maxchild at the size of children[] and ports[], so loops over the ports stay inside both
// arrays.
static unsigned hub_nports(const struct usb_hub *hub)
{
	return min_t(unsigned, hub->hdev->maxchild, USB_MAXCHILDREN);
}

/* Port devices live in the hub record; it outlives them. */
static void usb_port_device_release(struct device *dev) {}

// Ports count from 1, array slots from 0. It is all or nothing: a failure removes the ports added
// so far, so hub_remove_ports() belongs only after a success.
int hub_init_ports(struct usb_hub *hub)
{
	for (unsigned port1 = 1; port1 <= hub_nports(hub); port1++) {
		struct device *dev = &hub->ports[port1 - 1].dev;
		device_initialize(dev);
		dev->parent = hub->intfdev;
		dev->release = usb_port_device_release;
		int ret = dev_set_name(dev, "%s-port%u", dev_name(&hub->hdev->dev), port1);
		if (!ret)
			ret = device_add(dev);
		if (ret) {
			// Once device_initialize() has run, the failed device must be dropped with
			// put_device(). If port 3 fails, the loop unregisters 2 and 1; if port 1 fails, the
			// decrement gives 0 and the loop does not run.
			put_device(dev);
			while (--port1 >= 1)
				device_unregister(&hub->ports[port1 - 1].dev);
			return ret;
		}
	}
	return 0;
}

void hub_remove_ports(struct usb_hub *hub)
{
	for (unsigned port1 = hub_nports(hub); port1 >= 1; port1--)
		device_unregister(&hub->ports[port1 - 1].dev);
}

static int set_port_feature(struct usb_device *hdev, int port1, int feature)
{
	return usb_control_msg(hdev, usb_sndctrlpipe(hdev, 0), USB_REQ_SET_FEATURE, USB_RT_PORT, (u16)feature,
			       (u16)port1, NULL, 0, 1000);
}

static int usb_clear_port_feature(struct usb_device *hdev, int port1, int feature)
{
	return usb_control_msg(hdev, usb_sndctrlpipe(hdev, 0), USB_REQ_CLEAR_FEATURE, USB_RT_PORT, (u16)feature,
			       (u16)port1, NULL, 0, 1000);
}

// The outputs are written only on success, so callers test the result before using them. A short
// reply becomes -EIO, since its byte count would otherwise pass for success.
static int hub_port_status(struct usb_hub *hub, int port1, u16 *status, u16 *change)
{
	struct usb_port_status st = {};
	int ret = usb_control_msg(hub->hdev, usb_rcvctrlpipe(hub->hdev, 0), USB_REQ_GET_STATUS,
				  USB_DIR_IN | USB_RT_PORT, 0, (u16)port1, &st, sizeof(st), USB_STS_TIMEOUT);
	if (ret < (int)sizeof(st)) {
		if (ret != -ENODEV)
			dev_err(hub->intfdev, "%s failed (err = %d)\n", __func__, ret);
		return ret < 0 ? ret : -EIO;
	}
	*status = le16_to_cpu(st.wPortStatus);
	*change = le16_to_cpu(st.wPortChange);
	return 0;
}

// A hub that is already detached gets no request, but the child is still marked when set_state is
// given. During hub_port_init() the new device is not in children[] yet, so 0 is passed there.
static int hub_port_disable(struct usb_hub *hub, int port1, int set_state)
{
	struct usb_device *udev = hub->children[port1 - 1];
	int ret = 0;

	if (hub->hdev->state != USB_STATE_NOTATTACHED)
		ret = usb_clear_port_feature(hub->hdev, port1, USB_PORT_FEAT_ENABLE);
	if (udev && set_state)
		usb_set_device_state(udev, USB_STATE_NOTATTACHED);
	if (ret && ret != -ENODEV)
		dev_err(&hub->ports[port1 - 1].dev, "cannot disable (err = %d)\n", ret);
	return ret;
}

// The link state field has this meaning only in SuperSpeed port status. An ordinary reset is not
// enough to leave SS.Inactive or Compliance Mode.
static bool hub_port_warm_reset_required(struct usb_hub *hub, int port1, u16 portstatus)
{
	u16 link = portstatus & USB_PORT_STAT_LINK_STATE;

	return hub_is_superspeed(hub->hdev) && (link == USB_SS_PORT_LS_SS_INACTIVE || link == USB_SS_PORT_LS_COMP_MOD);
}

// Takes the lowest free number from 2 to 127. When none is free devnum becomes -1, which
// hub_port_connect() catches with its test for <= 0.
static void choose_devnum(struct usb_device *udev)
{
	spin_lock(&devnum_lock);
	unsigned long n = find_next_zero_bit(devmap, 128, 2);
	if (n < 128) {
		set_bit((unsigned)n, devmap);
		udev->devnum = (int)n;
	} else {
		udev->devnum = -1;
	}
	spin_unlock(&devnum_lock);
}

// Setting devnum to -1 makes a second call harmless; otherwise it could free a number that another
// device has been given since.
static void release_devnum(struct usb_device *udev)
{
	if (udev->devnum <= 0)
		return;
	spin_lock(&devnum_lock);
	clear_bit((unsigned)udev->devnum, devmap);
	spin_unlock(&devnum_lock);
	udev->devnum = -1;
}

// Polls until the hub drops the reset bit, then judges the port. -EBUSY and -EAGAIN make
// hub_port_reset() try again, -ENOTCONN ends it. With a delay of 10, waited runs 0, 10, 20, 220,
// 420, 620, 820, so the wait gives up after sleeping about 830 ms.
static int hub_port_wait_reset(struct usb_hub *hub, int port1, struct usb_device *udev, unsigned int delay, bool warm)
{
	u16 portstatus = 0, portchange = 0;
	int ret;

	for (unsigned waited = 0;; waited += delay) {
		msleep(delay);
		ret = hub_port_status(hub, port1, &portstatus, &portchange);
		if (ret < 0)
			return ret;
		if (!(portstatus & USB_PORT_STAT_RESET))
			break;
		if (waited >= HUB_RESET_TIMEOUT)
			return -EBUSY;
		if (waited >= 2 * HUB_SHORT_RESET_TIME)
			delay = HUB_LONG_RESET_TIME;
	}
	if (hub_port_warm_reset_required(hub, port1, portstatus))
		return -ENOTCONN;
	if (!(portstatus & USB_PORT_STAT_CONNECTION))
		return -ENOTCONN;
	if (!warm && (portchange & USB_PORT_STAT_C_CONNECTION))
		return -EAGAIN;
	if (!(portstatus & USB_PORT_STAT_ENABLE))
		return -EBUSY;
	// A port-only reset has no device to store a speed in. For a USB 2 device the reset is what
	// reveals the speed, and hub_port_init() compares it across resets.
	if (!udev)
		return 0;
	if (hub_is_superspeed(hub->hdev))
		udev->speed = USB_SPEED_SUPER;
	else if (portstatus & USB_PORT_STAT_HIGH_SPEED)
		udev->speed = USB_SPEED_HIGH;
	else if (portstatus & USB_PORT_STAT_LOW_SPEED)
		udev->speed = USB_SPEED_LOW;
	else
		udev->speed = USB_SPEED_FULL;
	return 0;
}

// Tries up to five times, with a delay of 200 ms after the first failure; -ENODEV ends it at once.
// Success leaves udev in USB_STATE_DEFAULT, which hub_set_address() requires, and failure in
// USB_STATE_NOTATTACHED. trstrcy must be set before the call, as the recovery sleep at the end
// reads it.
int hub_port_reset(struct usb_hub *hub, int port1, struct usb_device *udev, unsigned int delay, bool warm)
{
	struct usb_port *port_dev = &hub->ports[port1 - 1];
	int status = -EBUSY;

	if (warm && !hub_is_superspeed(hub->hdev)) {
		dev_err(hub->intfdev, "only USB3 hub support warm reset\n");
		return -EINVAL;
	}
	for (int i = 0; i < PORT_RESET_TRIES; i++) {
		status = set_port_feature(hub->hdev, port1, warm ? USB_PORT_FEAT_BH_PORT_RESET : USB_PORT_FEAT_RESET);
		if (status == -ENODEV)
			break;
		if (status)
			dev_err(&port_dev->dev, "cannot %sreset (err = %d)\n", warm ? "warm " : "", status);
		else
			status = hub_port_wait_reset(hub, port1, udev, delay, warm);
		if (status == 0 || status == -ENOTCONN || status == -ENODEV) {
			// The reset raises its own change bit. It is acknowledged even when the device has
			// gone, so that it is not taken for a new event later.
			usb_clear_port_feature(hub->hdev, port1, warm ? USB_PORT_FEAT_C_BH_PORT_RESET : USB_PORT_FEAT_C_RESET);
			if (warm) {
				usb_clear_port_feature(hub->hdev, port1, USB_PORT_FEAT_C_PORT_LINK_STATE);
				usb_clear_port_feature(hub->hdev, port1, USB_PORT_FEAT_C_CONNECTION);
			}
			goto done;
		}
		dev_dbg(&port_dev->dev, "not enabled, trying %sreset again...\n", warm ? "warm " : "");
		delay = HUB_LONG_RESET_TIME;
	}
	dev_err(&port_dev->dev, "Cannot enable. Maybe the USB cable is bad?\n");
done:
	if (status == 0) {
		/* The recovery time the reset site chose, not a fixed one. */
		usleep_range((unsigned long)trstrcy * 1000, (unsigned long)trstrcy * 1200);
		if (udev)
			usb_set_device_state(udev, USB_STATE_DEFAULT);
	} else if (udev) {
		usb_set_device_state(udev, USB_STATE_NOTATTACHED);
	}
	return status;
}

// Number 1 is the root hub's and is refused. A device already in USB_STATE_ADDRESS succeeds
// without a transfer, so a second pass of the descriptor loop can come through here again. The
// request goes to address 0, where the device listens until it takes its number.
static int hub_set_address(struct usb_device *udev, int devnum)
{
	if (devnum <= 1)
		return -EINVAL;
	if (udev->state == USB_STATE_ADDRESS)
		return 0;
	if (udev->state != USB_STATE_DEFAULT)
		return -EINVAL;
	int ret = usb_control_msg(udev, usb_sndaddr0pipe(), USB_REQ_SET_ADDRESS, 0, (u16)devnum, 0, NULL, 0,
				  USB_CTRL_SET_TIMEOUT);
	if (ret == 0)
		usb_set_device_state(udev, USB_STATE_ADDRESS);
	return ret;
}

static bool usb_device_supports_lpm(struct usb_device *udev)
{
	// The BOS capability is consulted only at high speed; a high-speed device without it, or any
	// slower device, gives false.
	if (udev->speed != USB_SPEED_HIGH || !udev->bos || !udev->bos->has_ext_cap)
		return udev->speed >= USB_SPEED_SUPER; /* SuperSpeed links do U1/U2 */
	return le32_to_cpu(udev->bos->ext_cap.bmAttributes) & USB_LPM_SUPPORT;
}

/* The descriptor-first pass: up to three reads of 64 bytes at address 0; 0 or the last error. */
static int hub_read_descriptor_64(struct usb_device *udev, int retries)
{
	struct usb_device_descriptor *buf = (struct usb_device_descriptor *)kmalloc(GET_DESCRIPTOR_BUFSIZE, GFP_NOIO);
	int r = 0;

	if (!buf)
		return -ENOMEM;
	// bMaxPacketSize0 is byte 7 of the descriptor, so even a device with an 8-byte control
	// endpoint delivers it in its first packet. Both checked fields are zeroed before a read so
	// that a failed transfer cannot pass on the previous reply.
	for (int operations = 0; operations < 3; ++operations) {
		buf->bMaxPacketSize0 = 0;
		buf->bDescriptorType = 0;
		r = usb_control_msg(udev, usb_rcvaddr0pipe(), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN, USB_DT_DEVICE << 8, 0,
				    buf, GET_DESCRIPTOR_BUFSIZE, USB_CTRL_GET_TIMEOUT);
		switch (buf->bMaxPacketSize0) {
		case 8:
		case 16:
		case 32:
		case 64:
		case 255:
			if (r >= 0 && buf->bDescriptorType == USB_DT_DEVICE) {
				r = 0;
				break;
			}
			fallthrough;
		default:
			// A transfer that worked but brought the wrong type or packet size becomes -EPROTO; a
			// real transfer error is kept.
			if (r >= 0)
				r = -EPROTO;
			break;
		}
		/* A device faster than full speed that times out at first wants the second reset. */
		if (r == 0 || (r == -ETIMEDOUT && retries == 0 && udev->speed > USB_SPEED_FULL))
			break;
		/* Resuming, the host cannot wait out a device that does not answer. */
		if (udev->reset_resume && r == -ETIMEDOUT) {
			dev_err(&udev->dev, "get descriptor fail in reset resume\n");
			break;
		}
	}
	udev->descriptor.bMaxPacketSize0 = buf->bMaxPacketSize0;
	kfree(buf);
	return r;
}

// retry_counter picks the order of steps. Attempts 0 and 1 read 64 bytes at address 0, reset again
// and then assign the address; attempts 2 and 3 assign it first and read 8 bytes to learn the
// packet size. SuperSpeed devices take the second way on any attempt. The full descriptor is read
// last in both.
int hub_port_init(struct usb_hub *hub, struct usb_device *udev, int port1, int retry_counter)
{
	struct usb_device *hdev = hub->hdev;
	unsigned int delay = hdev->parent ? HUB_SHORT_RESET_TIME : HUB_ROOT_RESET_TIME;
	int devnum = udev->devnum;
	enum usb_device_speed oldspeed;
	int retval, retries, operations;

	mutex_lock(&usb_address0_mutex);

	/* A flaky device gets a second reset before the port is given up. */
	trstrcy = 10;
	retval = hub_port_reset(hub, port1, udev, delay, false);
	if (retval < 0) {
		dev_err(&udev->dev, "device reset again!\n");
		/*
		 * The failed reset marked the device gone; it is not published
		 * yet (no parent slot, not registered), so it starts over.
		 */
		udev->state = USB_STATE_POWERED;
		trstrcy = 50;
		retval = hub_port_reset(hub, port1, udev, delay, false);
		if (retval < 0)
			goto fail;
	}
	oldspeed = udev->speed;
	dev_info(&udev->dev, "%s %s USB device number %d using %s\n", udev->config ? "reset" : "new",
		 usb_speed_string(udev->speed), devnum, "sim-hcd");

	for (retries = 0; retries < GET_DESCRIPTOR_TRIES; (++retries, msleep(100))) {
		bool did_new_scheme = false;

		if (USE_NEW_SCHEME(retry_counter) && udev->speed < USB_SPEED_SUPER) {
			did_new_scheme = true;
			int r = hub_read_descriptor_64(udev, retries);

			trstrcy = retries == 0 ? 10 : 50;
			retval = hub_port_reset(hub, port1, udev, delay, false);
			if (retval < 0)
				goto fail;
			// A device that comes back at another speed no longer matches what was set up for it,
			// so this attempt ends and hub_port_connect() goes on with a new one.
			if (oldspeed != udev->speed) {
				dev_dbg(&udev->dev, "device reset changed speed!\n");
				retval = -ENODEV;
				goto fail;
			}
			// The read's result is looked at only after the reset, which this scheme does either
			// way. -EMSGSIZE stays in retval if the second round fails as well and leads to fail
			// after the loop.
			if (r) {
				if (r != -ENODEV) {
					dev_err(&udev->dev, "device descriptor read/64, error %d\n", r);
					send_usb_host_certi_uevent(hub->intfdev, USB_HOST_CERTI_NO_RESPONSE);
				}
				retval = -EMSGSIZE;
				continue;
			}
		}

		for (operations = 0; operations < SET_ADDRESS_TRIES; ++operations) {
			retval = hub_set_address(udev, devnum);
			if (retval >= 0)
				break;
			if (udev->reset_resume) {
				dev_err(&udev->dev, "set address fail in reset resume\n");
				break;
			}
			msleep(200);
		}
		if (retval < 0) {
			if (retval != -ENODEV)
				dev_err(&udev->dev, "device not accepting address %d, error %d\n", devnum, retval);
			goto fail;
		}
		/* Give the device time to take its new address. */
		msleep(10);
		// The 64-byte read has already supplied bMaxPacketSize0; the 8-byte read is for the
		// address-first order.
		if (did_new_scheme)
			break;

		retval = usb_get_device_descriptor(udev, 8);
		// The read returns a byte count, so 8 must become 0 and a short count an error before the
		// check after the loop.
		if (retval < 8) {
			if (retval != -ENODEV) {
				dev_err(&udev->dev, "device descriptor read/8, error %d\n", retval);
				send_usb_host_certi_uevent(hub->intfdev, USB_HOST_CERTI_NO_RESPONSE);
			}
			if (retval >= 0)
				retval = -EMSGSIZE;
		} else {
			retval = 0;
			break;
		}
	}
	if (retval)
		goto fail;

	retval = usb_get_device_descriptor(udev, USB_DT_DEVICE_SIZE);
	if (retval == -ENODATA && hub_is_superspeed(hdev)) {
		/* A SuperSpeed link that delivers another descriptor type needs retraining. */
		dev_err(&udev->dev, "got a wrong device descriptor, warm reset device\n");
		trstrcy = 50;
		// The warm reset serves the next attempt: retval keeps -ENODATA and this one fails.
		hub_port_reset(hub, port1, udev, HUB_BH_RESET_TIME, true);
		goto fail;
	}
	if (retval < (int)sizeof(udev->descriptor)) {
		if (retval != -ENODEV) {
			dev_err(&udev->dev, "device descriptor read/all, error %d\n", retval);
			send_usb_host_certi_uevent(hub->intfdev, USB_HOST_CERTI_NO_RESPONSE);
		}
		if (retval >= 0)
			retval = -ENOMSG;
		goto fail;
	}
	// BOS descriptors came with bcdUSB 0x0201, so older devices are not asked for one.
	if (le16_to_cpu(udev->descriptor.bcdUSB) >= 0x0201 && !usb_get_bos_descriptor(udev))
		udev->lpm_capable = usb_device_supports_lpm(udev);
	dev_info(&udev->dev, "udev->lpm_capable=%d\n", udev->lpm_capable);
	retval = 0;

// Success comes through here too, so the mutex is released in one place; the port is disabled only
// on an error.
fail:
	if (retval)
		hub_port_disable(hub, port1, 0);
	mutex_unlock(&usb_address0_mutex);
	return retval;
}

// A device that enumerates leaves by the return inside the loop. Giving up falls through to done,
// which disables the port.
void hub_port_connect(struct usb_hub *hub, int port1, u16 portstatus, u16 portchange)
{
	struct usb_device *hdev = hub->hdev;
	struct usb_port *port_dev = &hub->ports[port1 - 1];
	struct usb_device *udev;
	unsigned long flags;
	int status = -ENODEV;
	int i;

	pr_info("%s\n", __func__);
	// The old child goes first, whatever is connected now, so that the slot is empty before a new
	// device is put in it.
	if (hub->children[port1 - 1])
		usb_disconnect(&hub->children[port1 - 1]);

	if (!(portstatus & USB_PORT_STAT_CONNECTION)) {
		if (portstatus & USB_PORT_STAT_ENABLE)
			goto done;
		return;
	}

	for (i = 0; i < SET_CONFIG_TRIES; i++) {
		/* A fresh device per attempt: references to the last one may have escaped. */
		dev_err(&port_dev->dev, "%s : before usb_alloc_dev() port %d, status %04x, change %04x, %s\n",
			__func__, port1, portstatus, portchange, portspeed(hub, portstatus));
		udev = usb_alloc_dev(hdev, NULL, (unsigned)port1);
		if (!udev) {
			dev_err(&port_dev->dev, "couldn't allocate usb_device\n");
			send_usb_host_certi_uevent(hub->intfdev, USB_HOST_CERTI_HOST_RESOURCE_EXCEED);
			goto done;
		}
		dev_err(&port_dev->dev, "%s : after usb_alloc_dev() port %d, status %04x, change %04x, %s\n",
			__func__, port1, portstatus, portchange, portspeed(hub, portstatus));

		usb_set_device_state(udev, USB_STATE_POWERED);
		udev->bus_mA = (unsigned short)hub->mA_per_port;
		udev->level = (u8)(hdev->level + 1);
		udev->speed = hub_is_superspeed(hdev) ? USB_SPEED_SUPER : USB_SPEED_UNKNOWN;
		choose_devnum(udev);
		// Another attempt would not find a number either, so -ENOTCONN ends the loop, without the
		// final error message.
		if (udev->devnum <= 0) {
			status = -ENOTCONN;
			goto loop;
		}

		status = hub_port_init(hub, udev, port1, i);
		if (status < 0)
			goto loop;

		// The check and the store form one step under the lock, and the child is published before
		// usb_new_device() registers it.
		spin_lock_irqsave(&device_state_lock, flags);
		if (hdev->state == USB_STATE_NOTATTACHED)
			status = -ENOTCONN;
		else
			hub->children[port1 - 1] = udev;
		spin_unlock_irqrestore(&device_state_lock, flags);

		if (!status) {
			status = usb_new_device(udev);
			if (status) {
				spin_lock_irqsave(&device_state_lock, flags);
				// Cleared before the reference is dropped below, or children[] would keep pointing
				// at a device that may be freed.
				hub->children[port1 - 1] = NULL;
				spin_unlock_irqrestore(&device_state_lock, flags);
			}
			/* A root port would tell its PHY of the connection here; the host has none. */
		}
		if (status)
			goto loop_disable;

		// Both checks need the registered device: one looks for an active configuration, the other
		// counts the device through children[].
		hub_check_config_power(hub, udev);
		status = hub_power_remaining(hub);
		if (status)
			dev_dbg(hub->intfdev, "%dmA power budget left\n", status);
		return;

loop_disable:
		hub_port_disable(hub, port1, 1);
loop:
		release_devnum(udev);
		usb_put_dev(udev);
		if (status == -ENOTCONN || status == -ENOTSUPP)
			break;
		/* Halfway through the tries, power-cycle the port. */
		if (i == SET_CONFIG_TRIES / 2 - 1) {
			// Reached after the second failure, when i is 1, so the address-first attempts start
			// on a freshly powered port: 200 ms off, then 100 ms to settle.
			dev_info(&port_dev->dev, "attempt power cycle\n");
			usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_POWER);
			msleep(2 * HUB_POWER_ON_GOOD_DELAY);
			set_port_feature(hdev, port1, USB_PORT_FEAT_POWER);
			msleep(HUB_POWER_ON_GOOD_DELAY);
		}
	}
	if (status != -ENOTCONN && status != -ENODEV)
		dev_err(&port_dev->dev, "unable to enumerate USB device\n");
done:
	hub_port_disable(hub, port1, 1);
}

// Change bits are acknowledged before they are acted on, so a change that arrives during the work
// raises its bit again.
static void port_event(struct usb_hub *hub, int port1)
{
	struct usb_device *hdev = hub->hdev;
	struct usb_port *port_dev = &hub->ports[port1 - 1];
	struct usb_device *udev = hub->children[port1 - 1];
	u16 portstatus, portchange;
	bool connect_change = false;

	if (hub_port_status(hub, port1, &portstatus, &portchange) < 0)
		return;
	if (portchange & USB_PORT_STAT_C_CONNECTION) {
		usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_C_CONNECTION);
		connect_change = true;
	}
	if (portchange & USB_PORT_STAT_C_ENABLE)
		usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_C_ENABLE);
	if (portchange & USB_PORT_STAT_C_RESET)
		usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_C_RESET);
	if ((portchange & USB_PORT_STAT_C_BH_RESET) && hub_is_superspeed(hdev))
		usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_C_BH_PORT_RESET);
	if (portchange & USB_PORT_STAT_C_LINK_STATE)
		usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_C_PORT_LINK_STATE);

	if (hub_port_warm_reset_required(hub, port1, portstatus)) {
		dev_dbg(&port_dev->dev, "do warm reset\n");
		// Without a usable child there is no device state to keep, so the reset gets NULL in place
		// of a device.
		if (!udev || !(portstatus & USB_PORT_STAT_CONNECTION) || udev->state == USB_STATE_NOTATTACHED) {
			dev_dbg(&port_dev->dev, "do warm reset, port only\n");
			/* A port that keeps losing its link is a device that does not answer. */
			send_usb_host_certi_uevent(hub->intfdev, USB_HOST_CERTI_WARM_RESET);
			trstrcy = 50;
			if (hub_port_reset(hub, port1, NULL, HUB_BH_RESET_TIME, true) < 0)
				hub_port_disable(hub, port1, 1);
		} else {
			/* Resetting a configured device in place is not part of this driver. */
			dev_dbg(&port_dev->dev, "do warm reset, full device\n");
		}
		// The reset has altered the port, so the status read earlier must not be passed on to
		// hub_port_connect().
		if (hub_port_status(hub, port1, &portstatus, &portchange) < 0)
			return;
		if (portchange & USB_PORT_STAT_C_CONNECTION) {
			usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_C_CONNECTION);
			connect_change = true;
		}
	}
	if (connect_change)
		hub_port_connect(hub, port1, portstatus, portchange);
}

// A port's bit is cleared before the port is handled; a change signalled meanwhile sets it again
// for a later run. Bit 0 is not looked at, since ports count from 1.
void hub_event(struct work_struct *work)
{
	struct usb_hub *hub = container_of(work, struct usb_hub, events);

	for (unsigned port1 = 1; port1 <= hub->hdev->maxchild && port1 <= USB_MAXCHILDREN; port1++)
		if (test_and_clear_bit(port1, hub->event_bits))
			port_event(hub, (int)port1);
}

// pdev must point to a filled slot. The state changes first, the number is freed after the device
// is unregistered, and the slot is cleared before the reference is dropped, so that a freed device
// cannot be found through it.
void usb_disconnect(struct usb_device **pdev)
{
	struct usb_device *udev = *pdev;
	unsigned long flags;

	usb_set_device_state(udev, USB_STATE_NOTATTACHED);
	dev_info(&udev->dev, "USB disconnect, device number %d\n", udev->devnum);
	dev_dbg(&udev->dev, "unregistering device\n");
	usb_disable_device(udev, 0);
	dev_printk(KERN_DEBUG, &udev->dev, "usb disable device end\n");
	// An unregistered device has nothing for device_del() to undo.
	if (device_is_registered(&udev->dev))
		device_del(&udev->dev);
	release_devnum(udev);

	spin_lock_irqsave(&device_state_lock, flags);
	*pdev = NULL;
	spin_unlock_irqrestore(&device_state_lock, flags);
	usb_put_dev(udev);
}
