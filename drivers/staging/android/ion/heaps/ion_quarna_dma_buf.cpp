// SPDX-License-Identifier: GPL-2.0
/*
 * The dma-buf export layer of ION buffers: one device mapping per IOMMU
 * domain shared by all attachments of that domain, cache maintenance for
 * cached unprotected buffers, user and kernel mappings, and release. A heap's
 * own dma-buf operation, where it has one, replaces each of these.
 */
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/device.h>
#include <linux/of.h>
#include <linux/iommu.h>
#include <linux/dma-mapping.h>
#include <linux/timekeeping.h>
#include <linux/printk.h>
#include "../ion.h"

namespace {

/* Set with skip-CPU-sync on every attachment of a non-cached buffer; compared on look-up. */
constexpr unsigned long ION_DMA_ATTR_NONCACHED = 1UL << 9;
/* Tear the mapping down as soon as its use count reaches 0. */
constexpr unsigned long ION_DMA_ATTR_UNMAP_IMMEDIATE = 1UL << 20;

// One device mapping of the buffer, with its own copy of the scatterlist so that the DMA addresses
// of different domains do not overwrite each other. buffer->lock guards its place on
// buffer->attachments and its mapcnt. An entry whose count is back at 0 normally stays listed for
// the next map call and is torn down at release.
struct ion_iovm_map {
	struct list_head list;
	// The device that created the mapping. It stands for its whole domain on look-up and is the
	// one used to unmap, whichever attachment drops the last use.
	struct device *dev;
	struct sg_table table;
	// Attributes of the attachment that created the mapping; attachments that join later may
	// differ in every bit but the non-cached one.
	unsigned long attrs;
	// Counts outstanding map calls, not attachments: one attachment that maps twice adds 2.
	int mapcnt;
	// Set when the DMA address came from the protection descriptor. No DMA API mapping exists
	// then, so ion_iovmm_unmap must leave the table alone.
	bool secure;
};

/* The protection descriptor of protected buffers (its first words). */
struct ion_buffer_prot_info {
	// Multiplied by chunk_size this gives the length of the single DMA range that starts at
	// dma_addr: 16 chunks of 0x10000 bytes make 0x100000.
	u32 chunk_count;
	u32 dma_addr;
	u32 flags;
	u32 chunk_size;
};

bool cached_unprotected(const struct ion_buffer *buffer)
{
	return ion_buffer_cached(buffer) && !ion_buffer_protected(buffer);
}

/*
 * Devices behind one IOMMU domain share a mapping; devices without a domain
 * share one only with the same device.
 */
bool same_domain(struct device *a, struct device *b)
{
	struct iommu_domain *da = iommu_get_domain_for_dev(a);
	struct iommu_domain *db = iommu_get_domain_for_dev(b);
	// Without this test two devices that both lack a domain would compare equal as NULL == NULL
	// and wrongly share DMA addresses.
	if (!da || !db)
		return a == b;
	return da == db;
}

// Call with buffer->lock held and after adjust_attrs_locked: the non-cached bit is part of the
// match, so an attachment whose bit is not yet set would miss the existing mapping of a non-cached
// buffer.
struct ion_iovm_map *find_iovm_map_locked(struct ion_buffer *buffer, struct dma_buf_attachment *a)
{
	struct ion_iovm_map *map;
	list_for_each_entry(map, &buffer->attachments, list) {
		if (same_domain(map->dev, a->dev) &&
		    (map->attrs & ION_DMA_ATTR_NONCACHED) == (a->dma_map_attrs & ION_DMA_ATTR_NONCACHED))
			return map;
	}
	return NULL;
}

// Both map and unmap call this before the look-up; it only sets bits, so repeating it changes
// nothing.
void adjust_attrs_locked(struct ion_buffer *buffer, struct dma_buf_attachment *a)
{
	if (!ion_buffer_cached(buffer))
		a->dma_map_attrs |= DMA_ATTR_SKIP_CPU_SYNC | ION_DMA_ATTR_NONCACHED;
}

// Builds an entry that is neither listed nor mapped yet, so no lock is needed. The zeroed
// allocation leaves mapcnt at 0 and secure false.
struct ion_iovm_map *ion_iovmm_map_create(struct ion_buffer *buffer, struct dma_buf_attachment *a)
{
	auto *map = (struct ion_iovm_map *)kzalloc(sizeof(struct ion_iovm_map), GFP_KERNEL);
	if (!map)
		return NULL;
	struct sg_table *src = buffer->sg_table;
	// orig_nents counts the entries that describe pages, whereas nents may be smaller once a DMA
	// mapping has merged some.
	if (sg_alloc_table(&map->table, src->orig_nents, GFP_KERNEL)) {
		kfree(map);
		return NULL;
	}
	struct scatterlist *sg, *dst = map->table.sgl;
	unsigned int i;
	for_each_sg(src->sgl, sg, src->orig_nents, i) {
		sg_set_page(dst, sg_page(sg), sg->length, sg->offset);
		dst = sg_next(dst);
	}
	map->dev = a->dev;
	map->attrs = a->dma_map_attrs;
	return map;
}

// Frees memory only: the entry must already be off the list, or never have been on it, and any DMA
// mapping must be undone first.
void ion_iovmm_map_free(struct ion_iovm_map *map)
{
	sg_free_table(&map->table);
	kfree(map);
}

// CPU sync is skipped because ion_unmap_dma_buf does the cache maintenance itself beforehand. The
// DMA API expects the entry count that was given to the map call, hence orig_nents and not the
// merged nents.
void ion_iovmm_unmap(struct ion_iovm_map *map, enum dma_data_direction dir)
{
	if (!map->secure)
		dma_unmap_sg_attrs(map->dev, map->table.sgl, (int)map->table.orig_nents, dir,
				   map->attrs | DMA_ATTR_SKIP_CPU_SYNC);
}

// Only the presence of the property counts, not its value; a device without a device tree node
// yields false.
bool device_is_tzmp(struct device *dev)
{
	return dev->of_node && of_find_property(dev->of_node, "morvane,tzmp", NULL);
}

// Looks for a shared mapping under the lock, builds a new one with the lock dropped, then takes
// the lock again to publish it. Failures come back as an encoded -ENOMEM, with nothing left on the
// list.
struct sg_table *ion_map_dma_buf(struct dma_buf_attachment *a, enum dma_data_direction dir)
{
	struct ion_buffer *buffer = (struct ion_buffer *)a->dmabuf->priv;
	if (buffer->heap->buf_ops.map_dma_buf)
		return buffer->heap->buf_ops.map_dma_buf(a, dir);
	ktime_t begin = ktime_get();
	mutex_lock(&buffer->lock);
	adjust_attrs_locked(buffer, a);
	struct ion_iovm_map *map = find_iovm_map_locked(buffer, a);
	if (map) {
		// The count must rise before the lock is dropped, or a concurrent last unmap with
		// immediate teardown could free the entry.
		map->mapcnt++;
		mutex_unlock(&buffer->lock);
		goto sync;
	}
	mutex_unlock(&buffer->lock);

