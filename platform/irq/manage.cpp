// SPDX-License-Identifier: GPL-2.0
/*
 * The interrupt core: descriptors made on the first request of a number,
 * action lists (shared only when every action says IRQF_SHARED), the simple
 * flow handler, disable/enable depth, synchronize_irq and free_irq waiting
 * out a running handler, and the devres form. Interrupts are delivered by
 * sim::raise_irq() (tests, board stand-ins) in hard-interrupt context.
 *
 * Lock order: desc_lock is a leaf; handlers run without it (the list is
 * copied first), so a handler may do anything a hard handler may.
 */
#include <map>
#include <mutex>
#include <vector>
#include "../locking/context.h"
#include "../work/sched_core.h"
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/device.h>
#include <linux/interrupt.h>
#include <linux/slab.h>
#include <linux/sched.h>
#include <linux/sched/clock.h>
#include <linux/dov_debug_built.h>
#include <linux/debug-snapshot.h>
#include <sim/irq.h>

namespace {

// The public descriptor with its bookkeeping around it. Nothing here erases an entry once it is in
// the map, so a pointer from state_of() stays valid after desc_lock is dropped.
struct desc_state {
	struct irq_desc desc;
	// Deliveries in progress; wait_idle() waits for zero.
	std::atomic<int> running{0};
	// Nested disables; above zero, handlers are not called.
	std::atomic<int> depth{0};
	// Deliveries that reached handle_simple_irq, whether or not a handler took them.
	std::atomic<unsigned long> count{0};
	// Deliveries with no action, while disabled, or refused by all handlers.
	std::atomic<unsigned long> unhandled{0};
};

// Allocated and never destroyed, like the map below, so both remain usable while static objects
// are torn down at exit.
std::mutex &desc_lock = *new std::mutex;
std::map<unsigned int, desc_state *> &descs()
{
	static auto *m = new std::map<unsigned int, desc_state *>;
	return *m;
}

desc_state *state_of(unsigned int irq)
{
	std::lock_guard<std::mutex> g(desc_lock);
	auto it = descs().find(irq);
	return it == descs().end() ? nullptr : it->second;
}

// The acquire load pairs with the release decrement in generic_handle_irq, so the caller sees what
// the finished handlers wrote. Calling this from a handler of the same interrupt would never
// return, as that handler keeps running above zero.
void wait_idle(desc_state *ds)
{
	while (ds->running.load(std::memory_order_acquire))
		host_yield();
}

struct devm_irq {
	unsigned int irq;
	void *dev_id;
};

void devm_irq_release(struct device *dev, void *res)
{
	auto *d = (devm_irq *)res;
	free_irq(d->irq, d->dev_id);
}

// Both parts are compared because a device may hold several interrupts, and a shared interrupt has
// several dev_ids.
int devm_irq_match(struct device *dev, void *res, void *data)
{
	auto *a = (devm_irq *)res, *b = (devm_irq *)data;
	return a->irq == b->irq && a->dev_id == b->dev_id;
}

} // namespace

struct irq_desc *irq_to_desc(unsigned int irq)
{
	desc_state *ds = state_of(irq);
	return ds ? &ds->desc : NULL;
}
EXPORT_SYMBOL(irq_to_desc);

// desc must be the one embedded in a desc_state, since container_of steps back from it to the
// counters.
void handle_simple_irq(struct irq_desc *desc)
{
	auto *ds = container_of(desc, desc_state, desc);
	std::vector<struct irqaction> actions;
	{
		// The actions are copied by value, so the calls below need neither the lock nor the list
		// links.
		std::lock_guard<std::mutex> g(desc_lock);
		for (struct irqaction *a = desc->action; a; a = a->next)
			actions.push_back(*a);
	}
	ds->count++;
	// A delivery while disabled is counted and dropped; enable_irq does not replay it.
	if (actions.empty() || ds->depth.load()) {
		ds->unhandled++;
		return;
	}
	irqreturn_t ret = IRQ_NONE;
	// Every action is called, even after one has claimed the interrupt. The results are ORed, so
	// ret stays IRQ_NONE only if all of them return it.
	for (const struct irqaction &a : actions)
		ret = (irqreturn_t)(ret | ((irq_handler_t)a.handler)((int)desc->irq, a.dev_id));
	if (ret == IRQ_NONE)
		ds->unhandled++;
}
EXPORT_SYMBOL(handle_simple_irq);

