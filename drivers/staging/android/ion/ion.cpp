// SPDX-License-Identifier: GPL-2.0
/*
 * The ION device: /dev/ion and its ioctls, the heap registry, the exported
 * kernel API, /sys/kernel/ion totals, per-heap debugfs counters and the
 * heap-size lines of memory reports.
 */
#include <linux/kernel.h>
#include <linux/string.h>
#include <linux/export.h>
#include <linux/init.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/debugfs.h>
#include <linux/seq_file.h>
#include <linux/kobject.h>
#include <linux/sysfs.h>
#include <linux/notifier.h>
#include <linux/file.h>
#include <linux/module.h>
#include <linux/printk.h>
#include <linux/bitops.h>
#include "ion.h"

namespace {

// Stays NULL until ion_device_create has nearly finished, and for good if that fails; heap
// registration, removal, the kernel heap query and the memory report test for this.
struct ion_device *internal_dev;
struct kobject *ion_kobj;

/*
 * ION_IOC_ALLOC: the descriptor is reserved first and the record copied back
 * before the file is installed, so a failed copy leaves no descriptor and no
 * dma-buf behind.
 */
long ion_ioctl_alloc(struct ion_allocation_data *a, void __user *uarg)
{
	// The returned dma-buf carries one reference. Each failure below must drop it, until
	// fd_install hands it to the descriptor table.
	struct dma_buf *dmabuf = ion_dmabuf_alloc(internal_dev, a->len, a->heap_id_mask, a->flags);
	if (IS_ERR(dmabuf))
		return PTR_ERR(dmabuf);
	int fd = get_unused_fd_flags(O_CLOEXEC);
	if (fd < 0) {
		pr_err("%s: failed to get dmabuf fd err %d\n", "ion_alloc_fd", -fd);
		dma_buf_put(dmabuf);
		return fd;
	}
	a->fd = (u32)fd;
	if (copy_to_user(uarg, a, sizeof(*a))) {
		put_unused_fd((unsigned)fd);
		dma_buf_put(dmabuf);
		return -EFAULT;
	}
	// Must come last: once installed, another thread can use or close the descriptor, so nothing
	// after this point could be undone.
	fd_install((unsigned)fd, dmabuf->file);
	return 0;
}

int ion_query_heaps(struct ion_heap_query *query)
{
	struct ion_device *dev = internal_dev;
	int ret = -EINVAL;
	down_read(&dev->lock);
	// Without an array the caller is only asking how many heaps exist, so it can size the array
	// for a second call.
	if (!query->heaps) {
		query->cnt = (u32)dev->heap_cnt;
		ret = 0;
		goto out;
	}
	if (query->cnt == 0) {
		pr_err("%s: invalid heapdata cnt %u\n", "ion_query_heaps", query->cnt);
		goto out;
	}
	{
		auto *buffer = (struct ion_heap_data __user *)(uintptr_t)query->heaps;
		int max_cnt = (int)query->cnt;
		// A count of 0x80000000 or more turns negative as an int and is then treated as room for
		// one record.
		if (max_cnt < 0)
			max_cnt = 1;
		int cnt = 0;
		struct ion_heap *heap;
		list_for_each_entry(heap, &dev->heaps, node) {
			// Zeroed for each heap, because strscpy does not fill the rest of the name and
			// leftover stack bytes would otherwise reach user space.
			struct ion_heap_data hdata = {};
			strscpy(hdata.name, heap->name, sizeof(hdata.name));
			hdata.type = heap->type;
			hdata.heap_id = heap->id;
			if (copy_to_user(&buffer[cnt], &hdata, sizeof(hdata))) {
				ret = -EFAULT;
				goto out;
			}
			// Stops when the caller's array is full. With three heaps and a count of 2, two
			// records are written and the count comes back as 2.
			if (++cnt >= max_cnt)
				break;
		}
		query->cnt = (u32)cnt;
		ret = 0;
	}
out:
	up_read(&dev->lock);
	return ret;
}

union ion_ioctl_arg {
	struct ion_allocation_data allocation;
	struct ion_heap_query query;
	u32 ion_abi_version;
};
// The largest record sets the limit that ion_ioctl checks sizes against, so a change to the
// user-visible layout stops the build here.
static_assert(sizeof(union ion_ioctl_arg) == 24);

// Rejects a heap query whose reserved fields are not zero, so that those fields can be given a
// meaning later without old callers passing garbage in them.
int validate_ioctl_arg(unsigned int cmd, union ion_ioctl_arg *arg)
{
	if (cmd == ION_IOC_HEAP_QUERY &&
	    (arg->query.reserved0 || arg->query.reserved1 || arg->query.reserved2))
		return -EINVAL;
	return 0;
}

long ion_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	union ion_ioctl_arg data;
	unsigned int size = ION_IOC_SIZE(cmd);
	void __user *uarg = (void __user *)arg;
	// The size is encoded in the command number, which the caller chooses. This test must precede
	// the copy, as it alone keeps the copy within the union.
	if (size > sizeof(data)) {
		pr_err("%s: unknown ioctl %#x\n", "ion_ioctl", cmd);
		return -EINVAL;
	}
	if (copy_from_user(&data, uarg, size))
		return -EFAULT;
	if (validate_ioctl_arg(cmd, &data)) {
		pr_warn_once("%s: ioctl validate failed\n", "ion_ioctl");
		return -EINVAL;
	}
	if (!(ION_IOC_DIR(cmd) & ION_IOC_WRITE_DIR))
		memset(&data, 0, sizeof(data));

