// SPDX-License-Identifier: GPL-2.0
/*
 * Workqueues. A queued item becomes an entry of the simulation loop at the
 * time it was queued; when the loop runs the entry the item moves to its
 * pool (the workqueue's per-CPU pool, or its one unbound pool) and a worker
 * thread of the pool runs it. A worker that sleeps inside an item lets the
 * next item start on another worker, up to max_active; an item already
 * running is never started twice at once: it waits for the worker running
 * it. The pending bit (work->data) follows the kernel: set while queued,
 * cleared just before the item runs, owned by a canceller while it waits.
 *
 * Lock order: wq->lock, then a task's park lock (waking a worker), then the
 * loop's queue lock.
 */
#include <linux/dov_debug_built.h>
#include <linux/debug-snapshot.h>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>
#include "sched_core.h"
#include "../locking/context.h"
#include "../time/simloop.h"
#include <linux/completion.h>
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/smp.h>
#include <linux/wait.h>
#include <linux/workqueue.h>

namespace {

enum work_state {
	W_IDLE = 0,
	W_QUEUED, /* an entry of the loop */
	W_POOL,   /* in a pool's pending list or a worker's scheduled list */
};

struct wq_pool;

} // namespace

struct wq_worker {
	wq_pool *pool;
	struct task_struct *task;
	int id;
	struct work_struct *current_work; /* a key only: the item may be freed once it runs */
	work_func_t current_func;
	u64 current_ticket;
	std::deque<struct work_struct *> scheduled; /* to run after current_work */
	bool idle;
	bool stop;
	struct completion exited;
};

namespace {

struct wq_pool {
	struct workqueue_struct *wq;
	int cpu; /* -1: unbound */
	std::deque<struct work_struct *> pending;
	std::vector<wq_worker *> workers;
	int nr_busy;
	int next_id;
};

} // namespace

struct workqueue_struct {
	char name[WORKER_DESC_LEN];
	unsigned int flags;
	int max_active;
	std::mutex lock;
	wq_pool *pools[NR_CPUS]; /* unbound: pools[0] only */
	std::set<u64> inflight;  /* tickets queued or running */
	std::unordered_map<const struct work_struct *, wq_worker *> running;
	u64 next_ticket;
	int nr_drainers;
	wait_queue_head_t done; /* an item finished or was cancelled */
};

struct workqueue_struct *system_wq;
EXPORT_SYMBOL(system_wq);
struct workqueue_struct *system_highpri_wq;
EXPORT_SYMBOL(system_highpri_wq);
struct workqueue_struct *system_long_wq;
EXPORT_SYMBOL(system_long_wq);
struct workqueue_struct *system_unbound_wq;
EXPORT_SYMBOL(system_unbound_wq);
struct workqueue_struct *system_freezable_wq;
EXPORT_SYMBOL(system_freezable_wq);
struct workqueue_struct *system_power_efficient_wq;
EXPORT_SYMBOL(system_power_efficient_wq);
struct workqueue_struct *system_freezable_power_efficient_wq;
EXPORT_SYMBOL(system_freezable_power_efficient_wq);

