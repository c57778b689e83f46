// SPDX-License-Identifier: GPL-2.0
/*
 * RCU updates: grace periods over the per-thread reader states
 * (context.cpp), call_rcu() callbacks run from the simulation loop, and
 * sleepable RCU.
 */
#include <linux/debug-snapshot.h>
#include <linux/sched/clock.h>
#include <mutex>
#include "context.h"
#include "../time/simloop.h"
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/rcupdate.h>
#include <linux/slab.h>
#include <linux/srcu.h>
#include <linux/wait.h>

// Defers work until readers that might still see old data have finished. call_rcu() appends to a
// per-CPU list and arms one loop event; run_callbacks() detaches the lists, waits for readers,
// invokes the callbacks and publishes the generation it completed, which rcu_barrier() waits for.
// Sleepable RCU keeps its own reader counts in two slots per srcu_struct, and a grace period flips
// the slot used by new readers and drains the old one.
void ctx_wait_for_readers(void);

namespace {

/* Callbacks per CPU in call order, and the generations queued and done. */
struct rcu_callbacks {
	std::mutex lock;
	struct rcu_head *head[NR_CPUS];
	struct rcu_head **tail[NR_CPUS];
	u64 queued;
	u64 done;
	struct sim_event ev;
	/* ev is queued and its run has not yet taken the lists, so a callback
	 * queued now runs with them; under lock. (ev.slot is the loop's, written
	 * under the loop's own lock: call_rcu may not test it.) */
	bool pending;
};

rcu_callbacks &cbs()
{
	// Built on first use and never destroyed. Each tail must point at its own head before the
	// first append, since call_rcu() writes through the tail without testing for an empty list.
	static auto *c = [] {
		auto *r = new rcu_callbacks{};
		for (int i = 0; i < NR_CPUS; i++)
			r->tail[i] = &r->head[i];
		return r;
	}();
	return *c;
}

DECLARE_WAIT_QUEUE_HEAD(rcu_barrier_wq);

void invoke(struct rcu_head *head)
{
	// func holds either a function or, when queued by __kfree_rcu_offset(), the offset of the
	// rcu_head in its object. With offset 16, the block to free starts 16 bytes before head.
	unsigned long offset = (unsigned long)head->func;

	if (__is_kfree_rcu_offset(offset))
		kfree((char *)head - offset);
	else
		head->func(head);
}

/* The loop's RCU softirq: a grace period, then every callback queued before it. */
void run_callbacks(struct sim_event *ev, u64 seq)
{
	rcu_callbacks &c = cbs();
	struct rcu_head *lists[NR_CPUS];
	u64 gen;
	{
		// Lists, pending and gen are taken in one critical section, so gen covers exactly the
		// callbacks detached now or by earlier runs. If 5 were queued and 2 more arrive during the
		// grace period, this run publishes 5 and the next one 7.
		std::lock_guard<std::mutex> g(c.lock);
		c.pending = false;
		for (int i = 0; i < NR_CPUS; i++) {
			lists[i] = c.head[i];
			c.head[i] = NULL;
			c.tail[i] = &c.head[i];
		}
		gen = c.queued;
	}
	// Waits without c.lock, so call_rcu() can keep queueing meanwhile.
	ctx_wait_for_readers();
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!lists[cpu])
			continue;
		// The callbacks of this list run as softirq work of the CPU that queued them, for as long
		// as frame is in scope.
		irq_frame frame(cpu, SOFTIRQ_OFFSET, false, (const void *)lists[cpu]->func);
		/* __do_softirq: the RCU action of this CPU. */
		u64 start = sched_clock();
		dbg_snapshot_irq(DSS_IRQ_SOFTIRQ, (void *)run_callbacks, NULL, 0, DSS_FLAG_IN);
		for (struct rcu_head *head = lists[cpu], *next; head; head = next) {
			// Read before invoke(), which may free the object holding head.
			next = head->next;
			invoke(head);
		}
		dbg_snapshot_irq(DSS_IRQ_SOFTIRQ, (void *)run_callbacks, NULL, start, DSS_FLAG_OUT);
	}
	{
		// Published only after every detached callback has returned; doing it earlier would let
		// rcu_barrier() return while one is still running.
		std::lock_guard<std::mutex> g(c.lock);
		c.done = gen;
	}
	wake_up_all(&rcu_barrier_wq);
}

bool barrier_done(u64 target)
{
	rcu_callbacks &c = cbs();
	std::lock_guard<std::mutex> g(c.lock);
	return c.done >= target;
}

} // namespace

void synchronize_rcu(void)
{
	might_sleep();
	ctx_wait_for_readers();
}
EXPORT_SYMBOL(synchronize_rcu);

