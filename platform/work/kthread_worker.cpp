// SPDX-License-Identifier: GPL-2.0
/*
 * kthread workers: a kernel thread running queued kthread_work items in
 * order. Queuing wakes the worker from the simulation loop, so items run in
 * virtual-time order with timers and work items.
 */
#include "../time/simloop.h"
#include "sched_core.h"
#include <linux/completion.h>
#include <linux/export.h>
#include <linux/freezer.h>
#include <linux/kernel.h>
#include <linux/kthread.h>
#include <linux/list.h>
#include <linux/printk.h>
#include <linux/sched.h>

namespace {

// Runs queued items one at a time on a kernel thread. Queuing links an item into the worker's list
// under worker->lock and, if the worker is idle, queues an event whose callback wakes the thread.
// The thread's loop unlinks the first item, records it as current_work and calls its function
// without the lock. A flush inserts a marker item and waits until the worker reaches it;
// cancelling unlinks a pending item and waits out a running one through the same flush. The marker
// lives on the flusher's stack, so once queued it must run before the flusher returns.
struct flush_work_rec {
	struct kthread_work work;
	struct completion done;
};

void kthread_flush_work_fn(struct kthread_work *work)
{
	struct flush_work_rec *fwork = container_of(work, struct flush_work_rec, work);

	// The last access to the record: the flusher may return and drop its stack frame once this is
	// signalled.
	complete(&fwork->done);
}

/* The loop's wake-up of a worker with items queued. */
void wake_worker(struct sim_event *ev, u64 seq)
{
	struct kthread_worker *worker = container_of(ev, struct kthread_worker, __wake);
	struct task_struct *task;
	unsigned long flags;

	raw_spin_lock_irqsave(&worker->lock, flags);
	task = worker->task;
	// A busy worker needs no wake-up, because its loop looks at the list again after each item.
	if (task && !worker->current_work)
		wake_up_process(task);
	raw_spin_unlock_irqrestore(&worker->lock, flags);
}

/* Called with worker->lock held. */
void insert_work(struct kthread_worker *worker, struct kthread_work *work, struct list_head *pos)
{
	// Links work just before pos. Passing the list head appends it; passing another item's
	// node.next puts it right behind that item.
	list_add_tail(&work->node, pos);
	work->worker = worker;
	if (!worker->current_work && likely(worker->task)) {
		worker->__wake.run = wake_worker;
		// An event that still has a slot is left alone, so several items queued before the wake-up
		// share one event.
		if (!worker->__wake.slot)
			simloop::requeue(&worker->__wake, simclock::now());
	}
}

// An item is on a list at most once. This relies on unlinking with list_del_init(), which makes
// the node read as empty again.
bool queuing_blocked(struct kthread_worker *worker, struct kthread_work *work)
{
	return !list_empty(&work->node) || work->canceling;
}

struct kthread_worker *create_worker(int cpu, unsigned int flags, const char *name)
{
	struct kthread_worker *worker = new kthread_worker{};
	struct task_struct *task;

	kthread_init_worker(worker);
	task = kthread_create(kthread_worker_fn, worker, "%s", name);
	if (IS_ERR(task)) {
		delete worker;
		return ERR_CAST(task);
	}
	// The thread is still in its initial sleep, as kthread_bind() requires; a negative cpu leaves
	// it unbound.
	if (cpu >= 0)
		kthread_bind(task, cpu);
	// Set after kthread_init_worker(), which zeroes the record, and before the wake-up, since the
	// thread reads both fields as it starts.
	worker->flags = flags;
	worker->task = task;
	wake_up_process(task);
	return worker;
}

} // namespace

void __kthread_init_worker(struct kthread_worker *worker, const char *name, struct lock_class_key *key)
{
	// Wipes the whole record, list heads and flags included, so it must run before anything is
	// queued or configured.
	memset(worker, 0, sizeof(*worker));
	__raw_spin_lock_init(&worker->lock, name);
	INIT_LIST_HEAD(&worker->work_list);
	INIT_LIST_HEAD(&worker->delayed_work_list);
}
EXPORT_SYMBOL(__kthread_init_worker);