namespace {

DECLARE_WAIT_QUEUE_HEAD(cancel_waitq);

bool is_unbound(const struct workqueue_struct *wq)
{
	return wq->flags & WQ_UNBOUND;
}

wq_worker *worker_of(struct task_struct *t)
{
	return (t->flags & PF_WQ_WORKER) ? sim_task_worker(t) : nullptr;
}

/* Called with wq->lock held. */
wq_pool *get_pool(struct workqueue_struct *wq, int cpu)
{
	int idx = is_unbound(wq) ? 0 : cpu;
	wq_pool *pool = wq->pools[idx];

	if (!pool) {
		pool = new wq_pool{};
		pool->wq = wq;
		pool->cpu = is_unbound(wq) ? -1 : cpu;
		wq->pools[idx] = pool;
	}
	return pool;
}

void worker_main(void *arg);

/* Called with wq->lock held. */
void create_worker(wq_pool *pool)
{
	wq_worker *w = new wq_worker{};
	char name[TASK_COMM_LEN];
	bool highpri = pool->wq->flags & WQ_HIGHPRI;
	struct task_struct *t;

	w->pool = pool;
	w->id = pool->next_id++;
	init_completion(&w->exited);
	if (pool->cpu >= 0)
		snprintf(name, sizeof(name), "kworker/%d:%d%s", pool->cpu, w->id, highpri ? "H" : "");
	else
		snprintf(name, sizeof(name), "kworker/u%d:%d", 2 * NR_CPUS, w->id);
	t = task_alloc(name, PF_KTHREAD | PF_WQ_WORKER | PF_NOFREEZE, kthreadd());
	if (highpri)
		t->prio = t->static_prio = t->normal_prio = NICE_TO_PRIO(-20);
	t->cpu = pool->cpu >= 0 ? pool->cpu : 0;
	if (pool->cpu >= 0) {
		cpumask_clear(&t->cpus_mask);
		cpumask_set_cpu(pool->cpu, &t->cpus_mask);
		t->nr_cpus_allowed = 1;
	}
	w->task = t;
	sim_task_worker(t) = w;
	pool->workers.push_back(w);
	pool->nr_busy++; /* until it first looks for an item */
	sched_spawn(t, worker_main, w);
}

/* Makes sure a worker will look at the pool's pending list; wq->lock held. */
void kick_pool(wq_pool *pool)
{
	if (pool->pending.empty() || pool->nr_busy >= pool->wq->max_active)
		return;
	for (wq_worker *w : pool->workers) {
		if (w->idle) {
			w->idle = false;
			pool->nr_busy++;
			wake_up_process(w->task);
			return;
		}
	}
	create_worker(pool);
}

wq_worker *running_worker(struct workqueue_struct *wq, const struct work_struct *work)
{
	auto it = wq->running.find(work);
	return it == wq->running.end() ? nullptr : it->second;
}

void finish_ticket(struct workqueue_struct *wq, u64 ticket)
{
	wq->inflight.erase(ticket);
	wake_up_all(&wq->done);
}

/* The loop hands a queued item to its pool. */
void dispatch(struct sim_event *ev, u64 seq)
{
	struct work_struct *work = container_of(ev, struct work_struct, __ev);
	struct workqueue_struct *wq = work->__wq;
	std::lock_guard<std::mutex> g(wq->lock);

	if (work->__state != W_QUEUED || ev->seq != seq)
		return;
	work->__state = W_POOL;
	if (wq_worker *w = running_worker(wq, work)) {
		w->scheduled.push_back(work);
		return;
	}
	wq_pool *pool = get_pool(wq, work->__cpu);
	pool->pending.push_back(work);
	kick_pool(pool);
}

/* The next item for w; wq->lock held. */
struct work_struct *next_item(wq_worker *w)
{
	wq_pool *pool = w->pool;
	struct workqueue_struct *wq = pool->wq;

	if (!w->scheduled.empty()) {
		struct work_struct *work = w->scheduled.front();
		w->scheduled.pop_front();
		return work;
	}
	while (!pool->pending.empty()) {
		struct work_struct *work = pool->pending.front();
		pool->pending.pop_front();
		if (wq_worker *other = running_worker(wq, work)) {
			other->scheduled.push_back(work);
			continue;
		}
		return work;
	}
	return nullptr;
}

void check_leak(wq_worker *w, work_func_t fn)
{
	sim_ctx &c = cur_ctx();

	if (likely(!c.preempt_count && !c.irqs_off && !c.rcu_depth))
		return;
	pr_err("BUG: workqueue leaked lock or atomic: %s/0x%08x/%d\n", w->task->comm, c.preempt_count,
	       w->task->pid);
	pr_err("     last function: %ps\n", (void *)fn);
	c.preempt_count = 0;
	c.spin_depth = 0;
	c.rcu_depth = 0;
	c.irqs_off = false;
	ctx_reader_update(c);
}

/* Sleeps until kick_pool() or destroy_workqueue() wants the worker; wq->lock held. */
void worker_idle(wq_worker *w, std::unique_lock<std::mutex> &l)
{
	w->pool->nr_busy--;
	w->idle = true;
	while (w->idle) {
		set_current_state(TASK_INTERRUPTIBLE);
		l.unlock();
		schedule();
		l.lock();
	}
}

/* A worker thread: runs items of its pool until told to stop. */
void worker_main(void *arg)
{
	wq_worker *w = (wq_worker *)arg;
	wq_pool *pool = w->pool;
	struct workqueue_struct *wq = pool->wq;
	sim_ctx &c = cur_ctx();
	std::unique_lock<std::mutex> l(wq->lock);

	for (;;) {
		struct work_struct *work = next_item(w);

		if (!work) {
			if (w->stop) {
				pool->nr_busy--;
				break;
			}
			worker_idle(w, l);
			continue;
		}
		work->__state = W_IDLE;
		w->current_work = work;
		w->current_func = work->func;
		w->current_ticket = work->__ticket;
		wq->running[work] = w;
		c.cpu = pool->cpu >= 0 ? pool->cpu : work->__cpu;
		WRITE_ONCE(w->task->cpu, (unsigned int)c.cpu);
		/* Cleared before the item runs, so the item may queue itself again. */
		clear_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work));
		l.unlock();

