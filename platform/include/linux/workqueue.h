/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Workqueues. A queued item runs from the simulation loop, in queue order
 * at its virtual time, on a worker thread of its workqueue: "on" the CPU it
 * was queued for (queue_work_on's CPU, else the queuing CPU) with current
 * set to the worker's task. Workers of a per-CPU workqueue serve one CPU
 * each; an unbound workqueue's workers serve all. As in the kernel an item
 * never runs twice at once, a worker that sleeps lets the next item start
 * on another worker (up to max_active), and an ordered workqueue runs one
 * item at a time in queue order. queue_work*() returns false while the item
 * is pending; cancel_*_sync() own the pending bit while they wait, so an
 * item that requeues itself cannot escape the cancel.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/list.h>
#include <linux/atomic.h>
#include <linux/bitops.h>
#include <linux/cpumask.h>
#include <linux/timer.h>
#include <linux/sim_event.h>

struct workqueue_struct;
struct work_struct;
typedef void (*work_func_t)(struct work_struct *work);
void delayed_work_timer_fn(struct timer_list *t);

enum {
	WORK_STRUCT_PENDING_BIT = 0,
	WORK_STRUCT_DELAYED_BIT = 1,
	WORK_STRUCT_PWQ_BIT = 2,
	WORK_STRUCT_LINKED_BIT = 3,
	WORK_STRUCT_COLOR_SHIFT = 4,
	WORK_STRUCT_PENDING = 1 << WORK_STRUCT_PENDING_BIT,
	WORK_STRUCT_DELAYED = 1 << WORK_STRUCT_DELAYED_BIT,
	WORK_STRUCT_PWQ = 1 << WORK_STRUCT_PWQ_BIT,
	WORK_STRUCT_LINKED = 1 << WORK_STRUCT_LINKED_BIT,
	WORK_CPU_UNBOUND = NR_CPUS,
	WORK_OFFQ_CANCELING = 1 << WORK_STRUCT_COLOR_SHIFT,
	WORK_BUSY_PENDING = 1 << 0,
	WORK_BUSY_RUNNING = 1 << 1,
	WORKER_DESC_LEN = 24,
};

struct work_struct {
	atomic_long_t data; /* WORK_STRUCT_PENDING while queued or owned by a canceller */
	struct list_head entry;
	work_func_t func;
	/* The stand-in's queue state, under the workqueue's lock. */
	struct sim_event __ev;
	struct workqueue_struct *__wq; /* where it was last queued */
	u64 __ticket;                  /* flush ticket of the pending instance */
	int __state;
	int __cpu; /* the CPU it runs on */
};

struct delayed_work {
	struct work_struct work;
	struct timer_list timer;
	struct workqueue_struct *wq; /* target of the timer */
	int cpu;
};

static inline struct delayed_work *to_delayed_work(struct work_struct *work)
{
	return container_of(work, struct delayed_work, work);
}

#define work_data_bits(work) ((unsigned long *)(&(work)->data))
#define WORK_DATA_INIT() ATOMIC_LONG_INIT(0)
#define __WORK_INITIALIZER(n, f)                             \
	{                                                    \
		.data = WORK_DATA_INIT(),                    \
		.entry = { &(n).entry, &(n).entry },         \
		.func = (f),                                 \
	}
#define __DELAYED_WORK_INITIALIZER(n, f, tflags)                                      \
	{                                                                             \
		.work = __WORK_INITIALIZER((n).work, (f)),                            \
		.timer = __TIMER_INITIALIZER(delayed_work_timer_fn, (tflags) | TIMER_IRQSAFE), \
	}
#define DECLARE_WORK(n, f) struct work_struct n = __WORK_INITIALIZER(n, f)
#define DECLARE_DELAYED_WORK(n, f) struct delayed_work n = __DELAYED_WORK_INITIALIZER(n, f, 0)
#define DECLARE_DEFERRABLE_WORK(n, f) struct delayed_work n = __DELAYED_WORK_INITIALIZER(n, f, TIMER_DEFERRABLE)

void __init_work_struct(struct work_struct *work, work_func_t func);
void __init_delayed_work_struct(struct delayed_work *dwork, work_func_t func, unsigned int tflags);
#define __INIT_WORK(_work, _func, _onstack) __init_work_struct((_work), (_func))
#define INIT_WORK(_work, _func) __init_work_struct((_work), (_func))
#define INIT_WORK_ONSTACK(_work, _func) __init_work_struct((_work), (_func))
#define INIT_DELAYED_WORK(_work, _func) __init_delayed_work_struct((_work), (_func), 0)
#define INIT_DELAYED_WORK_ONSTACK(_work, _func) __init_delayed_work_struct((_work), (_func), 0)
#define INIT_DEFERRABLE_WORK(_work, _func) __init_delayed_work_struct((_work), (_func), TIMER_DEFERRABLE)
#define INIT_DEFERRABLE_WORK_ONSTACK(_work, _func) INIT_DEFERRABLE_WORK(_work, _func)
static inline void destroy_work_on_stack(struct work_struct *work) { (void)work; }
static inline void destroy_delayed_work_on_stack(struct delayed_work *work) { (void)work; }

#define work_pending(work) test_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work))
#define delayed_work_pending(w) work_pending(&(w)->work)

enum {
	WQ_UNBOUND = 1 << 1,
	WQ_FREEZABLE = 1 << 2,
	WQ_MEM_RECLAIM = 1 << 3,
	WQ_HIGHPRI = 1 << 4,
	WQ_CPU_INTENSIVE = 1 << 5,
	WQ_SYSFS = 1 << 6,
	WQ_POWER_EFFICIENT = 1 << 7,
	__WQ_DRAINING = 1 << 16,
	__WQ_ORDERED = 1 << 17,
	__WQ_LEGACY = 1 << 18,
	__WQ_ORDERED_EXPLICIT = 1 << 19,
	WQ_MAX_ACTIVE = 512,
	WQ_MAX_UNBOUND_PER_CPU = 4,
	WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2,
};

extern struct workqueue_struct *system_wq;
extern struct workqueue_struct *system_highpri_wq;
extern struct workqueue_struct *system_long_wq;
extern struct workqueue_struct *system_unbound_wq;
extern struct workqueue_struct *system_freezable_wq;
extern struct workqueue_struct *system_power_efficient_wq;
extern struct workqueue_struct *system_freezable_power_efficient_wq;

/* NULL on a bad argument or without memory. max_active 0 means the default. */
struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...) __printf(1, 4);
#define alloc_ordered_workqueue(fmt, flags, args...) \
	alloc_workqueue(fmt, WQ_UNBOUND | __WQ_ORDERED | __WQ_ORDERED_EXPLICIT | (flags), 1, ##args)
#define create_workqueue(name) alloc_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, 1, (name))
#define create_freezable_workqueue(name) \
	alloc_workqueue("%s", __WQ_LEGACY | WQ_FREEZABLE | WQ_UNBOUND | WQ_MEM_RECLAIM, 1, (name))
#define create_singlethread_workqueue(name) alloc_ordered_workqueue("%s", __WQ_LEGACY | WQ_MEM_RECLAIM, name)
/* Drains the queue (items may requeue themselves meanwhile), stops the workers, frees it. */
void destroy_workqueue(struct workqueue_struct *wq);
void workqueue_set_max_active(struct workqueue_struct *wq, int max_active);

/* False when the item was already pending. */
bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work);
bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *work, unsigned long delay);
/* Queues or re-arms: true when the item was pending before. */
bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay);

