// SPDX-License-Identifier: GPL-2.0
/* tty ports: only the open count the gadget serial lines keep. */
#include <linux/tty.h>
#include <linux/export.h>

void tty_port_init(struct tty_port *port)
{
	spin_lock_init(&port->lock);
	port->count = 0;
}
EXPORT_SYMBOL(tty_port_init);

void tty_port_destroy(struct tty_port *port)
{
	port->count = 0;
}
EXPORT_SYMBOL(tty_port_destroy);
