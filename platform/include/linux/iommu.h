/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * IOMMU domains as seen by DMA mapping: a device attached to a domain gets
 * IO-virtual addresses from it; devices of one domain share its address
 * space. Domains are made and devices attached by the board (sim/dma.h).
 */
#include <linux/types.h>

struct device;

struct iommu_domain {
	unsigned type;
	unsigned long pgsize_bitmap;
	int id;
};

#define IOMMU_DOMAIN_DMA 3

/* The domain the device is attached to, or NULL. */
struct iommu_domain *iommu_get_domain_for_dev(struct device *dev);