/* Waits for the items queued before the call. */
void flush_workqueue(struct workqueue_struct *wq);
/* Flushes until empty; only the queue's own items may queue more meanwhile. */
void drain_workqueue(struct workqueue_struct *wq);
/* Waits for the pending instance (or the running one) to finish; false when idle. */
bool flush_work(struct work_struct *work);
/* Runs a delayed item's timer now and flushes it. */
bool flush_delayed_work(struct delayed_work *dwork);
/* Removes the pending instance and waits for a running one; true when it was pending. */
bool cancel_work_sync(struct work_struct *work);
/* Removes a pending instance without waiting; true when it was pending. */
bool cancel_delayed_work(struct delayed_work *dwork);
bool cancel_delayed_work_sync(struct delayed_work *dwork);

/* The item the calling worker runs, or NULL. */
struct work_struct *current_work(void);
static inline bool current_is_workqueue_rescuer(void) { return false; }

static inline bool queue_work(struct workqueue_struct *wq, struct work_struct *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}
static inline bool queue_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool mod_delayed_work(struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}
static inline bool schedule_work_on(int cpu, struct work_struct *work) { return queue_work_on(cpu, system_wq, work); }
static inline bool schedule_work(struct work_struct *work) { return queue_work(system_wq, work); }
static inline bool schedule_delayed_work_on(int cpu, struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(cpu, system_wq, dwork, delay);
}
static inline bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work(system_wq, dwork, delay);
}
static inline void flush_scheduled_work(void) { flush_workqueue(system_wq); }
static inline bool keventd_up(void) { return system_wq != NULL; }
