// SPDX-License-Identifier: GPL-2.0
/*
 * JPEG squeezer: the platform driver (probe, remove, power management), the
 * interrupt and System MMU fault handlers, and the work item that runs one
 * task on the block.
 */
#include <linux/kernel.h>
#include <linux/bitops.h>
#include <linux/clk.h>
#include <linux/err.h>
#include <linux/init.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/iommu.h>
#include <linux/jiffies.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/pm_runtime.h>
#include <linux/slab.h>
#include "jsqz.h"

// Drives the block one task at a time: probe sets up registers, interrupt, clock, runtime PM and
// an ordered workqueue, and a queued task then runs in jsqz_task_schedule. That function powers
// the block, publishes the task in current_task, programs the registers and sleeps until the
// interrupt handler or the time-out takes the task back. current_task changes under slock; the
// DEV_* bits, by which system suspend and tasks keep apart, change under state_lock. Open files
// hold references to the device record, so it can outlive jsqz_remove. The table holds 64 fallback
// luma entries, then 64 chroma ones.
const u8 init_q_table[128] = {
	/* luma */
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 2, 2, 2, 2, 2, 4, 3, 3, 2, 3, 5, 4, 5, 5, 5, 4,
	4, 4, 5, 6, 7, 6, 5, 5, 7, 6, 4, 4, 6, 9, 6, 7, 8, 8, 8, 8, 8, 5, 6, 9, 10, 9, 8, 10, 7, 8, 8, 8,
	/* chroma */
	1, 1, 1, 2, 2, 2, 4, 2, 2, 4, 8, 5, 4, 5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
	8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

namespace {

void jsqz_write(struct jsqz_dev *jsqz_dev, u32 offset, u32 value)
{
	writel(value, (u8 __iomem *)jsqz_dev->regs + offset);
}

u32 jsqz_read(struct jsqz_dev *jsqz_dev, u32 offset)
{
	return readl((u8 __iomem *)jsqz_dev->regs + offset);
}

// Writes 0 and then 1. A task is programmed after one reset and followed by another, which also
// covers a task that timed out.
void jsqz_reset(struct jsqz_dev *jsqz_dev)
{
	jsqz_write(jsqz_dev, JSQZ_REG_RESET, 0);
	jsqz_write(jsqz_dev, JSQZ_REG_RESET, 1);
}

// A stride of 0 stays 0; any other value gets bit 16 set on top, so 1920 (0x780) becomes 0x10780.
// jsqz_check_geometry keeps strides within 16 bits, so the addition cannot carry into that bit.
u32 stride_reg(u32 stride)
{
	return stride ? stride + 0x10000 : 0;
}

// Width goes in the low 13 bits and height in 12 bits from bit 16: 1920 x 1080 gives 0x04380780.
u32 size_reg(u32 width, u32 height)
{
	return (width & 0x1fff) + ((height & 0xfff) << 16);
}

// jsqz_task_begin has already waited out a suspend. One that starts after it is caught here,
// before a register is touched, and the task ends as JSQZ_TASK_NOT_RUN.
bool jsqz_suspending(struct jsqz_dev *jsqz_dev, const char *who)
{
	if (!test_bit(DEV_SUSPEND, &jsqz_dev->state))
		return false;
	dev_err(jsqz_dev->dev, "%s: unexpected suspended device state right before running a task\n", who);
	return true;
}

// For a task that was published but never started; the lock is needed because the interrupt
// handler may be looking at the same pointer.
void jsqz_clear_current(struct jsqz_dev *jsqz_dev)
{
	unsigned long flags;
	spin_lock_irqsave(&jsqz_dev->slock, flags);
	jsqz_dev->current_task = NULL;
	spin_unlock_irqrestore(&jsqz_dev->slock, flags);
}

int jsqz_run_sqz(struct jsqz_dev *jsqz_dev, struct hwjsqz_task *task)
{
	const struct jsqz_task *t = &task->user_task;
	// The address arithmetic needs a real line length, so the width stands in for a zero stride.
	// The stride register is still given the caller's own value.
	u32 s = t->stride ? t->stride : t->width;
	u32 luma = (u32)task->dma_buf[0].iova;
	// With one buffer the chroma follows the luma directly: 1920 x 1080 puts it 2073600 bytes in.
	// In the 4:2:2 layout the third address then lies 1920 * 540 = 1036800 bytes beyond chroma.
	u32 chroma = t->num_of_buf == 2 ? (u32)task->dma_buf[1].iova : luma + s * t->height;
	/*
	 * The third address: the chroma plane for 4:2:0; for the 4:2:2 layout
	 * the block takes the second half of the chroma lines from it.
	 */
	u32 third = t->format == 0 ? chroma : chroma + s * ((t->height + 1) / 2);

	if (jsqz_suspending(jsqz_dev, "jsqz_run_sqz"))
		return -EBUSY;
	jsqz_reset(jsqz_dev);
	jsqz_write(jsqz_dev, JSQZ_REG_STRIDE, stride_reg(t->stride));
	jsqz_write(jsqz_dev, JSQZ_REG_B4, 0);
	jsqz_write(jsqz_dev, JSQZ_REG_LUMA_ADDR, luma);
	jsqz_write(jsqz_dev, JSQZ_REG_CHROMA_ADDR, chroma);
	jsqz_write(jsqz_dev, JSQZ_REG_THIRD_ADDR, third);
	jsqz_write(jsqz_dev, JSQZ_REG_SIZE, size_reg(t->width, t->height));
	jsqz_write(jsqz_dev, JSQZ_REG_FORMAT, t->format);
	jsqz_write(jsqz_dev, JSQZ_REG_PARAM0, t->param0);
	// param1 acts as an inverted flag: nonzero writes 0, zero writes 0x10101.
	jsqz_write(jsqz_dev, JSQZ_REG_PARAM1, t->param1 ? 0 : 0x10101);
	// The two start writes come last, when the addresses, size and parameters are in place.
	jsqz_write(jsqz_dev, JSQZ_REG_PRESTART, 1);
	jsqz_write(jsqz_dev, JSQZ_REG_START, 1);
	return 0;
}

int jsqz_run_msqz(struct jsqz_dev *jsqz_dev, struct hwjsqz_task *task)
{
	const struct jsqz_msqz_task *t = &task->user_msqz;
	// Joins two halves into one register value: hi 0x12 and lo 0x34 give 0x120034.
	u32 pair0 = ((u32)t->pair0_hi << 16) | t->pair0_lo;
	u32 pair1 = ((u32)t->pair1_hi << 16) | t->pair1_lo;

	if (jsqz_suspending(jsqz_dev, "jsqz_run_msqz"))
		return -EBUSY;
	jsqz_reset(jsqz_dev);
	jsqz_write(jsqz_dev, JSQZ_REG_STRIDE, stride_reg(t->stride));
	jsqz_write(jsqz_dev, JSQZ_REG_LUMA_ADDR, (u32)task->dma_buf[0].iova);
	jsqz_write(jsqz_dev, MSQZ_REG_DST_ADDR, (u32)task->dma_buf[1].iova);
	jsqz_write(jsqz_dev, JSQZ_REG_SIZE, size_reg(t->width, t->height));
	jsqz_write(jsqz_dev, JSQZ_REG_FORMAT, 2);
	jsqz_write(jsqz_dev, JSQZ_REG_PARAM0, 0);
	jsqz_write(jsqz_dev, JSQZ_REG_PARAM1, 0);
	// param1 lands in the upper half: param0 3 and param1 2 give 0x20003.
	jsqz_write(jsqz_dev, MSQZ_REG_PARAM, t->param0 + (t->param1 << 16));
	// A pair of zero is not written, so the register keeps what it held after the reset.
	if (pair0)
		jsqz_write(jsqz_dev, MSQZ_REG_PAIR0, pair0);
	jsqz_write(jsqz_dev, MSQZ_REG_CONST, 0x3840101);
	if (pair1)
		jsqz_write(jsqz_dev, MSQZ_REG_PAIR1, pair1);
	jsqz_write(jsqz_dev, JSQZ_REG_PRESTART, 1);
	jsqz_write(jsqz_dev, JSQZ_REG_START, 1);
	return 0;
}

// The tests are ordered: a status with both bits set is reported as SFR. An error with neither bit
// is logged as a device time-out, which is not the driver's own JSQZ_IRQ_TIMEOUT_MS.
void jsqz_report_status(struct jsqz_dev *jsqz_dev, u32 status, const char *kind, const char *lower)
{
	if (status & JSQZ_STATUS_SFR)
		dev_err(jsqz_dev->dev, "%s: %s SFR ERROR!!!, %x\n", "jsqz_task_schedule", kind, status);
	else if (status & JSQZ_STATUS_AXI)
		dev_err(jsqz_dev->dev, "%s: %s AXI ERROR!!!, %x\n", "jsqz_task_schedule", kind, status);
	else
		dev_info(jsqz_dev->dev, "%s: %s device time out!\n", "jsqz_task_schedule", lower);
}

// Called only when the interrupt completed the task, and before the reset and the power release in
// jsqz_task_schedule, since the results are still in the registers.
void jsqz_collect_result(struct jsqz_dev *jsqz_dev, struct hwjsqz_task *task)
{
	u32 status = jsqz_read(jsqz_dev, JSQZ_REG_STATUS);

	if (task->task_type == JSQZ_TYPE_SQZ) {
		struct jsqz_task *t = &task->user_task;
		if (status & JSQZ_STATUS_ERR_MASK) {
			// The interrupt handler has already set JSQZ_TASK_DONE and it stays so: the caller
			// gets the default tables as a successful answer.
			jsqz_fill_default_tables(t);
			jsqz_report_status(jsqz_dev, status, "JSQZ", "jsqz");
			return;
		}
		// Sixteen 32-bit registers hold the 64 one-byte entries of a table: i = 1 fills entries 4
		// to 7.
		for (int i = 0; i < 16; i++) {
			u32 l = jsqz_read(jsqz_dev, JSQZ_REG_Q_LUMA + 4 * i);
			u32 c = jsqz_read(jsqz_dev, JSQZ_REG_Q_CHROMA + 4 * i);
			memcpy(&t->buf_q[4 * i], &l, 4);
			memcpy(&t->buf_q_c[4 * i], &c, 4);
		}
	} else if (task->task_type == JSQZ_TYPE_MSQZ) {
		if (status & JSQZ_STATUS_ERR_MASK) {
			jsqz_report_status(jsqz_dev, status, "MSQZ", "msqz");
			return;
		}
		task->user_msqz.result = jsqz_read(jsqz_dev, MSQZ_REG_RESULT);
	} else {
		dev_err(jsqz_dev->dev, "%s: Task Type is wrong!!!\n", "jsqz_task_schedule");
	}
}

/*
 * Waits for the interrupt, at most JSQZ_IRQ_TIMEOUT_MS: a block that never
 * answers must not hold the ordered queue, and every other file's task,
 * for ever. True when the interrupt completed the task.
 */
bool jsqz_wait_irq(struct jsqz_dev *jsqz_dev, struct hwjsqz_task *task)
{
	unsigned long flags;
	bool lost = false;

	// Returns 0 only on a time-out; otherwise the jiffies that were left, at least 1.
	if (wait_for_completion_timeout(&task->complete, msecs_to_jiffies(JSQZ_IRQ_TIMEOUT_MS)))
		return true;
	spin_lock_irqsave(&jsqz_dev->slock, flags);
	// Whoever clears current_task under slock decides how the task ends. If it is still set here,
	// the interrupt handler has not taken the task and can no longer find it, so the task may be
	// freed later.
	if (jsqz_dev->current_task == task) {
		jsqz_dev->current_task = NULL;
		lost = true;
	}
	spin_unlock_irqrestore(&jsqz_dev->slock, flags);
	if (!lost) {
		/* The interrupt came between the time-out and the lock: it completed the task. */
		wait_for_completion(&task->complete);
		return true;
	}
	// The state stays JSQZ_TASK_QUEUED, which jsqz_run_task logs and jsqz_process turns into
	// -EINVAL; no retry follows.
	dev_err(jsqz_dev->dev, "%s: no interrupt within %d ms, task dropped\n", "jsqz_task_schedule", JSQZ_IRQ_TIMEOUT_MS);
	spin_lock_irqsave(&jsqz_dev->state_lock, flags);
	clear_bit(DEV_RUN, &jsqz_dev->state);
	spin_unlock_irqrestore(&jsqz_dev->state_lock, flags);
	return false;
}

// The last step of a task on success and failure alike. The interrupt handler clears only DEV_RUN
// and wakes nobody, so a waiting jsqz_suspend is released from here, after the power reference has
// been given back.
void jsqz_task_end(struct jsqz_dev *jsqz_dev)
{
	unsigned long flags;
	spin_lock_irqsave(&jsqz_dev->state_lock, flags);
	clear_bit(DEV_RUN, &jsqz_dev->state);
	clear_bit(DEV_TASK, &jsqz_dev->state);
	if (test_bit(DEV_SUSPEND, &jsqz_dev->state))
		wake_up_all(&jsqz_dev->suspend_wait);
	spin_unlock_irqrestore(&jsqz_dev->state_lock, flags);
}

/* Enters a task: waits out a system suspend, then marks the block running. */
void jsqz_task_begin(struct jsqz_dev *jsqz_dev)
{
	unsigned long flags;
	spin_lock_irqsave(&jsqz_dev->state_lock, flags);
	// wait_event sleeps, so the spinlock is dropped around it. The bit is tested again under the
	// lock because another suspend may start between the wake-up and the lock.
	while (test_bit(DEV_SUSPEND, &jsqz_dev->state)) {
		spin_unlock_irqrestore(&jsqz_dev->state_lock, flags);
		wait_event(jsqz_dev->suspend_wait, !test_bit(DEV_SUSPEND, &jsqz_dev->state));
		spin_lock_irqsave(&jsqz_dev->state_lock, flags);
	}
	// Set under the same lock hold as the test above: jsqz_suspend either finds these bits and
	// waits, or has set its own bit first and holds the task back.
	set_bit(DEV_RUN, &jsqz_dev->state);
	set_bit(DEV_TASK, &jsqz_dev->state);
	spin_unlock_irqrestore(&jsqz_dev->state_lock, flags);
}

} // namespace

// Runs when the last reference goes, which is the driver's in jsqz_remove or that of the last
// context, whichever comes later.
void jsqz_dev_release(struct kref *kref)
{
	kfree(container_of(kref, struct jsqz_dev, kref));
}

void jsqz_dev_put(struct jsqz_dev *jsqz_dev)
{
	kref_put(&jsqz_dev->kref, jsqz_dev_release);
}

// Runs one task from start to end in the worker and leaves the outcome in task->state, which
// jsqz_run_task reads after flush_work. JSQZ_TASK_PM_RETRY is the one state that gets the task
// queued again.
void jsqz_task_schedule(struct hwjsqz_task *task)
{
	struct jsqz_dev *jsqz_dev = task->ctx->jsqz_dev;
	unsigned long flags;
	int ret;

	jsqz_task_begin(jsqz_dev);
	ret = in_interrupt() ? pm_runtime_get(jsqz_dev->dev) : pm_runtime_get_sync(jsqz_dev->dev);
	// A get on a device that is already active returns 1, so only negative values are failures.
	if (ret < 0) {
		dev_err(jsqz_dev->dev, "%s: failed to increment Power Mgmt usage cnt (%d)\n", "enable_jsqz", ret);
		/* The failed get still holds a usage count. */
		pm_runtime_put_noidle(jsqz_dev->dev);
		task->state = JSQZ_TASK_PM_RETRY;
		goto out;
	}

	// Published before the start register is written: a fast interrupt would otherwise find no
	// task, and its completion would be lost until the time-out.
	spin_lock_irqsave(&jsqz_dev->slock, flags);
	jsqz_dev->current_task = task;
	spin_unlock_irqrestore(&jsqz_dev->slock, flags);

	ret = task->task_type == JSQZ_TYPE_MSQZ ? jsqz_run_msqz(jsqz_dev, task) : jsqz_run_sqz(jsqz_dev, task);
	if (ret) {
		task->state = JSQZ_TASK_NOT_RUN;
		jsqz_clear_current(jsqz_dev);
		goto release;
	}
	if (jsqz_wait_irq(jsqz_dev, task))
		jsqz_collect_result(jsqz_dev, task);

// Reached with the power reference held, also after a time-out or a refused start. The reset comes
// before the put because the registers need the block powered.
release:
	jsqz_reset(jsqz_dev);
	pm_runtime_mark_last_busy(jsqz_dev->dev);
	ret = pm_runtime_put_autosuspend(jsqz_dev->dev);
	if (ret < 0)
		dev_err(jsqz_dev->dev, "%s: failed to decrement Power Mgmt usage cnt (%d)\n", "disable_jsqz", ret);
out:
	jsqz_task_end(jsqz_dev);
}

namespace {

// Takes the current task, marks it done and wakes the worker, which reads the results itself.
// Plain spin_lock is enough here because interrupts are off in the handler; the other users of
// these locks disable them with the irqsave form.
irqreturn_t jsqz_irq_handler(int irq, void *priv)
{
	struct jsqz_dev *jsqz_dev = (struct jsqz_dev *)priv;
	struct hwjsqz_task *task;

	/* A stray interrupt while the block is powered down must not touch its registers. */
	if (!pm_runtime_active(jsqz_dev->dev)) {
		dev_err(jsqz_dev->dev, "%s: interrupt while the device is suspended\n", __func__);
		return IRQ_HANDLED;
	}
	/*
	 * Nothing pending while a task runs: the block has not finished, and
	 * ending the task now would return results it has not written yet.
	 */
	if (!jsqz_read(jsqz_dev, JSQZ_REG_INTR) && READ_ONCE(jsqz_dev->current_task)) {
		dev_err(jsqz_dev->dev, "%s: spurious interrupt while a task runs\n", __func__);
		return IRQ_HANDLED;
	}
	// Only DEV_RUN goes. DEV_TASK stays set until the worker has read the results, so a system
	// suspend keeps waiting for it.
	spin_lock(&jsqz_dev->state_lock);
	clear_bit(DEV_RUN, &jsqz_dev->state);
	spin_unlock(&jsqz_dev->state_lock);
	// Written before the task is completed, because the woken worker may reset the block and drop
	// its power reference at once.
	jsqz_write(jsqz_dev, JSQZ_REG_INTR, 1);

	task = READ_ONCE(jsqz_dev->current_task);
	if (!task) {
		dev_err(jsqz_dev->dev, "received null task in irq handler\n");
		return IRQ_HANDLED;
	}
	// The read above was made without the lock, so the pointer is looked at again now that
	// jsqz_wait_irq cannot change it.
	spin_lock(&jsqz_dev->slock);
	if (!jsqz_dev->current_task) {
		/* Given up by its time-out meanwhile: the task may be gone. */
		dev_err(jsqz_dev->dev, "%s: invalid current task!\n", __func__);
		spin_unlock(&jsqz_dev->slock);
		return IRQ_HANDLED;
	}
	if (jsqz_dev->current_task != task) {
		dev_err(jsqz_dev->dev, "%s: finishing an unexpected task!\n", __func__);
		task = jsqz_dev->current_task;
	}
	jsqz_dev->current_task = NULL;
	// The state must be set before complete(): the waiter may then run to its end, and the ioctl
	// reads the state and frees the task.
	task->state = JSQZ_TASK_DONE;
	complete(&task->complete);
	spin_unlock(&jsqz_dev->slock);
	return IRQ_HANDLED;
}

// Only logs, with the address added while a task is running. The task is not ended here; that is
// left to the interrupt or the time-out.
int jsqz_sysmmu_fault_handler(struct iommu_domain *domain, struct device *dev, unsigned long fault_addr,
			      int fault_flags, void *token)
{
	struct jsqz_dev *jsqz_dev = (struct jsqz_dev *)token;

	dev_err(jsqz_dev->dev, "%s: sysmmu fault!\n", __func__);
	if (test_bit(DEV_RUN, &jsqz_dev->state))
		dev_info(jsqz_dev->dev, "System MMU fault at %#lx\n", fault_addr);
	return 0;
}

void jsqz_deregister_device(struct jsqz_dev *jsqz_dev)
{
	dev_info(jsqz_dev->dev, "%s: deregistering jsqz device\n", __func__);
	misc_deregister(&jsqz_dev->misc);
}

// Sets DEV_SUSPEND first, which holds new tasks in jsqz_task_begin, then waits until the task in
// progress has cleared both of its bits in jsqz_task_end.
int jsqz_suspend(struct device *dev)
{
	struct jsqz_dev *jsqz_dev = (struct jsqz_dev *)dev_get_drvdata(dev);
	unsigned long flags;

	spin_lock_irqsave(&jsqz_dev->state_lock, flags);
	set_bit(DEV_SUSPEND, &jsqz_dev->state);
	/* Checked under the lock, slept on outside it. */
	while (test_bit(DEV_RUN, &jsqz_dev->state) || test_bit(DEV_TASK, &jsqz_dev->state)) {
		spin_unlock_irqrestore(&jsqz_dev->state_lock, flags);
		wait_event(jsqz_dev->suspend_wait, !test_bit(DEV_RUN, &jsqz_dev->state) &&
							    !test_bit(DEV_TASK, &jsqz_dev->state));
		spin_lock_irqsave(&jsqz_dev->state_lock, flags);
	}
	spin_unlock_irqrestore(&jsqz_dev->state_lock, flags);
	return 0;
}

int jsqz_resume(struct device *dev)
{
	struct jsqz_dev *jsqz_dev = (struct jsqz_dev *)dev_get_drvdata(dev);
	unsigned long flags;

	spin_lock_irqsave(&jsqz_dev->state_lock, flags);
	// Cleared before the wake-up, or the tasks sleeping in jsqz_task_begin would find the bit
	// still set and sleep again.
	clear_bit(DEV_SUSPEND, &jsqz_dev->state);
	spin_unlock_irqrestore(&jsqz_dev->state_lock, flags);
	wake_up_all(&jsqz_dev->suspend_wait);
	return 0;
}

// Gates the clock when the last power reference has expired. While DEV_RUN is set it answers
// -EBUSY, which tells the PM core to leave the device active.
int jsqz_runtime_suspend(struct device *dev)
{
	struct jsqz_dev *jsqz_dev = (struct jsqz_dev *)dev_get_drvdata(dev);

	if (test_bit(DEV_RUN, &jsqz_dev->state)) {
		dev_info(dev, "deferring suspend, device is still processing!");
		return -EBUSY;
	}
	if (jsqz_dev->clk)
		clk_disable(jsqz_dev->clk);
	else
		dev_info(dev, "%s failed to gating clock : %d, %d\n", __func__, 0, 0);
	return 0;
}

int jsqz_runtime_resume(struct device *dev)
{
	struct jsqz_dev *jsqz_dev = (struct jsqz_dev *)dev_get_drvdata(dev);
	int ret;

	// The clock is optional, so its absence counts as a successful resume.
	if (!jsqz_dev->clk) {
		dev_info(dev, "%s failed to gating clock : %d, %d\n", __func__, 0, 1);
		return 0;
	}
	ret = clk_enable(jsqz_dev->clk);
	if (ret)
		dev_err(dev, "%s failed to enable clock : %d\n", __func__, ret);
	/* A block without its clock is not resumed: say so to the PM core. */
	return ret;
}

// Only -ENOENT means that there is no clock, and probe goes on without one. Other errors, such as
// a deferred probe, are passed up.
int jsqz_get_clock(struct jsqz_dev *jsqz_dev)
{
	struct clk *clk = devm_clk_get(jsqz_dev->dev, "gate");
	int ret;

	if (IS_ERR(clk)) {
		if (PTR_ERR(clk) != -ENOENT) {
			dev_err(jsqz_dev->dev, "Failed(%ld) to get 'gate' clock\n", PTR_ERR(clk));
			return (int)PTR_ERR(clk);
		}
		dev_info(jsqz_dev->dev, "%s clock is not present\n", "gate");
		return 0;
	}
	ret = clk_prepare(clk);
	if (ret) {
		dev_err(jsqz_dev->dev, "%s: clk preparation failed (%d)\n", __func__, ret);
		return ret;
	}
	// Stored only once prepared: a non-null clk tells the cleanup paths to unprepare it and the
	// runtime PM callbacks to switch it.
	jsqz_dev->clk = clk;
	return 0;
}

int jsqz_power_init(struct jsqz_dev *jsqz_dev)
{
	struct device *dev = jsqz_dev->dev;
	int ret;

	pm_runtime_set_autosuspend_delay(dev, 1000);
	pm_runtime_use_autosuspend(dev);
	// The clock is prepared but not enabled yet, so the device is declared suspended before
	// runtime PM is enabled. The first get then really calls jsqz_runtime_resume.
	pm_runtime_set_suspended(dev);
	pm_runtime_enable(dev);
	jsqz_dev->domain = iommu_get_domain_for_dev(dev);
	iommu_set_fault_handler(jsqz_dev->domain, jsqz_sysmmu_fault_handler, jsqz_dev);
	// A trial power-up: a block that cannot be resumed fails the probe here instead of the first
	// task.
	ret = pm_runtime_get_sync(dev);
	if (ret < 0) {
		dev_err(dev, "%s: failed to pwr on device with runtime pm (%d)\n", __func__, ret);
		pm_runtime_put_noidle(dev);
		return ret;
	}
	pm_runtime_put_sync(dev);
	return 0;
}

// Undoes jsqz_power_init, also when that failed at its trial power-up, as runtime PM and the fault
// handler are set up by then.
void jsqz_power_exit(struct jsqz_dev *jsqz_dev)
{
	pm_runtime_dont_use_autosuspend(jsqz_dev->dev);
	pm_runtime_disable(jsqz_dev->dev);
	iommu_set_fault_handler(jsqz_dev->domain, NULL, NULL);
}

int jsqz_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct jsqz_dev *jsqz_dev;
	int ret;

	jsqz_dev = (struct jsqz_dev *)kzalloc(sizeof(*jsqz_dev), GFP_KERNEL);
	if (!jsqz_dev)
		return -ENOMEM;
	jsqz_dev->dev = dev;
	kref_init(&jsqz_dev->kref);
	init_rwsem(&jsqz_dev->remove_sem);
	spin_lock_init(&jsqz_dev->state_lock);
	spin_lock_init(&jsqz_dev->ctxlist_lock);
	spin_lock_init(&jsqz_dev->slock);
	INIT_LIST_HEAD(&jsqz_dev->contexts);
	init_waitqueue_head(&jsqz_dev->suspend_wait);
	// The runtime PM callbacks fetch the record from here, so it is set before jsqz_power_init
	// triggers them.
	platform_set_drvdata(pdev, jsqz_dev);

	jsqz_dev->regs = devm_ioremap_resource(dev, platform_get_resource(pdev, IORESOURCE_MEM, 0));
	if (IS_ERR(jsqz_dev->regs)) {
		dev_err(dev, "failed to claim/map register region\n");
		ret = (int)PTR_ERR(jsqz_dev->regs);
		goto err_free;
	}
	jsqz_dev->irq = platform_get_irq(pdev, 0);
	if (jsqz_dev->irq < 0) {
		if (jsqz_dev->irq != -EPROBE_DEFER)
			dev_err(dev, "cannot get irq\n");
		ret = jsqz_dev->irq;
		goto err_free;
	}
	ret = devm_request_irq(dev, (unsigned int)jsqz_dev->irq, jsqz_irq_handler, 0, pdev->name, jsqz_dev);
	if (ret) {
		dev_err(dev, "failed to install irq\n");
		goto err_free;
	}

	ret = jsqz_get_clock(jsqz_dev);
	if (ret)
		goto err_probe;
	ret = jsqz_power_init(jsqz_dev);
	if (ret)
		goto err_pm;
	// Ordered, so one work item runs at a time: there is a single block and a single current_task.
	// WQ_MEM_RECLAIM guarantees a worker even under memory pressure.
	jsqz_dev->workqueue = alloc_ordered_workqueue(NODE_NAME, WQ_MEM_RECLAIM);
	if (!jsqz_dev->workqueue) {
		ret = -ENOMEM;
		goto err_pm;
	}

	/* Last: once the node exists, user space may submit tasks. */
	jsqz_dev->misc.minor = MISC_DYNAMIC_MINOR;
	jsqz_dev->misc.name = NODE_NAME;
	jsqz_dev->misc.fops = &jsqz_fops;
	jsqz_dev->misc.parent = dev;
	ret = misc_register(&jsqz_dev->misc);
	if (ret) {
		dev_err(dev, "%s: failed to register misc device (%d)\n", __func__, ret);
		goto err_wq;
	}
	dev_info(dev, "HWJSQZ probe completed successfully.\n");
	return 0;

// The labels undo the steps in reverse, each failure entering at the last step that succeeded. A
// failed jsqz_get_clock skips the power exit because runtime PM was not enabled yet.
err_wq:
	destroy_workqueue(jsqz_dev->workqueue);
err_pm:
	jsqz_power_exit(jsqz_dev);
	if (jsqz_dev->clk)
		clk_unprepare(jsqz_dev->clk);
err_probe:
	dev_err(dev, "HWJSQZ probe is failed.\n");
	/* The interrupt (managed) is freed after this return: it must not find a freed record. */
	devm_free_irq(dev, (unsigned int)jsqz_dev->irq, jsqz_dev);
err_free:
	platform_set_drvdata(pdev, NULL);
	// Freed directly and not through the reference count: the node was never registered, so no
	// file can hold a reference.
	kfree(jsqz_dev);
	return ret;
}

// Takes the device down in the reverse order of probe, after shutting out new work. Contexts that
// are still open keep the record itself alive.
int jsqz_remove(struct platform_device *pdev)
{
	struct jsqz_dev *jsqz_dev = (struct jsqz_dev *)platform_get_drvdata(pdev);

	/* First: no new file may reach the block while it is taken down. */
	jsqz_deregister_device(jsqz_dev);
	/* Files still open: a task in progress ends first, later ones fail. */
	down_write(&jsqz_dev->remove_sem);
	// The write lock is granted once no jsqz_process call holds the read side. Calls that take it
	// later see the flag and return -ENODEV without touching the block.
	jsqz_dev->removed = true;
	up_write(&jsqz_dev->remove_sem);
	flush_workqueue(jsqz_dev->workqueue);
	destroy_workqueue(jsqz_dev->workqueue);
	jsqz_power_exit(jsqz_dev);
	if (jsqz_dev->clk)
		clk_unprepare(jsqz_dev->clk);
	/* The interrupt goes before the record can. */
	devm_free_irq(&pdev->dev, (unsigned int)jsqz_dev->irq, jsqz_dev);
	// Drops the reference from kref_init; the record is freed here only if no context is left.
	jsqz_dev_put(jsqz_dev);
	return 0;
}

const struct dev_pm_ops jsqz_pm_ops = {
	SET_SYSTEM_SLEEP_PM_OPS(jsqz_suspend, jsqz_resume)
	SET_RUNTIME_PM_OPS(jsqz_runtime_suspend, jsqz_runtime_resume, NULL)
};

// The empty entry ends the table for the matching code.
const struct of_device_id quarna_jsqz_match[] = {
	{.compatible = "morvane,quarna-jsqz"},
	{},
};

struct platform_driver jsqz_driver = {
	.probe = jsqz_probe,
	.remove = jsqz_remove,
	.driver = {
		.name = MODULE_NAME,
		.owner = THIS_MODULE,
		.of_match_table = quarna_jsqz_match,
		.pm = &jsqz_pm_ops,
	},
};

} // namespace

static int __init jsqz_driver_init(void)
{
	return platform_driver_register(&jsqz_driver);
}
device_initcall(jsqz_driver_init);
