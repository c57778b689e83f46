// SPDX-License-Identifier: GPL-2.0
/*
 * JPEG squeezer: the misc device's files (one context each), the native
 * ioctls, task validation and processing, and the dma-buf mappings of a
 * task's buffers.
 */
#include <linux/kernel.h>
#include <linux/dma-buf.h>
#include <linux/dma-mapping.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include "jsqz.h"

namespace {

/* Geometry the block's size and stride registers can hold. */
constexpr u32 JSQZ_MAX_WIDTH = 0x1fff;
// Twelve bits, the same as the height mask in size_reg.
constexpr u32 JSQZ_MAX_HEIGHT = 0xfff;
// Sixteen bits: stride_reg uses bit 16 as a marker, so a larger stride would run into it.
constexpr u32 JSQZ_MAX_STRIDE = 0xffff;

struct device *ctx_dev(struct jsqz_ctx *ctx)
{
	return ctx->jsqz_dev->dev;
}

// Runs when the last reference to the context goes. The device reference is dropped last because
// ctxlist_lock lives in the device record, which that put may free.
void jsqz_destroy_context(struct kref *kref)
{
	struct jsqz_ctx *ctx = container_of(kref, struct jsqz_ctx, kref);
	struct jsqz_dev *jsqz_dev = ctx->jsqz_dev;
	unsigned long flags;

	spin_lock_irqsave(&jsqz_dev->ctxlist_lock, flags);
	list_del(&ctx->node);
	spin_unlock_irqrestore(&jsqz_dev->ctxlist_lock, flags);
	kfree(ctx);
	jsqz_dev_put(jsqz_dev);
}

int jsqz_open(struct inode *inode, struct file *filp)
{
	// The misc core leaves its miscdevice in private_data, and the device record is found from
	// that embedded member. From the end of this function on, private_data holds the context
	// instead.
	struct jsqz_dev *jsqz_dev = container_of((struct miscdevice *)filp->private_data, struct jsqz_dev, misc);
	struct jsqz_ctx *ctx = (struct jsqz_ctx *)kzalloc(sizeof(*ctx), GFP_KERNEL);
	unsigned long flags;

	if (!ctx)
		return -ENOMEM;
	// Keeps the device record until the context is destroyed, even if the driver is removed while
	// the file is open.
	kref_get(&jsqz_dev->kref);
	ctx->jsqz_dev = jsqz_dev;
	mutex_init(&ctx->mutex);
	kref_init(&ctx->kref);
	INIT_LIST_HEAD(&ctx->node);
	spin_lock_irqsave(&jsqz_dev->ctxlist_lock, flags);
	list_add_tail(&ctx->node, &jsqz_dev->contexts);
	spin_unlock_irqrestore(&jsqz_dev->ctxlist_lock, flags);
	filp->private_data = ctx;
	return 0;
}

// Drops the file's reference. jsqz_process holds one of its own while it works on the context.
int jsqz_release(struct inode *inode, struct file *filp)
{
	struct jsqz_ctx *ctx = (struct jsqz_ctx *)filp->private_data;

	kref_put(&ctx->kref, jsqz_destroy_context);
	return 0;
}

void jsqz_task_schedule_work(struct work_struct *work)
{
	jsqz_task_schedule(container_of(work, struct hwjsqz_task, work));
}

/* Refuses geometry the registers cannot hold, rather than masking it. */
int jsqz_check_geometry(struct device *dev, u32 width, u32 height, u32 stride)
{
	if (width < 32 || height < 8) {
		dev_err(dev, "%s: invalid size of width or height (%u, %u)\n", "jsqz_process", width, height);
		return -EINVAL;
	}
	if (width > JSQZ_MAX_WIDTH || height > JSQZ_MAX_HEIGHT) {
		dev_err(dev, "%s: width or height too large (%u, %u)\n", "jsqz_process", width, height);
		return -EINVAL;
	}
	// A stride of 0 means that lines are as long as the width; any other must cover a full line.
	if (stride && (stride < width || stride > JSQZ_MAX_STRIDE)) {
		dev_err(dev, "%s: invalid stride %u for width %u\n", "jsqz_process", stride, width);
		return -EINVAL;
	}
	return 0;
}

/* Plane sizes in 64 bits with the stride the block uses. */
void jsqz_sqz_sizes(struct hwjsqz_task *task)
{
	const struct jsqz_task *t = &task->user_task;
	// The same line length as in jsqz_run_sqz, so the sizes checked here match the addresses the
	// block is given.
	u64 s = t->stride ? t->stride : t->width;
	// Format 0 has half as many chroma lines, rounded up for odd heights: 1080 gives 540, 1081
	// gives 541. Other formats have one chroma line for each luma line.
	u64 lines = t->format == 0 ? (t->height + 1) / 2 : t->height;
	u64 chroma = max<u64>(s, round_up((u64)t->width, 2)) * lines;
	u64 luma = s * t->height;

	// One buffer must hold both planes: 1920 x 1080 in format 0 needs 2073600 + 1036800 = 3110400
	// bytes.
	if (t->num_of_buf == 1) {
		task->dma_buf[0].bytes_used = (size_t)(luma + chroma);
	} else {
		task->dma_buf[0].bytes_used = (size_t)luma;
		task->dma_buf[1].bytes_used = (size_t)chroma;
	}
}

// The source is a single plane. The destination needs one byte for each 16 x 16 cell, with partial
// cells counted: 1920 x 1080 gives 120 * 68 = 8160 bytes.
void jsqz_msqz_sizes(struct hwjsqz_task *task)
{
	const struct jsqz_msqz_task *t = &task->user_msqz;
	u64 s = t->stride ? t->stride : t->width;

	task->dma_buf[0].bytes_used = (size_t)(s * t->height);
	task->dma_buf[1].bytes_used = (size_t)(DIV_ROUND_UP((u64)t->width, 16) * DIV_ROUND_UP((u64)t->height, 16));
}

// Attaches and maps, or leaves nothing behind: if the mapping fails the attachment is undone here,
// so the caller has only the dma-buf reference to drop.
int jsqz_map_dma_attachment(struct device *dev, struct jsqz_buffer_dma *dma, enum dma_data_direction dir)
{
	dma->attachment = dma_buf_attach(dma->dmabuf, dev);
	if (IS_ERR(dma->attachment)) {
		dev_err(dev, "%s: Failed to attach dmabuf\n", __func__);
		return (int)PTR_ERR(dma->attachment);
	}
	dma->sgt = dma_buf_map_attachment(dma->attachment, dir);
	if (IS_ERR(dma->sgt)) {
		dev_err(dev, "%s: failed to map attacment of dma_buf\n", __func__);
		int ret = (int)PTR_ERR(dma->sgt);
		dev_err(dev, "%s: Failed to prepare plane", "jsqz_buffer_setup");
		dma_buf_detach(dma->dmabuf, dma->attachment);
		return ret;
	}
	return 0;
}

// The reverse of the mapping; dir must be the direction that was used to map.
void jsqz_unmap_dma_attachment(struct jsqz_buffer_dma *dma, enum dma_data_direction dir)
{
	dma_buf_unmap_attachment(dma->attachment, dma->sgt, dir);
	dma_buf_detach(dma->dmabuf, dma->attachment);
}

// Takes the DMA address of the first segment as the start of the plane. An empty table gives
// DMA_MAPPING_ERROR, which jsqz_buffer_setup tests for.
dma_addr_t jsqz_dma_addr_map(struct jsqz_buffer_dma *dma)
{
	if (!dma->sgt->sgl || !dma->sgt->nents)
		return DMA_MAPPING_ERROR;
	return sg_dma_address(dma->sgt->sgl) + dma->offset;
}

void jsqz_dma_addr_unmap(struct jsqz_buffer_dma *dma)
{
	dma->iova = 0;
}

// Needs bytes_used filled in by jsqz_sqz_sizes or jsqz_msqz_sizes. On success dma holds the
// reference, the mapping and the address; on failure all of it has been undone and dmabuf is NULL.
int jsqz_buffer_setup(struct jsqz_ctx *ctx, struct jsqz_buffer *buf, struct jsqz_buffer_dma *dma,
		      enum dma_data_direction dir)
{
	struct device *dev = ctx_dev(ctx);
	size_t bytes = dma->bytes_used;
	int ret;

