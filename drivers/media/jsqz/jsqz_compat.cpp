// SPDX-License-Identifier: GPL-2.0
/*
 * JPEG squeezer: the 32-bit entry. The caller's records (12-byte buffer
 * descriptors) are converted field by field into the task, processed as a
 * 64-bit caller's would be, and the outputs converted back.
 */
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include "jsqz.h"

namespace {

// Serves the ioctl for 32-bit callers: jsqz_compat_ioctl32 allocates a zeroed task, and compat_sqz
// or compat_msqz copies the narrow record in, widens it into the task, calls jsqz_process and
// writes the answer back. One template per record type walks the fields in either direction, and
// the buffer function passed in decides which width is read and which is written. The two handlers
// send back the record they read with just the result fields replaced, so the caller's descriptors
// return as they came. jsqz_compat_ioctl32 owns the task and frees it whatever the handler
// returned.
void buf_to_native(const struct compat_jsqz_buffer *in, struct jsqz_buffer *out)
{
	out->type = in->type;
	out->len = in->len;
	// Only the member that the type selects is copied. Any type other than JSQZ_BUFFER_DMABUF,
	// unknown ones included, takes the pointer branch and is refused later by jsqz_buffer_setup.
	if (in->type == JSQZ_BUFFER_DMABUF)
		out->fd = in->fd;
	else
		out->userptr = (unsigned long)in->userptr;
}

void buf_to_compat(const struct jsqz_buffer *in, struct compat_jsqz_buffer *out)
{
	out->type = in->type;
	// The length must fit in 32 bits: 0x100000010 would come out as 0x10.
	out->len = (compat_size_t)in->len;
	if (in->type == JSQZ_BUFFER_DMABUF)
		out->fd = in->fd;
	else
		out->userptr = (compat_ulong_t)in->userptr;
}

/* Both directions copy the same fields; only the buffer descriptors differ in width. */
template <typename In, typename Out, typename BufFn>
void convert_sqz(const In *in, Out *out, BufFn buf)
{
	out->width = in->width;
	out->height = in->height;
	out->stride = in->stride;
	out->format = in->format;
	// Both descriptors are converted whatever num_of_buf says, so this does not depend on the
	// count having been checked.
	for (int i = 0; i < 2; i++)
		buf(&in->buf[i], &out->buf[i]);
	out->param0 = in->param0;
	out->param1 = in->param1;
	memcpy(out->buf_q, in->buf_q, sizeof(out->buf_q));
	memcpy(out->buf_q_c, in->buf_q_c, sizeof(out->buf_q_c));
	out->num_of_buf = in->num_of_buf;
}

template <typename In, typename Out, typename BufFn>
void convert_msqz(const In *in, Out *out, BufFn buf)
{
	out->width = in->width;
	out->height = in->height;
	out->stride = in->stride;
	out->param0 = in->param0;
	out->param1 = in->param1;
	out->pair0_hi = in->pair0_hi;
	out->pair0_lo = in->pair0_lo;
	out->pair1_hi = in->pair1_hi;
	out->pair1_lo = in->pair1_lo;
	buf(&in->src, &out->src);
	buf(&in->dst, &out->dst);
	out->result = in->result;
}

} // namespace

void jsqz_compat_sqz_to_native(const struct compat_jsqz_task *in, struct jsqz_task *out)
{
	convert_sqz(in, out, buf_to_native);
}

void jsqz_native_sqz_to_compat(const struct jsqz_task *in, struct compat_jsqz_task *out)
{
	convert_sqz(in, out, buf_to_compat);
}

void jsqz_compat_msqz_to_native(const struct compat_jsqz_msqz_task *in, struct jsqz_msqz_task *out)
{
	convert_msqz(in, out, buf_to_native);
}

void jsqz_native_msqz_to_compat(const struct jsqz_msqz_task *in, struct compat_jsqz_msqz_task *out)
{
	convert_msqz(in, out, buf_to_compat);
}

