// CPU stoppers: per-CPU queues of CPU-stop work run by the CPU's stop-class
// task "migration/N" at its next scheduling point.
#include "kernel/sched/sched.h"
#include "sched_sim.h"

struct cpu_stopper {
	raw_spinlock_t lock;
	bool enabled;                 /* lock */
	struct list_head works;       /* lock */
	struct task_struct *thread;   /* immutable after boot */
};

static struct cpu_stopper cpu_stopper[NR_CPUS];

static void wake_stopper(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct task_struct *stop = cpu_stopper[cpu].thread;
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->lock, flags);
	if (!task_on_rq_queued(stop)) {
		update_rq_clock(rq);
		stop->state = TASK_RUNNING;
		activate_task(rq, stop, ENQUEUE_NOCLOCK);
	}
	resched_curr(rq);
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work_buf)
{
	unsigned long flags;
	bool queued = false;

	if (cpu >= nr_cpu_ids || !cpu_stopper[cpu].thread)
		return false;
	struct cpu_stopper *stopper = &cpu_stopper[cpu];
	*work_buf = (struct cpu_stop_work){.fn = fn, .arg = arg, .done = NULL};
	raw_spin_lock_irqsave(&stopper->lock, flags);
	if (stopper->enabled) {
		list_add_tail(&work_buf->list, &stopper->works);
		queued = true;
	}
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	if (queued)
		wake_stopper(cpu);
	return queued;
}

/* Runs the queued works of this CPU's stopper; returns when none is left. */
void cpu_stopper_run(int cpu)
{
	struct cpu_stopper *stopper = &cpu_stopper[cpu];
	unsigned long flags;

	for (;;) {
		struct cpu_stop_work *work = NULL;
		raw_spin_lock_irqsave(&stopper->lock, flags);
		if (!list_empty(&stopper->works)) {
			work = list_first_entry(&stopper->works, struct cpu_stop_work, list);
			list_del_init(&work->list);
		}
		if (!work) {
			/* Going to sleep under the lock, so a new work re-queues us. */
			stopper->thread->state = TASK_INTERRUPTIBLE;
			raw_spin_unlock_irqrestore(&stopper->lock, flags);
			return;
		}
		raw_spin_unlock_irqrestore(&stopper->lock, flags);
		cpu_stop_fn_t fn = work->fn;
		void *arg = work->arg;
		preempt_disable();
		fn(arg);
		preempt_enable();
	}
}

void cpu_stopper_init(int cpu, struct task_struct *thread)
{
	struct cpu_stopper *stopper = &cpu_stopper[cpu];

	raw_spin_lock_init(&stopper->lock);
	INIT_LIST_HEAD(&stopper->works);
	stopper->thread = thread;
	stopper->enabled = true;
	sched_set_stop_task(cpu, thread);
}

void cpu_stopper_set_enabled(int cpu, bool enabled)
{
	struct cpu_stopper *stopper = &cpu_stopper[cpu];
	unsigned long flags;

	raw_spin_lock_irqsave(&stopper->lock, flags);
	stopper->enabled = enabled;
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
}
