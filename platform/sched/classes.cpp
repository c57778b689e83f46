// The stop, deadline and idle classes. The stop class runs each CPU's
// stopper (CPU-stop work); the deadline class holds no task here (no path
// admits one) but keeps its queue and utilisation average; idle runs the
// CPU's idle task.
#include "kernel/sched/sched.h"
#include "sched_sim.h"

/* ---- stop ---- */

static void enqueue_task_stop(struct rq *rq, struct task_struct *p, int flags)
{
	add_nr_running(rq, 1);
}

static void dequeue_task_stop(struct rq *rq, struct task_struct *p, int flags)
{
	sub_nr_running(rq, 1);
}

static void check_preempt_curr_stop(struct rq *rq, struct task_struct *p, int flags)
{
}

static void set_next_task_stop(struct rq *rq, struct task_struct *stop)
{
	stop->se.exec_start = rq_clock_task(rq);
}

static struct task_struct *pick_next_task_stop(struct rq *rq)
{
	if (!rq->stop || !task_on_rq_queued(rq->stop))
		return NULL;
	set_next_task_stop(rq, rq->stop);
	return rq->stop;
}

static void put_prev_task_stop(struct rq *rq, struct task_struct *prev)
{
	u64 now = rq_clock_task(rq);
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

const struct sched_class stop_sched_class = {
	.next = &dl_sched_class,
	.enqueue_task = enqueue_task_stop,
	.dequeue_task = dequeue_task_stop,
	.yield_task = NULL,
	.check_preempt_curr = check_preempt_curr_stop,
	.pick_next_task = pick_next_task_stop,
	.put_prev_task = put_prev_task_stop,
	.set_next_task = set_next_task_stop,
	.balance = NULL,
	.select_task_rq = select_task_rq_stop,
	.migrate_task_rq = NULL,
	.task_woken = NULL,
	.task_tick = task_tick_stop,
	.task_fork = NULL,
	.task_dead = NULL,
	.switched_from = NULL,
	.switched_to = NULL,
	.prio_changed = NULL,
	.update_curr = NULL,
};

void sched_set_stop_task(int cpu, struct task_struct *stop)
{
	stop->sched_class = &stop_sched_class;
	stop->policy = SCHED_FIFO;
	stop->prio = 0;
	stop->normal_prio = 0;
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
	update_dl_rq_load_avg(rq_clock_pelt(rq), rq, 1);
}

static int select_task_rq_dl(struct task_struct *p, int cpu, int sd_flag, int flags)
{
	return cpu;
}

const struct sched_class dl_sched_class = {
	.next = &rt_sched_class,
	.enqueue_task = enqueue_task_dl,
	.dequeue_task = dequeue_task_dl,
	.yield_task = NULL,
	.check_preempt_curr = check_preempt_curr_dl,
	.pick_next_task = pick_next_task_dl,
	.put_prev_task = put_prev_task_dl,
	.set_next_task = set_next_task_dl,
	.balance = NULL,
	.select_task_rq = select_task_rq_dl,
	.migrate_task_rq = NULL,
	.task_woken = NULL,
	.task_tick = task_tick_dl,
	.task_fork = NULL,
	.task_dead = NULL,
	.switched_from = NULL,
	.switched_to = NULL,
	.prio_changed = NULL,
	.update_curr = NULL,
};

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
	return task_cpu(p);
}

const struct sched_class idle_sched_class = {
	.next = NULL,
	.enqueue_task = enqueue_task_idle,
	.dequeue_task = dequeue_task_idle,
	.yield_task = NULL,
	.check_preempt_curr = check_preempt_curr_idle,
	.pick_next_task = pick_next_task_idle,
	.put_prev_task = put_prev_task_idle,
	.set_next_task = set_next_task_idle,
	.balance = NULL,
	.select_task_rq = select_task_rq_idle,
	.migrate_task_rq = NULL,
	.task_woken = NULL,
	.task_tick = task_tick_idle,
	.task_fork = NULL,
	.task_dead = NULL,
	.switched_from = NULL,
	.switched_to = NULL,
	.prio_changed = NULL,
	.update_curr = NULL,
};