		dbg_snapshot_work(w, w->task, (void *)w->current_func, DSS_FLAG_IN);
		w->current_func(work);
		dbg_snapshot_work(w, w->task, (void *)w->current_func, DSS_FLAG_OUT);
		check_leak(w, w->current_func);

		l.lock();
		wq->running.erase(work);
		w->current_work = nullptr;
		finish_ticket(wq, w->current_ticket);
	}
	l.unlock();
	complete(&w->exited);
}

/* Queues work (its pending bit already owned by the caller). */
void __queue_work(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	if (unlikely(wq->nr_drainers)) {
		wq_worker *w = worker_of(current);
		if (WARN_ON_ONCE(!w || w->pool->wq != wq))
			return;
	}
	if (cpu == WORK_CPU_UNBOUND || WARN_ON_ONCE(cpu < 0 || cpu >= NR_CPUS))
		cpu = raw_smp_processor_id();
	std::lock_guard<std::mutex> g(wq->lock);
	work->__wq = wq;
	work->__cpu = cpu;
	work->__ticket = ++wq->next_ticket;
	work->__state = W_QUEUED;
	wq->inflight.insert(work->__ticket);
	work->__ev.run = dispatch;
	work->__ev.cpu = cpu;
	simloop::requeue(&work->__ev, simclock::now());
}

void __queue_delayed_work(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	struct timer_list *timer = &dwork->timer;

	if (!delay) {
		__queue_work(cpu, wq, &dwork->work);
		return;
	}
	dwork->wq = wq;
	dwork->cpu = cpu;
	timer->expires = jiffies + delay;
	if (cpu == WORK_CPU_UNBOUND)
		add_timer(timer);
	else
		add_timer_on(timer, cpu);
}

template <typename Q> bool erase_from(Q &q, const struct work_struct *work)
{
	auto it = std::find(q.begin(), q.end(), work);
	if (it == q.end())
		return false;
	q.erase(it);
	return true;
}

/* Takes a dispatched item out of its pool or its worker's scheduled list; wq->lock held. */
bool unlink_from_pools(struct workqueue_struct *wq, const struct work_struct *work)
{
	for (wq_pool *pool : wq->pools) {
		if (!pool)
			continue;
		if (erase_from(pool->pending, work))
			return true;
		for (wq_worker *w : pool->workers)
			if (erase_from(w->scheduled, work))
				return true;
	}
	return false;
}

/*
 * Takes the pending bit: 1 when the item was pending (now dequeued), 0 when
 * it was idle (the bit is now the caller's), -EAGAIN when it is between
 * states (retry), -ENOENT when another canceller owns it.
 */
int try_to_grab_pending(struct work_struct *work, bool is_dwork)
{
	if (is_dwork && del_timer(&to_delayed_work(work)->timer))
		return 1;
	if (!test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work)))
		return 0;
	if (struct workqueue_struct *wq = READ_ONCE(work->__wq)) {
		std::lock_guard<std::mutex> g(wq->lock);
		if (work->__state == W_QUEUED) {
			simloop::remove(&work->__ev);
			work->__state = W_IDLE;
			finish_ticket(wq, work->__ticket);
			return 1;
		}
		if (work->__state == W_POOL) {
			WARN_ON(!unlink_from_pools(wq, work));
			work->__state = W_IDLE;
			finish_ticket(wq, work->__ticket);
			return 1;
		}
	}
	if (atomic_long_read(&work->data) & WORK_OFFQ_CANCELING)
		return -ENOENT;
	return -EAGAIN;
}

/* Grabs the pending bit, retrying through transitions. */
int grab_pending(struct work_struct *work, bool is_dwork)
{
	for (;;) {
		int ret = try_to_grab_pending(work, is_dwork);
		if (ret != -EAGAIN)
			return ret;
		host_yield();
	}
}

bool __cancel_work_timer(struct work_struct *work, bool is_dwork)
{
	int ret;

	for (;;) {
		ret = grab_pending(work, is_dwork);
		if (ret != -ENOENT)
			break;
		wait_event(cancel_waitq, !(atomic_long_read(&work->data) & WORK_OFFQ_CANCELING));
	}
	/* Keep the pending bit while waiting: the item cannot queue itself again meanwhile. */
	atomic_long_or(WORK_OFFQ_CANCELING, &work->data);
	simloop::wait_not_running(&work->__ev);
	flush_work(work);
	atomic_long_set(&work->data, 0);
	smp_mb();
	if (waitqueue_active(&cancel_waitq))
		wake_up_all(&cancel_waitq);
	return ret;
}

