// The stop, deadline and idle classes. The stop class runs each CPU's
// stopper (CPU-stop work); the deadline class holds no task here (no path
// admits one) but keeps its queue and utilisation average; idle runs the
// CPU's idle task.
#include "kernel/sched/sched.h"
#include "sched_sim.h"

/*
 * The three classes here implement the same hooks, each named
 * <hook>_<class>; the others stay NULL.
 */
#define SCHED_CLASS_OF(cls, next_class)                         \
	{                                                       \
		.next = next_class,                             \
		.enqueue_task = enqueue_task_##cls,             \
		.dequeue_task = dequeue_task_##cls,             \
		.check_preempt_curr = check_preempt_curr_##cls, \
		.pick_next_task = pick_next_task_##cls,         \
		.put_prev_task = put_prev_task_##cls,           \
		.set_next_task = set_next_task_##cls,           \
		.select_task_rq = select_task_rq_##cls,         \
		.task_tick = task_tick_##cls,                   \
	}

/* ---- stop ---- */

static void enqueue_task_stop(struct rq *rq, struct task_struct *p, int flags)
{
	// Counted in nr_running like other tasks, so pick_next_task does not try a newidle balance
	// while stopper work is waiting.
	add_nr_running(rq, 1);
}

static void dequeue_task_stop(struct rq *rq, struct task_struct *p, int flags)
{
	sub_nr_running(rq, 1);
}

// Nothing to decide: the stop class heads the class list, and the core calls this hook only when
// the current task is of the same class.
static void check_preempt_curr_stop(struct rq *rq, struct task_struct *p, int flags)
{
}

static void set_next_task_stop(struct rq *rq, struct task_struct *stop)
{
	// Starts the runtime interval that put_prev_task_stop closes.
	stop->se.exec_start = rq_clock_task(rq);
}

static struct task_struct *pick_next_task_stop(struct rq *rq)
{
	// A CPU may have no stopper yet, and a registered one is picked only while it is queued. NULL
	// lets the core go on to the next class.
	if (!rq->stop || !task_on_rq_queued(rq->stop))
		return NULL;
	set_next_task_stop(rq, rq->stop);
	return rq->stop;
}

static void put_prev_task_stop(struct rq *rq, struct task_struct *prev)
{
	u64 now = rq_clock_task(rq);
	// The signed test skips an interval that is zero or negative, which would otherwise add a huge
	// unsigned value to the runtime.
	if ((s64)(now - prev->se.exec_start) > 0)
		prev->se.sum_exec_runtime += now - prev->se.exec_start;
	prev->se.exec_start = now;
}

static void task_tick_stop(struct rq *rq, struct task_struct *curr, int queued)
{
}

static int select_task_rq_stop(struct task_struct *p, int cpu, int sd_flag, int flags)
{
	return task_cpu(p);
}

// The next pointers set the precedence in which classes are asked for a task: stop, then deadline,
// then real-time.
const struct sched_class stop_sched_class = SCHED_CLASS_OF(stop, &dl_sched_class);

void sched_set_stop_task(int cpu, struct task_struct *stop)
{
	stop->sched_class = &stop_sched_class;
	stop->policy = SCHED_FIFO;
	stop->prio = 0;
	stop->normal_prio = 0;
	// User priority and kernel priority run in opposite directions, so the highest real-time
	// priority goes with prio 0.
	stop->rt_priority = MAX_RT_PRIO - 1;
	cpu_rq(cpu)->stop = stop;
}

/* ---- deadline ---- */

static void enqueue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	rq->dl.dl_nr_running++;
	add_nr_running(rq, 1);
}

static void dequeue_task_dl(struct rq *rq, struct task_struct *p, int flags)
{
	rq->dl.dl_nr_running--;
	sub_nr_running(rq, 1);
}

static void check_preempt_curr_dl(struct rq *rq, struct task_struct *p, int flags)
{
}

static struct task_struct *pick_next_task_dl(struct rq *rq)
{
	// The last argument tells the average that no deadline task is running. As the pick loop
	// reaches this class whenever the stop class has nothing, the average keeps decaying without
	// any deadline task.
	update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 0);
	return NULL;
}

static void put_prev_task_dl(struct rq *rq, struct task_struct *p)
{
}

static void set_next_task_dl(struct rq *rq, struct task_struct *p)
{
}

static void task_tick_dl(struct rq *rq, struct task_struct *p, int queued)
{
	// Passes running as 1, because the tick hook is called for the class of the current task.
	update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 1);
}

static int select_task_rq_dl(struct task_struct *p, int cpu, int sd_flag, int flags)
{
	return cpu;
}

const struct sched_class dl_sched_class = SCHED_CLASS_OF(dl, &rt_sched_class);

/* ---- idle ---- */

static void check_preempt_curr_idle(struct rq *rq, struct task_struct *p, int flags)
{
	resched_curr(rq);
}

static void set_next_task_idle(struct rq *rq, struct task_struct *next)
{
}

static struct task_struct *pick_next_task_idle(struct rq *rq)
{
	// Never NULL for a CPU with its idle task set, which is what keeps the core's pick loop from
	// reaching its BUG().
	return rq->idle;
}

static void put_prev_task_idle(struct rq *rq, struct task_struct *prev)
{
}

static void task_tick_idle(struct rq *rq, struct task_struct *curr, int queued)
{
}

static void enqueue_task_idle(struct rq *rq, struct task_struct *p, int flags)
{
	/* The idle task is never queued. */
}

static void dequeue_task_idle(struct rq *rq, struct task_struct *p, int flags)
{
}

static int select_task_rq_idle(struct task_struct *p, int cpu, int sd_flag, int flags)
{
	// The idle task is bound to its CPU, so the suggested one is ignored.
	return task_cpu(p);
}

// The NULL next pointer ends the class list, making idle the last resort.
const struct sched_class idle_sched_class = SCHED_CLASS_OF(idle, NULL);
