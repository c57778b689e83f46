// SPDX-License-Identifier: GPL-2.0
/*
 * The USB core's device side (allocation, registration, states, standard
 * descriptors) and the fake hardware behind it: hubs whose ports answer
 * hub-class requests and carry scripted devices that answer
 * GET_DESCRIPTOR, SET_ADDRESS and the BOS read. Port resets complete at
 * once; a script decides which resets, reads and addresses fail.
 */
#include <linux/usb.h>
#include <linux/usb/ch11.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/init.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/printk.h>
#include <linux/kernel.h>
#include <asm/unaligned.h>
#include <sim/usb.h>
#include <string>
#include <vector>

// Answers USB control requests from memory. usb_control_msg() takes fake_lock and passes port
// requests to hub_request() and the rest to device_request() for the parent hub's port; both work
// on the fake_port state that the sim functions plug, unplug and script. A hub must be attached
// before a device is plugged, a port reset must succeed before the device answers, and the device
// descriptor must be read before usb_new_device(), which takes its configuration count from it.
struct bus_type usb_bus_type = { .name = "usb" };
EXPORT_SYMBOL_GPL(usb_bus_type);

static int __init usb_init(void)
{
	return bus_register(&usb_bus_type);
}
// Runs at subsys level, ahead of ordinary device-level initcalls, so the bus exists before drivers
// that use it start.
subsys_initcall(usb_init);

static DEFINE_SPINLOCK(device_state_lock);

