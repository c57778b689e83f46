// SPDX-License-Identifier: GPL-2.0
/*
 * Cross-CPU function calls. A call to another CPU runs the function at once
 * on the calling thread, in hardirq context "on" the target CPU with its idle
 * task as current; a call to the caller's own CPU runs it with interrupts
 * off, as the kernel does. The _async form is queued to the target CPU and
 * run from the simulation loop.
 */
#include <linux/debug-snapshot.h>
#include <mutex>
#include "../locking/context.h"
#include "../time/simloop.h"
#include <sim/cpuidle.h>
#include <linux/cpumask.h>
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/smp.h>
#include <asm/smp.h>

namespace {

// Runs functions on behalf of other CPUs. Synchronous calls go through run_on(), which finishes
// the function on the calling thread before it returns, so the wait arguments change nothing.
// Asynchronous calls to another CPU link the caller's csd into that CPU's list and queue one
// event, whose callback raises IPI_CALL_FUNC there; flush_smp_call_function_queue() drains the
// list. CSD_FLAG_LOCK marks a csd as in use until it is released, and the mutex guards the lists
// and the set-up of the events.
struct csd_queues {
	std::mutex lock;
	call_single_data_t *head[NR_CPUS];
	call_single_data_t *tail[NR_CPUS];
	struct sim_event ipi[NR_CPUS];
};

// Built on first use and never destroyed, so it does not depend on the order in which static
// objects are set up or torn down.
csd_queues &queues()
{
	static auto *q = new csd_queues{};
	return *q;
}

void run_on(int cpu, smp_call_func_t func, void *info)
{
	if (cpu == raw_smp_processor_id()) {
		unsigned long flags;

		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
		return;
	}
	// The frame lives to the end of the function, so func runs entirely inside the target CPU's
	// interrupt context.
	irq_frame frame(cpu, HARDIRQ_OFFSET, true, (const void *)func);
	cpuidle_idle_interrupt(cpu);
	func(info);
}

void ipi_event(struct sim_event *ev, u64 seq)
{
	int cpu = ev->cpu;
	irq_frame frame(cpu, HARDIRQ_OFFSET, true, (const void *)flush_smp_call_function_queue);

	cpuidle_idle_interrupt(cpu);
	ipi_handler(IPI_CALL_FUNC);
}

// The range is tested before cpu_online(). That also refuses the value of nr_cpu_ids or more that
// cpumask_first_and() gives when no CPU matches.
bool cpu_usable(int cpu)
{
	return cpu >= 0 && (unsigned int)cpu < nr_cpu_ids && cpu_online(cpu);
}

} // namespace

void flush_smp_call_function_queue(int cpu)
{
	csd_queues &q = queues();
	call_single_data_t *csd;
	{
		// Takes the whole list under the lock and runs it unlocked, so a called function may queue
		// more calls. Those land on a fresh list and are not part of this pass.
		std::lock_guard<std::mutex> g(q.lock);
		csd = q.head[cpu];
		q.head[cpu] = q.tail[cpu] = NULL;
	}
	while (csd) {
		// The fields are copied first, because the owner may reuse or free the csd as soon as its
		// lock bit is released.
		call_single_data_t *next = csd->__next;
		smp_call_func_t func = csd->func;
		void *info = csd->info;

		dbg_snapshot_irq(DSS_IRQ_SMP_CALL, (void *)func, NULL, 0, DSS_FLAG_IN);
		// A synchronous csd is released after func, so its waiter knows the call has finished.
		// Others are released before it, so func can queue the same csd again.
		if (csd->flags & CSD_FLAG_SYNCHRONOUS) {
			func(info);
			smp_store_release(&csd->flags, csd->flags & ~CSD_FLAG_LOCK);
		} else {
			smp_store_release(&csd->flags, csd->flags & ~CSD_FLAG_LOCK);
			func(info);
		}
		dbg_snapshot_irq(DSS_IRQ_SMP_CALL, (void *)func, NULL, 0, DSS_FLAG_OUT);
		csd = next;
	}
}
EXPORT_SYMBOL(flush_smp_call_function_queue);

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	if (!cpu_usable(cpu))
		return -ENXIO;
	run_on(cpu, func, info);
	return 0;
}
EXPORT_SYMBOL(smp_call_function_single);

