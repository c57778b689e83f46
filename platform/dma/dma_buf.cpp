// SPDX-License-Identifier: GPL-2.0
/*
 * The dma-buf core (drivers/dma-buf/dma-buf.c of 5.4 with this platform's
 * partial CPU access, flags and map operations): export into an anonymous
 * file, descriptors, attachments and device mapping, CPU access, mmap with
 * the bounds check, kernel mappings with a use count, and the dma-buf ioctl.
 * The dma-buf trace hooks are weak: the commands answer -ENOTTY when no
 * tracker is built in.
 */
#include <map>
#include <mutex>
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/dma-buf.h>
#include <linux/file.h>
#include <linux/slab.h>
#include <linux/mm.h>
#include <linux/uaccess.h>
#include <linux/printk.h>
#include <linux/debugfs.h>
#include <linux/init.h>
#include <sim/dma.h>
#include <sim/uaccess.h>
#include "../mm/page_internal.h"

namespace {

// Wraps an exporter's buffer in an anonymous file and forwards each operation to the exporter's
// callbacks, so the file's reference count decides how long the buffer lives. Importers attach a
// device, map the attachment, unmap it and detach; the buffer's own lock guards the attachment
// list and the shared kernel mapping. A separate lock guards the global list of buffers. The sim
// functions at the end drive the same file operations from a descriptor, as a user process would.
DEFINE_MUTEX(db_list_lock);
LIST_HEAD(db_list);

// Runs when the last file reference goes. The exporter's release gets a buffer that is still
// intact, so the structure itself is freed last.
int dma_buf_release(struct inode *inode, struct file *file)
{
	auto *dmabuf = (struct dma_buf *)file->private_data;
	dmabuf_trace_free(dmabuf);
	// A kernel mapping still in use here would be left pointing at storage the exporter is about
	// to free.
	BUG_ON(dmabuf->vmapping_counter);
	dmabuf->ops->release(dmabuf);
	mutex_lock(&db_list_lock);
	list_del(&dmabuf->list_node);
	mutex_unlock(&db_list_lock);
	kfree(dmabuf);
	return 0;
}

int dma_buf_mmap_internal(struct file *file, struct vm_area_struct *vma)
{
	auto *dmabuf = (struct dma_buf *)file->private_data;
	if (!dmabuf->ops->mmap)
		return -EINVAL;
	/* The mapping must fit inside the buffer. */
	if (vma->vm_pgoff + vma_pages(vma) > dmabuf->size >> PAGE_SHIFT)
		return -EINVAL;
	return dmabuf->ops->mmap(dmabuf, vma);
}

long dma_buf_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	auto *dmabuf = (struct dma_buf *)file->private_data;
	switch (cmd) {
	case DMA_BUF_IOCTL_SYNC: {
		struct dma_buf_sync sync;
		if (copy_from_user(&sync, (const void __user *)arg, sizeof(sync)))
			return -EFAULT;
		// Unknown bits are refused before any cache work is done.
		if (sync.flags & ~DMA_BUF_SYNC_VALID_FLAGS_MASK)
			return -EINVAL;
		enum dma_data_direction dir;
		switch (sync.flags & DMA_BUF_SYNC_RW) {
		case DMA_BUF_SYNC_READ:
			// The direction is seen from the device: the CPU is going to read what the device
			// wrote, so data moves from the device. A CPU write is the reverse.
			dir = DMA_FROM_DEVICE;
			break;
		case DMA_BUF_SYNC_WRITE:
			dir = DMA_TO_DEVICE;
			break;
		case DMA_BUF_SYNC_RW:
			dir = DMA_BIDIRECTIONAL;
			break;
		// Neither read nor write was named, for instance when only the END bit is set.
		default:
			return -EINVAL;
		}
		// START has no bit of its own, so a request without END begins an access.
		if (sync.flags & DMA_BUF_SYNC_END)
			return dma_buf_end_cpu_access(dmabuf, dir);
		return dma_buf_begin_cpu_access(dmabuf, dir);
	}
	case DMA_BUF_IOCTL_TRACK:
		return dmabuf_trace_track_buffer(dmabuf);
	case DMA_BUF_IOCTL_UNTRACK:
		return dmabuf_trace_untrack_buffer(dmabuf);
	default:
		return -ENOTTY;
	}
}

const struct file_operations dma_buf_fops = {
	.unlocked_ioctl = dma_buf_ioctl,
	.compat_ioctl = dma_buf_ioctl,
	.mmap = dma_buf_mmap_internal,
	.release = dma_buf_release,
};

} // namespace