/* Called with wq->lock held. */
bool ticket_done(struct workqueue_struct *wq, u64 ticket)
{
	return !wq->inflight.count(ticket);
}

bool all_done_upto(struct workqueue_struct *wq, u64 ticket)
{
	std::lock_guard<std::mutex> g(wq->lock);
	return wq->inflight.empty() || *wq->inflight.begin() > ticket;
}

bool wait_done(struct workqueue_struct *wq, u64 ticket)
{
	std::lock_guard<std::mutex> g(wq->lock);
	return ticket_done(wq, ticket);
}

} // namespace

void __init_work_struct(struct work_struct *work, work_func_t func)
{
	atomic_long_set(&work->data, 0);
	INIT_LIST_HEAD(&work->entry);
	work->func = func;
	work->__ev = {};
	work->__wq = NULL;
	work->__ticket = 0;
	work->__state = W_IDLE;
	work->__cpu = 0;
}
EXPORT_SYMBOL(__init_work_struct);

void __init_delayed_work_struct(struct delayed_work *dwork, work_func_t func, unsigned int tflags)
{
	__init_work_struct(&dwork->work, func);
	timer_setup(&dwork->timer, delayed_work_timer_fn, tflags | TIMER_IRQSAFE);
	dwork->wq = NULL;
	dwork->cpu = 0;
}
EXPORT_SYMBOL(__init_delayed_work_struct);

void delayed_work_timer_fn(struct timer_list *t)
{
	struct delayed_work *dwork = from_timer(dwork, t, timer);

	__queue_work(dwork->cpu, dwork->wq, &dwork->work);
}
EXPORT_SYMBOL(delayed_work_timer_fn);

struct workqueue_struct *alloc_workqueue(const char *fmt, unsigned int flags, int max_active, ...)
{
	struct workqueue_struct *wq;
	va_list args;

	if ((flags & WQ_UNBOUND) && max_active == 1)
		flags |= __WQ_ORDERED;
	if (max_active < 0 || max_active > WQ_MAX_ACTIVE)
		return NULL;
	wq = new workqueue_struct{};
	va_start(args, max_active);
	vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	va_end(args);
	wq->flags = flags;
	wq->max_active = max_active ? max_active : WQ_DFL_ACTIVE;
	init_waitqueue_head(&wq->done);
	return wq;
}
EXPORT_SYMBOL(alloc_workqueue);

void workqueue_set_max_active(struct workqueue_struct *wq, int max_active)
{
	if (WARN_ON(wq->flags & __WQ_ORDERED_EXPLICIT))
		return;
	std::lock_guard<std::mutex> g(wq->lock);
	wq->max_active = clamp(max_active, 1, (int)WQ_MAX_ACTIVE);
	for (wq_pool *pool : wq->pools)
		if (pool)
			kick_pool(pool);
}
EXPORT_SYMBOL(workqueue_set_max_active);

bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	if (test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(work)))
		return false;
	__queue_work(cpu, wq, work);
	return true;
}
EXPORT_SYMBOL(queue_work_on);

bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	if (test_and_set_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&dwork->work)))
		return false;
	__queue_delayed_work(cpu, wq, dwork, delay);
	return true;
}
EXPORT_SYMBOL(queue_delayed_work_on);

bool mod_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork, unsigned long delay)
{
	int ret = grab_pending(&dwork->work, true);

	if (likely(ret >= 0))
		__queue_delayed_work(cpu, wq, dwork, delay);
	/* -ENOENT (being cancelled) counts as pending, as in the kernel. */
	return ret != 0;
}
EXPORT_SYMBOL(mod_delayed_work_on);

/* Waits for the pending instance of work, or the running one, to finish. */
static bool __flush_work(struct work_struct *work)
{
	struct workqueue_struct *wq = READ_ONCE(work->__wq);
	u64 target = 0;

	if (!wq)
		return false;
	{
		std::lock_guard<std::mutex> g(wq->lock);
		wq_worker *w = running_worker(wq, work);

		if (work->__state != W_IDLE)
			target = work->__ticket;
		else if (w)
			target = w->current_ticket;
		if (w && w == worker_of(current) && target == w->current_ticket) {
			WARN(1, "workqueue: %ps waits for itself to finish\n", (void *)work->func);
			return false;
		}
	}
	if (!target)
		return false;
	dovdbg_dtsk_built_set_data(DVDBG_WAIT_WORK, work);
	wait_event(wq->done, wait_done(wq, target));
	dovdbg_dtsk_built_set_data(0, NULL);
	return true;
}

