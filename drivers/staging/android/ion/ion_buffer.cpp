// SPDX-License-Identifier: GPL-2.0
/*
 * ION buffers: allocation across the heaps of a mask (highest id first),
 * statistics and owners, destruction through the deferred-free list,
 * release, kernel mapping with a use count, zeroing and non-cached
 * preparation; the systrace markers around allocations.
 */
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/slab.h>
#include <linux/module.h>
#include <linux/sched.h>
#include <linux/hash.h>
#include <linux/printk.h>
#include <linux/atomic.h>
#include <linux/highmem.h>
#include <linux/dma-mapping.h>
#include "ion.h"

#define CREATE_TRACE_POINTS
#include "ion_trace.h"

namespace {

// ion_buffer_alloc picks heaps and calls ion_buffer_create, which has the heap fill in the
// sg_table, then counts the buffer in the heap's statistics and in this running total.
// ion_buffer_destroy takes the size off the total at once, but ion_buffer_release may run later
// from the free list, so the heap's own counters can lag behind. A buffer has one shared kernel
// mapping, made by the first ion_buffer_kmap_get and removed by the last ion_buffer_kmap_put.
// Zeroing walks the sg_table in batches of up to 32 pages.
atomic_long_t total_heap_bytes;

struct ion_buffer *ion_buffer_create(struct ion_heap *heap, struct ion_device *dev, unsigned long len,
				     unsigned long flags)
{
	auto *buffer = (struct ion_buffer *)kzalloc(sizeof(struct ion_buffer), GFP_KERNEL);
	if (!buffer)
		return (struct ion_buffer *)ERR_PTR(-ENOMEM);
	buffer->heap = heap;
	buffer->flags = flags;
	buffer->size = len;
	INIT_LIST_HEAD(&buffer->list);
	int ret = heap->ops->allocate(heap, buffer, len, flags);
	if (ret) {
		// Without deferred freeing no released buffers are waiting to be given back, so a second
		// attempt would have nothing new to draw on.
		if (!(heap->flags & ION_HEAP_FLAG_DEFER_FREE))
			goto err;
		// Size 0 asks for the whole free list, and the buffers are released before the call
		// returns, so the retry can use their memory.
		ion_heap_freelist_drain(heap, 0);
		ret = heap->ops->allocate(heap, buffer, len, flags);
		if (ret)
			goto err;
	}
	// A heap that reports success must have set sg_table, since mapping and zeroing walk it. Its
	// memory goes back to the heap before the error path frees the structure.
	if (!buffer->sg_table) {
		WARN_ONCE(1, "This heap needs to set the sgtable");
		heap->ops->free(buffer);
		ret = -EINVAL;
		goto err;
	}
	spin_lock(&heap->stat_lock);
	heap->num_of_buffers++;
	heap->num_of_alloc_bytes += len;
	if (heap->num_of_alloc_bytes > heap->alloc_bytes_wm)
		heap->alloc_bytes_wm = heap->num_of_alloc_bytes;
	// The first live buffer pins the heap's module; ion_buffer_release drops that reference when
	// the count returns to zero.
	if (heap->num_of_buffers == 1)
		try_module_get(heap->owner);
	spin_unlock(&heap->stat_lock);
	INIT_LIST_HEAD(&buffer->attachments);
	mutex_init(&buffer->lock);
	ion_stat_trace(buffer, (long)len, (unsigned long)atomic_long_add_return((long)len, &total_heap_bytes));
	return buffer;
err:
	pr_err("%s: failed to alloc (len %zu flag %#lx) buffer from %s heap\n", "ion_buffer_create", (size_t)len,
	       flags, heap->name);
	kfree(buffer);
	return (struct ion_buffer *)ERR_PTR(ret);
}

/*
 * The text of an allocation's begin marker, as snprintf(text, size,
 * "%s(%s, %zu, 0x%x, 0x%x)", ...) would cut it; put together by hand, as it
 * runs around every allocation.
 */
struct marker_text {
	char *buf;
	size_t size;
	size_t pos = 0;

