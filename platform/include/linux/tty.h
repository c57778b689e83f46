/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The tty port as the gadget serial-line layer uses it: an open count and
 * the port's lock. No line discipline, termios or tty_struct; user space
 * "opens" a line through sim::gs_tty_open() (sim/usb.h).
 */
#include <linux/types.h>
#include <linux/spinlock.h>

struct tty_port {
	spinlock_t lock;
	int count; /* opens; under lock */
};

void tty_port_init(struct tty_port *port);
void tty_port_destroy(struct tty_port *port);