bool is_dma_buf_file(struct file *file)
{
	// The address of the operations table is the type tag; it also shows that private_data holds a
	// dma_buf.
	return file->f_op == &dma_buf_fops;
}
EXPORT_SYMBOL(is_dma_buf_file);

struct dma_buf *dma_buf_export(const struct dma_buf_export_info *exp_info)
{
	// These three callbacks are called later without a check, so they are required here. The
	// others are optional and tested at each use.
	if (!exp_info || !exp_info->ops || !exp_info->ops->map_dma_buf || !exp_info->ops->unmap_dma_buf ||
	    !exp_info->ops->release) {
		WARN_ON(1);
		return (struct dma_buf *)ERR_PTR(-EINVAL);
	}
	struct dma_buf *dmabuf = (struct dma_buf *)kzalloc(sizeof(struct dma_buf), GFP_KERNEL);
	if (!dmabuf)
		return (struct dma_buf *)ERR_PTR(-ENOMEM);
	dmabuf->priv = exp_info->priv;
	dmabuf->ops = exp_info->ops;
	dmabuf->size = exp_info->size;
	dmabuf->exp_name = exp_info->exp_name;
	dmabuf->owner = exp_info->owner;
	mutex_init(&dmabuf->lock);
	INIT_LIST_HEAD(&dmabuf->attachments);
	// The new file's single reference belongs to the caller, who gives it up through dma_buf_put
	// or passes it to a descriptor with dma_buf_fd.
	dmabuf->file = anon_file_alloc(&dma_buf_fops, dmabuf, (unsigned)exp_info->flags);
	if (!dmabuf->file) {
		/* No buffer without its file: every later call reaches it through the file. */
		kfree(dmabuf);
		return (struct dma_buf *)ERR_PTR(-ENOMEM);
	}
	mutex_lock(&db_list_lock);
	list_add(&dmabuf->list_node, &db_list);
	mutex_unlock(&db_list_lock);
	dmabuf_trace_alloc(dmabuf);
	return dmabuf;
}
EXPORT_SYMBOL(dma_buf_export);

// Weak defaults let the core link by itself; a strong definition elsewhere replaces them at link
// time.
__attribute__((weak)) int dmabuf_trace_alloc(struct dma_buf *dmabuf)
{
	return 0;
}

__attribute__((weak)) void dmabuf_trace_free(struct dma_buf *dmabuf)
{
}

__attribute__((weak)) int dmabuf_trace_track_buffer(struct dma_buf *dmabuf)
{
	return -ENOTTY;
}

__attribute__((weak)) int dmabuf_trace_untrack_buffer(struct dma_buf *dmabuf)
{
	return -ENOTTY;
}

struct dentry *dma_buf_debugfs_dir;
EXPORT_SYMBOL(dma_buf_debugfs_dir);

static int __init dma_buf_init(void)
{
	struct dentry *d = debugfs_create_dir("dma_buf", NULL);

	// A failed directory is stored as NULL, so users of the exported pointer never see an error
	// pointer.
	dma_buf_debugfs_dir = IS_ERR_OR_NULL(d) ? NULL : d;
	return 0;
}
postcore_initcall(dma_buf_init);

int dma_buf_fd(struct dma_buf *dmabuf, int flags)
{
	if (!dmabuf || !dmabuf->file)
		return -EINVAL;
	// The number is reserved first because this step can fail, whereas installing cannot. On
	// failure the caller still owns its reference; on success the descriptor has taken it over.
	int fd = get_unused_fd_flags((unsigned)flags);
	if (fd < 0)
		return fd;
	fd_install((unsigned)fd, dmabuf->file);
	return fd;
}
EXPORT_SYMBOL(dma_buf_fd);

struct dma_buf *dma_buf_get(int fd)
{
	struct file *file = fd < 0 ? nullptr : fget((unsigned)fd);
	if (!file)
		return (struct dma_buf *)ERR_PTR(-EBADF);
	// A valid descriptor of another kind gives -EINVAL and its reference is dropped. On success
	// the reference from fget is kept, and the caller must return it with dma_buf_put.
	if (!is_dma_buf_file(file)) {
		fput(file);
		return (struct dma_buf *)ERR_PTR(-EINVAL);
	}
	return (struct dma_buf *)file->private_data;
}
EXPORT_SYMBOL(dma_buf_get);

