// SPDX-License-Identifier: GPL-2.0
/*
 * Streaming DMA mapping (kernel/dma/mapping.c with the direct and IOMMU
 * back ends): a device attached to an IOMMU domain gets IOVAs from the
 * domain's range allocator, top-down below the device's DMA mask (one
 * contiguous IOVA range per dma_map_sg call, merged into one DMA segment
 * like the IOMMU DMA layer does; 0 mapped when the domain is full); other
 * devices get the
 * physical addresses segment by segment. Cache maintenance is recorded in
 * order; DMA-coherent devices and DMA_ATTR_SKIP_CPU_SYNC need none.
 */
#include <map>
#include <mutex>
#include <vector>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/device.h>
#include <linux/dma-mapping.h>
#include <linux/iommu.h>
#include <linux/iova.h>
#include <linux/printk.h>
#include <asm/memory.h>
#include <sim/dma.h>
#include <sim/phys.h>
#include "../time/simloop.h"

namespace {

// Turns scatter lists and buffers into device addresses and logs the cache operations for
// non-coherent devices. The setup calls write per-device settings into devs() and the mapping
// calls read them: a device with a domain gets a range from that domain's iovad, another gets its
// physical address back. sim::iommu_dma_access() then plays the device, following maps back to
// host memory or reporting a fault to the domain's handler. g_lock guards devices and domains, is
// not recursive, and is released before a fault handler runs.
struct iommu_segment {
	u64 iova; /* first mapped byte */
	phys_addr_t phys;
	size_t len;
};

// One of these is made per dma_map_sg_attrs() call. The segments lie in list order, with holes
// where an entry's offset or the rounding to whole pages leaves bytes unmapped.
struct iommu_mapping {
	u64 size; /* IOVA space taken from start */
	std::vector<iommu_segment> segs;
};

// Each key in maps is the start of a range held in iovad. The two are changed together under
// g_lock, so a range can't be handed out again while its old mapping is still listed.
struct domain_state {
	struct iommu_domain dom;
	struct iova_domain iovad; /* its own lock; taken under g_lock */
	std::map<u64, iommu_mapping> maps; /* by start IOVA; g_lock */
};

/* The domain is the first member (the type is not standard-layout, so no container_of). */
domain_state *state_of(struct iommu_domain *domain)
{
	return reinterpret_cast<domain_state *>(domain);
}

// An entry appears when a setup call first names the device. Until then lookups behave as these
// defaults do: no domain, not coherent, a 32-bit mask.
struct dev_state {
	struct iommu_domain *domain = nullptr;
	bool coherent = false;
	u64 dma_mask = DMA_BIT_MASK(32);
	u64 coherent_mask = DMA_BIT_MASK(32);
};

std::mutex &g_lock = *new std::mutex;
std::map<const struct device *, dev_state> &devs()
{
	static auto *m = new std::map<const struct device *, dev_state>;
	return *m;
}
/*
 * The cache-maintenance log: the last sync_log_size operations in a ring
 * under a lock of its own, so recording one costs no allocation and does
 * not wait on the mapping registry.
 */
struct sync_entry {
	const char *op; /* a literal */
	const struct device *dev;
	phys_addr_t phys;
	size_t size;
	int dir;
};
constexpr size_t sync_log_size = 65536;

struct sync_ring {
	std::mutex lock;
	// Counts on without wrapping at the ring size; the slot is this value modulo sync_log_size.
	// That lets a reader tell a full ring from a partly filled one.
	u64 next = 0; /* records written; lock */
	sync_entry ents[sync_log_size]; /* lock */
};

sync_ring &sync_log()
{
	// Kept on the heap because the ring is large, and left allocated so that late callers can
	// still record.
	static auto *r = new sync_ring;
	return *r;
}
int g_next_domain_id = 1;

void record(const char *op, const struct device *dev, phys_addr_t phys, size_t size, int dir)
{
	sync_ring &r = sync_log();
	std::lock_guard<std::mutex> lk(r.lock);
	// Once the ring is full, this overwrites the oldest record.
	r.ents[r.next++ % sync_log_size] = {op, dev, phys, size, dir};
}

// Takes g_lock, so a caller that already holds it would deadlock. An unknown device counts as
// non-coherent and gets its cache operations logged.
bool coherent(const struct device *dev)
{
	std::lock_guard<std::mutex> lk(g_lock);
	auto it = devs().find(dev);
	return it != devs().end() && it->second.coherent;
}

} // namespace