	map = ion_iovmm_map_create(buffer, a);
	if (!map)
		return (struct sg_table *)ERR_PTR(-ENOMEM);
	if (ion_buffer_protected(buffer) && buffer->priv_virt && device_is_tzmp(a->dev)) {
		auto *info = (const struct ion_buffer_prot_info *)buffer->priv_virt;
		// The protected buffer is presented as one contiguous range, so the list ends after its
		// first entry. orig_nents keeps the allocated size, which sg_free_table needs.
		sg_mark_end(map->table.sgl);
		map->table.nents = 1;
		map->table.sgl->dma_address = info->dma_addr;
		map->table.sgl->dma_length = info->chunk_count * info->chunk_size;
		map->secure = true;
	} else {
		// The result can be below orig_nents when neighbouring entries are merged; 0 means
		// failure.
		int nents = dma_map_sg_attrs(a->dev, map->table.sgl, (int)map->table.orig_nents, dir,
					     a->dma_map_attrs | DMA_ATTR_SKIP_CPU_SYNC);
		if (nents <= 0) {
			ion_iovmm_map_free(map);
			return (struct sg_table *)ERR_PTR(-ENOMEM);
		}
		map->table.nents = (unsigned)nents;
	}

	mutex_lock(&buffer->lock);
	{
		// The lock was released while mapping, so the look-up is repeated. Otherwise one domain
		// could get two entries, and later look-ups would reach only the first.
		struct ion_iovm_map *other = find_iovm_map_locked(buffer, a);
		if (other) {
			/* Another caller mapped the same domain meanwhile: use its mapping. */
			ion_iovmm_unmap(map, dir);
			ion_iovmm_map_free(map);
			map = other;
		} else {
			list_add(&map->list, &buffer->attachments);
		}
		// Reached for both outcomes: a new entry goes from 0 to 1, an entry found meanwhile gains
		// one more use.
		map->mapcnt++;
	}
	mutex_unlock(&buffer->lock);
sync:
	// Runs for reused mappings too, since the CPU may have written to the buffer after the earlier
	// map call.
	if (!(a->dma_map_attrs & DMA_ATTR_SKIP_CPU_SYNC) && cached_unprotected(buffer))
		dma_sync_sg_for_device(a->dev, map->table.sgl, (int)map->table.orig_nents, dir);
	ion_bltin_event_record(ION_BLTIN_EVENT_MAP_DMA_BUF, buffer, begin);
	// The table belongs to the mapping and is shared by every attachment of the domain, so the
	// caller must neither change nor free it.
	return &map->table;
}

// Drops one use of the shared mapping, which is found again by domain rather than through the
// table argument.
void ion_unmap_dma_buf(struct dma_buf_attachment *a, struct sg_table *table, enum dma_data_direction dir)
{
	struct ion_buffer *buffer = (struct ion_buffer *)a->dmabuf->priv;
	if (buffer->heap->buf_ops.unmap_dma_buf) {
		buffer->heap->buf_ops.unmap_dma_buf(a, table, dir);
		return;
	}
	ktime_t begin = ktime_get();
	// The sync comes before the count drops, while the caller's own use still keeps the table
	// alive.
	if (!(a->dma_map_attrs & DMA_ATTR_SKIP_CPU_SYNC) && cached_unprotected(buffer))
		dma_sync_sg_for_cpu(a->dev, table->sgl, (int)table->orig_nents, dir);
	struct ion_iovm_map *drop = NULL;
	mutex_lock(&buffer->lock);
	adjust_attrs_locked(buffer, a);
	struct ion_iovm_map *map = find_iovm_map_locked(buffer, a);
	// A missing entry or a count already at 0 is only warned about once; the count is left as it
	// is and never goes negative.
	if (!map) {
		WARN_ONCE(1, "no mapping of the buffer for %s", dev_name(a->dev));
	} else if (map->mapcnt <= 0) {
		WARN_ONCE(1, "unbalanced unmap of the buffer for %s", dev_name(a->dev));
	} else if (--map->mapcnt == 0 && (a->dma_map_attrs & ION_DMA_ATTR_UNMAP_IMMEDIATE)) {
		// Unlinking under the lock makes the entry unreachable for new look-ups, so the teardown
		// can follow after the lock is released.
		list_del(&map->list);
		drop = map;
	}
	mutex_unlock(&buffer->lock);
	if (drop) {
		ion_iovmm_unmap(drop, dir);
		ion_iovmm_map_free(drop);
	}
	ion_bltin_event_record(ION_BLTIN_EVENT_UNMAP_DMA_BUF, buffer, begin);
}

// Runs when the last reference to the dma-buf is gone. Mappings kept at count 0 for reuse are
// finally torn down here, before the buffer itself is destroyed.
void ion_dma_buf_release(struct dma_buf *dmabuf)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	if (buffer->heap->buf_ops.release) {
		buffer->heap->buf_ops.release(dmabuf);
		return;
	}
	ion_remove_bltin_buffer(to_bltin_heap(buffer->heap), buffer);
	struct ion_iovm_map *map, *tmp;
	list_for_each_entry_safe(map, tmp, &buffer->attachments, list) {
		// A leftover count is reported, but the mapping is torn down all the same because its
		// pages are about to go.
		if (map->mapcnt)
			WARN(1, "iova_map refcount leak found for %s\n", dev_name(map->dev));
		list_del(&map->list);
		// The entry does not record the direction it was mapped with, so the one that covers both
		// is used.
		ion_iovmm_unmap(map, DMA_BIDIRECTIONAL);
		ion_iovmm_map_free(map);
	}
	ion_buffer_destroy(ion_device_get(), buffer);
}