void dma_buf_put(struct dma_buf *dmabuf)
{
	if (WARN_ON(!dmabuf || !dmabuf->file))
		return;
	// Dropping the last reference leads to dma_buf_release, so the buffer must not be touched
	// afterwards.
	fput(dmabuf->file);
}
EXPORT_SYMBOL(dma_buf_put);

void get_dma_buf(struct dma_buf *dmabuf)
{
	get_file(dmabuf->file);
}
EXPORT_SYMBOL(get_dma_buf);

struct dma_buf_attachment *dma_buf_attach(struct dma_buf *dmabuf, struct device *dev)
{
	if (WARN_ON(!dmabuf || !dev))
		return (struct dma_buf_attachment *)ERR_PTR(-EINVAL);
	struct dma_buf_attachment *attach =
		(struct dma_buf_attachment *)kzalloc(sizeof(struct dma_buf_attachment), GFP_KERNEL);
	if (!attach)
		return (struct dma_buf_attachment *)ERR_PTR(-ENOMEM);
	attach->dev = dev;
	attach->dmabuf = dmabuf;
	mutex_lock(&dmabuf->lock);
	// The exporter may refuse the device. The attachment is not on the list yet, so freeing it is
	// enough, and the exporter's error is passed on.
	if (dmabuf->ops->attach) {
		int ret = dmabuf->ops->attach(dmabuf, attach);
		if (ret) {
			mutex_unlock(&dmabuf->lock);
			kfree(attach);
			return (struct dma_buf_attachment *)ERR_PTR(ret);
		}
	}
	list_add(&attach->node, &dmabuf->attachments);
	mutex_unlock(&dmabuf->lock);
	return attach;
}
EXPORT_SYMBOL(dma_buf_attach);

void dma_buf_detach(struct dma_buf *dmabuf, struct dma_buf_attachment *attach)
{
	if (WARN_ON(!dmabuf || !attach))
		return;
	mutex_lock(&dmabuf->lock);
	// Unlinking and the exporter's hook share one lock hold, mirroring attach. The attachment is
	// freed afterwards, so its mappings must be undone before this call.
	list_del(&attach->node);
	if (dmabuf->ops->detach)
		dmabuf->ops->detach(dmabuf, attach);
	mutex_unlock(&dmabuf->lock);
	kfree(attach);
}
EXPORT_SYMBOL(dma_buf_detach);

struct sg_table *dma_buf_map_attachment(struct dma_buf_attachment *attach, enum dma_data_direction direction)
{
	might_sleep();
	if (WARN_ON(!attach || !attach->dmabuf))
		return (struct sg_table *)ERR_PTR(-EINVAL);
	struct sg_table *sg_table = attach->dmabuf->ops->map_dma_buf(attach, direction);
	// An exporter's NULL becomes -ENOMEM, leaving callers a single IS_ERR test.
	if (!sg_table)
		sg_table = (struct sg_table *)ERR_PTR(-ENOMEM);
	return sg_table;
}
EXPORT_SYMBOL(dma_buf_map_attachment);

void dma_buf_unmap_attachment(struct dma_buf_attachment *attach, struct sg_table *sg_table,
			      enum dma_data_direction direction)
{
	might_sleep();
	if (WARN_ON(!attach || !attach->dmabuf || !sg_table))
		return;
	// The table and direction should be those of the matching map call, since the exporter gets
	// them as given.
	attach->dmabuf->ops->unmap_dma_buf(attach, sg_table, direction);
}
EXPORT_SYMBOL(dma_buf_unmap_attachment);

int dma_buf_begin_cpu_access(struct dma_buf *dmabuf, enum dma_data_direction direction)
{
	if (WARN_ON(!dmabuf))
		return -EINVAL;
	// An exporter without this hook needs no preparation for CPU access, so that counts as
	// success.
	return dmabuf->ops->begin_cpu_access ? dmabuf->ops->begin_cpu_access(dmabuf, direction) : 0;
}
EXPORT_SYMBOL(dma_buf_begin_cpu_access);

int dma_buf_begin_cpu_access_partial(struct dma_buf *dmabuf, enum dma_data_direction direction,
				     unsigned int offset, unsigned int len)
{
	if (WARN_ON(!dmabuf))
		return -EINVAL;
	// A missing partial hook also returns 0; the whole-buffer hook is not tried in its place.
	return dmabuf->ops->begin_cpu_access_partial ?
		       dmabuf->ops->begin_cpu_access_partial(dmabuf, direction, offset, len) : 0;
}
EXPORT_SYMBOL(dma_buf_begin_cpu_access_partial);

