/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Raising interrupts from tests and board stand-ins (never included by
 * system code).
 */
#include <linux/types.h>

namespace sim {

/*
 * Delivers irq now on cpu, as the interrupt controller would: enters hard
 * interrupt context (interrupts off, the CPU's idle task current) and runs
 * generic_handle_irq(). Returns what generic_handle_irq returned.
 */
int raise_irq(unsigned int irq, int cpu = 0);

/* Interrupts delivered to irq with no action, or whose every handler said IRQ_NONE. */
unsigned long irq_unhandled_count(unsigned int irq);
/* Deliveries of irq so far (handled or not). */
unsigned long irq_handled_count(unsigned int irq);

} // namespace sim
