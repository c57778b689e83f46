/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The dma-buf core of Linux 5.4 with the partial CPU-access, flags and
 * map/unmap operations of this platform's operation table: export, file
 * descriptors, attachments, device mapping, CPU access, mmap and kernel
 * mappings, and the dma-buf ioctl.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/mutex.h>
#include <linux/fs.h>
#include <linux/dma-direction.h>
#include <linux/scatterlist.h>
#include <linux/err.h>
#include <linux/module.h>

struct device;
struct dma_buf;
struct dma_buf_attachment;
struct vm_area_struct;
struct module;

struct dma_buf_ops {
	int (*attach)(struct dma_buf *, struct dma_buf_attachment *);
	void (*detach)(struct dma_buf *, struct dma_buf_attachment *);
	struct sg_table *(*map_dma_buf)(struct dma_buf_attachment *, enum dma_data_direction);
	void (*unmap_dma_buf)(struct dma_buf_attachment *, struct sg_table *, enum dma_data_direction);
	void (*release)(struct dma_buf *);
	int (*begin_cpu_access)(struct dma_buf *, enum dma_data_direction);
	int (*begin_cpu_access_partial)(struct dma_buf *dmabuf, enum dma_data_direction, unsigned int offset,
					unsigned int len);
	int (*end_cpu_access)(struct dma_buf *, enum dma_data_direction);
	int (*end_cpu_access_partial)(struct dma_buf *dmabuf, enum dma_data_direction, unsigned int offset,
				      unsigned int len);
	int (*mmap)(struct dma_buf *, struct vm_area_struct *vma);
	void *(*map)(struct dma_buf *, unsigned long);
	void (*unmap)(struct dma_buf *, unsigned long, void *);
	void *(*vmap)(struct dma_buf *);
	void (*vunmap)(struct dma_buf *, void *vaddr);
	int (*get_flags)(struct dma_buf *dmabuf, unsigned long *flags);
};

struct dma_buf {
	size_t size;
	struct file *file;
	struct list_head attachments; /* lock */
	const struct dma_buf_ops *ops;
	struct mutex lock;            /* vmap and the attachment list */
	unsigned vmapping_counter;
	void *vmap_ptr;
	const char *exp_name;
	struct module *owner;
	struct list_head list_node;   /* the list of all dma-bufs */
	void *priv;
};

struct dma_buf_attachment {
	struct dma_buf *dmabuf;
	struct device *dev;
	struct list_head node;
	void *priv;
	unsigned long dma_map_attrs;
};

struct dma_buf_export_info {
	const char *exp_name;
	struct module *owner;
	const struct dma_buf_ops *ops;
	size_t size;
	int flags;
	void *resv;
	void *priv;
};

/* The exporter sets exp_name itself (built-in code has no module name). */
#define DEFINE_DMA_BUF_EXPORT_INFO(name) struct dma_buf_export_info name = { .exp_name = NULL, .owner = THIS_MODULE }

/* The dma-buf user ABI. */
struct dma_buf_sync {
	u64 flags;
};
#define DMA_BUF_SYNC_READ (1 << 0)
#define DMA_BUF_SYNC_WRITE (2 << 0)
#define DMA_BUF_SYNC_RW (DMA_BUF_SYNC_READ | DMA_BUF_SYNC_WRITE)
#define DMA_BUF_SYNC_START (0 << 2)
#define DMA_BUF_SYNC_END (1 << 2)
#define DMA_BUF_SYNC_VALID_FLAGS_MASK (DMA_BUF_SYNC_RW | DMA_BUF_SYNC_END)
#define DMA_BUF_IOCTL_SYNC 0x40086200u
#define DMA_BUF_IOCTL_TRACK 0x6208u
#define DMA_BUF_IOCTL_UNTRACK 0x6209u

struct dma_buf *dma_buf_export(const struct dma_buf_export_info *exp_info);
int dma_buf_fd(struct dma_buf *dmabuf, int flags);
struct dma_buf *dma_buf_get(int fd);
void dma_buf_put(struct dma_buf *dmabuf);
void get_dma_buf(struct dma_buf *dmabuf);
bool is_dma_buf_file(struct file *file);

struct dma_buf_attachment *dma_buf_attach(struct dma_buf *dmabuf, struct device *dev);
void dma_buf_detach(struct dma_buf *dmabuf, struct dma_buf_attachment *attach);
struct sg_table *dma_buf_map_attachment(struct dma_buf_attachment *, enum dma_data_direction);
void dma_buf_unmap_attachment(struct dma_buf_attachment *, struct sg_table *, enum dma_data_direction);

int dma_buf_begin_cpu_access(struct dma_buf *dma_buf, enum dma_data_direction dir);
int dma_buf_begin_cpu_access_partial(struct dma_buf *dma_buf, enum dma_data_direction dir, unsigned int offset,
				     unsigned int len);
int dma_buf_end_cpu_access(struct dma_buf *dma_buf, enum dma_data_direction dir);
int dma_buf_end_cpu_access_partial(struct dma_buf *dma_buf, enum dma_data_direction dir, unsigned int offset,
				   unsigned int len);
void *dma_buf_kmap(struct dma_buf *, unsigned long);
void dma_buf_kunmap(struct dma_buf *, unsigned long, void *);
int dma_buf_mmap(struct dma_buf *, struct vm_area_struct *, unsigned long);
void *dma_buf_vmap(struct dma_buf *);
void dma_buf_vunmap(struct dma_buf *, void *vaddr);
int dma_buf_get_flags(struct dma_buf *dma_buf, unsigned long *flags);

/*
 * The dma-buf trace hooks: the core calls dmabuf_trace_alloc after a new
 * buffer is listed, the track/untrack functions for the two trace ioctls
 * (their result is the ioctl's) and dmabuf_trace_free first at release.
 * Without a tracker built in they do nothing and the ioctls give -ENOTTY.
 */
int dmabuf_trace_alloc(struct dma_buf *dmabuf);
void dmabuf_trace_free(struct dma_buf *dmabuf);
int dmabuf_trace_track_buffer(struct dma_buf *dmabuf);
int dmabuf_trace_untrack_buffer(struct dma_buf *dmabuf);
/* The core's debugfs directory "dma_buf" (NULL before postcore initcalls). */
extern struct dentry *dma_buf_debugfs_dir;