	if (bytes == 0) {
		dev_err(dev, "%s: BUG! driver expects 0 bytes! (user gave %zu)\n", __func__, buf->len);
		return -EINVAL;
	}
	// The length the caller states is checked first, the real size of the dma-buf further down:
	// the stated one proves nothing about the buffer behind the descriptor.
	if (buf->len < bytes) {
		dev_err(dev, "%s: driver expects %zu bytes but user gave %zu\n", __func__, bytes, buf->len);
		return -EINVAL;
	}
	if (buf->type != JSQZ_BUFFER_DMABUF && buf->type != JSQZ_BUFFER_USERPTR) {
		dev_err(dev, "%s: unknown buffer type %u\n", __func__, buf->type);
		return -EINVAL;
	}
	// User pointers are a known type but are not mapped by this driver, so they fail like a
	// missing dma-buf.
	if (buf->type == JSQZ_BUFFER_USERPTR) {
		dev_err(dev, "%s: failed to get dmabuf, err %d\n", __func__, -EINVAL);
		return -EINVAL;
	}
	dma->buffer = buf;
	dma->offset = 0;
	dma->dmabuf = dma_buf_get(buf->fd);
	if (IS_ERR(dma->dmabuf)) {
		ret = (int)PTR_ERR(dma->dmabuf);
		dev_err(dev, "%s: failed to get dmabuf, err %d\n", __func__, ret);
		// An error pointer must not stay here, because jsqz_buffer_teardown takes a non-null
		// dmabuf for a buffer that is set up.
		dma->dmabuf = NULL;
		return ret;
	}
	if (dma->dmabuf->size < bytes) {
		dev_err(dev, "%s: driver requires %zu bytes but user gave %zu\n", __func__, bytes,
			dma->dmabuf->size);
		ret = -EINVAL;
		goto err_put;
	}
	ret = jsqz_map_dma_attachment(dev, dma, dir);
	if (ret)
		goto err_put;
	dma->iova = jsqz_dma_addr_map(dma);
	if (dma->iova == DMA_MAPPING_ERROR) {
		dev_err(dev, "%s: Failed to get iova of buffer, err: %pa", __func__, &dma->iova);
		ret = -EINVAL;
		dev_err(dev, "%s: Failed to prepare plane", __func__);
		jsqz_unmap_dma_attachment(dma, dir);
		goto err_put;
	}
	return 0;
err_put:
	dma_buf_put(dma->dmabuf);
	dma->dmabuf = NULL;
	return ret;
}

// Does nothing for a buffer that was not set up or is already torn down. The reference goes last,
// since the unmapping still uses the dma-buf.
void jsqz_buffer_teardown(struct jsqz_buffer_dma *dma, enum dma_data_direction dir)
{
	if (!dma->dmabuf)
		return;
	jsqz_dma_addr_unmap(dma);
	jsqz_unmap_dma_attachment(dma, dir);
	dma_buf_put(dma->dmabuf);
	dma->dmabuf = NULL;
}

int nbufs(const struct hwjsqz_task *task)
{
	return task->task_type == JSQZ_TYPE_MSQZ ? 2 : (int)task->user_task.num_of_buf;
}

// Only the second MSQZ buffer is written by the block; the JPEG tables come back through
// registers, so the picture buffers are read only. Setup and teardown both ask here and so agree
// on the direction.
enum dma_data_direction buf_dir(const struct hwjsqz_task *task, int i)
{
	return task->task_type == JSQZ_TYPE_MSQZ && i == 1 ? DMA_FROM_DEVICE : DMA_TO_DEVICE;
}

struct jsqz_buffer *user_buf(struct hwjsqz_task *task, int i)
{
	if (task->task_type == JSQZ_TYPE_MSQZ)
		return i == 0 ? &task->user_msqz.src : &task->user_msqz.dst;
	return &task->user_task.buf[i];
}

// Sets up both buffers or none: if the second fails, the first is torn down again before the error
// is returned.
int jsqz_task_buffers_setup(struct jsqz_ctx *ctx, struct hwjsqz_task *task)
{
	struct device *dev = ctx_dev(ctx);
	int ret = jsqz_buffer_setup(ctx, user_buf(task, 0), &task->dma_buf[0], buf_dir(task, 0));

	if (ret) {
		dev_err(dev, "%s: Failed to get output buffer\n", "jsqz_process");
		return ret;
	}
	if (nbufs(task) < 2)
		return 0;
	ret = jsqz_buffer_setup(ctx, user_buf(task, 1), &task->dma_buf[1], buf_dir(task, 1));
	if (ret) {
		jsqz_buffer_teardown(&task->dma_buf[0], buf_dir(task, 0));
		dev_err(dev, "%s: Failed to get capture buffer\n", "jsqz_process");
	}
	return ret;
}

void jsqz_task_buffers_teardown(struct hwjsqz_task *task)
{
	for (int i = 0; i < nbufs(task) && i < 2; i++)
		jsqz_buffer_teardown(&task->dma_buf[i], buf_dir(task, i));
}

/* Queues the task and waits for its work; a runtime-PM failure is retried twice. */
void jsqz_run_task(struct jsqz_dev *jsqz_dev, struct hwjsqz_task *task)
{
	for (int run = 0; run < 3; run++) {
		// Reset for each attempt, so that a state left by the previous one is not taken for the
		// new outcome.
		task->state = JSQZ_TASK_QUEUED;
		reinit_completion(&task->complete);
		if (!queue_work(jsqz_dev->workqueue, &task->work))
			dev_err(jsqz_dev->dev, "%s: work was already on a workqueue!\n", "jsqz_process");
		// Returns after the work function has ended, including its reset and power release. Only
		// then may the buffers be unmapped and the task freed.
		flush_work(&task->work);
		if (task->state != JSQZ_TASK_PM_RETRY)
			break;
	}
	// The state is still QUEUED when the interrupt did not come in time.
	if (task->state == JSQZ_TASK_QUEUED)
		dev_err(jsqz_dev->dev, "%s: invalid task state after task completion\n", "jsqz_process");
}

long jsqz_ioctl(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct jsqz_ctx *ctx = (struct jsqz_ctx *)filp->private_data;
	struct device *dev = ctx_dev(ctx);
	void __user *uarg = (void __user *)arg;
	struct hwjsqz_task *task;
	long ret;

	if (cmd != JSQZ_IOC_PROCESS && cmd != JSQZ_IOC_PROCESS_MSQZ) {
		dev_err(dev, "%s: Unknown ioctl cmd %x, %x\n", __func__, cmd, (unsigned int)JSQZ_IOC_PROCESS_MSQZ);
		return -EINVAL;
	}
	task = (struct hwjsqz_task *)kzalloc(sizeof(*task), GFP_KERNEL);
	if (!task)
		return -ENOMEM;
	if (cmd == JSQZ_IOC_PROCESS) {
		if (copy_from_user(&task->user_task, uarg, sizeof(task->user_task))) {
			dev_err(dev, "%s: Failed to read userdata\n", __func__);
			ret = -EFAULT;
			goto out;
		}
		// jsqz_process relies on this range: the count indexes the two descriptors and the two
		// mappings.
		if (task->user_task.num_of_buf < 1 || task->user_task.num_of_buf > 2) {
			dev_err(dev, "%s: number of buffer is wrong, num_of_buf is %d\n", __func__,
				task->user_task.num_of_buf);
			ret = -EINVAL;
			goto out;
		}
	} else {
		if (copy_from_user(&task->user_msqz, uarg, sizeof(task->user_msqz))) {
			dev_err(dev, "%s: Failed to read userdata\n", __func__);
			ret = -EFAULT;
			goto out;
		}
		// The other command leaves task_type at the zero from kzalloc.
		task->task_type = JSQZ_TYPE_MSQZ;
	}
	ret = jsqz_process(ctx, task);
	if (ret) {
		dev_err(dev, "%s: Failed to process task, error %ld\n", __func__, ret);
		goto out;
	}
	// The whole record is copied back, so the answer arrives beside the fields the caller filled
	// in.
	if (cmd == JSQZ_IOC_PROCESS ? copy_to_user(uarg, &task->user_task, sizeof(task->user_task)) :
				      copy_to_user(uarg, &task->user_msqz, sizeof(task->user_msqz))) {
		dev_err(dev, "%s: Failed to write userdata\n", __func__);
		/* The caller must not take its unchanged record for the result. */
		ret = -EFAULT;
	}
out:
	kfree(task);
	return ret;
}

} // namespace

