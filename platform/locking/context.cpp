// SPDX-License-Identifier: GPL-2.0
/*
 * Per-thread execution context: the CPU, `current`, preempt_count, the
 * interrupt flag, RCU nesting, and the check behind might_sleep().
 */
#include <mutex>
#include "context.h"
#include "../work/sched_core.h"
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/printk.h>
#include <linux/preempt.h>
#include <linux/irqflags.h>
#include <linux/rcupdate.h>
#include <linux/smp.h>
#include <linux/sched.h>
#include <sim/cpu.h>

namespace {

/* Every thread's context, for RCU grace periods; control threads counted. */
struct ctx_registry {
	std::mutex lock;
	sim_ctx *head = nullptr;
	int nr_control = 0;
};

ctx_registry &registry()
{
	static auto *r = new ctx_registry;
	return *r;
}

std::atomic<u64> rcu_gp_seq{1};

/* With the host's process-wide barrier, a reader orders its state before
 * its reads with a compiler barrier alone: the grace period issues the
 * barrier on every running thread before it reads the states, so either
 * it sees a reader's state or that reader sees what was unpublished.
 * Decided before main, while the process has one thread. */
const bool asym_barrier = host_membarrier_register();

} // namespace

sim_ctx::sim_ctx()
	: cpu(0), task(nullptr), preempt_count(0), spin_depth(0), rcu_depth(0), irqs_off(false),
	  managed(false), is_main(host_is_main_thread()), rcu_state(0), reg_next(nullptr),
	  reg_prev(nullptr), own_task(nullptr)
{
	ctx_registry &r = registry();
	std::lock_guard<std::mutex> g(r.lock);
	reg_next = r.head;
	if (r.head)
		r.head->reg_prev = this;
	r.head = this;
	r.nr_control++;
}

sim_ctx::~sim_ctx()
{
	ctx_registry &r = registry();
	{
		std::lock_guard<std::mutex> g(r.lock);
		if (reg_prev)
			reg_prev->reg_next = reg_next;
		else
			r.head = reg_next;
		if (reg_next)
			reg_next->reg_prev = reg_prev;
		if (!managed)
			r.nr_control--;
	}
	if (own_task) {
		task_unhash(own_task);
		put_task_struct(own_task);
	}
}

constinit thread_local sim_ctx *cur_ctx_ptr = nullptr;

sim_ctx &cur_ctx_slow()
{
	thread_local sim_ctx ctx;
	cur_ctx_ptr = &ctx;
	return ctx;
}

/* A stand-in thread stops counting as a control thread. */
void ctx_make_managed(sim_ctx &c, struct task_struct *t)
{
	ctx_registry &r = registry();
	std::lock_guard<std::mutex> g(r.lock);
	if (!c.managed)
		r.nr_control--;
	c.managed = true;
	c.task = t;
	/* A new kthread starts here while its creator may still bind it: untorn loads and stores. */
	c.cpu = (int)__atomic_load_n(&t->cpu, __ATOMIC_RELAXED);
}

int ctx_nr_control_threads(void)
{
	ctx_registry &r = registry();
	std::lock_guard<std::mutex> g(r.lock);
	return r.nr_control;
}

/*
 * The process's main thread runs as init_task (CPU 0's idle task, as the
 * boot CPU does before the first thread); any other control thread gets a
 * task of its own.
 */
struct task_struct *ctx_default_task(sim_ctx &c)
{
	if (c.is_main || c.managed)
		return &init_task;
	if (!c.own_task)
		c.own_task = task_alloc("host", 0, &init_task);
	return c.own_task;
}

void ctx_reader_change(sim_ctx &c, bool reader)
{
	if (reader) {
		c.rcu_state.store((rcu_gp_seq.load(std::memory_order_seq_cst) << 1) | 1, std::memory_order_relaxed);
		if (asym_barrier)
			std::atomic_signal_fence(std::memory_order_seq_cst);
		else
			std::atomic_thread_fence(std::memory_order_seq_cst);
	} else {
		c.rcu_state.store(0, std::memory_order_release);
	}
}

/*
 * A grace period: returns once every thread that was a reader when it began
 * has left that read-side section.
 */
void ctx_wait_for_readers(void)
{
	sim_ctx &self = cur_ctx();
	u64 gp = rcu_gp_seq.fetch_add(1, std::memory_order_seq_cst) + 1;
	ctx_registry &r = registry();

	if (asym_barrier)
		host_membarrier();
	else
		std::atomic_thread_fence(std::memory_order_seq_cst);
	std::lock_guard<std::mutex> g(r.lock);
	for (sim_ctx *c = r.head; c; c = c->reg_next) {
		if (c == &self)
			continue;
		for (;;) {
			u64 s = c->rcu_state.load(std::memory_order_acquire);
			if (!s || (s >> 1) >= gp)
				break;
			host_yield();
		}
	}
}