	long ret;
	switch (cmd) {
	case ION_IOC_ALLOC:
		/* Copies the record back itself, before the descriptor is installed. */
		return ion_ioctl_alloc(&data.allocation, uarg);
	case ION_IOC_HEAP_QUERY:
		ret = ion_query_heaps(&data.query);
		break;
	case ION_IOC_ABI_VERSION:
		data.ion_abi_version = 2;
		ret = 0;
		break;
	// Answered like an unknown command but without the log line that the default case prints.
	case ION_IOC_FREE_OLD:
		return -ENOTTY;
	default:
		pr_err("%s: unknown ioctl %#x\n", "ion_ioctl", cmd);
		return -ENOTTY;
	}
	/* Only commands that read their record back get it copied out. */
	if ((ION_IOC_DIR(cmd) & ION_IOC_READ_DIR) && copy_to_user(uarg, &data, size))
		return -EFAULT;
	return ret;
}

const struct file_operations ion_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = ion_ioctl,
	.compat_ioctl = ion_ioctl,
};

// Writing a number asks the shrinker to scan that many objects. Writing 0 first asks it for its
// current count and then scans that many, which amounts to a request to empty it. How much was
// really freed is not reported.
int debug_shrink_set(void *data, u64 val)
{
	auto *heap = (struct ion_heap *)data;
	struct shrink_control sc = {.gfp_mask = GFP_HIGHUSER};
	sc.nr_to_scan = val;
	if (!val) {
		unsigned long objs = heap->shrinker.count_objects(&heap->shrinker, &sc);
		sc.nr_to_scan = objs;
	}
	heap->shrinker.scan_objects(&heap->shrinker, &sc);
	return 0;
}

int debug_shrink_get(void *data, u64 *val)
{
	auto *heap = (struct ion_heap *)data;
	struct shrink_control sc = {.gfp_mask = GFP_HIGHUSER};
	sc.nr_to_scan = 0;
	*val = heap->shrinker.count_objects(&heap->shrinker, &sc);
	return 0;
}

DEFINE_SIMPLE_ATTRIBUTE(debug_shrink_fops, debug_shrink_get, debug_shrink_set, "%llu\n");

// The counter files read the heap's fields directly, without stat_lock. The shrink file exists
// only if the shrinker was registered, because its handlers call straight through the shrinker's
// callbacks.
void ion_heap_debugfs_init(struct ion_device *dev, struct ion_heap *heap)
{
	heap->debugfs_dir = debugfs_create_dir(heap->name, dev->debug_root);
	debugfs_create_u64("num_of_buffers", 0444, heap->debugfs_dir, &heap->num_of_buffers);
	debugfs_create_u64("num_of_alloc_bytes", 0444, heap->debugfs_dir, &heap->num_of_alloc_bytes);
	debugfs_create_u64("alloc_bytes_wm", 0444, heap->debugfs_dir, &heap->alloc_bytes_wm);
	if (heap->shrinker_registered) {
		char name[64];
		snprintf(name, sizeof(name), "%s_shrink", heap->name);
		debugfs_create_file(name, 0644, heap->debugfs_dir, heap, &debug_shrink_fops);
	}
}

