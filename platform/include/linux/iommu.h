/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * IOMMU domains as seen by DMA mapping: a device attached to a domain gets
 * IO-virtual addresses from it; devices of one domain share its address
 * space. Domains are made and devices attached by the board (sim/dma.h).
 * A device access outside the live mappings raises the domain's fault
 * handler (report_iommu_fault), as the System MMU does.
 */
#include <linux/types.h>

struct device;

struct iommu_domain;

/* A translation fault: the handler returns 0 when it handled it, else -ENOSYS. */
typedef int (*iommu_fault_handler_t)(struct iommu_domain *domain, struct device *dev, unsigned long iova,
				     int flags, void *token);
#define IOMMU_FAULT_READ 0x0
#define IOMMU_FAULT_WRITE 0x1

struct iommu_domain {
	unsigned type;
	unsigned long pgsize_bitmap;
	iommu_fault_handler_t handler;
	void *handler_token;
	int id;
};

#define IOMMU_DOMAIN_DMA 3

/* The domain the device is attached to, or NULL. */
struct iommu_domain *iommu_get_domain_for_dev(struct device *dev);

/* Sets (or with NULL clears) the domain's fault handler. */
void iommu_set_fault_handler(struct iommu_domain *domain, iommu_fault_handler_t handler, void *token);
/* Calls the domain's fault handler; -ENOSYS when there is none. */
int report_iommu_fault(struct iommu_domain *domain, struct device *dev, unsigned long iova, int flags);
