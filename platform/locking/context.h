/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Per-thread execution context of kernel code: the CPU it runs "on",
 * `current`, and the atomic-context accounting (preempt_count, interrupts
 * off, spin locks held, RCU nesting). Private to the locking, time and work
 * facilities.
 *
 * Every thread that runs kernel code has one (thread_local). A thread is
 * "managed" when it is one of the stand-in's own threads (a kthread or a
 * workqueue worker): sim::quiesce() waits for those. Other threads (a
 * test, the shell) are control threads: when they sleep they drive the
 * simulation loop.
 *
 * RCU read side: a thread is a reader while any of preempt_count,
 * interrupts-off or rcu_read_lock() nesting is non-zero; rcu_state then
 * holds the grace-period number it entered at (see rcu.cpp).
 */
#include <linux/preempt.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <atomic>

struct sim_ctx {
	int cpu;
	struct task_struct *task; /* NULL: the thread's default task */
	unsigned int preempt_count;
	int spin_depth;
	int rcu_depth;
	bool irqs_off;
	bool managed;
	bool is_main;
	std::atomic<u64> rcu_state; /* 0, or (grace period << 1) | 1 while a reader */
	sim_ctx *reg_next;          /* in the thread registry (rcu.cpp) */
	sim_ctx *reg_prev;
	struct task_struct *own_task; /* made for a control thread other than main */

	sim_ctx();
	~sim_ctx();
};

/* The calling thread's context: a plain thread-local pointer once made,
 * so the lock and preemption paths reach it without a call. */
extern constinit thread_local sim_ctx *cur_ctx_ptr;
sim_ctx &cur_ctx_slow();

static inline sim_ctx &cur_ctx()
{
	sim_ctx *c = cur_ctx_ptr;

	return likely(c) ? *c : cur_ctx_slow();
}


/* The host's process-wide barrier (host_membarrier.cpp): registered once,
 * false when the host has none; then each running thread of the process
 * executes a full barrier. */
bool host_membarrier_register(void);
void host_membarrier(void);

static inline bool ctx_in_reader(const sim_ctx &c)
{
	return c.preempt_count || c.irqs_off || c.rcu_depth;
}

/* Publishes the thread's entry into or exit from a read-side section. */
void ctx_reader_change(sim_ctx &c, bool reader);

/* Re-derives the RCU reader state after a change of the atomic counts:
 * inline, as nested locks and counts change nothing and cost a test. */
static inline void ctx_reader_update(sim_ctx &c)
{
	bool reader = ctx_in_reader(c);

	if (unlikely(reader != (c.rcu_state.load(std::memory_order_relaxed) != 0)))
		ctx_reader_change(c, reader);
}

/* The task a thread runs as when nothing set one. */
struct task_struct *ctx_default_task(sim_ctx &c);

static inline struct task_struct *ctx_task(sim_ctx &c)
{
	return c.task ? c.task : ctx_default_task(c);
}

/* Spin-lock accounting (a lock held counts one preemption level). */
static inline void ctx_spin_enter(void)
{
	sim_ctx &c = cur_ctx();

	c.spin_depth++;
	c.preempt_count += PREEMPT_OFFSET;
	ctx_reader_update(c);
}

void ctx_spin_exit_underflow(void);

static inline void ctx_spin_exit(void)
{
	sim_ctx &c = cur_ctx();

	if (unlikely(!c.spin_depth || !(c.preempt_count & PREEMPT_MASK))) {
		ctx_spin_exit_underflow();
		return;
	}
	c.spin_depth--;
	c.preempt_count -= PREEMPT_OFFSET;
	ctx_reader_update(c);
}

/*
 * Runs the enclosed callback in interrupt context "on" cpu: current is the
 * CPU's idle task, preempt_count holds offset (SOFTIRQ_OFFSET or
 * HARDIRQ_OFFSET), interrupts as given. On exit it reports a callback that
 * leaked a lock or count ("preempt leak"), then restores the thread's state.
 */
class irq_frame {
public:
	irq_frame(int cpu, unsigned int offset, bool irqs_off, const void *fn);
	~irq_frame();
	irq_frame(const irq_frame &) = delete;
	irq_frame &operator=(const irq_frame &) = delete;

private:
	int cpu_;
	struct task_struct *task_;
	unsigned int preempt_count_;
	int spin_depth_;
	int rcu_depth_;
	bool irqs_off_;
	unsigned int offset_;
	bool irq_state_;
	const void *fn_;
};

/* Prints a context bug (what, where unless file is NULL, the counts) to the log and stderr, then aborts. */
/* @lvl: the level or comment class of the "BUG:" line ("scheduling while atomic" is class "G"). */
[[noreturn]] void ctx_fatal(const char *what, const char *file, int line, const char *reason,
			    const char *lvl = KERN_ERR);
/* Reports a fault of kernel code the stand-in cannot continue from (log and stderr), then aborts. */
[[noreturn]] void sim_die(const char *fmt, ...) __printf(1, 2);
/* Why the calling thread is in atomic context (NULL when it is not). */
const char *ctx_atomic_reason(const sim_ctx &c, int preempt_offset);

/* The idle task of a CPU (swapper/N); CPU 0's is init_task. */
struct task_struct *idle_task(int cpu);