int kthread_worker_fn(void *worker_ptr)
{
	struct kthread_worker *worker = (struct kthread_worker *)worker_ptr;
	struct kthread_work *work;

	WARN_ON(worker->task && worker->task != current);
	worker->task = current;
	if (worker->flags & KTW_FREEZABLE)
		set_freezable();
	for (;;) {
		// Set before the stop bit and the list are checked: a wake-up that comes after the checks
		// makes the task running again, and schedule() then returns without sleeping.
		set_current_state(TASK_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			raw_spin_lock_irq(&worker->lock);
			// Cleared under the lock, so that wake_worker() and insert_work() no longer use a
			// thread that is about to exit.
			worker->task = NULL;
			raw_spin_unlock_irq(&worker->lock);
			return 0;
		}
		work = NULL;
		raw_spin_lock_irq(&worker->lock);
		if (!list_empty(&worker->work_list)) {
			work = list_first_entry(&worker->work_list, struct kthread_work, node);
			list_del_init(&work->node);
		}
		// Changed in the same locked section as the unlinking, so a flush or cancel sees the item
		// either pending or running, with no gap between.
		worker->current_work = work;
		raw_spin_unlock_irq(&worker->lock);
		if (work) {
			__set_current_state(TASK_RUNNING);
			// The item is already unlinked, so its function may queue it again. The loop does not
			// dereference work afterwards; current_work merely keeps its address until the next
			// pass.
			work->func(work);
		} else if (!freezing(current)) {
			schedule();
		}
		try_to_freeze();
		cond_resched();
	}
}
EXPORT_SYMBOL(kthread_worker_fn);

struct kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...)
{
	char name[TASK_COMM_LEN];

	KTHREAD_NAME_FROM_VARARGS(name, namefmt);
	return create_worker(-1, flags, name);
}
EXPORT_SYMBOL(kthread_create_worker);

struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[], ...)
{
	char name[TASK_COMM_LEN];

	KTHREAD_NAME_FROM_VARARGS(name, namefmt);
	return create_worker(cpu, flags, name);
}
EXPORT_SYMBOL(kthread_create_worker_on_cpu);

// Returns false when the item is already pending or being cancelled. An item that is running but
// no longer linked can be queued again.
bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work)
{
	bool ret = false;
	unsigned long flags;

	raw_spin_lock_irqsave(&worker->lock, flags);
	if (!queuing_blocked(worker, work)) {
		insert_work(worker, work, &worker->work_list);
		ret = true;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}
EXPORT_SYMBOL(kthread_queue_work);

// Must not be called from the worker's own thread, which would wait for a marker that only it can
// run. An item that was never queued has no worker, and the call returns at once.
void kthread_flush_work(struct kthread_work *work)
{
	struct flush_work_rec fwork;
	struct kthread_worker *worker;
	bool noop = false;

	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	worker = work->worker;
	if (!worker)
		return;
	raw_spin_lock_irq(&worker->lock);
	WARN_ON_ONCE(work->worker != worker);
	// A pending item gets the marker right behind it: flushing A in the list A, B gives A, marker,
	// B. For a running item the marker goes to the front, so it runs next.
	if (!list_empty(&work->node))
		insert_work(worker, &fwork.work, work->node.next);
	else if (worker->current_work == work)
		insert_work(worker, &fwork.work, worker->work_list.next);
	else
		noop = true;
	raw_spin_unlock_irq(&worker->lock);
	if (!noop)
		wait_for_completion(&fwork.done);
}
EXPORT_SYMBOL(kthread_flush_work);

void kthread_flush_worker(struct kthread_worker *worker)
{
	struct flush_work_rec fwork;

	kthread_init_work(&fwork.work, kthread_flush_work_fn);
	init_completion(&fwork.done);
	// Appended at the tail, so the wait covers what was queued before it and not what comes later.
	kthread_queue_work(worker, &fwork.work);
	wait_for_completion(&fwork.done);
}
EXPORT_SYMBOL(kthread_flush_worker);

// Returns true only if a pending item was unlinked; a running item is waited for but does not
// count.
bool kthread_cancel_work_sync(struct kthread_work *work)
{
	struct kthread_worker *worker = work->worker;
	unsigned long flags;
	bool ret = false;

	if (!worker)
		return false;
	raw_spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(work->worker != worker);
	if (!list_empty(&work->node)) {
		list_del_init(&work->node);
		ret = true;
	}
	if (worker->current_work == work) {
		// Stops the item from being queued again while the lock is dropped. It is a count, so
		// overlapping cancels each hold their own block.
		work->canceling++;
		raw_spin_unlock_irqrestore(&worker->lock, flags);
		kthread_flush_work(work);
		raw_spin_lock_irqsave(&worker->lock, flags);
		work->canceling--;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}
EXPORT_SYMBOL(kthread_cancel_work_sync);

void kthread_destroy_worker(struct kthread_worker *worker)
{
	// Read before the stop, because the worker's loop clears worker->task on its way out.
	struct task_struct *task = worker->task;

	if (WARN_ON(!task))
		return;
	// The flush needs the thread alive, so it comes before the stop. The wake event is embedded in
	// the worker, so it is removed and its callback waited out before the memory is freed.
	kthread_flush_worker(worker);
	kthread_stop(task);
	WARN_ON(!list_empty(&worker->work_list));
	simloop::remove(&worker->__wake);
	simloop::wait_not_running(&worker->__wake);
	delete worker;
}
EXPORT_SYMBOL(kthread_destroy_worker);