// Must run with the device lock held for writing. On entry heap->id is 0 or a one-bit mask; on
// success it becomes the bit's number, so a custom heap asking for 0x400 ends up with id 10. On
// failure neither heap->id nor heap_ids changes.
int ion_assign_heap_id(struct ion_heap *heap, struct ion_device *dev)
{
	unsigned int id_bit, start_bit, end_bit;
	switch ((int)heap->type) {
	// The system type has the single id 0 and ignores any requested one, so a second heap of this
	// type fails with -EEXIST.
	case ION_HEAP_TYPE_SYSTEM:
		id_bit = 0;
		goto check;
	case ION_HEAP_TYPE_DMA:
		start_bit = 1;
		end_bit = 8;
		break;
	default:
		if (heap->type < ION_HEAP_TYPE_CUSTOM || heap->type > ION_HEAP_TYPE_MAX)
			return -EINVAL;
		start_bit = 9;
		end_bit = 31;
		break;
	}
	if (heap->id) {
		/* A requested id is a one-bit mask that must lie in the type's range. */
		if (hweight32(heap->id) != 1)
			return -EINVAL;
		id_bit = (unsigned)__ffs(heap->id);
		if (id_bit < start_bit || id_bit > end_bit)
			return -EINVAL;
	} else {
		// Takes the lowest free id in the range. For a DMA heap with bits 1 and 2 in use this
		// gives 3; with 1 to 8 all in use the search stops at 9 and the result is -ENOSPC.
		id_bit = start_bit;
		while (id_bit <= end_bit && test_bit(id_bit, &dev->heap_ids))
			id_bit++;
		if (id_bit > end_bit)
			return -ENOSPC;
	}
check:
	// Catches a taken system id or requested id; one found by the search above is already known to
	// be free.
	if (test_bit(id_bit, &dev->heap_ids))
		return -EEXIST;
	heap->id = id_bit;
	set_bit(id_bit, &dev->heap_ids);
	return 0;
}

// Keeps the list in ascending prio, inserting before the first larger value and after equal ones.
// The caller must hold the device lock for writing.
void heap_list_add_locked(struct ion_device *dev, struct ion_heap *heap)
{
	struct ion_heap *pos;
	list_for_each_entry(pos, &dev->heaps, node) {
		if (heap->prio < pos->prio) {
			list_add_tail(&heap->node, &pos->node);
			return;
		}
	}
	list_add_tail(&heap->node, &dev->heaps);
}

ssize_t total_heaps_kb_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return sprintf(buf, "%llu\n", (unsigned long long)(ion_get_total_heap_bytes() / 1024));
}

ssize_t total_pools_kb_show(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	struct ion_device *dev = internal_dev;
	u64 total = 0;
	struct ion_heap *heap;
	down_read(&dev->lock);
	list_for_each_entry(heap, &dev->heaps, node)
		if (heap->ops->get_pool_size)
			total += (u64)heap->ops->get_pool_size(heap);
	up_read(&dev->lock);
	// Pool sizes are summed as counts of 4 KiB pages, so 256 pages are shown as 1024 kB. Heaps
	// without a get_pool_size operation add nothing.
	return sprintf(buf, "%llu\n", (unsigned long long)(total * 4));
}

struct kobj_attribute total_heaps_kb_attr = __ATTR_RO(total_heaps_kb);
struct kobj_attribute total_pools_kb_attr = __ATTR_RO(total_pools_kb);

struct attribute *ion_device_attrs[] = {
	&total_heaps_kb_attr.attr,
	&total_pools_kb_attr.attr,
	NULL,
};

const struct attribute_group ion_attr_group = {
	.attrs = ion_device_attrs,
};