void synchronize_rcu_expedited(void)
{
	synchronize_rcu();
}
EXPORT_SYMBOL(synchronize_rcu_expedited);

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	rcu_callbacks &c = cbs();
	// The CPU only chooses a list. One mutex guards all the lists, so moving to another CPU after
	// this read does no harm.
	int cpu = raw_smp_processor_id();

	head->func = func;
	head->next = NULL;
	std::lock_guard<std::mutex> g(c.lock);
	*c.tail[cpu] = head;
	c.tail[cpu] = &head->next;
	c.queued++;
	// One event serves all CPUs. While it is pending, later callbacks just join the lists it will
	// take.
	if (!c.pending) {
		c.pending = true;
		c.ev.run = run_callbacks;
		simloop::requeue(&c.ev, simclock::now());
	}
}
EXPORT_SYMBOL(call_rcu);

void __kfree_rcu_offset(struct rcu_head *head, unsigned long offset)
{
	// The offset travels in the func field; invoke() tells it from a real function by
	// __is_kfree_rcu_offset().
	call_rcu(head, (rcu_callback_t)offset);
}
EXPORT_SYMBOL(__kfree_rcu_offset);

void rcu_barrier(void)
{
	u64 target;

	might_sleep();
	{
		rcu_callbacks &c = cbs();
		std::lock_guard<std::mutex> g(c.lock);
		// Callbacks queued after this point are not waited for, so a steady stream of call_rcu()
		// cannot hold the barrier back.
		target = c.queued;
	}
	wait_event(rcu_barrier_wq, barrier_done(target));
}
EXPORT_SYMBOL(rcu_barrier);

/* Sleepable RCU. */
namespace {

DECLARE_WAIT_QUEUE_HEAD(srcu_wq);
DEFINE_MUTEX(srcu_gp_mutex);

bool srcu_drained(struct srcu_struct *ssp, unsigned int idx)
{
	unsigned long flags;
	bool drained;

	// Taking the lock orders this test against the readers' updates of the count.
	raw_spin_lock_irqsave(&ssp->lock, flags);
	drained = !ssp->count[idx];
	raw_spin_unlock_irqrestore(&ssp->lock, flags);
	return drained;
}

} // namespace

int __init_srcu_struct(struct srcu_struct *ssp, const char *name, struct lock_class_key *key)
{
	raw_spin_lock_init(&ssp->lock);
	ssp->idx = 0;
	ssp->count[0] = ssp->count[1] = 0;
	ssp->name = name;
	return 0;
}
EXPORT_SYMBOL(__init_srcu_struct);

void cleanup_srcu_struct(struct srcu_struct *ssp)
{
	WARN_ON(ssp->count[0] || ssp->count[1]);
}
EXPORT_SYMBOL(cleanup_srcu_struct);

int __srcu_read_lock(struct srcu_struct *ssp)
{
	unsigned long flags;
	int idx;

	raw_spin_lock_irqsave(&ssp->lock, flags);
	// Slot choice and increment share one critical section with the flip in synchronize_srcu(), so
	// a reader is either counted in the slot being drained or entered after the flip.
	idx = ssp->idx & 1;
	ssp->count[idx]++;
	raw_spin_unlock_irqrestore(&ssp->lock, flags);
	return idx;
}
EXPORT_SYMBOL(__srcu_read_lock);

void __srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
	unsigned long flags;
	bool last;

	raw_spin_lock_irqsave(&ssp->lock, flags);
	// idx must be the value __srcu_read_lock() returned: ssp->idx may have flipped since, and the
	// current slot would be the wrong one.
	last = --ssp->count[idx & 1] == 0;
	raw_spin_unlock_irqrestore(&ssp->lock, flags);
	if (last && waitqueue_active(&srcu_wq))
		wake_up_all(&srcu_wq);
}
EXPORT_SYMBOL(__srcu_read_unlock);

void synchronize_srcu(struct srcu_struct *ssp)
{
	unsigned long flags;
	unsigned int idx;

	might_sleep();
	// One grace period at a time, across all srcu_structs. A second flip during the wait would
	// send new readers back into the slot being drained.
	mutex_lock(&srcu_gp_mutex);
	raw_spin_lock_irqsave(&ssp->lock, flags);
	idx = ssp->idx & 1;
	// With idx 4, readers so far are in slot 0; after the flip to 5 new ones use slot 1, so slot 0
	// can only drain.
	ssp->idx++;
	raw_spin_unlock_irqrestore(&ssp->lock, flags);
	wait_event(srcu_wq, srcu_drained(ssp, idx));
	mutex_unlock(&srcu_gp_mutex);
}
EXPORT_SYMBOL(synchronize_srcu);

int srcu_read_lock_held(const struct srcu_struct *ssp)
{
	// Held readers are not looked up, so an assertion built on this does not fire.
	return 1;
}
EXPORT_SYMBOL(srcu_read_lock_held);