struct iommu_domain *iommu_get_domain_for_dev(struct device *dev)
{
	std::lock_guard<std::mutex> lk(g_lock);
	auto it = devs().find(dev);
	return it == devs().end() ? nullptr : it->second.domain;
}
EXPORT_SYMBOL(iommu_get_domain_for_dev);

bool dev_is_dma_coherent(struct device *dev)
{
	return coherent(dev);
}

int dma_map_sg_attrs(struct device *dev, struct scatterlist *sgl, int nents, enum dma_data_direction dir,
		     unsigned long attrs)
{
	if (nents <= 0 || dir == DMA_NONE)
		return 0;
	// This lookup and coherent() each take and drop g_lock, which is why they come before the
	// locked block below.
	struct iommu_domain *domain = iommu_get_domain_for_dev(dev);
	bool sync = !(attrs & DMA_ATTR_SKIP_CPU_SYNC) && !coherent(dev);
	struct scatterlist *sg;
	int i;
	if (sync)
		for_each_sg(sgl, sg, nents, i)
			record("map", dev, sg_phys(sg), sg->length, dir);
	if (!domain) {
		for_each_sg(sgl, sg, nents, i) {
			// Without a domain the device sees physical memory directly, so each entry keeps a
			// segment of its own and the full count is returned.
			sg->dma_address = sg_phys(sg);
			sg->dma_length = sg->length;
		}
		return nents;
	}
	u64 total = 0;
	// Each entry takes whole pages, counted from the start of the page its offset is relative to.
	// With 4 KiB pages, offset 0x200 and length 0x1000 take 0x2000 bytes; a second entry with
	// offset 0 and length 0x1000 brings the total to 0x3000.
	for_each_sg(sgl, sg, nents, i)
		total += PAGE_ALIGN((u64)sg->offset + sg->length);
	u64 iova;
	{
		std::lock_guard<std::mutex> lk(g_lock);
		auto *ds = state_of(domain);
		auto it = devs().find(dev);
		u64 mask = it == devs().end() ? DMA_BIT_MASK(32) : it->second.dma_mask;
		unsigned long shift = iova_shift(&ds->iovad);
		// The limit is the last page number the mask reaches, inclusive. In an empty domain with a
		// 32-bit mask, the three pages of the example are aligned to four and start at page
		// 0xffffc, which is IOVA 0xffffc000.
		struct iova *range = alloc_iova(&ds->iovad, (unsigned long)(total >> shift),
						(unsigned long)(mask >> shift), true);
		if (!range)
			return 0;
		iova = (u64)range->pfn_lo << shift;
		iommu_mapping m{total, {}};
		u64 at = iova;
		for_each_sg(sgl, sg, nents, i) {
			// The offset within the page is kept, so the example's segments begin at 0xffffc200
			// and 0xffffe000. The step to the next entry must use the same rounding as the total
			// above, or segments would run past the range.
			m.segs.push_back({at + sg->offset, sg_phys(sg), sg->length});
			at += PAGE_ALIGN((u64)sg->offset + sg->length);
		}
		ds->maps[iova] = std::move(m);
	}
	// The unmap subtracts the offset again to find the key in maps, so the caller must leave this
	// address and the offset unchanged.
	sgl->dma_address = iova + sgl->offset;
	// The clamp keeps a total above UINT_MAX from wrapping in the narrowing cast.
	sgl->dma_length = (unsigned int)min<u64>(total, UINT_MAX);
	// The whole list is one DMA segment carried by the first entry. The others are marked
	// unusable, and the return value of 1 tells the caller to walk just that one.
	for_each_sg(sg_next(sgl), sg, nents - 1, i) {
		sg->dma_address = DMA_MAPPING_ERROR;
		sg->dma_length = 0;
	}
	return 1;
}
EXPORT_SYMBOL(dma_map_sg_attrs);