namespace {

// What one port remembers between requests. status lacks the speed and link bits, which
// port_status() adds when asked; change bits stay set until a CLEAR_FEATURE request removes them.
struct fake_port {
	// Whether a device is plugged in, which is not the same as USB_PORT_STAT_CONNECTION: after a
	// failed reset the device is present but not connected.
	bool present = false;
	// A copy of the script, so the failure counters run down here and not in the caller's struct.
	sim::usb_fake_device dev;
	u16 status = USB_PORT_STAT_POWER;
	u16 change = 0;
	u16 link = USB_SS_PORT_LS_RX_DETECT;
	bool reconnect = false; /* gone since a failed reset; back at the next one */
	std::vector<std::string> log;
};

// hdev serves as the lookup key, and no reference is taken on it here.
struct fake_hub {
	struct usb_device *hdev;
	bool superspeed;
	std::vector<fake_port> ports; /* by port - 1 */
};

/* Guards the fake hubs and their ports. */
DEFINE_MUTEX(fake_lock);
std::vector<fake_hub *> fake_hubs;
// How many of the next usb_alloc_dev() calls return NULL; also guarded by fake_lock.
unsigned alloc_failures;

fake_hub *find_hub(const struct usb_device *hdev)
{
	for (fake_hub *h : fake_hubs)
		if (h->hdev == hdev)
			return h;
	return nullptr;
}

// Ports count from 1, so 0, a number above the hub's port count and an unknown hub all give
// nullptr. Callers hold fake_lock for as long as they use the result, since a detach deletes the
// hub and its ports.
fake_port *find_port(const struct usb_device *hdev, unsigned port1)
{
	fake_hub *h = find_hub(hdev);
	if (!h || port1 < 1 || port1 > h->ports.size())
		return nullptr;
	return &h->ports[port1 - 1];
}

u16 port_status(const fake_hub *h, const fake_port *p)
{
	u16 s = p->status;
	if (h->superspeed) {
		// SuperSpeed hubs report power in another bit, because the USB 2 power bit lies inside the
		// link state field. A stored status of 0x0103 with link U0 is reported as 0x0203.
		s = (u16)((s & ~USB_PORT_STAT_POWER) | USB_SS_PORT_STAT_POWER);
		s = (u16)((s & ~USB_PORT_STAT_LINK_STATE) | p->link);
	} else if (s & USB_PORT_STAT_CONNECTION) {
		// Full speed sets neither bit; that is how a USB 2 hub reports it.
		if (p->dev.speed == USB_SPEED_HIGH)
			s |= USB_PORT_STAT_HIGH_SPEED;
		else if (p->dev.speed == USB_SPEED_LOW)
			s |= USB_PORT_STAT_LOW_SPEED;
	}
	return s;
}

void port_reset(fake_hub *h, fake_port *p, bool warm)
{
	p->log.push_back(warm ? "warm reset" : "reset");
	// Set whatever the outcome, so a caller waiting for the reset sees it finish. Success shows in
	// the connection and enable bits, and the early returns below leave the port disabled.
	p->change |= USB_PORT_STAT_C_RESET | (warm ? USB_PORT_STAT_C_BH_RESET : 0);
	p->status &= (u16)~(USB_PORT_STAT_ENABLE | USB_PORT_STAT_RESET);
	if (!p->present) {
		p->status &= (u16)~USB_PORT_STAT_CONNECTION;
		p->link = USB_SS_PORT_LS_RX_DETECT;
		return;
	}
	// Restored here and not only at the end, so the device shows as connected even if the
	// inactive-link check returns early.
	if (p->reconnect) {
		p->status |= USB_PORT_STAT_CONNECTION;
		p->reconnect = false;
	}
	// With reset_failures at 1, the first reset drops the connection and the second finds the
	// count at 0, reconnects and enables the port.
	if (p->dev.reset_failures) {
		/* The device drops off the bus during this reset. */
		p->dev.reset_failures--;
		p->status &= (u16)~USB_PORT_STAT_CONNECTION;
		p->reconnect = true;
		return;
	}
	if (h->superspeed && (p->link == USB_SS_PORT_LS_SS_INACTIVE || p->link == USB_SS_PORT_LS_COMP_MOD) && !warm)
		return; /* only a warm reset brings an inactive link back */
	p->status |= USB_PORT_STAT_CONNECTION | USB_PORT_STAT_ENABLE;
	p->link = USB_SS_PORT_LS_U0;
}

int hub_request(fake_hub *h, u8 request, u8 requesttype, u16 value, u16 index, void *data, u16 size)
{
	// index is the port number. Requests for index 0 have no port behind them and stall with
	// -EPIPE like an unknown port.
	fake_port *p = index >= 1 && index <= h->ports.size() ? &h->ports[index - 1] : nullptr;

	if (!p)
		return -EPIPE;
	switch (request) {
	case USB_REQ_GET_STATUS: {
		if (!(requesttype & USB_DIR_IN) || size < sizeof(struct usb_port_status))
			return -EPIPE;
		// Reading does not clear the change bits, so they are reported again until acknowledged
		// one by one.
		struct usb_port_status st = { cpu_to_le16(port_status(h, p)), cpu_to_le16(p->change) };
		memcpy(data, &st, sizeof(st));
		return sizeof(st);
	}
	case USB_REQ_SET_FEATURE:
		if (value == USB_PORT_FEAT_RESET || value == USB_PORT_FEAT_BH_PORT_RESET)
			port_reset(h, p, value == USB_PORT_FEAT_BH_PORT_RESET);
		else if (value == USB_PORT_FEAT_POWER)
			p->status |= USB_PORT_STAT_POWER;
		else
			return -EPIPE;
		return 0;
	case USB_REQ_CLEAR_FEATURE:
		switch (value) {
		case USB_PORT_FEAT_ENABLE:
			p->log.push_back("disable");
			p->status &= (u16)~USB_PORT_STAT_ENABLE;
			return 0;
		case USB_PORT_FEAT_POWER:
			p->status &= (u16)~USB_PORT_STAT_POWER;
			return 0;
		case USB_PORT_FEAT_C_CONNECTION:
			p->change &= (u16)~USB_PORT_STAT_C_CONNECTION;
			return 0;
		case USB_PORT_FEAT_C_ENABLE:
			p->change &= (u16)~USB_PORT_STAT_C_ENABLE;
			return 0;
		case USB_PORT_FEAT_C_RESET:
			p->change &= (u16)~USB_PORT_STAT_C_RESET;
			return 0;
		case USB_PORT_FEAT_C_BH_PORT_RESET:
			p->change &= (u16)~USB_PORT_STAT_C_BH_RESET;
			return 0;
		case USB_PORT_FEAT_C_PORT_LINK_STATE:
			p->change &= (u16)~USB_PORT_STAT_C_LINK_STATE;
			return 0;
		}
		return -EPIPE;
	}
	return -EPIPE;
}

int device_request(fake_port *p, u8 request, u8 requesttype, u16 value, void *data, u16 size)
{
	sim::usb_fake_device &d = p->dev;

	// A missing or dropped device gives -ENODEV; one that is connected but not yet enabled by a
	// reset gives -EPROTO.
	if (!p->present || !(p->status & USB_PORT_STAT_CONNECTION))
		return -ENODEV;
	if (!(p->status & USB_PORT_STAT_ENABLE))
		return -EPROTO;
	if (request == USB_REQ_SET_ADDRESS && !(requesttype & USB_DIR_IN)) {
		// Logged before the scripted failure, so failed attempts show in the log too. The address
		// itself is not stored.
		p->log.push_back("set address " + std::to_string(value));
		if (d.address_failures) {
			d.address_failures--;
			return -EPROTO;
		}
		return 0;
	}
	if (request != USB_REQ_GET_DESCRIPTOR || !(requesttype & USB_DIR_IN))
		return -EPIPE;
	if (value >> 8 == USB_DT_DEVICE) {
		p->log.push_back("get device descriptor " + std::to_string(size));
		// Timeouts are used up first, then desc_good good reads, then desc_error for good. With 1
		// timeout, 2 good reads and an error of -EPROTO, the reads give -ETIMEDOUT, success,
		// success and -EPROTO from then on.
		if (d.desc_timeouts) {
			d.desc_timeouts--;
			return -ETIMEDOUT;
		}
		if (d.desc_error && !d.desc_good)
			return d.desc_error;
		if (d.desc_good)
			d.desc_good--;
		struct usb_device_descriptor desc = {};
		desc.bLength = USB_DT_DEVICE_SIZE;
		desc.bDescriptorType = USB_DT_DEVICE;
		// Only a full 18-byte read uses up a wrong answer; the short first read for the packet
		// size passes unharmed.
		if (d.wrong_desc && size >= USB_DT_DEVICE_SIZE) {
			d.wrong_desc--;
			desc.bDescriptorType = USB_DT_CONFIG;
		}
		desc.bcdUSB = cpu_to_le16(d.bcdUSB);
		desc.bMaxPacketSize0 = d.bMaxPacketSize0;
		desc.bNumConfigurations = (u8)d.max_power.size();
		// A short read gets the front of the descriptor: 8 bytes are just enough to include
		// bMaxPacketSize0.
		size_t n = min_t(size_t, size, sizeof(desc));
		memcpy(data, &desc, n);
		return (int)n;
	}
	if (value >> 8 == USB_DT_BOS) {
		p->log.push_back("get bos " + std::to_string(size));
		// The BOS descriptor came with USB 2.01, so older devices stall the request.
		if (d.bcdUSB < 0x0201)
			return -EPIPE;
		struct {
			struct usb_bos_descriptor bos;
			struct usb_ext_cap_descriptor ext;
		} __attribute__((packed)) b = {};
		// The total length is 5 + 7 = 12. A caller that reads only the 5-byte header learns from
		// it how much to ask for next.
		b.bos = { USB_DT_BOS_SIZE, USB_DT_BOS, cpu_to_le16(sizeof(b)), 1 };
		b.ext = { USB_DT_USB_EXT_CAP_SIZE, USB_DT_DEVICE_CAPABILITY, USB_CAP_TYPE_EXT,
			  cpu_to_le32(d.lpm ? USB_LPM_SUPPORT : 0) };
		size_t n = min_t(size_t, size, sizeof(b));
		memcpy(data, &b, n);
		return (int)n;
	}
	return -EPIPE;
}

} // namespace

