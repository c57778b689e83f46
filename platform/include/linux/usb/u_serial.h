/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The gadget serial-line layer: a pool of MAX_U_SERIAL_PORTS "ttyGS" lines
 * shared by every serial function. A function takes a line per instance
 * (gserial_alloc_line), connects its bulk endpoints to it when the host
 * selects the data interface (gserial_connect) and hears of the tty side
 * through its callbacks: connect when the line is opened while connected
 * (or connected while open), disconnect when it is closed, send_break for
 * a break. The callbacks run with the line's port lock held, interrupts
 * off. No data moves over the endpoints in the stand-in.
 */
#include <linux/types.h>
#include <linux/usb/composite.h>
#include <linux/usb/cdc.h>

#define MAX_U_SERIAL_PORTS 4

struct gs_port;

struct f_serial_opts {
	struct usb_function_instance func_inst;
	u8 port_num;
};

struct gserial {
	struct usb_function func;
	struct gs_port *ioport; /* the line while connected */
	struct usb_ep *in;
	struct usb_ep *out;
	struct usb_cdc_line_coding port_line_coding;
	void (*connect)(struct gserial *p);
	void (*disconnect)(struct gserial *p);
	int (*send_break)(struct gserial *p, int duration);
};

/* A free line's number in *port_line; -EBUSY when all are taken, -ENOMEM. */
int gserial_alloc_line(unsigned char *port_line);
void gserial_free_line(unsigned char port_line);
/* Enables gser's endpoints on the line: -ENXIO/-EINVAL for no such line, -EBUSY when connected elsewhere. */
int gserial_connect(struct gserial *gser, u8 port_num);
void gserial_disconnect(struct gserial *gser);
