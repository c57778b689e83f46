/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Kernel threads. Each runs on its own host thread with `current` set to its
 * task; it blocks only in the stand-in's sleeps (wait queues, schedule(),
 * msleep ...), where sim::quiesce() counts it as waiting. A created thread
 * waits until its first wake_up_process(); kthread_stop() of a thread that
 * never ran returns -EINTR without running it, like the kernel.
 *
 * kthread workers: kthread_worker_fn() runs queued kthread_work items in
 * order on the worker's thread; a queued item wakes the worker from the
 * simulation loop, so items run in virtual-time order with everything else.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/err.h>
#include <linux/list.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <linux/sim_event.h>
#include <linux/string.h>

#ifndef NUMA_NO_NODE
#define NUMA_NO_NODE (-1)
#endif

struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
					   const char namefmt[], ...) __printf(4, 5);
#define kthread_create(threadfn, data, namefmt, arg...) \
	kthread_create_on_node(threadfn, data, NUMA_NO_NODE, namefmt, ##arg)
/* Created bound to cpu; namefmt may use %u for the CPU number. */
struct task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
					  const char *namefmt);
#define kthread_run(threadfn, data, namefmt, ...)                                       \
	({                                                                              \
		struct task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__); \
		if (!IS_ERR(__k))                                                       \
			wake_up_process(__k);                                           \
		__k;                                                                    \
	})

/* Binds a thread that has not run yet to one CPU. */
void kthread_bind(struct task_struct *k, unsigned int cpu);
void kthread_bind_mask(struct task_struct *k, const struct cpumask *mask);
/* Asks k to stop, wakes it, waits for it to exit; returns its result. */
int kthread_stop(struct task_struct *k);
bool kthread_should_stop(void);
bool kthread_should_park(void);
bool kthread_freezable_should_stop(bool *was_frozen);
/* Parks k (it waits in kthread_parkme() until unparked); 0 or -ENOSYS if it exited. */
int kthread_park(struct task_struct *k);
void kthread_unpark(struct task_struct *k);
void kthread_parkme(void);
/* The data argument k was created with. */
void *kthread_data(struct task_struct *k);

/* kthread workers */
struct kthread_work;
typedef void (*kthread_work_func_t)(struct kthread_work *work);

enum {
	KTW_FREEZABLE = 1 << 0,
};

struct kthread_worker {
	unsigned int flags;
	raw_spinlock_t lock;
	struct list_head work_list;
	struct list_head delayed_work_list;
	struct task_struct *task;
	struct kthread_work *current_work;
	struct sim_event __wake; /* the loop's wake-up of task */
};

struct kthread_work {
	struct list_head node;
	kthread_work_func_t func;
	struct kthread_worker *worker;
	int canceling;
};

#define KTHREAD_WORKER_INIT(worker)                                             \
	{                                                                       \
		.flags = 0,                                                     \
		.lock = __RAW_SPIN_LOCK_UNLOCKED((worker).lock),                \
		.work_list = { &(worker).work_list, &(worker).work_list },      \
		.delayed_work_list = { &(worker).delayed_work_list, &(worker).delayed_work_list }, \
	}
#define KTHREAD_WORK_INIT(work, fn) { .node = { &(work).node, &(work).node }, .func = (fn) }
#define DEFINE_KTHREAD_WORKER(worker) struct kthread_worker worker = KTHREAD_WORKER_INIT(worker)
#define DEFINE_KTHREAD_WORK(work, fn) struct kthread_work work = KTHREAD_WORK_INIT(work, fn)

void __kthread_init_worker(struct kthread_worker *worker, const char *name, struct lock_class_key *key);
#define kthread_init_worker(worker) __kthread_init_worker((worker), "(" #worker ")->lock", NULL)
static inline void kthread_init_work(struct kthread_work *work, kthread_work_func_t fn)
{
	memset(work, 0, sizeof(*work));
	INIT_LIST_HEAD(&work->node);
	work->func = fn;
}

/* The thread function of a worker: runs its items until kthread_stop(). */
int kthread_worker_fn(void *worker_ptr);
struct kthread_worker *kthread_create_worker(unsigned int flags, const char namefmt[], ...) __printf(2, 3);
struct kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[], ...)
	__printf(3, 4);
/* False when the item is already queued (or being cancelled). */
bool kthread_queue_work(struct kthread_worker *worker, struct kthread_work *work);
/* Waits for the queued or running instance to finish. */
void kthread_flush_work(struct kthread_work *work);
/* Waits for every item queued before the call. */
void kthread_flush_worker(struct kthread_worker *worker);
/* Dequeues and waits for a running instance; true when it was queued. */
bool kthread_cancel_work_sync(struct kthread_work *work);
/* Flushes, stops the thread and frees a worker made by kthread_create_worker(). */
void kthread_destroy_worker(struct kthread_worker *worker);