/* The first mapping in use by a device that needs cache maintenance. */
struct ion_iovm_map *first_sync_map_locked(struct ion_buffer *buffer)
{
	struct ion_iovm_map *map;
	list_for_each_entry(map, &buffer->attachments, list)
		if (map->mapcnt > 0 && !dev_is_dma_coherent(map->dev))
			return map;
	return NULL;
}

// Begin hands the pages to the CPU and end hands them back to the device. Uncached or protected
// buffers return 0 at once, without an event record.
int cpu_access(struct dma_buf *dmabuf, enum dma_data_direction dir, bool begin_access)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	ktime_t begin = ktime_get();
	if (!cached_unprotected(buffer))
		return 0;
	mutex_lock(&buffer->lock);
	// One mapping is enough, as every table lists the same pages. With no non-coherent device
	// holding a mapping there is nothing to maintain.
	struct ion_iovm_map *map = first_sync_map_locked(buffer);
	if (map) {
		if (begin_access)
			dma_sync_sg_for_cpu(map->dev, map->table.sgl, (int)map->table.orig_nents, dir);
		else
			dma_sync_sg_for_device(map->dev, map->table.sgl, (int)map->table.orig_nents, dir);
	}
	ion_bltin_event_record(begin_access ? ION_BLTIN_EVENT_BEGIN_CPU_ACCESS : ION_BLTIN_EVENT_END_CPU_ACCESS,
			       buffer, begin);
	mutex_unlock(&buffer->lock);
	return 0;
}