dma_addr_t dma_map_single_attrs(struct device *dev, void *ptr, size_t size, enum dma_data_direction dir,
				 unsigned long attrs)
{
	if (!size || dir == DMA_NONE)
		return DMA_MAPPING_ERROR;
	if (iommu_get_domain_for_dev(dev)) {
		pr_warn_once("dma: dma_map_single through an IOMMU domain is not supported\n");
		return DMA_MAPPING_ERROR;
	}
	// Only devices without a domain get here, so the physical address serves as the DMA address.
	phys_addr_t phys = virt_to_phys(ptr);
	if (!(attrs & DMA_ATTR_SKIP_CPU_SYNC) && !coherent(dev))
		record("map", dev, phys, (unsigned int)size, dir);
	return phys;
}
EXPORT_SYMBOL(dma_map_single_attrs);

void dma_unmap_sg_attrs(struct device *dev, struct scatterlist *sgl, int nents, enum dma_data_direction dir,
			unsigned long attrs)
{
	if (struct iommu_domain *domain = nents > 0 ? iommu_get_domain_for_dev(dev) : nullptr) {
		std::lock_guard<std::mutex> lk(g_lock);
		auto *ds = state_of(domain);
		u64 iova = sgl->dma_address - sgl->offset;
		// erase() reports whether the address was a known mapping, so an unknown one frees
		// nothing. Both steps share one hold of g_lock, which keeps dma_map_sg_attrs() from
		// reusing the range halfway.
		if (ds->maps.erase(iova))
			free_iova(&ds->iovad, (unsigned long)(iova >> iova_shift(&ds->iovad)));
	}
	if (attrs & DMA_ATTR_SKIP_CPU_SYNC || coherent(dev))
		return;
	struct scatterlist *sg;
	int i;
	for_each_sg(sgl, sg, nents, i)
		record("unmap", dev, sg_phys(sg), sg->length, dir);
}
EXPORT_SYMBOL(dma_unmap_sg_attrs);

void dma_sync_sg_for_cpu(struct device *dev, struct scatterlist *sgl, int nelems, enum dma_data_direction dir)
{
	if (coherent(dev))
		return;
	struct scatterlist *sg;
	int i;
	for_each_sg(sgl, sg, nelems, i)
		record("for_cpu", dev, sg_phys(sg), sg->length, dir);
}
EXPORT_SYMBOL(dma_sync_sg_for_cpu);

void dma_sync_sg_for_device(struct device *dev, struct scatterlist *sgl, int nelems, enum dma_data_direction dir)
{
	if (coherent(dev))
		return;
	struct scatterlist *sg;
	int i;
	for_each_sg(sgl, sg, nelems, i)
		record("for_device", dev, sg_phys(sg), sg->length, dir);
}
EXPORT_SYMBOL(dma_sync_sg_for_device);

/* The single-range forms take a physical address here (direct-mapped devices, as their callers use them). */
void dma_sync_single_for_cpu(struct device *dev, dma_addr_t addr, size_t size, enum dma_data_direction dir)
{
	if (!coherent(dev))
		record("for_cpu", dev, addr, size, dir);
}
EXPORT_SYMBOL(dma_sync_single_for_cpu);

void dma_sync_single_for_device(struct device *dev, dma_addr_t addr, size_t size, enum dma_data_direction dir)
{
	if (!coherent(dev))
		record("for_device", dev, addr, size, dir);
}
EXPORT_SYMBOL(dma_sync_single_for_device);