/*-------------------------------------------------------------------------*/
/* devices */

static void usb_release_dev(struct device *dev)
{
	struct usb_device *udev = to_usb_device(dev);

	kfree(udev->bos);
	kfree(udev->config);
	kfree(udev);
}

struct usb_device *usb_alloc_dev(struct usb_device *parent, struct usb_bus *bus, unsigned port1)
{
	mutex_lock(&fake_lock);
	// Decided and counted down under the lock, so that parallel callers use up one failure each.
	bool fail = alloc_failures > 0;
	if (fail)
		alloc_failures--;
	mutex_unlock(&fake_lock);
	if (fail)
		return NULL;

	struct usb_device *udev = (struct usb_device *)kzalloc(sizeof(*udev), GFP_KERNEL);
	if (!udev)
		return NULL;
	device_initialize(&udev->dev);
	// From here on the device is reference-counted and must be given back with usb_put_dev(), not
	// kfree().
	udev->dev.release = usb_release_dev;
	udev->dev.bus = &usb_bus_type;
	udev->state = USB_STATE_ATTACHED;
	if (parent) {
		udev->dev.parent = &parent->dev;
		udev->parent = parent;
		udev->portnum = (u8)port1;
		// The name follows the path from the root hub: usb1 for the root, 1-3 for a device on its
		// port 3, 1-3.2 for one on port 2 of that device.
		if (!parent->parent)
			dev_set_name(&udev->dev, "1-%u", port1);
		else
			dev_set_name(&udev->dev, "%s.%u", dev_name(&parent->dev), port1);
	} else {
		dev_set_name(&udev->dev, "usb1");
	}
	return udev;
}
EXPORT_SYMBOL_GPL(usb_alloc_dev);

