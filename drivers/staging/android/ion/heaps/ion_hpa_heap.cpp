// SPDX-License-Identifier: GPL-2.0
/*
 * The HPA heaps: buffers of 64 KiB blocks gathered by the high-order
 * allocator. A protected buffer gets a device address from the secure
 * IO-virtual pool, and a protection descriptor naming its blocks is handed
 * to the secure monitor; the dma-buf layer reads the descriptor to map it.
 *
 * Lock order: hpa_iova_pool_lock is a leaf (the pool's algorithm switch,
 * allocation and restore happen under it, so no other allocation sees the
 * switched algorithm). Allocation and free are otherwise unserialised.
 */
#include <linux/arm-smccc.h>
#include <linux/device.h>
#include <linux/dma-mapping.h>
#include <linux/err.h>
#include <linux/genalloc.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/mm.h>
#include <linux/scatterlist.h>
#include <linux/slab.h>
#include <linux/sort.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/timekeeping.h>

#include "../ion.h"
#include "mm/hpa.h"

// Implements ION heaps whose buffers are zeroed 64 KiB blocks listed in a scatter table.
// Allocation gathers the blocks, sorts them by address and, for a protected buffer, reserves a
// device address, fills a descriptor and asks the secure monitor to protect the blocks. Freeing
// undoes this and returns protected blocks only if the monitor agreed to release them. The
// descriptor in buffer->priv_virt links the two paths: it is set once protection has succeeded and
// tells the free path what to undo. Init creates the address pool before it registers the heaps
// that draw on it.
#define ION_HPA_CHUNK_ORDER 4
#define ION_HPA_CHUNK_SIZE (PAGE_SIZE << ION_HPA_CHUNK_ORDER)
// Limits a buffer to 1024 * 64 KiB = 64 MiB.
#define ION_HPA_MAX_CHUNKS 1024
#define ION_HPA_DEFAULT_ALIGN 0x10000

#define SMC_DRM_PPMP_PROT 0x82002110UL
#define SMC_DRM_PPMP_UNPROT 0x82002111UL

#define HPA_SECURE_IOVA_BASE 0x40000000UL
// The pool spans 0x40000000 to 0x7FFFFFFF, so an address fits the descriptor's 32-bit dma_addr and
// 0 is left to mean a failed allocation.
#define HPA_SECURE_IOVA_SIZE 0x40000000UL

