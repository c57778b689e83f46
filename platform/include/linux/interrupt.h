/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Interrupt requests (kernel/irq/manage.c of 5.4, hard handlers only): one
 * descriptor per interrupt number with its action list; generic_handle_irq()
 * runs the descriptor's flow handler, which calls every action's handler in
 * hard-interrupt context with interrupts off. Interrupts are raised by the
 * board stand-ins (fake devices) or by tests through sim/irq.h.
 */
#include <linux/types.h>
#include <linux/irqdesc.h>
#include <linux/irqflags.h>
#include <linux/hardirq.h>

struct device;

enum irqreturn {
	IRQ_NONE = 0,
	IRQ_HANDLED = 1 << 0,
	IRQ_WAKE_THREAD = 1 << 1,
};
typedef enum irqreturn irqreturn_t;
#define IRQ_RETVAL(x) ((x) ? IRQ_HANDLED : IRQ_NONE)

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

#define IRQF_SHARED 0x00000080
#define IRQF_ONESHOT 0x00002000
#define IRQF_NO_SUSPEND 0x00004000
#define IRQF_TRIGGER_NONE 0x00000000

/* 0, -EINVAL (no handler, no number, shared without dev_id), -EBUSY (taken and not both shared), -ENOMEM. */
int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev_id);
/* Removes the action of dev_id after waiting out a running handler; returns its name (NULL when none). */
const void *free_irq(unsigned int irq, void *dev_id);
/* request_irq() released with the device's managed resources. */
int devm_request_irq(struct device *dev, unsigned int irq, irq_handler_t handler, unsigned long irqflags,
		     const char *devname, void *dev_id);
void devm_free_irq(struct device *dev, unsigned int irq, void *dev_id);

void disable_irq(unsigned int irq);
void disable_irq_nosync(unsigned int irq);
void enable_irq(unsigned int irq);
/* Waits until no handler of irq runs. */
void synchronize_irq(unsigned int irq);

/* Runs the flow handler of irq (called in hard-interrupt context); -EINVAL without a descriptor. */
int generic_handle_irq(unsigned int irq);
/* The flow handler of requested interrupts: every action in order. */
void handle_simple_irq(struct irq_desc *desc);
