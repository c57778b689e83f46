// Test module: a custom ION heap registered by a module, one block per buffer.
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/mm.h>
#include <linux/scatterlist.h>
#include "drivers/staging/android/ion/ion.h"

static struct bltin_heap t_heap;

static int t_allocate(struct ion_heap *heap, struct ion_buffer *buffer, unsigned long len, unsigned long flags)
{
	struct page *page = alloc_pages(GFP_KERNEL | __GFP_COMP | __GFP_ZERO, get_order(len));
	if (!page)
		return -ENOMEM;
	auto *table = (struct sg_table *)kzalloc(sizeof(struct sg_table), GFP_KERNEL);
	if (!table || sg_alloc_table(table, 1, GFP_KERNEL)) {
		kfree(table);
		__free_pages(page, get_order(len));
		return -ENOMEM;
	}
	sg_set_page(table->sgl, page, (unsigned int)len, 0);
	buffer->sg_table = table;
	return 0;
}

static void t_free(struct ion_buffer *buffer)
{
	struct sg_table *table = buffer->sg_table;
	__free_pages(sg_page(table->sgl), get_order(table->sgl->length));
	sg_free_table(table);
	kfree(table);
}

static struct ion_heap_ops t_ops = {.allocate = t_allocate, .free = t_free};

static int __init t_ion_heap_init(void)
{
	/* Its buffers are never listed, but the export layer's release looks at the list. */
	INIT_LIST_HEAD(&t_heap.list);
	mutex_init(&t_heap.buffer_lock);
	t_heap.heap.ops = &t_ops;
	t_heap.heap.type = ION_HEAP_TYPE_CUSTOM;
	t_heap.heap.name = "t_ion_heap";
	return ion_device_add_heap(&t_heap.heap);
}

static void __exit t_ion_heap_exit(void)
{
	ion_device_remove_heap(&t_heap.heap);
}

module_init(t_ion_heap_init);
module_exit(t_ion_heap_exit);
MODULE_LICENSE("GPL");