int ion_heap_size_notifier(struct notifier_block *nb, unsigned long action, void *data)
{
	auto *s = (struct seq_file *)data;
	struct ion_device *dev = internal_dev;
	// Atomic notifier callbacks must not sleep, so the lock is only tried. If a writer holds it,
	// the report simply lacks the heap lines.
	if (!dev || !down_read_trylock(&dev->lock))
		return 0;
	struct ion_heap *heap;
	list_for_each_entry(heap, &dev->heaps, node) {
		unsigned long kb = (unsigned long)(heap->num_of_alloc_bytes / 1024);
		if (s)
			seq_printf(s, "ion%s: %8lu kB\n", heap->name, kb);
		else
			pr_cont("ion%s:%lukB ", heap->name, kb);
	}
	up_read(&dev->lock);
	return 0;
}

struct notifier_block ion_heap_size_nb = {
	.notifier_call = ion_heap_size_notifier,
};

// Each failure undoes the earlier steps in reverse order, so a failed start leaves neither the
// misc device nor the kobject registered.
int ion_device_create(void)
{
	auto *idev = (struct ion_device *)kzalloc(sizeof(struct ion_device), GFP_KERNEL);
	if (!idev)
		return -ENOMEM;
	idev->dev.minor = MISC_DYNAMIC_MINOR;
	idev->dev.name = "ion";
	idev->dev.fops = &ion_fops;
	idev->dev.parent = NULL;
	int ret = misc_register(&idev->dev);
	if (ret) {
		pr_err("ion: failed to register misc device.\n");
		kfree(idev);
		return ret;
	}
	ion_kobj = kobject_create_and_add("ion", kernel_kobj);
	if (!ion_kobj) {
		misc_deregister(&idev->dev);
		kfree(idev);
		return -ENOMEM;
	}
	ret = sysfs_create_group(ion_kobj, &ion_attr_group);
	if (ret) {
		pr_err("ion: failed to add sysfs attributes.\n");
		kobject_put(ion_kobj);
		misc_deregister(&idev->dev);
		kfree(idev);
		return ret;
	}
	idev->debug_root = debugfs_create_dir("ion", NULL);
	init_rwsem(&idev->lock);
	INIT_LIST_HEAD(&idev->heaps);
	// Published after the lock and list are initialised, because code that tests this pointer
	// takes a non-NULL value to mean both are usable.
	internal_dev = idev;
	ion_bltin_event_debugfs_init(idev->debug_root);
	atomic_notifier_chain_register(&show_mem_extra_notifier, &ion_heap_size_nb);
	return 0;
}
// This initcall level runs before the device level, so built-in heap drivers that register there
// find the device in place.
subsys_initcall(ion_device_create);

} // namespace

void show_ion_heap_size(struct seq_file *s)
{
	ion_heap_size_notifier(&ion_heap_size_nb, 0, s);
}

struct ion_device *ion_device_get(void)
{
	return internal_dev;
}

// For callers inside the kernel: the same allocation path as the ioctl but with no descriptor. The
// result may be an error pointer, and on success the caller owns a reference to drop with
// dma_buf_put.
struct dma_buf *ion_alloc(size_t len, unsigned int heap_id_mask, unsigned int flags)
{
	return ion_dmabuf_alloc(internal_dev, len, heap_id_mask, flags);
}
EXPORT_SYMBOL_GPL(ion_alloc);

int ion_free(struct ion_buffer *buffer)
{
	return ion_buffer_destroy(internal_dev, buffer);
}
EXPORT_SYMBOL_GPL(ion_free);

// The size counts records, not bytes. Zero returns the number of heaps without touching hdata;
// otherwise up to size records are filled and their number is returned. Heaps can be added or
// removed between two such calls, so rely on the second result.
int ion_query_heaps_kernel(struct ion_heap_data *hdata, size_t size)
{
	struct ion_device *dev = internal_dev;
	if (!dev)
		return 0;
	down_read(&dev->lock);
	if (size == 0) {
		int cnt = dev->heap_cnt;
		up_read(&dev->lock);
		return cnt;
	}
	size_t num = 0;
	struct ion_heap *heap;
	list_for_each_entry(heap, &dev->heaps, node) {
		if (num >= size)
			break;
		strscpy(hdata[num].name, heap->name, sizeof(hdata[num].name));
		hdata[num].type = heap->type;
		hdata[num].heap_id = heap->id;
		num++;
	}
	up_read(&dev->lock);
	return (int)num;
}
EXPORT_SYMBOL_GPL(ion_query_heaps_kernel);