namespace {

long compat_sqz(struct jsqz_ctx *ctx, struct hwjsqz_task *task, void __user *uarg)
{
	struct device *dev = ctx->jsqz_dev->dev;
	struct compat_jsqz_task rec;

	if (copy_from_user(&rec, uarg, sizeof(rec))) {
		dev_err(dev, "%s: Failed to read userdata\n", "jsqz_compat_ioctl32");
		return -EFAULT;
	}
	jsqz_compat_sqz_to_native(&rec, &task->user_task);
	// jsqz_process takes the count as given and uses it to choose how many of the two descriptors
	// to map, so it is bounded before that call.
	if (rec.num_of_buf < 1 || rec.num_of_buf > 2) {
		dev_err(dev, "%s: number of buffer is wrong, num_of_buf is %d\n", "jsqz_compat_ioctl32",
			rec.num_of_buf);
		return -EINVAL;
	}
	long ret = jsqz_process(ctx, task);
	if (ret) {
		dev_err(dev, "%s: Failed to process hwjsqz_task task\n", "jsqz_compat_ioctl32");
		return ret;
	}
	// On success the task holds either the tables read from the block or the default ones.
	memcpy(rec.buf_q, task->user_task.buf_q, sizeof(rec.buf_q));
	memcpy(rec.buf_q_c, task->user_task.buf_q_c, sizeof(rec.buf_q_c));
	if (copy_to_user(uarg, &rec, sizeof(rec))) {
		dev_err(dev, "%s: Failed to write userdata\n", "jsqz_compat_ioctl32");
		return -EFAULT;
	}
	return 0;
}

long compat_msqz(struct jsqz_ctx *ctx, struct hwjsqz_task *task, void __user *uarg)
{
	struct device *dev = ctx->jsqz_dev->dev;
	struct compat_jsqz_msqz_task rec;

	if (copy_from_user(&rec, uarg, sizeof(rec))) {
		dev_err(dev, "%s: Failed to read userdata\n", "jsqz_compat_ioctl32");
		return -EFAULT;
	}
	jsqz_compat_msqz_to_native(&rec, &task->user_msqz);
	// Must be set before jsqz_process: the type selects the validation, the plane sizes, the
	// mapping directions and the registers. compat_sqz leaves the zero from kzalloc.
	task->task_type = JSQZ_TYPE_MSQZ;
	long ret = jsqz_process(ctx, task);
	if (ret) {
		dev_err(dev, "%s: Failed to process hwjsqz_task task\n", "jsqz_compat_ioctl32");
		return ret;
	}
	rec.result = task->user_msqz.result;
	if (copy_to_user(uarg, &rec, sizeof(rec))) {
		dev_err(dev, "%s: Failed to write userdata\n", "jsqz_compat_ioctl32");
		return -EFAULT;
	}
	return 0;
}

} // namespace

long jsqz_compat_ioctl32(struct file *filp, unsigned int cmd, unsigned long arg)
{
	struct jsqz_ctx *ctx = (struct jsqz_ctx *)filp->private_data;
	void __user *uarg = compat_ptr((compat_uptr_t)arg);
	struct hwjsqz_task *task;
	long ret;

	// Checked before the allocation, so the choice below has just two cases and nothing needs
	// freeing here.
	if (cmd != COMPAT_JSQZ_IOC_PROCESS && cmd != COMPAT_JSQZ_IOC_PROCESS_MSQZ) {
		dev_err(ctx->jsqz_dev->dev, "%s: Unknown compat_ioctl cmd %x\n", __func__, cmd);
		return -EINVAL;
	}
	task = (struct hwjsqz_task *)kzalloc(sizeof(*task), GFP_KERNEL);
	if (!task)
		return -ENOMEM;
	ret = cmd == COMPAT_JSQZ_IOC_PROCESS ? compat_sqz(ctx, task, uarg) : compat_msqz(ctx, task, uarg);
	kfree(task);
	return ret;
}
