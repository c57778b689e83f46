/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* CPU devices: /sys/devices/system/cpu/cpuN with the CPU's device-tree node. */
#include <linux/cpumask.h>
#include <linux/device.h>

/* NULL for a CPU that is not possible or whose device was never registered. */
struct device *get_cpu_device(unsigned int cpu);
