/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The JPEG squeezer driver: shared records of jsqz_core.cpp (probe, power,
 * interrupts, the task run on the block), jsqz_task.cpp (ioctls, contexts,
 * buffers) and jsqz_compat.cpp (the 32-bit entry).
 *
 * Lock order: ctx->mutex (one task per file at a time), then the device's
 * remove_sem (read by every task, written by remove), then state_lock,
 * slock (current task) and ctxlist_lock, which are leaves and never held
 * together. The ordered work queue runs one task at a time.
 *
 * Lifetime: the device record is counted (the bound driver and every open
 * file hold one), so a file still open when the device is removed keeps a
 * valid record; its later tasks find `removed` and fail with -ENODEV.
 */
#include <linux/types.h>
#include <linux/completion.h>
#include <linux/device.h>
#include <linux/dma-buf.h>
#include <linux/dma-direction.h>
#include <linux/kref.h>
#include <linux/list.h>
#include <linux/miscdevice.h>
#include <linux/mutex.h>
#include <linux/rwsem.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <linux/workqueue.h>
#include "jsqz_uapi.h"

#define MODULE_NAME "quarna-jsqz"
#define NODE_NAME "jsqz"

/* Bits of jsqz_dev.state. */
#define DEV_RUN 1     /* a task is on the block (cleared by the interrupt too) */
#define DEV_SUSPEND 2 /* system suspend in progress: no task may start */
#define DEV_TASK 3    /* a task's work item is between its start and its end */

/* How long a task waits for the block's interrupt before it is given up. */
#define JSQZ_IRQ_TIMEOUT_MS 1000

/* Block registers. */
#define JSQZ_REG_LUMA_ADDR 0x00
#define JSQZ_REG_CHROMA_ADDR 0x04
#define JSQZ_REG_THIRD_ADDR 0x08
#define JSQZ_REG_SIZE 0x0c
#define JSQZ_REG_FORMAT 0x10
#define JSQZ_REG_PARAM0 0x14
#define JSQZ_REG_PARAM1 0x18
#define JSQZ_REG_Q_LUMA 0x1c
#define JSQZ_REG_Q_CHROMA 0x5c
#define JSQZ_REG_RESET 0x9c
#define JSQZ_REG_PRESTART 0xa0
#define JSQZ_REG_INTR 0xa4
#define JSQZ_REG_START 0xa8
#define JSQZ_REG_STRIDE 0xb0
#define JSQZ_REG_B4 0xb4
#define JSQZ_REG_STATUS 0xbc
#define MSQZ_REG_PARAM 0x140
#define MSQZ_REG_CONST 0x144
#define MSQZ_REG_PAIR0 0x148
#define MSQZ_REG_PAIR1 0x14c
#define MSQZ_REG_RESULT 0x150
#define MSQZ_REG_DST_ADDR 0x154

#define JSQZ_STATUS_ERR_MASK 0x1f0fff
#define JSQZ_STATUS_SFR 0x000fff
#define JSQZ_STATUS_AXI 0x0f0000

/* Task states. */
enum {
	JSQZ_TASK_QUEUED = 0,   /* queued, or lost (no interrupt) */
	JSQZ_TASK_DONE = 2,     /* completed by the interrupt */
	JSQZ_TASK_PM_RETRY = 4, /* runtime-PM resume failed: run again */
	JSQZ_TASK_NOT_RUN = 5,  /* device suspending: not started */
};

enum { JSQZ_TYPE_SQZ = 0, JSQZ_TYPE_MSQZ = 1 };

struct hwjsqz_task;

struct jsqz_dev {
	struct device *dev;
	struct clk *clk;          /* NULL when the node has none; immutable after probe */
	void __iomem *regs;       /* immutable after probe */
	int irq;
	unsigned long state;      /* DEV_* bits; changed under state_lock */
	spinlock_t state_lock;
	struct miscdevice misc;
	struct list_head contexts; /* ctxlist_lock */
	spinlock_t ctxlist_lock;
	struct hwjsqz_task *current_task; /* slock */
	spinlock_t slock;
	struct workqueue_struct *workqueue;
	wait_queue_head_t suspend_wait; /* tasks and system suspend wait here */
	struct iommu_domain *domain;    /* where the fault handler is registered, or NULL */
	struct kref kref;
	struct rw_semaphore remove_sem;
	bool removed;                   /* remove_sem */
};

void jsqz_dev_put(struct jsqz_dev *jsqz_dev);

struct jsqz_ctx {
	struct jsqz_dev *jsqz_dev;
	struct list_head node;    /* in jsqz_dev->contexts */
	struct mutex mutex;       /* serialises the file's tasks */
	struct kref kref;         /* 1 for the file, 1 per running task */
};

struct jsqz_buffer_dma {
	struct jsqz_buffer *buffer;
	size_t bytes_used;        /* the size the task needs */
	struct dma_buf *dmabuf;
	struct dma_buf_attachment *attachment;
	struct sg_table *sgt;
	dma_addr_t iova;
	off_t offset;
};

struct hwjsqz_task {
	struct jsqz_task user_task;
	struct jsqz_msqz_task user_msqz;
	struct jsqz_ctx *ctx;
	struct completion complete;
	struct jsqz_buffer_dma dma_buf[2]; /* SQZ: planes; MSQZ: source, destination */
	struct work_struct work;
	int state;
	int task_type;
};

/* The quantization tables returned when the block is not run or reports an error. */
extern const u8 init_q_table[128];

/* jsqz_core.cpp */
void jsqz_task_schedule(struct hwjsqz_task *task);

/* jsqz_task.cpp */
extern const struct file_operations jsqz_fops;
int jsqz_process(struct jsqz_ctx *ctx, struct hwjsqz_task *task);
/* Whether the block takes the SQZ line length (the stride, or the width without one). */
bool jsqz_sqz_line_ok(const struct jsqz_task *t);
void jsqz_fill_default_tables(struct jsqz_task *t);

/* jsqz_compat.cpp */
long jsqz_compat_ioctl32(struct file *filp, unsigned int cmd, unsigned long arg);
void jsqz_compat_sqz_to_native(const struct compat_jsqz_task *in, struct jsqz_task *out);
void jsqz_native_sqz_to_compat(const struct jsqz_task *in, struct compat_jsqz_task *out);
void jsqz_compat_msqz_to_native(const struct compat_jsqz_msqz_task *in, struct jsqz_msqz_task *out);
void jsqz_native_msqz_to_compat(const struct jsqz_msqz_task *in, struct compat_jsqz_msqz_task *out);