int generic_handle_irq(unsigned int irq)
{
	desc_state *ds = state_of(irq);
	if (!ds)
		return -EINVAL;
	struct irq_desc *desc = &ds->desc;
	// Raised before the handler list is copied. A free_irq that unlinks an action after the copy
	// therefore finds running above zero and waits.
	ds->running++;
	dbg_snapshot_irq((int)irq, (void *)desc->handle_irq, desc, 0, DSS_FLAG_IN);
	u64 start = sched_clock();
	desc->handle_irq(desc);
	dbg_snapshot_irq((int)irq, (void *)desc->handle_irq, desc, start, DSS_FLAG_OUT);
	ds->running.fetch_sub(1, std::memory_order_release);
	return 0;
}
EXPORT_SYMBOL(generic_handle_irq);

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name, void *dev_id)
{
	might_sleep();
	// A shared action needs a dev_id, because that is what free_irq uses to tell the actions of
	// one interrupt apart.
	if (!irq || !handler || ((flags & IRQF_SHARED) && !dev_id))
		return -EINVAL;
	// Allocated before desc_lock is taken, as a GFP_KERNEL allocation may sleep.
	struct irqaction *action = (struct irqaction *)kzalloc(sizeof(struct irqaction), GFP_KERNEL);
	if (!action)
		return -ENOMEM;
	action->handler = (void *)handler;
	action->dev_id = dev_id;
	action->irq = irq;
	action->flags = (unsigned int)flags;
	action->name = name;
	std::lock_guard<std::mutex> g(desc_lock);
	desc_state *&ds = descs()[irq];
	if (!ds) {
		// Value-initialised, so the action list starts out empty.
		ds = new desc_state();
		ds->desc.irq = irq;
		ds->desc.name = name;
		ds->desc.handle_irq = handle_simple_irq;
	}
	struct irqaction **pp = &ds->desc.action;
	// Looking at the first action is enough: a second one gets in only when both are shared, so a
	// list never mixes the two kinds.
	if (*pp && (!((*pp)->flags & IRQF_SHARED) || !(flags & IRQF_SHARED))) {
		kfree(action);
		return -EBUSY;
	}
	// Appended at the tail, so handlers run in the order of their requests.
	while (*pp)
		pp = &(*pp)->next;
	*pp = action;
	return 0;
}
EXPORT_SYMBOL(request_irq);

// Unlinks the first action with this dev_id and returns the name given at request time, or NULL
// with a warning if there is none. The unlinking comes before the wait, so deliveries that start
// later no longer copy the action.
const void *free_irq(unsigned int irq, void *dev_id)
{
	might_sleep();
	struct irqaction *found = NULL;
	desc_state *ds;
	{
		std::lock_guard<std::mutex> g(desc_lock);
		auto it = descs().find(irq);
		ds = it == descs().end() ? nullptr : it->second;
		if (ds)
			for (struct irqaction **pp = &ds->desc.action; *pp; pp = &(*pp)->next)
				if ((*pp)->dev_id == dev_id) {
					found = *pp;
					*pp = found->next;
					break;
				}
	}
	if (!found) {
		WARN(1, "Trying to free already-free IRQ %u\n", irq);
		return NULL;
	}
	/* The handler may still run on another CPU: wait it out before the action goes. */
	wait_idle(ds);
	const char *name = found->name;
	kfree(found);
	return name;
}
EXPORT_SYMBOL(free_irq);

