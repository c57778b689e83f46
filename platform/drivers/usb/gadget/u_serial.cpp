// SPDX-License-Identifier: GPL-2.0
/*
 * The gadget serial lines ("ttyGS0".."ttyGS3"): line allocation, the
 * USB-side connection and the tty-side open/close/break that reach the
 * function's callbacks. Lock order: ports[].lock > gs_port.port_lock.
 */
#include <linux/usb/u_serial.h>
#include <linux/tty.h>
#include <linux/slab.h>
#include <linux/mutex.h>
#include <linux/errno.h>
#include <linux/export.h>
#include <linux/printk.h>
#include <sim/usb.h>

// Joins two independent sides of a serial line: the USB function, attached through
// gserial_connect, and the tty, counted by gs_tty_open and gs_tty_close. A line is first allocated
// into a slot of the ports table; either side may then arrive first. The function's connect
// callback runs once both are present, and its disconnect callback when the last tty user leaves.
// These callbacks run with the port lock held and interrupts off, so they must not sleep or call
// back into code that takes that lock. The function has to be disconnected before its line is
// freed.
struct gs_port {
	struct tty_port port;     /* its lock is the port lock */
	struct gserial *port_usb; /* under port.lock */
	u8 port_num;
};

static struct portmaster {
	struct mutex lock; /* guards port */
	struct gs_port *port;
} ports[MAX_U_SERIAL_PORTS] = {
	{ __MUTEX_INITIALIZER(ports[0].lock), NULL },
	{ __MUTEX_INITIALIZER(ports[1].lock), NULL },
	{ __MUTEX_INITIALIZER(ports[2].lock), NULL },
	{ __MUTEX_INITIALIZER(ports[3].lock), NULL },
};

// Takes the lowest empty slot, holding that slot's mutex from the check to the store so two
// callers can't claim the same one. *line_num is written only on success; -EBUSY means every slot
// is taken.
int gserial_alloc_line(unsigned char *line_num)
{
	for (unsigned n = 0; n < MAX_U_SERIAL_PORTS; n++) {
		mutex_lock(&ports[n].lock);
		if (ports[n].port) {
			mutex_unlock(&ports[n].lock);
			continue;
		}
		struct gs_port *port = (struct gs_port *)kzalloc(sizeof(*port), GFP_KERNEL);
		if (!port) {
			mutex_unlock(&ports[n].lock);
			return -ENOMEM;
		}
		tty_port_init(&port->port);
		port->port_num = (u8)n;
		ports[n].port = port;
		mutex_unlock(&ports[n].lock);
		*line_num = (unsigned char)n;
		return 0;
	}
	return -EBUSY;
}
EXPORT_SYMBOL_GPL(gserial_alloc_line);

void gserial_free_line(unsigned char port_num)
{
	if (port_num >= MAX_U_SERIAL_PORTS)
		return;
	mutex_lock(&ports[port_num].lock);
	struct gs_port *port = ports[port_num].port;
	// Emptying the slot under the mutex makes the line available again, and a second free of the
	// same number finds NULL and returns.
	ports[port_num].port = NULL;
	mutex_unlock(&ports[port_num].lock);
	if (!port)
		return;
	WARN_ON(port->port_usb);
	tty_port_destroy(&port->port);
	kfree(port);
}
EXPORT_SYMBOL_GPL(gserial_free_line);

int gserial_connect(struct gserial *gser, u8 port_num)
{
	unsigned long flags;
	int status;

	if (port_num >= MAX_U_SERIAL_PORTS)
		return -ENXIO;
	struct gs_port *port = ports[port_num].port;
	if (!port) {
		pr_err("serial line %d not allocated.\n", port_num);
		return -EINVAL;
	}
	if (port->port_usb) {
		pr_err("serial line %d is in use.\n", port_num);
		return -EBUSY;
	}
	// Both endpoints need their descriptors set by now, since usb_ep_enable rejects an endpoint
	// without one. If the second enable fails the first is undone, so a failed connect leaves
	// neither on.
	status = usb_ep_enable(gser->in);
	if (status < 0)
		return status;
	status = usb_ep_enable(gser->out);
	if (status < 0) {
		usb_ep_disable(gser->in);
		return status;
	}
	// This back pointer is how gserial_disconnect finds the line; a NULL there makes a repeated
	// disconnect a no-op.
	gser->ioport = port;

	spin_lock_irqsave(&port->port.lock, flags);
	port->port_usb = gser;
	/* The function learns whether the tty side is already open. */
	if (port->port.count) {
		if (gser->connect)
			gser->connect(gser);
	} else if (gser->disconnect) {
		gser->disconnect(gser);
	}
	spin_unlock_irqrestore(&port->port.lock, flags);
	return 0;
}
EXPORT_SYMBOL_GPL(gserial_connect);

void gserial_disconnect(struct gserial *gser)
{
	struct gs_port *port = gser->ioport;
	unsigned long flags;

	if (!port)
		return;
	spin_lock_irqsave(&port->port.lock, flags);
	// Both links are cut before the endpoints go down, because usb_ep_disable runs completion
	// handlers. These then see a detached port, and they run without the port lock held.
	port->port_usb = NULL;
	gser->ioport = NULL;
	spin_unlock_irqrestore(&port->port.lock, flags);
	usb_ep_disable(gser->out);
	usb_ep_disable(gser->in);
}
EXPORT_SYMBOL_GPL(gserial_disconnect);

namespace sim {

static struct gs_port *line(unsigned n)
{
	return n < MAX_U_SERIAL_PORTS ? ports[n].port : NULL;
}

bool gs_line_allocated(unsigned n)
{
	return line(n) != NULL;
}

int gs_tty_open(unsigned n)
{
	struct gs_port *port = line(n);
	unsigned long flags;

	if (!port)
		return -ENODEV;
	spin_lock_irqsave(&port->port.lock, flags);
	// Only the step from 0 to 1 notifies the function; further opens just raise the count.
	if (port->port.count++ == 0 && port->port_usb && port->port_usb->connect)
		port->port_usb->connect(port->port_usb);
	spin_unlock_irqrestore(&port->port.lock, flags);
	return 0;
}

int gs_tty_close(unsigned n)
{
	struct gs_port *port = line(n);
	unsigned long flags;

	if (!port)
		return -ENODEV;
	spin_lock_irqsave(&port->port.lock, flags);
	// The first test keeps the count from going below zero. With two opens, the first close takes
	// 2 to 1 silently and the second takes 1 to 0 and notifies.
	if (port->port.count > 0 && --port->port.count == 0 && port->port_usb && port->port_usb->disconnect)
		port->port_usb->disconnect(port->port_usb);
	spin_unlock_irqrestore(&port->port.lock, flags);
	return 0;
}

// Returns the function's own result, or 0 when no function is attached or it has no break handler.
int gs_tty_break(unsigned n, int duration)
{
	struct gs_port *port = line(n);
	unsigned long flags;
	int status = 0;

	if (!port)
		return -ENODEV;
	spin_lock_irqsave(&port->port.lock, flags);
	if (port->port_usb && port->port_usb->send_break)
		status = port->port_usb->send_break(port->port_usb, duration);
	spin_unlock_irqrestore(&port->port.lock, flags);
	return status;
}

} // namespace sim