namespace {

/* Read by the secure monitor through its physical address: the layout is fixed. */
struct ion_buffer_prot_info {
	u32 chunk_count;
	u32 dma_addr;
	u32 flags; /* the heap's protection id */
	u32 chunk_size;
	// With one chunk, the address of the block itself; with more, the physical address of an array
	// of block addresses. chunk_count tells which, and the free path depends on it.
	u64 bus_address;
};
static_assert(sizeof(struct ion_buffer_prot_info) == 24);
static_assert(offsetof(struct ion_buffer_prot_info, chunk_count) == 0);
static_assert(offsetof(struct ion_buffer_prot_info, dma_addr) == 4);
static_assert(offsetof(struct ion_buffer_prot_info, flags) == 8);
static_assert(offsetof(struct ion_buffer_prot_info, chunk_size) == 12);
static_assert(offsetof(struct ion_buffer_prot_info, bus_address) == 16);

struct ion_hpa_heap {
	// Embedded rather than pointed to, because to_hpa_heap steps from it back to this struct with
	// container_of.
	struct bltin_heap bltin;
	unsigned int protection_id; /* immutable */
	bool secure;                /* immutable */
};

struct ion_hpa_heap hpa_heaps[] = {
	{.bltin = {.heap = {.name = "vfw_heap"}}, .protection_id = 2, .secure = true},
	{.bltin = {.heap = {.name = "vframe_heap"}}, .protection_id = 5, .secure = true},
	{.bltin = {.heap = {.name = "vscaler_heap"}}, .protection_id = 6, .secure = true},
	{.bltin = {.heap = {.name = "gpu_buffer"}}, .protection_id = 9, .secure = true},
};

// Start and end pairs given to the block allocator as ranges to avoid for protected buffers; other
// buffers pass none.
phys_addr_t hpa_exception_areas[][2] = {
	{0x880000000ULL, 0x89FFFFFFFULL},
	{0xC00000000ULL, 0xFFFFFFFFFFFFFFFFULL},
};

struct gen_pool *hpa_iova_pool;
DEFINE_SPINLOCK(hpa_iova_pool_lock);

struct device hpa_dev;
// Storage for the mask: struct device holds just a pointer, which must be set before dma_set_mask
// can store a value.
u64 hpa_dma_mask;

inline struct ion_hpa_heap *to_hpa_heap(struct ion_heap *heap)
{
	return container_of(to_bltin_heap(heap), struct ion_hpa_heap, bltin);
}

inline bool hpa_buffer_protected(struct ion_hpa_heap *heap, struct ion_buffer *buffer)
{
	return heap->secure && ion_buffer_protected(buffer);
}

// Pool search function: returns the bit index of the first free run of nr pages that starts on an
// aligned index. With 4 KiB pages 0x10000 becomes 16 pages and the mask 15. Alignment is counted
// from the start of the pool, which gives aligned addresses because the pool base is itself a
// multiple of 64 KiB.
unsigned long find_first_fit_with_align(unsigned long *map, unsigned long size, unsigned long start,
					unsigned int nr, void *data, struct gen_pool *pool, unsigned long start_addr)
{
	unsigned long align = ((struct genpool_data_align *)data)->align >> PAGE_SHIFT;

	if (align > PAGE_SIZE)
		align = PAGE_SIZE;
	if (!align)
		align = 1;
	return bitmap_find_next_zero_area(map, size, start, nr, align - 1);
}

// Returns an address, or a negative errno cast to unsigned long, which the caller must test with
// IS_ERR_VALUE and not against 0.
unsigned long hpa_iova_alloc(unsigned long size)
{
	struct genpool_data_align data = {.align = ION_HPA_DEFAULT_ALIGN};
	unsigned long flags, addr;

	if (!hpa_iova_pool) {
		pr_err("%s: Secure IOVA pool is not created\n", __func__);
		return -ENODEV;
	}
	spin_lock_irqsave(&hpa_iova_pool_lock, flags);
	// The pool keeps a pointer to data, which lives in this stack frame, so the default algorithm
	// has to be back in place before the function returns.
	gen_pool_set_algo(hpa_iova_pool, find_first_fit_with_align, &data);
	addr = gen_pool_alloc(hpa_iova_pool, size);
	gen_pool_set_algo(hpa_iova_pool, NULL, NULL);
	spin_unlock_irqrestore(&hpa_iova_pool_lock, flags);
	if (!addr) {
		pr_err("%s: failed alloc secure iova. %zu/%zu bytes used\n", __func__,
		       gen_pool_size(hpa_iova_pool) - gen_pool_avail(hpa_iova_pool), gen_pool_size(hpa_iova_pool));
		return -ENOMEM;
	}
	return addr;
}

void hpa_iova_free(unsigned long addr, unsigned long size)
{
	unsigned long flags;

	if (!hpa_iova_pool) {
		pr_err("%s: Secure IOVA pool is not created\n", __func__);
		return;
	}
	spin_lock_irqsave(&hpa_iova_pool_lock, flags);
	gen_pool_free(hpa_iova_pool, addr, size);
	spin_unlock_irqrestore(&hpa_iova_pool_lock, flags);
}

// Takes a physical address, and returns the monitor's first result register; both callers treat 0
// as success.
unsigned long hpa_smc(unsigned long fid, phys_addr_t desc)
{
	struct arm_smccc_res res;

	arm_smccc_smc(fid, (unsigned long)desc, 0, 0, 0, 0, 0, 0, &res);
	return res.a0;
}

/* Protects a buffer whose chunk addresses are in paddrs (ascending); paddrs is kept only with two or more. */
int ion_hpa_protect(struct ion_hpa_heap *heap, struct ion_buffer *buffer, phys_addr_t *paddrs, unsigned int count)
{
	unsigned long size = (unsigned long)count * ION_HPA_CHUNK_SIZE;
	unsigned long drmdrv_ret = 0, dma_addr = 0;
	struct ion_buffer_prot_info *protdesc;
	int ret;

	protdesc = (struct ion_buffer_prot_info *)kmalloc(sizeof(*protdesc), GFP_KERNEL);
	if (!protdesc)
		return -ENOMEM;
	protdesc->chunk_count = count;
	protdesc->flags = heap->protection_id;
	protdesc->chunk_size = ION_HPA_CHUNK_SIZE;
	// A single block is named directly. Otherwise the descriptor refers to the array, which
	// therefore has to live as long as the descriptor does.
	protdesc->bus_address = count == 1 ? paddrs[0] : virt_to_phys(paddrs);
	protdesc->dma_addr = 0;

	dma_addr = hpa_iova_alloc(size);
	if (IS_ERR_VALUE(dma_addr)) {
		ret = (int)(long)dma_addr;
		// Cleared so that the message below prints 0 and not an errno as the address.
		dma_addr = 0;
		goto err;
	}
	// All fields must be final before the mapping below, as a later write could stay in the cache,
	// unseen by the secure world.
	protdesc->dma_addr = (u32)dma_addr;

	/* The secure world reads both from memory: write them out of the caches. */
	dma_map_single(&hpa_dev, protdesc, sizeof(*protdesc), DMA_TO_DEVICE);
	if (count > 1)
		dma_map_single(&hpa_dev, paddrs, sizeof(*paddrs) * count, DMA_TO_DEVICE);

	drmdrv_ret = hpa_smc(SMC_DRM_PPMP_PROT, virt_to_phys(protdesc));
	if (drmdrv_ret) {
		// Returned here because the shared exit does not do it: the other way to reach that exit
		// is a failed reservation, with nothing to return.
		hpa_iova_free(dma_addr, size);
		ret = -EACCES;
		goto err;
	}
	// Set on success alone, so ion_hpa_free can tell whether there is protection to undo. The
	// buffer now owns the descriptor and, with two or more chunks, paddrs.
	buffer->priv_virt = protdesc;
	return 0;

err:
	pr_err("%s: PROT:%#x (err=%d,va=%#lx,len=%#lx,cnt=%u,flg=%u)\n", "hpa_secure_protect",
	       (unsigned int)SMC_DRM_PPMP_PROT, (int)drmdrv_ret, dma_addr, size, count, heap->protection_id);
	pr_err("%s: protection failure (id%u,chk%u,count%u,align%#x\n", __func__, heap->protection_id,
	       (unsigned int)ION_HPA_CHUNK_SIZE, count, ION_HPA_DEFAULT_ALIGN);
	// paddrs is left alone here; on failure it still belongs to the caller.
	kfree(protdesc);
	return ret;
}

/* false when the secure world refused to unprotect: the memory must then stay out of circulation. */
bool ion_hpa_unprotect(struct ion_hpa_heap *heap, struct ion_buffer *buffer)
{
	auto *protdesc = (struct ion_buffer_prot_info *)buffer->priv_virt;
	unsigned long size = (unsigned long)protdesc->chunk_count * protdesc->chunk_size;
	unsigned long ret = hpa_smc(SMC_DRM_PPMP_UNPROT, virt_to_phys(protdesc));
	bool ok = !ret;

	// After a refusal the device address range stays reserved too, so no later buffer is given it.
	if (ret)
		pr_err("%s: UNPROT:%d(err=%d,va=%#x,len=%#lx,cnt=%u,flg=%u)\n", "hpa_secure_unprotect",
		       (int)SMC_DRM_PPMP_UNPROT, (int)ret, protdesc->dma_addr, size, protdesc->chunk_count,
		       protdesc->flags);
	else
		hpa_iova_free(protdesc->dma_addr, size);
	// With one chunk bus_address is the block itself, not a kmalloc array, and must not reach
	// kfree.
	if (protdesc->chunk_count > 1)
		kfree(phys_to_virt((phys_addr_t)protdesc->bus_address));
	kfree(protdesc);
	buffer->priv_virt = NULL;
	return ok;
}

// Orders block pointers by page frame number. The values are compared, not subtracted, since a
// difference of two unsigned longs may not fit the int result.
int ion_hpa_compare_pages(const void *p1, const void *p2)
{
	unsigned long a = page_to_pfn(*(struct page *const *)p1);
	unsigned long b = page_to_pfn(*(struct page *const *)p2);

	return a > b ? 1 : a < b ? -1 : 0;
}

// Walks orig_nents, the entry count from allocation, as mapping a table may change nents. It reads
// the table, so it has to run before sg_free_table.
void hpa_free_table_blocks(struct sg_table *sgt)
{
	struct scatterlist *sg;
	unsigned int i;

	for_each_sg(sgt->sgl, sg, sgt->orig_nents, i)
		__free_pages(sg_page(sg), ION_HPA_CHUNK_ORDER);
}

// Each failure jumps to the label that releases what exists so far, in reverse order of creation,
// so an error leaves no memory with the buffer.
int ion_hpa_allocate(struct ion_heap *heap, struct ion_buffer *buffer, unsigned long len, unsigned long flags)
{
	struct ion_hpa_heap *hpa = to_hpa_heap(heap);
	ktime_t begin = ktime_get();
	// Rounds up to whole blocks: 100000 bytes align to 131072, which makes 2 blocks.
	unsigned long count = ALIGN(len, ION_HPA_CHUNK_SIZE) / ION_HPA_CHUNK_SIZE;
	bool protected_buf = hpa_buffer_protected(hpa, buffer);
	struct sg_table *sgt;
	struct scatterlist *sg;
	struct page **pages;
	phys_addr_t *paddrs;
	int ret;

	if (count > ION_HPA_MAX_CHUNKS) {
		pr_info("ION HPA heap does not allow buffers > %zu\n",
			(size_t)(ION_HPA_MAX_CHUNKS * ION_HPA_CHUNK_SIZE));
		return -ENOMEM;
	}
	/* One array serves first as block pointers, then as their physical addresses. */
	static_assert(sizeof(struct page *) == sizeof(phys_addr_t));
	pages = (struct page **)kmalloc_array(count, sizeof(*pages), GFP_KERNEL);
	if (!pages)
		return -ENOMEM;
	sgt = (struct sg_table *)kmalloc(sizeof(*sgt), GFP_KERNEL);
	if (!sgt) {
		ret = -ENOMEM;
		goto err_pages;
	}
	ret = sg_alloc_table(sgt, (unsigned int)count, GFP_KERNEL);
	if (ret)
		goto err_sgt;

	ret = alloc_pages_highorder_except(ION_HPA_CHUNK_ORDER, pages, (int)count,
					   protected_buf ? hpa_exception_areas : NULL,
					   protected_buf ? (int)ARRAY_SIZE(hpa_exception_areas) : 0);
	if (ret)
		goto err_table;

	// Sorted before the table and the address array are filled, so both list the blocks in the
	// ascending order ion_hpa_protect expects.
	sort(pages, count, sizeof(*pages), ion_hpa_compare_pages, NULL);
	paddrs = (phys_addr_t *)pages;
	sg = sgt->sgl;
	for (unsigned long i = 0; i < count; i++) {
		// Read before paddrs[i] is stored below, as both names refer to the same slot.
		struct page *page = pages[i];

		memset(page_address(page), 0, ION_HPA_CHUNK_SIZE);
		sg_set_page(sg, page, ION_HPA_CHUNK_SIZE, 0);
		sg = sg_next(sg);
		paddrs[i] = page_to_phys(page);
	}
	buffer->sg_table = sgt;
	// Comes after the zeroing and after sg_table is set, because the buffer is all this call is
	// given to find the pages.
	ion_buffer_prep_noncached(buffer);

	if (protected_buf) {
		ret = ion_hpa_protect(hpa, buffer, paddrs, (unsigned int)count);
		if (ret) {
			// The blocks go back while the table still lists them; clearing sg_table then keeps
			// the buffer from pointing at a table about to be freed.
			hpa_free_table_blocks(sgt);
			buffer->sg_table = NULL;
			goto err_table;
		}
	}
	// A protected buffer of two or more blocks still needs the array, as its descriptor points to
	// it; ion_hpa_unprotect frees it later.
	if (!protected_buf || count == 1)
		kfree(pages);
	ion_add_bltin_buffer(&hpa->bltin, buffer);
	ion_bltin_event_record(ION_BLTIN_EVENT_ALLOC, buffer, begin);
	return 0;

err_table:
	sg_free_table(sgt);
err_sgt:
	kfree(sgt);
err_pages:
	kfree(pages);
	return ret;
}

// If the monitor refuses to unprotect, the blocks stay allocated for good, while the table that
// listed them is freed in either case.
void ion_hpa_free(struct ion_buffer *buffer)
{
	struct ion_hpa_heap *hpa = to_hpa_heap(buffer->heap);
	struct sg_table *sgt = buffer->sg_table;
	ktime_t begin = ktime_get();
	bool give_back = true;

	if (hpa_buffer_protected(hpa, buffer) && buffer->priv_virt)
		give_back = ion_hpa_unprotect(hpa, buffer);
	if (give_back)
		hpa_free_table_blocks(sgt);
	sg_free_table(sgt);
	kfree(sgt);
	ion_bltin_event_record(ION_BLTIN_EVENT_FREE, buffer, begin);
}

// Packs three values into one word: buffer flags in bits 0 to 31, heap type in bits 32 to 36 and
// protection id in bits 37 to 41. Protection id 5 contributes 0xA000000000.
int ion_hpa_get_flags(struct dma_buf *dmabuf, unsigned long *flags)
{
	struct ion_buffer *buffer = (struct ion_buffer *)dmabuf->priv;
	struct ion_hpa_heap *hpa = to_hpa_heap(buffer->heap);

	*flags = (buffer->flags & 0xffffffffUL) | ((unsigned long)(buffer->heap->type & 0x1f) << 32) |
		 ((unsigned long)(hpa->protection_id & 0x1f) << 37);
	return 0;
}

struct ion_heap_ops ion_hpa_ops = {
	.allocate = ion_hpa_allocate,
	.free = ion_hpa_free,
};

const struct dma_buf_ops ion_hpa_buf_ops = {
	.get_flags = ion_hpa_get_flags,
};

int hpa_secure_iova_pool_create(void)
{
	hpa_iova_pool = gen_pool_create(PAGE_SHIFT, -1);
	if (!hpa_iova_pool) {
		pr_err("%s: failed to create Secure IOVA pool\n", __func__);
		return -ENOMEM;
	}
	if (gen_pool_add(hpa_iova_pool, HPA_SECURE_IOVA_BASE, HPA_SECURE_IOVA_SIZE, -1)) {
		pr_err("failed to set address range of Secure IOVA pool\n");
		gen_pool_destroy(hpa_iova_pool);
		// Makes later calls report a missing pool instead of using the destroyed one.
		hpa_iova_pool = NULL;
		return -ENOMEM;
	}
	return 0;
}

// Without the pool no heap is registered. hpa_dev is initialised but not added to the device tree;
// it serves as the device for DMA calls and for the heaps.
int __init quarna_hpa_init(void)
{
	int ret = hpa_secure_iova_pool_create();

	if (ret)
		return ret;
	device_initialize(&hpa_dev);
	dev_set_name(&hpa_dev, "hpa");
	hpa_dev.dma_mask = &hpa_dma_mask;
	arch_setup_dma_ops(&hpa_dev, 0, 1ULL << 36 /* 64 GiB */, NULL, false);
	// The 36-bit mask covers the same 64 GiB as the size above; the coherent mask follows only if
	// the first was accepted.
	if (!dma_set_mask(&hpa_dev, DMA_BIT_MASK(36)))
		dma_set_coherent_mask(&hpa_dev, DMA_BIT_MASK(36));

	for (auto &h : hpa_heaps) {
		h.bltin.heap.buf_ops = ion_hpa_buf_ops;
		h.bltin.heap.ops = &ion_hpa_ops;
		h.bltin.heap.type = ION_HEAP_TYPE_CUSTOM;
		h.bltin.dev = &hpa_dev;
		// The first failure ends the loop, and heaps added before it stay registered.
		ret = __ion_device_add_heap(&h.bltin.heap, NULL);
		if (ret)
			return ret;
		ion_bltin_heap_init(&h.bltin);
		pr_info("Register ion hpa heap %s successfully\n", h.bltin.heap.name);
	}
	return 0;
}
device_initcall(quarna_hpa_init);

} // namespace