int smp_call_function_single_async(int cpu, call_single_data_t *csd)
{
	csd_queues &q = queues();

	// A csd still in flight is refused, since relinking it would corrupt the list it is on.
	if (READ_ONCE(csd->flags) & CSD_FLAG_LOCK)
		return -EBUSY;
	if (!cpu_usable(cpu))
		return -ENXIO;
	// Replaces all flags, so CSD_FLAG_SYNCHRONOUS does not survive and the flush releases this csd
	// before calling its function.
	csd->flags = CSD_FLAG_LOCK;
	if (cpu == raw_smp_processor_id()) {
		unsigned long flags;

		local_irq_save(flags);
		csd->func(csd->info);
		smp_store_release(&csd->flags, csd->flags & ~CSD_FLAG_LOCK);
		local_irq_restore(flags);
		return 0;
	}
	std::lock_guard<std::mutex> g(q.lock);
	csd->__next = NULL;
	// A null tail means an empty list; the flush clears head and tail together to keep that true.
	if (q.tail[cpu])
		q.tail[cpu]->__next = csd;
	else
		q.head[cpu] = csd;
	q.tail[cpu] = csd;
	q.ipi[cpu].run = ipi_event;
	q.ipi[cpu].cpu = cpu;
	// One event per CPU serves all the calls linked before it runs.
	if (!q.ipi[cpu].slot)
		simloop::requeue(&q.ipi[cpu], simclock::now());
	return 0;
}
EXPORT_SYMBOL(smp_call_function_single_async);

int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait)
{
	int cpu = raw_smp_processor_id();

	// Prefers the caller's CPU, then the first online CPU in the mask. From CPU 0 with mask 2-3
	// and CPU 2 offline it picks 3; with no match the call returns -ENXIO.
	if (!cpumask_test_cpu(cpu, mask))
		cpu = cpumask_first_and(mask, cpu_online_mask);
	return smp_call_function_single(cpu, func, info, wait);
}
EXPORT_SYMBOL(smp_call_function_any);

void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	int this_cpu = raw_smp_processor_id();
	int cpu;

	// The CPUs are served one after another in ascending order, leaving out the caller's own.
	for_each_cpu_and(cpu, mask, cpu_online_mask)
		if (cpu != this_cpu)
			run_on(cpu, func, info);
}
EXPORT_SYMBOL(smp_call_function_many);

void smp_call_function(smp_call_func_t func, void *info, int wait)
{
	smp_call_function_many(cpu_online_mask, func, info, wait);
}
EXPORT_SYMBOL(smp_call_function);

void on_each_cpu_mask(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	int this_cpu = raw_smp_processor_id();

	// The other CPUs come first and the caller's own last, where func runs with interrupts off.
	smp_call_function_many(mask, func, info, wait);
	if (cpumask_test_cpu(this_cpu, mask))
		run_on(this_cpu, func, info);
}
EXPORT_SYMBOL(on_each_cpu_mask);

void on_each_cpu(smp_call_func_t func, void *info, int wait)
{
	on_each_cpu_mask(cpu_online_mask, func, info, wait);
}
EXPORT_SYMBOL(on_each_cpu);

void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   gfp_t gfp_flags, const struct cpumask *mask)
{
	cpumask_t selected;
	int cpu;

	cpumask_clear(&selected);
	// The whole selection is made before any call, so what func changes cannot affect which CPUs
	// are chosen. The mask is on the stack, so gfp_flags is not needed.
	for_each_cpu_and(cpu, mask, cpu_online_mask)
		if (cond_func(cpu, info))
			cpumask_set_cpu(cpu, &selected);
	on_each_cpu_mask(&selected, func, info, wait);
}
EXPORT_SYMBOL(on_each_cpu_cond_mask);

void on_each_cpu_cond(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait, gfp_t gfp_flags)
{
	on_each_cpu_cond_mask(cond_func, func, info, wait, gfp_flags, cpu_online_mask);
}
EXPORT_SYMBOL(on_each_cpu_cond);

void kick_all_cpus_sync(void)
{
}
EXPORT_SYMBOL(kick_all_cpus_sync);

void wake_up_all_idle_cpus(void)
{
}
EXPORT_SYMBOL(wake_up_all_idle_cpus);