int ion_dma_buf_begin_cpu_access(struct dma_buf *dmabuf, enum dma_data_direction dir)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	if (buffer->heap->buf_ops.begin_cpu_access)
		return buffer->heap->buf_ops.begin_cpu_access(dmabuf, dir);
	return cpu_access(dmabuf, dir, true);
}

int ion_dma_buf_end_cpu_access(struct dma_buf *dmabuf, enum dma_data_direction dir)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	if (buffer->heap->buf_ops.end_cpu_access)
		return buffer->heap->buf_ops.end_cpu_access(dmabuf, dir);
	return cpu_access(dmabuf, dir, false);
}

// The mapping found here decides whether a sync is needed and supplies the page list, but the sync
// itself is issued on the heap's device because dma_sync_sg_partial works with physical addresses.
// Target 0 selects the CPU, any other value the device.
int cpu_access_partial(struct dma_buf *dmabuf, enum dma_data_direction dir, unsigned int offset,
		       unsigned int len, bool begin_access)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	ktime_t begin = ktime_get();
	if (!cached_unprotected(buffer))
		return 0;
	mutex_lock(&buffer->lock);
	struct ion_iovm_map *map = first_sync_map_locked(buffer);
	if (map)
		dma_sync_sg_partial(to_bltin_heap(buffer->heap)->dev, &map->table, offset, len, dir,
				    begin_access ? 0 : 4);
	mutex_unlock(&buffer->lock);
	ion_bltin_event_record(begin_access ? ION_BLTIN_EVENT_BEGIN_CPU_PARTIAL : ION_BLTIN_EVENT_END_CPU_PARTIAL,
			       buffer, begin);
	return 0;
}