bool flush_work(struct work_struct *work)
{
	might_sleep();
	return __flush_work(work);
}
EXPORT_SYMBOL(flush_work);

bool flush_delayed_work(struct delayed_work *dwork)
{
	if (del_timer_sync(&dwork->timer))
		__queue_work(dwork->cpu, dwork->wq, &dwork->work);
	return flush_work(&dwork->work);
}
EXPORT_SYMBOL(flush_delayed_work);

void flush_workqueue(struct workqueue_struct *wq)
{
	u64 upto;

	might_sleep();
	{
		std::lock_guard<std::mutex> g(wq->lock);
		upto = wq->next_ticket;
	}
	wait_event(wq->done, all_done_upto(wq, upto));
}
EXPORT_SYMBOL(flush_workqueue);

void drain_workqueue(struct workqueue_struct *wq)
{
	unsigned int flush_cnt = 0;

	{
		std::lock_guard<std::mutex> g(wq->lock);
		wq->nr_drainers++;
	}
	for (;;) {
		flush_workqueue(wq);
		{
			std::lock_guard<std::mutex> g(wq->lock);
			if (wq->inflight.empty())
				break;
		}
		if (++flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
			pr_warn("workqueue %s: drain_workqueue() isn't complete after %u tries\n", wq->name, flush_cnt);
	}
	std::lock_guard<std::mutex> g(wq->lock);
	wq->nr_drainers--;
}
EXPORT_SYMBOL(drain_workqueue);

void destroy_workqueue(struct workqueue_struct *wq)
{
	std::vector<wq_worker *> workers;

	drain_workqueue(wq);
	{
		std::lock_guard<std::mutex> g(wq->lock);
		for (wq_pool *pool : wq->pools) {
			if (!pool)
				continue;
			for (wq_worker *w : pool->workers) {
				w->stop = true;
				workers.push_back(w);
				if (w->idle) {
					w->idle = false;
					pool->nr_busy++;
					wake_up_process(w->task);
				}
			}
		}
	}
	for (wq_worker *w : workers) {
		wait_for_completion(&w->exited);
		task_unhash(w->task);
		put_task_struct(w->task);
		delete w;
	}
	for (wq_pool *pool : wq->pools)
		delete pool;
	delete wq;
}
EXPORT_SYMBOL(destroy_workqueue);

bool cancel_work_sync(struct work_struct *work)
{
	might_sleep();
	return __cancel_work_timer(work, false);
}
EXPORT_SYMBOL(cancel_work_sync);

bool cancel_delayed_work(struct delayed_work *dwork)
{
	int ret = grab_pending(&dwork->work, true);

	if (unlikely(ret < 0))
		return false;
	clear_bit(WORK_STRUCT_PENDING_BIT, work_data_bits(&dwork->work));
	return ret;
}
EXPORT_SYMBOL(cancel_delayed_work);

bool cancel_delayed_work_sync(struct delayed_work *dwork)
{
	might_sleep();
	return __cancel_work_timer(&dwork->work, true);
}
EXPORT_SYMBOL(cancel_delayed_work_sync);

struct work_struct *current_work(void)
{
	wq_worker *w = worker_of(current);

	return w ? w->current_work : NULL;
}
EXPORT_SYMBOL(current_work);

namespace {

/* The system workqueues exist before any initcall runs. */
struct system_workqueues {
	system_workqueues()
	{
		system_wq = alloc_workqueue("events", 0, 0);
		system_highpri_wq = alloc_workqueue("events_highpri", WQ_HIGHPRI, 0);
		system_long_wq = alloc_workqueue("events_long", 0, 0);
		system_unbound_wq = alloc_workqueue("events_unbound", WQ_UNBOUND, WQ_MAX_ACTIVE);
		system_freezable_wq = alloc_workqueue("events_freezable", WQ_FREEZABLE, 0);
		system_power_efficient_wq = alloc_workqueue("events_power_efficient", WQ_POWER_EFFICIENT, 0);
		system_freezable_power_efficient_wq =
			alloc_workqueue("events_freezable_power_efficient", WQ_FREEZABLE | WQ_POWER_EFFICIENT, 0);
	}
} system_workqueues_init;

} // namespace