	marker_text(char *b, size_t sz) : buf(b), size(sz) { buf[0] = '\0'; }
	void put_char(char c)
	{
		// One byte stays reserved for the terminating zero, so a size of 256 holds at most 255
		// characters and the rest is dropped.
		if (pos + 1 < size) {
			buf[pos++] = c;
			buf[pos] = '\0';
		}
	}
	void put(const char *s)
	{
		while (*s && pos + 1 < size)
			buf[pos++] = *s++;
		buf[pos] = '\0';
	}
	// The largest 64-bit value has 20 digits, which sets the array's size. Digits come out lowest
	// first and are written in reverse: 4096 is collected as 6, 9, 0, 4. The do-while makes zero
	// print as "0".
	void put_dec(unsigned long long v)
	{
		char d[20];
		int n = 0;
		do {
			d[n++] = (char)('0' + v % 10);
			v /= 10;
		} while (v);
		while (n)
			put_char(d[--n]);
	}
	void put_hex(unsigned int v)
	{
		char d[8];
		int n = 0;
		do {
			d[n++] = "0123456789abcdef"[v & 0xf];
			v >>= 4;
		} while (v);
		while (n)
			put_char(d[--n]);
	}
};

} // namespace

unsigned int ion_trace_buffer_id(const void *addr)
{
	// One address keeps one id, so the allocation and destruction events of the same sg_table can
	// be matched in the trace.
	return addr ? (unsigned int)hash_64((u64)(uintptr_t)addr, 32) : 0;
}

void ion_stat_trace(struct ion_buffer *buffer, long len, unsigned long total)
{
	trace_ion_stat(buffer->sg_table, len, total);
}

u64 ion_get_total_heap_bytes(void)
{
	return (u64)atomic_long_read(&total_heap_bytes);
}

struct ion_buffer *ion_buffer_alloc(struct ion_device *dev, size_t len, unsigned int heap_id_mask,
				    unsigned int flags)
{
	if (!dev || !len)
		return (struct ion_buffer *)ERR_PTR(-EINVAL);
	len = PAGE_ALIGN(len);
	// The length was non-zero before rounding, so zero here means that rounding up wrapped, as it
	// does for SIZE_MAX.
	if (!len) {
		pr_err("%s: zero size allocation - heapmask %#x, flags %#x\n", __func__, heap_id_mask, flags);
		return (struct ion_buffer *)ERR_PTR(-EINVAL);
	}
	struct ion_buffer *buffer = NULL;
	bool matched = false;
	char text[256];
	down_read(&dev->lock);
	struct ion_heap *heap;
	list_for_each_entry(heap, &dev->heaps, node) {
		// Heap ids are bit numbers and must stay below 32: id 3 matches a mask with 0x8 set.
		if (!((1U << heap->id) & heap_id_mask))
			continue;
		matched = true;
		// tracing_mark_write tests this again; checking here saves building the text while tracing
		// is off.
		if (tracing_is_on()) {
			marker_text m{text, sizeof(text)};
			m.put("ion_alloc(");
			m.put(heap->name ? heap->name : "(null)");
			m.put(", ");
			m.put_dec(len);
			m.put(", 0x");
			m.put_hex(heap_id_mask);
			m.put(", 0x");
			m.put_hex(flags);
			m.put(")");
			tracing_mark_write(0, text);
		}
		buffer = ion_buffer_create(heap, dev, len, flags);
		tracing_mark_write(1, "");
		// A failed heap passes the request on to the next matching one. If all of them fail, the
		// caller gets the error of the last heap tried.
		if (!IS_ERR(buffer))
			break;
	}
	up_read(&dev->lock);
	if (!matched) {
		pr_err("%s: no matching heap found against heapmaks %#x\n", __func__, heap_id_mask);
		return (struct ion_buffer *)ERR_PTR(-ENODEV);
	}
	return buffer;
}