int dma_buf_end_cpu_access(struct dma_buf *dmabuf, enum dma_data_direction direction)
{
	WARN_ON(!dmabuf);
	return dmabuf && dmabuf->ops->end_cpu_access ? dmabuf->ops->end_cpu_access(dmabuf, direction) : 0;
}
EXPORT_SYMBOL(dma_buf_end_cpu_access);

int dma_buf_end_cpu_access_partial(struct dma_buf *dmabuf, enum dma_data_direction direction, unsigned int offset,
				   unsigned int len)
{
	WARN_ON(!dmabuf);
	return dmabuf && dmabuf->ops->end_cpu_access_partial ?
		       dmabuf->ops->end_cpu_access_partial(dmabuf, direction, offset, len) : 0;
}
EXPORT_SYMBOL(dma_buf_end_cpu_access_partial);

void *dma_buf_kmap(struct dma_buf *dmabuf, unsigned long page_num)
{
	WARN_ON(!dmabuf);
	// Page mapping is optional for exporters, so callers must be ready for NULL.
	if (!dmabuf->ops->map)
		return NULL;
	return dmabuf->ops->map(dmabuf, page_num);
}
EXPORT_SYMBOL(dma_buf_kmap);

void dma_buf_kunmap(struct dma_buf *dmabuf, unsigned long page_num, void *vaddr)
{
	WARN_ON(!dmabuf);
	if (dmabuf->ops->unmap)
		dmabuf->ops->unmap(dmabuf, page_num, vaddr);
}
EXPORT_SYMBOL(dma_buf_kunmap);

int dma_buf_mmap(struct dma_buf *dmabuf, struct vm_area_struct *vma, unsigned long pgoff)
{
	if (WARN_ON(!dmabuf || !vma))
		return -EINVAL;
	if (!dmabuf->ops->mmap)
		return -EINVAL;
	// Catches wrap-around first, since a wrapped sum would be small and pass the size check below.
	if (pgoff + vma_pages(vma) < pgoff)
		return -EOVERFLOW;
	// For a buffer of 4 pages, offset 1 with 3 pages fits exactly, while offset 2 with 3 pages
	// makes 5 and is refused.
	if (pgoff + vma_pages(vma) > dmabuf->size >> PAGE_SHIFT)
		return -EINVAL;
	// The caller's offset replaces the one in the vma, because the exporter reads it from there.
	vma->vm_pgoff = pgoff;
	return dmabuf->ops->mmap(dmabuf, vma);
}
EXPORT_SYMBOL(dma_buf_mmap);

void *dma_buf_vmap(struct dma_buf *dmabuf)
{
	if (WARN_ON(!dmabuf))
		return NULL;
	if (!dmabuf->ops->vmap)
		return NULL;
	void *ptr;
	mutex_lock(&dmabuf->lock);
	// Only the first user asks the exporter for a mapping; later ones share its address and raise
	// the count. After two calls the count is 2, and the mapping goes away with the second
	// dma_buf_vunmap.
	if (dmabuf->vmapping_counter) {
		dmabuf->vmapping_counter++;
		BUG_ON(!dmabuf->vmap_ptr);
		ptr = dmabuf->vmap_ptr;
		goto out_unlock;
	}
	ptr = dmabuf->ops->vmap(dmabuf);
	// Error pointers are turned into NULL so callers have one failure value. The count stays 0,
	// and the next call tries again.
	if (WARN_ON_ONCE(IS_ERR(ptr)))
		ptr = NULL;
	if (!ptr)
		goto out_unlock;
	dmabuf->vmap_ptr = ptr;
	dmabuf->vmapping_counter = 1;
out_unlock:
	mutex_unlock(&dmabuf->lock);
	return ptr;
}
EXPORT_SYMBOL(dma_buf_vmap);

void dma_buf_vunmap(struct dma_buf *dmabuf, void *vaddr)
{
	if (WARN_ON(!dmabuf))
		return;
	BUG_ON(!dmabuf->vmap_ptr);
	BUG_ON(dmabuf->vmapping_counter == 0);
	// The address must be the one dma_buf_vmap returned, as there is just one mapping per buffer.
	BUG_ON(dmabuf->vmap_ptr != vaddr);
	mutex_lock(&dmabuf->lock);
	if (--dmabuf->vmapping_counter == 0) {
		if (dmabuf->ops->vunmap)
			dmabuf->ops->vunmap(dmabuf, vaddr);
		dmabuf->vmap_ptr = NULL;
	}
	mutex_unlock(&dmabuf->lock);
}
EXPORT_SYMBOL(dma_buf_vunmap);

