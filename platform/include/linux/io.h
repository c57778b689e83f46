/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Device and reserved-memory mappings. The managed (devm_) forms belong to
 * the driver model.
 */
#include <linux/types.h>
#include <asm/io.h>

enum {
	MEMREMAP_WB = 1 << 0,
	MEMREMAP_WT = 1 << 1,
	MEMREMAP_WC = 1 << 2,
	MEMREMAP_ENC = 1 << 3,
	MEMREMAP_DEC = 1 << 4,
};

/*
 * Maps memory that is not a device: a range of the physical-address arena
 * (reserved memory) or ordinary kernel memory reached through the linear map.
 * NULL for an empty flag set or a range nothing backs.
 */
void *memremap(resource_size_t offset, size_t size, unsigned long flags);
void memunmap(void *addr);