int ion_buffer_destroy(struct ion_device *dev, struct ion_buffer *buffer)
{
	if (!dev || !buffer) {
		pr_warn("%s: invalid argument\n", __func__);
		return -EINVAL;
	}
	struct ion_heap *heap = buffer->heap;
	unsigned long total =
		(unsigned long)atomic_long_sub_return((long)buffer->size, &total_heap_bytes);
	// Traced before the buffer is handed on: a direct release frees it, and once it is on the free
	// list the heap's thread may free it at any moment.
	ion_stat_trace(buffer, -(long)buffer->size, total);
	if (heap->flags & ION_HEAP_FLAG_DEFER_FREE)
		ion_heap_freelist_add(heap, buffer);
	else
		ion_buffer_release(buffer);
	return 0;
}

/* The vendor hook after a heap has freed a buffer (no probes registered on this platform). */
static void trace_android_vh_ion_buffer_release(struct ion_buffer *buffer)
{
}

void ion_buffer_release(struct ion_buffer *buffer)
{
	struct ion_heap *heap = buffer->heap;
	// However many users are left, there is one mapping, so a single unmap is enough. It has to go
	// before the heap takes the pages back.
	if (buffer->kmap_cnt > 0) {
		pr_warn_once("%s: buffer still mapped in the kernel\n", __func__);
		ion_heap_unmap_kernel(heap, buffer);
	}
	heap->ops->free(buffer);
	trace_android_vh_ion_buffer_release(buffer);
	spin_lock(&heap->stat_lock);
	heap->num_of_buffers--;
	heap->num_of_alloc_bytes -= buffer->size;
	// Decided under the lock, so that just the release which brings the count to zero drops the
	// module reference.
	bool last = heap->num_of_buffers == 0;
	spin_unlock(&heap->stat_lock);
	if (last)
		module_put(heap->owner);
	kfree(buffer);
}

// Takes no lock itself: callers must serialise get and put on a buffer, because the count and
// vaddr change together.
void *ion_buffer_kmap_get(struct ion_buffer *buffer)
{
	if (buffer->kmap_cnt) {
		if (buffer->kmap_cnt == INT_MAX)
			return ERR_PTR(-EOVERFLOW);
		buffer->kmap_cnt++;
		return buffer->vaddr;
	}
	void *vaddr = ion_heap_map_kernel(buffer->heap, buffer);
	if (WARN_ONCE(!vaddr, "heap->ops->map_kernel should return ERR_PTR on error"))
		return ERR_PTR(-EINVAL);
	if (IS_ERR(vaddr)) {
		pr_err("%s: failed to alloc kernel address of %zu buffer\n", __func__, buffer->size);
		return vaddr;
	}
	// The count rises only after the mapping has succeeded, so a failed call leaves it at zero and
	// the next one tries to map again.
	buffer->vaddr = vaddr;
	buffer->kmap_cnt++;
	return vaddr;
}

void ion_buffer_kmap_put(struct ion_buffer *buffer)
{
	buffer->kmap_cnt--;
	if (!buffer->kmap_cnt) {
		ion_heap_unmap_kernel(buffer->heap, buffer);
		buffer->vaddr = NULL;
	}
}

namespace {

int ion_clear_pages(struct page **pages, int num, pgprot_t pgprot, bool stream)
{
	void *addr = vmap(pages, (unsigned)num, VM_MAP, pgprot);
	if (!addr)
		return -ENOMEM;
	ion_zero_range(addr, PAGE_SIZE * (size_t)num, stream);
	vunmap(addr);
	return 0;
}

/* Without a temporary mapping each page is cleared through the linear map: no old data survives. */
void ion_clear_pages_one_by_one(struct page **pages, int num)
{
	for (int i = 0; i < num; i++)
		clear_highpage(pages[i]);
}

} // namespace

void ion_zero_range(void *addr, size_t len, bool stream)
{
	// The streaming path clears whole pages, so addr must be page-aligned and a partial last page
	// is cleared in full: with 4 KiB pages a len of 5000 clears 8192 bytes, whereas memset stops
	// at len.
	if (!stream) {
		memset(addr, 0, len);
		return;
	}
	for (size_t off = 0; off < len; off += PAGE_SIZE)
		clear_page((u8 *)addr + off);
}
EXPORT_SYMBOL_GPL(ion_zero_range);