struct usb_device *usb_get_dev(struct usb_device *dev)
{
	if (dev)
		get_device(&dev->dev);
	return dev;
}
EXPORT_SYMBOL_GPL(usb_get_dev);

void usb_put_dev(struct usb_device *dev)
{
	if (dev)
		put_device(&dev->dev);
}
EXPORT_SYMBOL_GPL(usb_put_dev);

void usb_set_device_state(struct usb_device *udev, enum usb_device_state new_state)
{
	unsigned long flags;

	spin_lock_irqsave(&device_state_lock, flags);
	// USB_STATE_NOTATTACHED is final: a state change arriving after a disconnect is dropped.
	if (udev->state != USB_STATE_NOTATTACHED)
		udev->state = new_state;
	spin_unlock_irqrestore(&device_state_lock, flags);
}
EXPORT_SYMBOL_GPL(usb_set_device_state);

const char *usb_speed_string(enum usb_device_speed speed)
{
	static const char *const names[] = {
		[USB_SPEED_UNKNOWN] = "UNKNOWN", [USB_SPEED_LOW] = "low-speed", [USB_SPEED_FULL] = "full-speed",
		[USB_SPEED_HIGH] = "high-speed", [USB_SPEED_WIRELESS] = "wireless", [USB_SPEED_SUPER] = "super-speed",
		[USB_SPEED_SUPER_PLUS] = "super-speed-plus",
	};
	// The cast turns a negative value into a large one, so a single test catches both ends of the
	// range.
	if ((unsigned)speed >= ARRAY_SIZE(names))
		speed = USB_SPEED_UNKNOWN;
	return names[speed];
}
EXPORT_SYMBOL_GPL(usb_speed_string);

int usb_control_msg(struct usb_device *dev, unsigned int pipe, __u8 request, __u8 requesttype, __u16 value,
		    __u16 index, void *data, __u16 size, int timeout)
{
	// Stays the answer when no fake hub or port is found for the device.
	int ret = -ENODEV;

	// fake_lock is a mutex, so this must not be called from atomic context.
	might_sleep();
	mutex_lock(&fake_lock);
	fake_hub *h = find_hub(dev);
	// Only the recipient bits are compared. A request to a port is answered by the hub itself; one
	// to the device goes through the port it is plugged into.
	if (h && (requesttype & USB_RECIP_MASK) == (USB_RT_PORT & USB_RECIP_MASK)) {
		ret = hub_request(h, request, requesttype, value, index, data, size);
	} else if (dev->parent) {
		fake_port *p = find_port(dev->parent, dev->portnum);
		if (p)
			ret = device_request(p, request, requesttype, value, data, size);
	}
	mutex_unlock(&fake_lock);
	return ret;
}
EXPORT_SYMBOL_GPL(usb_control_msg);