void ctx_spin_exit_underflow(void)
{
	pr_err("BUG: spin lock released more often than taken\n");
}

/* preempt_count and the interrupt flag, per thread. */
int preempt_count(void)
{
	return (int)cur_ctx().preempt_count;
}
EXPORT_SYMBOL(preempt_count);

void preempt_count_add(int val)
{
	sim_ctx &c = cur_ctx();
	c.preempt_count += val;
	ctx_reader_update(c);
}
EXPORT_SYMBOL(preempt_count_add);

void preempt_count_sub(int val)
{
	sim_ctx &c = cur_ctx();
	if (unlikely((unsigned int)val > c.preempt_count)) {
		WARN(1, "preempt count underflow: %#x - %#x\n", c.preempt_count, val);
		c.preempt_count = 0;
	} else {
		c.preempt_count -= val;
	}
	ctx_reader_update(c);
}
EXPORT_SYMBOL(preempt_count_sub);

unsigned long arch_local_irq_save(void)
{
	sim_ctx &c = cur_ctx();
	unsigned long flags = c.irqs_off ? 1UL : 0UL;
	c.irqs_off = true;
	ctx_reader_update(c);
	return flags;
}
EXPORT_SYMBOL(arch_local_irq_save);

void arch_local_irq_restore(unsigned long flags)
{
	sim_ctx &c = cur_ctx();
	c.irqs_off = flags != 0;
	ctx_reader_update(c);
}
EXPORT_SYMBOL(arch_local_irq_restore);

void arch_local_irq_disable(void)
{
	sim_ctx &c = cur_ctx();
	c.irqs_off = true;
	ctx_reader_update(c);
}
EXPORT_SYMBOL(arch_local_irq_disable);

void arch_local_irq_enable(void)
{
	sim_ctx &c = cur_ctx();
	c.irqs_off = false;
	ctx_reader_update(c);
}
EXPORT_SYMBOL(arch_local_irq_enable);

bool arch_irqs_disabled(void)
{
	return cur_ctx().irqs_off;
}
EXPORT_SYMBOL(arch_irqs_disabled);

/* RCU read-side nesting of the calling thread. */
void __rcu_read_lock(void)
{
	sim_ctx &c = cur_ctx();
	c.rcu_depth++;
	ctx_reader_update(c);
}
EXPORT_SYMBOL(__rcu_read_lock);

void __rcu_read_unlock(void)
{
	sim_ctx &c = cur_ctx();
	if (WARN_ON_ONCE(c.rcu_depth <= 0))
		return;
	c.rcu_depth--;
	ctx_reader_update(c);
}
EXPORT_SYMBOL(__rcu_read_unlock);

int rcu_preempt_depth(void)
{
	return cur_ctx().rcu_depth;
}
EXPORT_SYMBOL(rcu_preempt_depth);

int rcu_read_lock_held(void)
{
	return cur_ctx().rcu_depth > 0;
}
EXPORT_SYMBOL(rcu_read_lock_held);

int rcu_read_lock_bh_held(void)
{
	sim_ctx &c = cur_ctx();
	return c.rcu_depth > 0 || (c.preempt_count & SOFTIRQ_MASK) || c.irqs_off;
}
EXPORT_SYMBOL(rcu_read_lock_bh_held);

int rcu_read_lock_sched_held(void)
{
	sim_ctx &c = cur_ctx();
	return c.preempt_count || c.irqs_off;
}
EXPORT_SYMBOL(rcu_read_lock_sched_held);

int rcu_read_lock_any_held(void)
{
	return ctx_in_reader(cur_ctx());
}
EXPORT_SYMBOL(rcu_read_lock_any_held);

/* The CPU and task the calling thread runs as. */
int __smp_processor_id(void)
{
	return cur_ctx().cpu;
}
EXPORT_SYMBOL(__smp_processor_id);

struct task_struct *get_current(void)
{
	return ctx_task(cur_ctx());
}
EXPORT_SYMBOL(get_current);

const char *ctx_atomic_reason(const sim_ctx &c, int preempt_offset)
{
	unsigned int pc = c.preempt_count;

	if (c.irqs_off)
		return "interrupts disabled";
	if (pc & NMI_MASK)
		return "in NMI context";
	if (pc & HARDIRQ_MASK)
		return "in hardirq context";
	if (pc & SOFTIRQ_OFFSET)
		return "in softirq context";
	if (pc + (unsigned int)c.rcu_depth == (unsigned int)preempt_offset)
		return nullptr;
	if (c.spin_depth > (preempt_offset ? 1 : 0))
		return "spinlock held";
	if (c.rcu_depth)
		return "inside an RCU read-side critical section";
	if (pc & SOFTIRQ_MASK)
		return "softirqs disabled";
	return "preemption disabled";
}