int devm_request_irq(struct device *dev, unsigned int irq, irq_handler_t handler, unsigned long irqflags,
		     const char *devname, void *dev_id)
{
	// The record is allocated first: once the interrupt has been granted, no step is left that
	// could fail and need undoing.
	auto *d = (devm_irq *)devres_alloc(devm_irq_release, sizeof(devm_irq), GFP_KERNEL);
	if (!d)
		return -ENOMEM;
	int ret = request_irq(irq, handler, irqflags, devname ? devname : dev_name(dev), dev_id);
	if (ret) {
		devres_free(d);
		return ret;
	}
	d->irq = irq;
	d->dev_id = dev_id;
	devres_add(dev, d);
	return 0;
}
EXPORT_SYMBOL(devm_request_irq);

void devm_free_irq(struct device *dev, unsigned int irq, void *dev_id)
{
	devm_irq match = {irq, dev_id};
	// devres_release runs devm_irq_release on the matching record, which does the actual free_irq.
	// The warning fires when the device holds no such record.
	WARN_ON(devres_release(dev, devm_irq_release, devm_irq_match, &match));
}
EXPORT_SYMBOL(devm_free_irq);

void disable_irq_nosync(unsigned int irq)
{
	if (desc_state *ds = state_of(irq))
		ds->depth++;
}
EXPORT_SYMBOL(disable_irq_nosync);

// The depth is raised first, so later deliveries are dropped while the running ones are waited
// out. Not for use in the interrupt's own handler, which would wait for itself.
void disable_irq(unsigned int irq)
{
	disable_irq_nosync(irq);
	synchronize_irq(irq);
}
EXPORT_SYMBOL(disable_irq);

// Each call undoes one disable: after two disables, the first enable still leaves the interrupt
// off. An enable without a disable warns and leaves the depth at 0.
void enable_irq(unsigned int irq)
{
	desc_state *ds = state_of(irq);
	if (!ds)
		return;
	if (WARN(ds->depth.load() <= 0, "Unbalanced enable for IRQ %u\n", irq))
		return;
	ds->depth--;
}
EXPORT_SYMBOL(enable_irq);

void synchronize_irq(unsigned int irq)
{
	desc_state *ds = state_of(irq);
	if (!ds)
		return;
	// The waiting task and its interrupt are noted for the length of the wait and cleared
	// afterwards.
	dovdbg_base_built_set_task_in_sync_irq(current, irq, &ds->desc);
	wait_idle(ds);
	dovdbg_base_built_set_task_in_sync_irq(NULL, 0, NULL);
}
EXPORT_SYMBOL(synchronize_irq);

namespace sim {

int raise_irq(unsigned int irq, int cpu)
{
	irq_frame frame(cpu, HARDIRQ_OFFSET, true, (const void *)generic_handle_irq);
	int ret = generic_handle_irq(irq);
	if (ret) {
		/* No descriptor: the controller counts it as spurious. */
		std::lock_guard<std::mutex> g(desc_lock);
		// Creates the descriptor so that the count has somewhere to live. The first raise of an
		// unknown number returns -EINVAL; the next one finds this descriptor, returns 0 and is
		// counted as unhandled by handle_simple_irq.
		desc_state *&ds = descs()[irq];
		if (!ds) {
			ds = new desc_state();
			ds->desc.irq = irq;
			ds->desc.handle_irq = handle_simple_irq;
		}
		ds->unhandled++;
	}
	return ret;
}

unsigned long irq_unhandled_count(unsigned int irq)
{
	desc_state *ds = state_of(irq);
	return ds ? ds->unhandled.load() : 0;
}

// Includes deliveries that were dropped or that no handler claimed, since handle_simple_irq counts
// before it decides.
unsigned long irq_handled_count(unsigned int irq)
{
	desc_state *ds = state_of(irq);
	return ds ? ds->count.load() : 0;
}

} // namespace sim