int ion_dma_buf_begin_cpu_access_partial(struct dma_buf *dmabuf, enum dma_data_direction dir,
					 unsigned int offset, unsigned int len)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	if (buffer->heap->buf_ops.begin_cpu_access_partial)
		return buffer->heap->buf_ops.begin_cpu_access_partial(dmabuf, dir, offset, len);
	return cpu_access_partial(dmabuf, dir, offset, len, true);
}

int ion_dma_buf_end_cpu_access_partial(struct dma_buf *dmabuf, enum dma_data_direction dir,
				       unsigned int offset, unsigned int len)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	if (buffer->heap->buf_ops.end_cpu_access_partial)
		return buffer->heap->buf_ops.end_cpu_access_partial(dmabuf, dir, offset, len);
	return cpu_access_partial(dmabuf, dir, offset, len, false);
}

int ion_dma_buf_mmap(struct dma_buf *dmabuf, struct vm_area_struct *vma)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	if (buffer->heap->buf_ops.mmap)
		return buffer->heap->buf_ops.mmap(dmabuf, vma);
	ktime_t begin = ktime_get();
	// User space must not get a view of protected memory, so this is refused before the lock is
	// taken or the vma touched.
	if (ion_buffer_protected(buffer)) {
		pr_err("%s: mmap() to secure buffer is not allowed\n", "ion_dma_buf_mmap");
		return -EACCES;
	}
	mutex_lock(&buffer->lock);
	// The protection has to be set before ion_heap_map_user receives the vma; cached buffers keep
	// the protection they came with.
	if (!ion_buffer_cached(buffer))
		vma->vm_page_prot = pgprot_writecombine(vma->vm_page_prot);
	int ret = ion_heap_map_user(buffer->heap, buffer, vma);
	mutex_unlock(&buffer->lock);
	if (ret)
		pr_err("%s: failure mapping buffer to userspace\n", __func__);
	ion_bltin_event_record(ION_BLTIN_EVENT_MMAP, buffer, begin);
	return ret;
}

void *ion_dma_buf_map(struct dma_buf *dmabuf, unsigned long offset)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	if (buffer->heap->buf_ops.map)
		return buffer->heap->buf_ops.map(dmabuf, offset);
	/* A page past the buffer has no kernel address. */
	if (offset >= buffer->size >> PAGE_SHIFT)
		return ERR_PTR(-EINVAL);
	mutex_lock(&buffer->lock);
	void *vaddr = ion_buffer_kmap_get(buffer);
	mutex_unlock(&buffer->lock);
	if (IS_ERR(vaddr))
		return vaddr;
	// offset counts pages, not bytes: with 4 KiB pages, offset 2 gives vaddr + 8192.
	return (char *)vaddr + offset * PAGE_SIZE;
}

void ion_dma_buf_unmap(struct dma_buf *dmabuf, unsigned long offset, void *ptr)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	if (buffer->heap->buf_ops.unmap)
		buffer->heap->buf_ops.unmap(dmabuf, offset, ptr);
}

// Takes one use of the kernel mapping under buffer->lock; ion_dma_buf_vunmap gives it back, so the
// two calls must be paired.
void *ion_dma_buf_vmap(struct dma_buf *dmabuf)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	if (buffer->heap->buf_ops.vmap)
		return buffer->heap->buf_ops.vmap(dmabuf);
	ktime_t begin = ktime_get();
	mutex_lock(&buffer->lock);
	void *vaddr = ion_buffer_kmap_get(buffer);
	mutex_unlock(&buffer->lock);
	ion_bltin_event_record(ION_BLTIN_EVENT_VMAP, buffer, begin);
	return vaddr;
}

void ion_dma_buf_vunmap(struct dma_buf *dmabuf, void *vaddr)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	if (buffer->heap->buf_ops.vunmap) {
		buffer->heap->buf_ops.vunmap(dmabuf, vaddr);
		return;
	}
	mutex_lock(&buffer->lock);
	// Drops one use whatever vaddr holds; the address matters only to a heap's own operation.
	ion_buffer_kmap_put(buffer);
	mutex_unlock(&buffer->lock);
}

