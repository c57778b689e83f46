/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * DMA and dma-buf seen from tests and tools (never included by system code):
 * IOMMU domains for devices, DMA-coherent devices, the record of cache
 * maintenance, and user-space access to dma-buf descriptors (ioctl, mmap).
 */
#include <linux/types.h>
#include <string>
#include <vector>

struct device;
struct iommu_domain;

namespace sim {

/*
 * A new IOMMU domain handing out IOVAs from iova_base up to each device's
 * DMA mask, the highest free range first.
 */
struct iommu_domain *iommu_domain_new(u64 iova_base = 0x10000000);
/* Attaches the device to the domain (NULL: detach, direct mapping). */
void iommu_attach(struct device *dev, struct iommu_domain *domain);
void set_dma_coherent(struct device *dev, bool coherent);
/*
 * A device-side access of len bytes at iova through dev's IOMMU domain
 * (read into buf, or with write from buf). Every byte must lie in a live
 * mapping; otherwise nothing is copied, the domain's fault handler is
 * called with the first unmapped address, and -EFAULT is returned.
 * -ENODEV when dev has no domain.
 */
int iommu_dma_access(struct device *dev, u64 iova, void *buf, size_t len, bool write);
/* Live mappings of dev's domain (IOVA ranges). */
size_t iommu_mapping_count(struct device *dev);

/* One cache-maintenance operation: op "map", "unmap", "for_cpu", "for_device", "prep". */
struct dma_sync_record {
	std::string op;
	const struct device *dev;
	phys_addr_t phys;
	size_t size;
	int dir;
};
std::vector<dma_sync_record> dma_sync_log();
void dma_sync_log_clear();

/* ioctl() on a descriptor of the calling task (dma-bufs, anonymous files, any
 * open file). arg is user memory for the call. */
long fd_ioctl(int fd, unsigned int cmd, void *arg, size_t arg_len);
/* close() of such a descriptor. */
int fd_close(int fd);
/* Number of open descriptors of the calling task. */
int fd_count();
/*
 * mmap(NULL, len, PROT_READ|PROT_WRITE, MAP_SHARED, fd, pgoff << PAGE_SHIFT):
 * the address in *addr (also registered as user memory), or -errno
 * (-EOVERFLOW when pgoff plus the length wraps). The mapping holds the file
 * until fd_munmap, so closing the descriptor does not release it.
 */
int fd_mmap(int fd, size_t len, unsigned long pgoff, void **addr);
void fd_munmap(void *addr, size_t len);

} // namespace sim