int dma_buf_get_flags(struct dma_buf *dmabuf, unsigned long *flags)
{
	if (WARN_ON(!dmabuf) || !flags)
		return -EINVAL;
	// An exporter that cannot report flags gives -EINVAL, and *flags is left unwritten.
	if (!dmabuf->ops->get_flags)
		return -EINVAL;
	return dmabuf->ops->get_flags(dmabuf, flags);
}
EXPORT_SYMBOL(dma_buf_get_flags);

namespace sim {

long fd_ioctl(int fd, unsigned int cmd, void *arg, size_t arg_len)
{
	// Holding a reference for the whole call keeps the file alive even if another thread closes
	// the descriptor meanwhile.
	struct file *file = fd < 0 ? nullptr : fget((unsigned)fd);
	if (!file)
		return -EBADF;
	// The argument is registered as user memory around the handler and unregistered on success and
	// failure alike.
	if (arg && arg_len)
		sim::user_map(arg, arg_len);
	long ret = file->f_op->unlocked_ioctl ? file->f_op->unlocked_ioctl(file, cmd, (unsigned long)arg) : -ENOTTY;
	if (arg && arg_len)
		sim::user_unmap(arg);
	fput(file);
	return ret;
}

namespace {

/* Each user mapping holds its file, as a vma does, until fd_munmap. */
std::mutex &g_map_lock = *new std::mutex;
std::map<void *, struct file *> &mapped_files()
{
	// Allocated on first use and never destroyed, so it stays usable while other static objects
	// are being torn down.
	static auto *m = new std::map<void *, struct file *>;
	return *m;
}

} // namespace

int fd_mmap(int fd, size_t len, unsigned long pgoff, void **addr)
{
	if (!len)
		return -EINVAL;
	// Rounds up to whole pages, so with 4 KiB pages a length of 5000 maps 8192 bytes.
	len = PAGE_ALIGN(len);
	if (pgoff + (len >> PAGE_SHIFT) < pgoff)
		return -EOVERFLOW;
	struct file *file = fd < 0 ? nullptr : fget((unsigned)fd);
	if (!file)
		return -EBADF;
	if (!file->f_op->mmap) {
		fput(file);
		return -ENODEV;
	}
	// The address range is reserved before the handler runs because the vma has to name its start
	// and end.
	void *at = mm_host::alias_reserve(len);
	if (!at) {
		fput(file);
		return -ENOMEM;
	}
	// The vma lives on this stack frame, so an mmap handler must not keep a pointer to it.
	struct vm_area_struct vma = {};
	vma.vm_start = (unsigned long)at;
	vma.vm_end = vma.vm_start + len;
	vma.vm_pgoff = pgoff;
	vma.vm_flags = VM_READ | VM_WRITE | VM_SHARED;
	vma.vm_page_prot = PAGE_SHARED;
	vma.vm_file = file;
	int ret = file->f_op->mmap(file, &vma);
	if (ret) {
		// Undoes both earlier steps, the file reference and the address range; nothing has been
		// recorded yet.
		fput(file);
		mm_host::alias_release(at, len);
		return ret;
	}
	{
		std::lock_guard<std::mutex> lk(g_map_lock);
		// The reference from fget moves into the map under the mapping's address, so the buffer
		// outlives a closed descriptor until fd_munmap.
		mapped_files()[at] = file;
	}
	sim::user_map(at, len);
	*addr = at;
	return 0;
}

void fd_munmap(void *addr, size_t len)
{
	struct file *file = nullptr;
	{
		// The entry is taken out under the lock, but the reference is dropped later without it,
		// since the final fput can run the exporter's release.
		std::lock_guard<std::mutex> lk(g_map_lock);
		auto it = mapped_files().find(addr);
		if (it != mapped_files().end()) {
			file = it->second;
			mapped_files().erase(it);
		}
	}
	sim::user_unmap(addr);
	// The length is rounded as in fd_mmap, so the caller passes the same length to both. The range
	// goes before the file reference, so the buffer is not released while still mapped.
	mm_host::alias_release(addr, PAGE_ALIGN(len));
	/* The last reference of a closed descriptor releases the buffer now. */
	if (file)
		fput(file);
}

} // namespace sim