// Packs two values: the buffer flags in bits 0 to 31 and the low five bits of the heap type from
// bit 32 up. Heap type 30 with flags 1 gives 0x1e00000001, which needs a 64-bit unsigned long.
int ion_dma_buf_get_flags(struct dma_buf *dmabuf, unsigned long *flags)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	if (buffer->heap->buf_ops.get_flags)
		return buffer->heap->buf_ops.get_flags(dmabuf, flags);
	*flags = (buffer->flags & 0xffffffffUL) | ((unsigned long)(buffer->heap->type & 0x1f) << 32);
	return 0;
}

const struct dma_buf_ops ion_dma_buf_ops = {
	.map_dma_buf = ion_map_dma_buf,
	.unmap_dma_buf = ion_unmap_dma_buf,
	.release = ion_dma_buf_release,
	.begin_cpu_access = ion_dma_buf_begin_cpu_access,
	.begin_cpu_access_partial = ion_dma_buf_begin_cpu_access_partial,
	.end_cpu_access = ion_dma_buf_end_cpu_access,
	.end_cpu_access_partial = ion_dma_buf_end_cpu_access_partial,
	.mmap = ion_dma_buf_mmap,
	.map = ion_dma_buf_map,
	.unmap = ion_dma_buf_unmap,
	.vmap = ion_dma_buf_vmap,
	.vunmap = ion_dma_buf_vunmap,
	.get_flags = ion_dma_buf_get_flags,
};

} // namespace

// Syncs length bytes from byte offset, entry by entry. With entries of 0x10000 bytes, offset
// 0x18000 and length 0x10000, the first entry is skipped, then the last 0x8000 bytes of the second
// and the first 0x8000 of the third are synced. A range past the end of the table stops at its
// last entry.
void dma_sync_sg_partial(struct device *dev, struct sg_table *sgt, unsigned int offset, unsigned int length,
			 enum dma_data_direction dir, int target)
{
	struct scatterlist *sg;
	unsigned int i;
	unsigned long remaining = length;
	for_each_sg(sgt->sgl, sg, sgt->orig_nents, i) {
		if (!remaining)
			break;
		if (offset >= sg->length) {
			offset -= sg->length;
			continue;
		}
		unsigned long len = min<unsigned long>(remaining, sg->length - offset);
		// The physical address is passed as the DMA address, so dev must be a device for which the
		// two are equal.
		dma_addr_t phys = page_to_phys(sg_page(sg)) + sg->offset + offset;
		if (target == 0)
			dma_sync_single_for_cpu(dev, phys, len, dir);
		else
			dma_sync_single_for_device(dev, phys, len, dir);
		remaining -= len;
		// Only the first entry touched starts in its middle; later ones are synced from their
		// beginning.
		offset = 0;
	}
}

// Returns the new dma-buf or an encoded error. After a successful export the dma-buf owns the
// buffer, and ion_dma_buf_release disposes of it.
struct dma_buf *ion_dmabuf_alloc(struct ion_device *dev, size_t len, unsigned int heap_id_mask,
				 unsigned int flags)
{
	struct ion_buffer *buffer = ion_buffer_alloc(dev, len, heap_id_mask, flags);
	if (IS_ERR(buffer))
		return (struct dma_buf *)buffer;
	DEFINE_DMA_BUF_EXPORT_INFO(exp_info);
	exp_info.exp_name = "ion_quarna_dma_buf";
	exp_info.ops = &ion_dma_buf_ops;
	exp_info.size = buffer->size;
	exp_info.flags = O_RDWR;
	exp_info.priv = buffer;
	struct dma_buf *dmabuf = dma_buf_export(&exp_info);
	if (IS_ERR(dmabuf)) {
		/* As at release: the heap listed the buffer, and its list node is needed for the free list. */
		ion_remove_bltin_buffer(to_bltin_heap(buffer->heap), buffer);
		ion_buffer_destroy(dev, buffer);
	}
	return dmabuf;
}
