/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Device-id tables that drivers match on and modules advertise. */
#include <linux/types.h>

typedef unsigned long kernel_ulong_t;

/* One device-tree match: an empty entry (all strings empty) ends a table. */
struct of_device_id {
	char name[32];
	char type[32];
	char compatible[128];
	const void *data;
};

#define PLATFORM_NAME_SIZE 20
struct platform_device_id {
	char name[PLATFORM_NAME_SIZE];
	kernel_ulong_t driver_data;
};

/* Input handlers match devices by these; an empty table entry ends it. */
struct input_device_id {
	unsigned long flags;
	unsigned long evbit[1];
	unsigned long driver_info;
};
