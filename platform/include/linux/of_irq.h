/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Interrupt specifiers of the device tree mapped to Linux interrupt numbers:
 * each (controller, specifier) pair gets one number, from 1 up, the first
 * time it is mapped. A GIC-style three-cell specifier <type num flags> is
 * hardware interrupt num + 32 (SPI, type 0) or num + 16 (PPI).
 */
#include <linux/of.h>

unsigned int irq_of_parse_and_map(struct device_node *node, int index);
int of_irq_count(struct device_node *dev);
int of_irq_get(struct device_node *dev, int index);
int of_irq_get_byname(struct device_node *dev, const char *name);
/* The hardware interrupt behind a mapped number (0 when unmapped). */
unsigned long irq_to_hwirq(unsigned int irq);