int dma_set_mask(struct device *dev, u64 mask)
{
	// A mask narrower than 24 bits is refused before anything is stored, so the earlier mask stays
	// in force.
	if (mask < DMA_BIT_MASK(24))
		return -EIO;
	std::lock_guard<std::mutex> lk(g_lock);
	devs()[dev].dma_mask = mask;
	// The device holds a pointer to its mask, which may be unset; dma_map_sg_attrs() reads the
	// copy in devs() instead.
	if (dev->dma_mask)
		*dev->dma_mask = mask;
	return 0;
}
EXPORT_SYMBOL(dma_set_mask);

int dma_set_coherent_mask(struct device *dev, u64 mask)
{
	if (mask < DMA_BIT_MASK(24))
		return -EIO;
	std::lock_guard<std::mutex> lk(g_lock);
	devs()[dev].coherent_mask = mask;
	dev->coherent_dma_mask = mask;
	return 0;
}
EXPORT_SYMBOL(dma_set_coherent_mask);

void arch_setup_dma_ops(struct device *dev, u64 dma_base, u64 size, const void *iommu, bool is_coherent)
{
	std::lock_guard<std::mutex> lk(g_lock);
	auto &st = devs()[dev];
	st.coherent = is_coherent;
	// Detaches the device from its domain, so iommu_attach() has to come after this call. The
	// masks set earlier are kept.
	st.domain = nullptr;
}

/* Virtual time of cleaning and invalidating one page from the caches. */
constexpr u64 cache_maint_ns_per_page = 125;

void arch_dma_prep_coherent(struct page *page, size_t size)
{
	record("prep", nullptr, page_to_phys(page), size, DMA_BIDIRECTIONAL);
	// A partial page costs as much as a full one: with 4 KiB pages, 10000 bytes round up to three
	// pages and add 375 ns.
	simclock::add(cache_maint_ns_per_page * (PAGE_ALIGN(size) >> PAGE_SHIFT));
}
EXPORT_SYMBOL(arch_dma_prep_coherent);

void iommu_set_fault_handler(struct iommu_domain *domain, iommu_fault_handler_t handler, void *token)
{
	if (!domain)
		return;
	std::lock_guard<std::mutex> lk(g_lock);
	// Handler and token change under one lock, so report_iommu_fault() can't pair a new handler
	// with an old token.
	domain->handler = handler;
	domain->handler_token = token;
}
EXPORT_SYMBOL_GPL(iommu_set_fault_handler);

int report_iommu_fault(struct iommu_domain *domain, struct device *dev, unsigned long iova, int flags)
{
	iommu_fault_handler_t fn;
	void *token;
	{
		std::lock_guard<std::mutex> lk(g_lock);
		fn = domain->handler;
		token = domain->handler_token;
	}
	// Called without g_lock, so the handler may itself use the mapping calls. With no handler set,
	// the fault comes back as -ENOSYS.
	return fn ? fn(domain, dev, iova, flags, token) : -ENOSYS;
}
EXPORT_SYMBOL_GPL(report_iommu_fault);