void ctx_fatal(const char *what, const char *file, int line, const char *reason, const char *lvl)
{
	sim_ctx &c = cur_ctx();
	struct task_struct *t = ctx_task(c);

	if (file)
		printk("%sBUG: %s at %s:%d\n", lvl, what, file, line);
	else
		printk("%sBUG: %s\n", lvl, what);
	printk(KERN_ERR "in_atomic(): %d, irqs_disabled(): %d, non_block: 0, pid: %d, name: %s\n",
	       c.preempt_count != 0, c.irqs_off, t->pid, t->comm);
	printk(KERN_ERR "preempt_count: %x, expected: 0\n", c.preempt_count);
	printk(KERN_ERR "RCU nest depth: %d, expected: 0\n", c.rcu_depth);
	printk(KERN_ERR "reason: %s\n", reason);
	if (file)
		fprintf(stderr, "BUG: %s at %s:%d: %s (pid %d, %s)\n", what, file, line, reason, t->pid, t->comm);
	else
		fprintf(stderr, "BUG: %s: %s (pid %d, %s)\n", what, reason, t->pid, t->comm);
	fflush(stderr);
	abort();
}

void sim_die(const char *fmt, ...)
{
	char msg[256];
	va_list args;

	va_start(args, fmt);
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	printk(KERN_EMERG "BUG: %s\n", msg);
	fprintf(stderr, "BUG: %s\n", msg);
	fflush(stderr);
	abort();
}

/* Sleeping is refused in atomic context: the message names the site and why, then the run stops. */
void __might_sleep(const char *file, int line, int preempt_offset)
{
	const sim_ctx &c = cur_ctx();

	/* The common case, tested here: it runs on every lock and allocation that may sleep. */
	if (likely(!c.irqs_off && !(c.preempt_count & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET)) &&
		   c.preempt_count + (unsigned int)c.rcu_depth == (unsigned int)preempt_offset))
		return;
	const char *reason = ctx_atomic_reason(c, preempt_offset);

	if (unlikely(reason))
		ctx_fatal("sleeping function called from invalid context", file, line, reason);
}
EXPORT_SYMBOL(__might_sleep);

irq_frame::irq_frame(int cpu, unsigned int offset, bool irqs_off, const void *fn) : offset_(offset), irq_state_(irqs_off), fn_(fn)
{
	sim_ctx &c = cur_ctx();

	cpu_ = c.cpu;
	task_ = c.task;
	preempt_count_ = c.preempt_count;
	spin_depth_ = c.spin_depth;
	rcu_depth_ = c.rcu_depth;
	irqs_off_ = c.irqs_off;
	c.cpu = cpu;
	c.task = idle_task(cpu);
	c.preempt_count = offset;
	c.spin_depth = 0;
	c.rcu_depth = 0;
	c.irqs_off = irqs_off;
	ctx_reader_update(c);
}

irq_frame::~irq_frame()
{
	sim_ctx &c = cur_ctx();

	if (unlikely(c.preempt_count != offset_ || c.irqs_off != irq_state_ || c.rcu_depth))
		pr_err("BUG: callback %ps leaked atomic context: preempt_count %#x -> %#x, irqs %s, RCU depth %d\n",
		       fn_, offset_, c.preempt_count, c.irqs_off ? "off" : "on", c.rcu_depth);
	c.cpu = cpu_;
	c.task = task_;
	c.preempt_count = preempt_count_;
	c.spin_depth = spin_depth_;
	c.rcu_depth = rcu_depth_;
	c.irqs_off = irqs_off_;
	ctx_reader_update(c);
}

namespace sim {

cpu_scope::cpu_scope(int cpu)
{
	sim_ctx &c = cur_ctx();

	BUG_ON(cpu < 0 || cpu >= NR_CPUS);
	saved_ = c.cpu;
	c.cpu = cpu;
}

cpu_scope::~cpu_scope()
{
	cur_ctx().cpu = saved_;
}

task_scope::task_scope(struct task_struct *t)
{
	sim_ctx &c = cur_ctx();

	BUG_ON(!t);
	saved_ = c.task;
	c.task = t;
}

task_scope::~task_scope()
{
	cur_ctx().task = saved_;
}

void set_nr_cpus(unsigned int n)
{
	BUG_ON(n < 1 || n > NR_CPUS);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		bool on = cpu < n;
		set_cpu_possible(cpu, on);
		set_cpu_present(cpu, on);
		set_cpu_online(cpu, on);
		set_cpu_active(cpu, on);
	}
	nr_cpu_ids = n;
}

} // namespace sim