// Tells whether the block takes this line length. In format 0, 1920 passes (a multiple of 64) and
// so does 160 (32 over 128), but 96 does not. In the other formats the steps are doubled: 320
// passes, 192 does not.
bool jsqz_sqz_line_ok(const struct jsqz_task *t)
{
	u32 s = t->stride ? t->stride : t->width;

	if (t->format == 0)
		return s % 64 == 0 || s % 128 == 32;
	return s % 128 == 0 || s % 256 == 64;
}

// The first 64 bytes of the table are luma and the rest chroma. Used for a refused line length and
// for an error status from the block.
void jsqz_fill_default_tables(struct jsqz_task *t)
{
	memcpy(t->buf_q, init_q_table, 64);
	memcpy(t->buf_q_c, init_q_table + 64, 64);
}

// The common path of both ioctl entries: validate, size, map, run, unmap. It returns 0 only with
// an answer in the task; the caller keeps ownership of the task and frees it.
int jsqz_process(struct jsqz_ctx *ctx, struct hwjsqz_task *task)
{
	int ret;

	if (!ctx) {
		pr_err("%s: invalid context!\n", __func__);
		return -EINVAL;
	}
	// Comes before the geometry check and the mapping: a width of 100 without a stride succeeds
	// with the defaults, and its buffers are never looked at.
	if (task->task_type == JSQZ_TYPE_SQZ && !jsqz_sqz_line_ok(&task->user_task)) {
		/* A line length the block cannot take: the defaults are the answer. */
		jsqz_fill_default_tables(&task->user_task);
		return 0;
	}
	struct jsqz_dev *jsqz_dev = ctx->jsqz_dev;
	kref_get(&ctx->kref);
	// Tasks of one context go one after another; tasks of different contexts meet at the ordered
	// workqueue.
	mutex_lock(&ctx->mutex);
	task->ctx = ctx;
	init_completion(&task->complete);
	INIT_WORK(&task->work, jsqz_task_schedule_work);

	if (task->task_type == JSQZ_TYPE_SQZ) {
		const struct jsqz_task *t = &task->user_task;
		ret = jsqz_check_geometry(jsqz_dev->dev, t->width, t->height, t->stride);
		if (!ret)
			jsqz_sqz_sizes(task);
	} else {
		const struct jsqz_msqz_task *t = &task->user_msqz;
		ret = jsqz_check_geometry(jsqz_dev->dev, t->width, t->height, t->stride);
		if (!ret)
			jsqz_msqz_sizes(task);
	}
	if (ret)
		goto unlock;
	// Held until the buffers are unmapped, so jsqz_remove cannot take down the workqueue or the
	// power management under a running task.
	down_read(&jsqz_dev->remove_sem);
	if (jsqz_dev->removed) {
		ret = -ENODEV;
		goto unlock_dev;
	}
	ret = jsqz_task_buffers_setup(ctx, task);
	if (ret)
		goto unlock_dev;

	jsqz_run_task(jsqz_dev, task);
	jsqz_task_buffers_teardown(task);
	// A time-out, a refused start and three failed power-ups all reach the caller as -EINVAL.
	ret = task->state == JSQZ_TASK_DONE ? 0 : -EINVAL;
unlock_dev:
	up_read(&jsqz_dev->remove_sem);
unlock:
	mutex_unlock(&ctx->mutex);
	// Dropped after the unlock because the mutex is part of the context, which this put may free.
	kref_put(&ctx->kref, jsqz_destroy_context);
	return ret;
}

const struct file_operations jsqz_fops = {
	.owner = THIS_MODULE,
	.unlocked_ioctl = jsqz_ioctl,
	.compat_ioctl = jsqz_compat_ioctl32,
	.open = jsqz_open,
	.release = jsqz_release,
};