int __ion_device_add_heap(struct ion_heap *heap, struct module *owner)
{
	struct ion_device *dev = internal_dev;
	if (!heap || !heap->ops || !heap->ops->allocate || !heap->ops->free) {
		pr_err("%s: invalid heap or heap_ops\n", __func__);
		return -EINVAL;
	}
	/* The device failed to start: nothing to register with. */
	if (!dev)
		return -ENODEV;
	// Counters, lists and locks are reset before the deferred-free setup, shrinker and debugfs
	// files below, since those can use them as soon as they exist.
	heap->owner = owner;
	spin_lock_init(&heap->stat_lock);
	heap->num_of_buffers = 0;
	heap->num_of_alloc_bytes = 0;
	heap->alloc_bytes_wm = 0;
	INIT_LIST_HEAD(&heap->free_list);
	spin_lock_init(&heap->free_lock);
	heap->free_list_size = 0;
	int ret;
	if (heap->flags & ION_HEAP_FLAG_DEFER_FREE) {
		ret = ion_heap_init_deferred_free(heap);
		if (ret) {
			ion_heap_cleanup(heap);
			return ret;
		}
	}
	// A deferred-free heap needs a shrinker even without its own shrink operation, since buffers
	// waiting on its free list are memory that can be reclaimed.
	if ((heap->flags & ION_HEAP_FLAG_DEFER_FREE) || heap->ops->shrink) {
		ret = ion_heap_init_shrinker(heap);
		if (ret) {
			pr_err("%s: Failed to register shrinker\n", __func__);
			ion_heap_cleanup(heap);
			return ret;
		}
	}
	ion_heap_debugfs_init(dev, heap);

	down_write(&dev->lock);
	// The id is claimed and the heap linked under one hold of the write lock, so two heaps cannot
	// get the same id. A failure here must also undo the debugfs directory and the setup made
	// before the lock was taken.
	ret = ion_assign_heap_id(heap, dev);
	if (ret) {
		up_write(&dev->lock);
		pr_err("%s: Failed to assign heap id for heap type %x\n", __func__, heap->type);
		debugfs_remove_recursive(heap->debugfs_dir);
		heap->debugfs_dir = NULL;
		ion_heap_cleanup(heap);
		return ret;
	}
	dev->heap_cnt++;
	// Negating the id puts higher ids first in the ascending list: id 9 gets -9 and precedes id 0.
	// This must follow the id assignment, which replaces the mask with the bit number.
	heap->prio = -(int)heap->id;
	heap_list_add_locked(dev, heap);
	up_write(&dev->lock);
	return 0;
}
EXPORT_SYMBOL_GPL(__ion_device_add_heap);

int ion_device_remove_heap(struct ion_heap *heap)
{
	struct ion_device *dev = internal_dev;
	if (!heap) {
		pr_err("%s: Invalid argument\n", __func__);
		return -EINVAL;
	}
	/* No device, so the heap was never added. */
	if (!dev)
		return -ENODEV;
	// Held until the heap is unlinked and its id released, so list walkers under the read lock
	// never meet a heap that is half removed.
	down_write(&dev->lock);
	/* Buffers hold the heap: removing it under them would leave their free and mapping paths dangling. */
	spin_lock(&heap->stat_lock);
	u64 live = heap->num_of_buffers;
	spin_unlock(&heap->stat_lock);
	if (live) {
		up_write(&dev->lock);
		pr_err("%s: heap %s still has %llu buffers\n", __func__, heap->name, (unsigned long long)live);
		return -EBUSY;
	}
	list_del(&heap->node);
	// A cleanup failure is only logged: the heap is already off the list, so removal carries on
	// and still returns 0.
	int ret = ion_heap_cleanup(heap);
	if (ret)
		pr_warn("%s: failed to cleanup heap (%s)\n", __func__, heap->name);
	debugfs_remove_recursive(heap->debugfs_dir);
	heap->debugfs_dir = NULL;
	// Releases the id for a later heap; heap->id holds the bit number here, not the mask.
	clear_bit(heap->id, &dev->heap_ids);
	dev->heap_cnt--;
	up_write(&dev->lock);
	return 0;
}
EXPORT_SYMBOL_GPL(ion_device_remove_heap);