int ion_buffer_zero(struct ion_buffer *buffer)
{
	if (!buffer)
		return -EINVAL;
	struct sg_table *table = buffer->sg_table;
	// Matches the choice in ion_heap_map_kernel, so a non-cached buffer is cleared through a
	// write-combining mapping.
	pgprot_t pgprot = ion_buffer_cached(buffer) ? PAGE_KERNEL : pgprot_writecombine(PAGE_KERNEL);
	bool stream = buffer->size >= ION_ZERO_STREAM_MIN;
	struct page *pages[32];
	int p = 0, ret = 0;
	struct scatterlist *sg;
	unsigned int i;
	// Clears the collected batch and empties it. If the mapping fails the pages are still cleared
	// one by one, but -ENOMEM is remembered and returned even when later batches map.
	auto flush = [&]() {
		if (ion_clear_pages(pages, p, pgprot, stream)) {
			ion_clear_pages_one_by_one(pages, p);
			ret = -ENOMEM;
		}
		p = 0;
	};
	// orig_nents counts the entries as the table was built; DMA mapping may merge entries and
	// leave a smaller nents.
	for_each_sg(table->sgl, sg, table->orig_nents, i) {
		struct page *page = sg_page(sg);
		unsigned long len = sg->length;
		for (unsigned long j = 0; j < len / PAGE_SIZE; j++) {
			pages[p++] = nth_page(page, j);
			if (p == (int)ARRAY_SIZE(pages))
				flush();
		}
	}
	// Clears the incomplete last batch: a 70-page buffer is flushed as 32, 32 and then 6 pages
	// here.
	if (p)
		flush();
	return ret;
}
EXPORT_SYMBOL_GPL(ion_buffer_zero);

void ion_buffer_prep_noncached(struct ion_buffer *buffer)
{
	if (WARN_ONCE(!buffer || !buffer->sg_table, "%s needs a buffer and a sg_table", __func__))
		return;
	if (ion_buffer_cached(buffer))
		return;
	struct scatterlist *sg;
	unsigned int i;
	// Writes dirty cache lines back first, so that none can later be evicted over data written
	// through a non-cached mapping.
	for_each_sg(buffer->sg_table->sgl, sg, buffer->sg_table->orig_nents, i)
		arch_dma_prep_coherent(sg_page(sg), sg->length);
}
EXPORT_SYMBOL_GPL(ion_buffer_prep_noncached);

/* Not inlined: the trace shows each marker under this function's name. */
noinline void tracing_mark_write(int type, const char *name)
{
	if (!tracing_is_on() || (type != 0 && type != 1))
		return;
	/* "B|%d|%s\n" or "E|...", cut at 299 bytes; put together by hand, as it runs around every allocation. */
	char buf[300];
	size_t len = 0;
	buf[len++] = type == 0 ? 'B' : 'E';
	buf[len++] = '|';
	char digits[12];
	int nd = 0;
	long long tgid = current->tgid;
	unsigned long long v = tgid < 0 ? -(unsigned long long)tgid : (unsigned long long)tgid;
	do {
		digits[nd++] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	if (tgid < 0)
		buf[len++] = '-';
	while (nd)
		buf[len++] = digits[--nd];
	buf[len++] = '|';
	// Space for the name after the header, less the terminating zero: for tgid 1234 the header
	// "B|1234|" takes 7 bytes, leaving 292. A name that fills it all leaves no place for the
	// newline.
	size_t room = sizeof(buf) - 1 - len;
	size_t n = strnlen(name, room);
	memcpy(buf + len, name, n);
	len += n;
	if (len < sizeof(buf) - 1)
		buf[len++] = '\n';
	buf[len] = '\0';
	// The length passed excludes the terminating zero, and _THIS_IP_ supplies an address within
	// this function.
	__trace_puts(_THIS_IP_, buf, (int)len);
}

void tracing_mark_write_helper(int type, const char *name)
{
	tracing_mark_write(type, name);
}
EXPORT_SYMBOL(tracing_mark_write_helper);