/* Three tries, as the core does: some devices fail the first read of a descriptor. */
static int usb_get_descriptor(struct usb_device *dev, u8 type, u8 index, void *buf, int size)
{
	int result = -ENODATA;

	memset(buf, 0, (size_t)size);
	for (int i = 0; i < 3; i++) {
		result = usb_control_msg(dev, usb_rcvctrlpipe(dev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN,
					 (u16)((type << 8) + index), 0, buf, (u16)size, USB_CTRL_GET_TIMEOUT);
		// Errors and empty answers are retried, but a timeout leaves the loop at once, since each
		// one may already have cost the full wait.
		if (result <= 0 && result != -ETIMEDOUT)
			continue;
		// A descriptor of the wrong type is retried as well. With wrong_desc at 1 the second try
		// succeeds; with 3 the caller gets -ENODATA.
		if (result > 1 && ((u8 *)buf)[1] != type) {
			result = -ENODATA;
			continue;
		}
		break;
	}
	return result;
}

int usb_get_device_descriptor(struct usb_device *dev, unsigned int size)
{
	if (size > sizeof(dev->descriptor))
		return -EINVAL;
	// Read into a scratch copy, so a failed read leaves dev->descriptor as it was and a short one
	// replaces only the bytes received.
	struct usb_device_descriptor *desc = (struct usb_device_descriptor *)kmalloc(sizeof(*desc), GFP_NOIO);
	if (!desc)
		return -ENOMEM;
	int ret = usb_get_descriptor(dev, USB_DT_DEVICE, 0, desc, (int)size);
	if (ret >= 0)
		memcpy(&dev->descriptor, desc, (size_t)ret);
	kfree(desc);
	return ret;
}
EXPORT_SYMBOL_GPL(usb_get_device_descriptor);

int usb_get_bos_descriptor(struct usb_device *dev)
{
	u8 buf[64];
	int ret = usb_get_descriptor(dev, USB_DT_BOS, 0, buf, USB_DT_BOS_SIZE);
	if (ret < USB_DT_BOS_SIZE || buf[0] < USB_DT_BOS_SIZE)
		return ret < 0 ? ret : -EINVAL;
	// A device may claim up to 65535 bytes; what is read and parsed is limited to the 64 of buf.
	unsigned total = min_t(unsigned, get_unaligned_le16(buf + 2), sizeof(buf));
	if (total < USB_DT_BOS_SIZE)
		return -EINVAL;
	ret = usb_get_descriptor(dev, USB_DT_BOS, 0, buf, (int)total);
	if (ret < (int)total)
		return ret < 0 ? ret : -ENOMSG;

	struct usb_host_bos *bos = (struct usb_host_bos *)kzalloc(sizeof(*bos), GFP_KERNEL);
	if (!bos)
		return -ENOMEM;
	memcpy(&bos->desc, buf, USB_DT_BOS_SIZE);
	/* Capabilities as the device sent them: each must fit in what was read. */
	for (unsigned off = buf[0], n = 0; off + 3 <= total && n < buf[4]; n++) {
		u8 len = buf[off];
		// A capability needs 3 bytes for its length, type and kind. Stopping below that also keeps
		// a zero length from leaving off where it is. In the fake's 12 bytes, off goes from 5 to
		// 12 and the loop ends.
		if (len < 3 || off + len > total)
			break;
		if (buf[off + 2] == USB_CAP_TYPE_EXT && len >= USB_DT_USB_EXT_CAP_SIZE) {
			memcpy(&bos->ext_cap, buf + off, USB_DT_USB_EXT_CAP_SIZE);
			bos->has_ext_cap = true;
		}
		off += len;
	}
	// The old copy is dropped only now, so any failure above leaves the previous BOS in place.
	kfree(dev->bos);
	dev->bos = bos;
	return 0;
}
EXPORT_SYMBOL_GPL(usb_get_bos_descriptor);

int usb_new_device(struct usb_device *udev)
{
	mutex_lock(&fake_lock);
	fake_port *p = udev->parent ? find_port(udev->parent, udev->portnum) : nullptr;
	// Copied so the lock can be released before allocating and registering; the port may be gone
	// by then.
	std::vector<u8> powers = p ? p->dev.max_power : std::vector<u8>();
	mutex_unlock(&fake_lock);

	// The smaller count wins, so the loop reads past neither the script's list nor the number the
	// device reported.
	unsigned n = min_t(unsigned, powers.size(), udev->descriptor.bNumConfigurations);
	kfree(udev->config);
	udev->config = n ? (struct usb_host_config *)kcalloc(n, sizeof(*udev->config), GFP_KERNEL) : NULL;
	if (n && !udev->config)
		return -ENOMEM;
	udev->num_configs = (u8)n;
	for (unsigned i = 0; i < n; i++) {
		udev->config[i].desc.bConfigurationValue = (u8)(i + 1);
		udev->config[i].desc.bMaxPower = powers[i];
	}
	// On failure the caller still owns the reference; config is freed when that is dropped.
	int err = device_add(&udev->dev);
	if (err)
		return err;
	udev->actconfig = NULL;
	for (unsigned i = 0; i < n; i++) {
		// Takes the first configuration that fits the port's budget, equality included. With needs
		// of 500 and 100 mA on 100 mA, the second one is chosen. If none fits, the device stays
		// registered without a configuration and 0 is returned.
		if (usb_get_max_power(udev, &udev->config[i]) <= udev->bus_mA) {
			udev->actconfig = &udev->config[i];
			usb_set_device_state(udev, USB_STATE_CONFIGURED);
			break;
		}
	}
	return 0;
}
EXPORT_SYMBOL_GPL(usb_new_device);

void usb_disable_device(struct usb_device *dev, int skip_ep0)
{
	if (!dev->actconfig)
		return;
	dev->actconfig = NULL;
	// Only a configured device steps back to the address state; other states are left alone.
	if (dev->state == USB_STATE_CONFIGURED)
		usb_set_device_state(dev, USB_STATE_ADDRESS);
}
EXPORT_SYMBOL_GPL(usb_disable_device);

/*-------------------------------------------------------------------------*/

namespace sim {

void usb_fake_hub_attach(struct usb_device *hdev, bool superspeed)
{
	// The ports are created once from maxchild, so that must be set before attaching.
	auto *h = new fake_hub{ hdev, superspeed, std::vector<fake_port>(min_t(unsigned, hdev->maxchild, USB_MAXCHILDREN)) };
	mutex_lock(&fake_lock);
	fake_hubs.push_back(h);
	mutex_unlock(&fake_lock);
}

void usb_fake_hub_detach(struct usb_device *hdev)
{
	mutex_lock(&fake_lock);
	for (size_t i = 0; i < fake_hubs.size(); i++) {
		if (fake_hubs[i]->hdev != hdev)
			continue;
		// The scripts and logs of the hub's ports are deleted with it.
		delete fake_hubs[i];
		fake_hubs.erase(fake_hubs.begin() + (long)i);
		break;
	}
	mutex_unlock(&fake_lock);
}

void usb_port_plug(struct usb_device *hdev, unsigned port1, const usb_fake_device &dev)
{
	mutex_lock(&fake_lock);
	fake_port *p = find_port(hdev, port1);
	if (p) {
		p->present = true;
		p->dev = dev;
		// The log starts afresh with each plugged device. Unplugging keeps it, so it can still be
		// read afterwards.
		p->log.clear();
		// Connected but not enabled: the device answers nothing until a port reset succeeds.
		p->status |= USB_PORT_STAT_CONNECTION;
		p->change |= USB_PORT_STAT_C_CONNECTION;
		p->link = USB_SS_PORT_LS_U0;
	}
	mutex_unlock(&fake_lock);
}

void usb_port_unplug(struct usb_device *hdev, unsigned port1)
{
	mutex_lock(&fake_lock);
	fake_port *p = find_port(hdev, port1);
	if (p) {
		p->present = false;
		p->status &= (u16)~(USB_PORT_STAT_CONNECTION | USB_PORT_STAT_ENABLE);
		p->change |= USB_PORT_STAT_C_CONNECTION;
		p->link = USB_SS_PORT_LS_RX_DETECT;
	}
	mutex_unlock(&fake_lock);
}

void usb_port_set_link_state(struct usb_device *hdev, unsigned port1, u16 link_state)
{
	mutex_lock(&fake_lock);
	fake_port *p = find_port(hdev, port1);
	if (p) {
		// Masked so that only link state bits get into the reported port status.
		p->link = link_state & USB_PORT_STAT_LINK_STATE;
		p->change |= USB_PORT_STAT_C_LINK_STATE;
	}
	mutex_unlock(&fake_lock);
}

std::vector<std::string> usb_port_log(struct usb_device *hdev, unsigned port1)
{
	mutex_lock(&fake_lock);
	fake_port *p = find_port(hdev, port1);
	// Copied under the lock, as the port's own log may change or vanish once it is released.
	std::vector<std::string> log = p ? p->log : std::vector<std::string>();
	mutex_unlock(&fake_lock);
	return log;
}

void usb_fail_alloc_dev(unsigned n)
{
	mutex_lock(&fake_lock);
	alloc_failures = n;
	mutex_unlock(&fake_lock);
}

} // namespace sim
