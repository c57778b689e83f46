/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Streaming DMA mapping of scatter lists and single ranges, cache
 * maintenance and DMA masks. A device attached to an IOMMU domain gets
 * IO-virtual addresses from its domain; other devices get physical addresses
 * (direct mapping). Cache maintenance is recorded (sim/dma.h) and skipped for
 * DMA-coherent devices.
 */
#include <linux/types.h>
#include <linux/dma-direction.h>
#include <linux/scatterlist.h>
#include <linux/err.h>

struct device;

#define DMA_ATTR_WRITE_BARRIER (1UL << 0)
#define DMA_ATTR_WEAK_ORDERING (1UL << 1)
#define DMA_ATTR_WRITE_COMBINE (1UL << 2)
#define DMA_ATTR_NON_CONSISTENT (1UL << 3)
#define DMA_ATTR_NO_KERNEL_MAPPING (1UL << 4)
#define DMA_ATTR_SKIP_CPU_SYNC (1UL << 5)
#define DMA_ATTR_FORCE_CONTIGUOUS (1UL << 6)
#define DMA_ATTR_ALLOC_SINGLE_PAGES (1UL << 7)
#define DMA_ATTR_NO_WARN (1UL << 8)
#define DMA_ATTR_PRIVILEGED (1UL << 9)

#define DMA_BIT_MASK(n) (((n) == 64) ? ~0ULL : ((1ULL << (n)) - 1))
#define DMA_MAPPING_ERROR (~(dma_addr_t)0)

int dma_map_sg_attrs(struct device *dev, struct scatterlist *sg, int nents, enum dma_data_direction dir,
		     unsigned long attrs);
void dma_unmap_sg_attrs(struct device *dev, struct scatterlist *sg, int nents, enum dma_data_direction dir,
			unsigned long attrs);
/* One kernel-virtual range for a direct-mapped device: its physical address (IOMMU devices: DMA_MAPPING_ERROR). */
dma_addr_t dma_map_single_attrs(struct device *dev, void *ptr, size_t size, enum dma_data_direction dir,
				 unsigned long attrs);
#define dma_map_single(d, p, s, r) dma_map_single_attrs(d, p, s, r, 0)
#define dma_map_sg(d, s, n, r) dma_map_sg_attrs(d, s, n, r, 0)
#define dma_unmap_sg(d, s, n, r) dma_unmap_sg_attrs(d, s, n, r, 0)

void dma_sync_sg_for_cpu(struct device *dev, struct scatterlist *sg, int nelems, enum dma_data_direction dir);
void dma_sync_sg_for_device(struct device *dev, struct scatterlist *sg, int nelems, enum dma_data_direction dir);
void dma_sync_single_for_cpu(struct device *dev, dma_addr_t addr, size_t size, enum dma_data_direction dir);
void dma_sync_single_for_device(struct device *dev, dma_addr_t addr, size_t size, enum dma_data_direction dir);

int dma_set_mask(struct device *dev, u64 mask);
int dma_set_coherent_mask(struct device *dev, u64 mask);
static inline int dma_set_mask_and_coherent(struct device *dev, u64 mask)
{
	int rc = dma_set_mask(dev, mask);
	if (rc == 0)
		dma_set_coherent_mask(dev, mask);
	return rc;
}

/* Direct (non-IOMMU) DMA operations over [dma_base, dma_base + size) for the device. */
void arch_setup_dma_ops(struct device *dev, u64 dma_base, u64 size, const void *iommu, bool coherent);
bool dev_is_dma_coherent(struct device *dev);
/* Cleans and invalidates the CPU caches over a range before it is used non-coherently. */
void arch_dma_prep_coherent(struct page *page, size_t size);