namespace sim {

int iommu_dma_access(struct device *dev, u64 iova, void *buf, size_t len, bool write)
{
	struct iommu_domain *domain = iommu_get_domain_for_dev(dev);
	if (!domain)
		return -ENODEV;
	// The whole access is translated into host pieces before any byte moves, so a fault at its far
	// end leaves both buffers untouched.
	std::vector<std::pair<u8 *, size_t>> pieces;
	u64 at = iova, end = iova + len, bad = 0;
	// A length that wraps past the top of the address space counts as a fault and is reported at
	// the start address.
	bool fault = end < iova;
	{
		std::lock_guard<std::mutex> lk(g_lock);
		auto *ds = state_of(domain);
		while (!fault && at < end) {
			const iommu_segment *seg = nullptr;
			// upper_bound() finds the first mapping that starts above the address. The one before
			// it is the sole candidate, because ranges don't overlap.
			auto it = ds->maps.upper_bound(at);
			if (it != ds->maps.begin()) {
				--it;
				for (const iommu_segment &s : it->second.segs)
					if (at >= s.iova && at < s.iova + s.len)
						seg = &s;
			}
			u8 *host = seg ? (u8 *)sim::phys_to_host(seg->phys + (at - seg->iova),
								 min<u64>(end, seg->iova + seg->len) - at) : nullptr;
			// Either no segment covers the address or its physical range has no host memory. In
			// the mapping example, a read running past 0xffffd1ff faults at 0xffffd200, in the
			// hole before the second segment.
			if (!host) {
				fault = true;
				bad = at;
				break;
			}
			// Stops at the end of the segment or of the access, whichever comes first; the next
			// round looks up the rest.
			size_t n = (size_t)(min<u64>(end, seg->iova + seg->len) - at);
			pieces.push_back({host, n});
			at += n;
		}
	}
	if (fault) {
		// bad stays 0 when the length wrapped, and then the start of the access is reported.
		report_iommu_fault(domain, dev, (unsigned long)(bad ? bad : iova),
				   write ? IOMMU_FAULT_WRITE : IOMMU_FAULT_READ);
		return -EFAULT;
	}
	u8 *p = (u8 *)buf;
	for (auto &[host, n] : pieces) {
		if (write)
			memcpy(host, p, n);
		else
			memcpy(p, host, n);
		p += n;
	}
	return 0;
}

size_t iommu_mapping_count(struct device *dev)
{
	struct iommu_domain *domain = iommu_get_domain_for_dev(dev);
	if (!domain)
		return 0;
	std::lock_guard<std::mutex> lk(g_lock);
	return state_of(domain)->maps.size();
}

struct iommu_domain *iommu_domain_new(u64 iova_base)
{
	auto *ds = new domain_state();
	std::lock_guard<std::mutex> lk(g_lock);
	ds->dom.type = IOMMU_DOMAIN_DMA;
	ds->dom.pgsize_bitmap = PAGE_SIZE;
	ds->dom.id = g_next_domain_id++;
	// The base becomes the lowest page the allocator may give out. Using the page size as granule
	// makes the page-rounded totals of dma_map_sg_attrs() a whole number of units.
	init_iova_domain(&ds->iovad, PAGE_SIZE, (unsigned long)(iova_base >> PAGE_SHIFT));
	return &ds->dom;
}

void iommu_attach(struct device *dev, struct iommu_domain *domain)
{
	std::lock_guard<std::mutex> lk(g_lock);
	devs()[dev].domain = domain;
}

void set_dma_coherent(struct device *dev, bool is_coherent)
{
	std::lock_guard<std::mutex> lk(g_lock);
	devs()[dev].coherent = is_coherent;
}

std::vector<dma_sync_record> dma_sync_log()
{
	sync_ring &r = sync_log();
	std::lock_guard<std::mutex> lk(r.lock);
	std::vector<dma_sync_record> out;
	// After 65540 records the first four have been overwritten, so the copy starts at 4 and the
	// result stays in order, oldest first.
	u64 first = r.next > sync_log_size ? r.next - sync_log_size : 0;
	out.reserve(r.next - first);
	for (u64 i = first; i < r.next; i++) {
		const sync_entry &e = r.ents[i % sync_log_size];
		out.push_back({e.op, e.dev, e.phys, e.size, e.dir});
	}
	return out;
}

void dma_sync_log_clear()
{
	sync_ring &r = sync_log();
	std::lock_guard<std::mutex> lk(r.lock);
	// Resetting the counter is enough: the reader stops at next, so old slots stay out of sight
	// until they are overwritten.
	r.next = 0;
}

} // namespace sim
