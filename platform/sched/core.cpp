// Scheduler core (5.4 semantics): run queues and their locks, activation and
// migration, wake-up, fork and exec placement with the extension's hook,
// the tick, and the scheduling point that switches tasks.
#include "kernel/sched/sched.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include "sched_sim.h"
#include <linux/debug-snapshot.h>

// Decides where tasks run and when each CPU switches between them. Wake-up, fork and exec choose a
// CPU through place_task; activate_task then queues the task there through its class hooks, and
// check_preempt_curr may raise need_resched, which sim_schedule_cpu later answers by picking and
// switching. A task's pi_lock is taken before a run-queue lock, and two run-queue locks are taken
// in address order. Changes to a queued or running task follow one pattern: take it off, change
// it, put it back.
struct rq runqueues[NR_CPUS];

/* ---- clock ---- */

void update_rq_clock(struct rq *rq)
{
	// The signed difference keeps the clock from running backwards: with the clock at 1000 and a
	// reading of 990, delta is -10 and nothing changes.
	s64 delta = (s64)(sched_clock() - rq->clock);

	if (delta <= 0)
		return;
	rq->clock += delta;
	rq->clock_task += delta;
	update_rq_clock_pelt(rq, delta);
}

/* ---- locking ---- */

struct rq *__task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	// The task can move between reading its run queue and getting that queue's lock, so the match
	// is checked again under the lock. A task marked as migrating belongs to no queue for the
	// moment, and the loop spins until activate_task marks it queued. Callers here already hold
	// pi_lock.
	for (;;) {
		struct rq *rq = task_rq(p);
		raw_spin_lock(&rq->lock);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p)))
			return rq;
		raw_spin_unlock(&rq->lock);
	}
}

// Takes pi_lock first and then the run-queue lock. Both are dropped before a retry, so the task's
// mover can make progress.
struct rq *task_rq_lock(struct task_struct *p, struct rq_flags *rf)
{
	for (;;) {
		raw_spin_lock_irqsave(&p->pi_lock, rf->flags);
		struct rq *rq = task_rq(p);
		raw_spin_lock(&rq->lock);
		if (likely(rq == task_rq(p) && !task_on_rq_migrating(p)))
			return rq;
		raw_spin_unlock(&rq->lock);
		raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
	}
}

void task_rq_unlock(struct rq *rq, struct task_struct *p, struct rq_flags *rf)
{
	raw_spin_unlock(&rq->lock);
	raw_spin_unlock_irqrestore(&p->pi_lock, rf->flags);
}

// Locks the lower address first, so two CPUs locking the same pair cannot deadlock. Equal queues
// are locked once, and double_rq_unlock makes the same distinction.
void double_rq_lock(struct rq *rq1, struct rq *rq2)
{
	if (rq1 == rq2) {
		raw_spin_lock(&rq1->lock);
	} else if (rq1 < rq2) {
		raw_spin_lock(&rq1->lock);
		raw_spin_lock_nested(&rq2->lock, SINGLE_DEPTH_NESTING);
	} else {
		raw_spin_lock(&rq2->lock);
		raw_spin_lock_nested(&rq1->lock, SINGLE_DEPTH_NESTING);
	}
}

void double_rq_unlock(struct rq *rq1, struct rq *rq2)
{
	raw_spin_unlock(&rq1->lock);
	if (rq1 != rq2)
		raw_spin_unlock(&rq2->lock);
}

// Adds busiest's lock while this_rq's is held. A return of 1 means this_rq was unlocked for a
// while to keep the address order, so the caller must recheck anything it read under that lock.
int double_lock_balance(struct rq *this_rq, struct rq *busiest)
{
	if (raw_spin_trylock(&busiest->lock))
		return 0;
	if (busiest < this_rq) {
		raw_spin_unlock(&this_rq->lock);
		raw_spin_lock(&busiest->lock);
		raw_spin_lock_nested(&this_rq->lock, SINGLE_DEPTH_NESTING);
		return 1;
	}
	raw_spin_lock_nested(&busiest->lock, SINGLE_DEPTH_NESTING);
	return 0;
}

// Releases only busiest; this_rq stays locked for the caller.
void double_unlock_balance(struct rq *this_rq, struct rq *busiest)
{
	raw_spin_unlock(&busiest->lock);
}

/* ---- counts ---- */

void add_nr_running(struct rq *rq, unsigned count)
{
	unsigned prev = rq->nr_running;

	WRITE_ONCE(rq->nr_running, prev + count);
	// Only the step from below two to two or more marks the root domain overloaded, for example 1
	// + 1 = 2. The flag is read first to avoid writing a shared cache line needlessly;
	// sub_nr_running does not clear it.
	if (prev < 2 && rq->nr_running >= 2 && rq->rd && !READ_ONCE(rq->rd->overload))
		WRITE_ONCE(rq->rd->overload, 1);
}

void sub_nr_running(struct rq *rq, unsigned count)
{
	WRITE_ONCE(rq->nr_running, rq->nr_running - count);
}

/* ---- enqueue / dequeue ---- */

void enqueue_task(struct rq *rq, struct task_struct *p, int flags)
{
	// ENQUEUE_NOCLOCK is the caller's promise that it has already updated the clock under this
	// lock.
	if (!(flags & ENQUEUE_NOCLOCK))
		update_rq_clock(rq);
	update_cpu_active_ratio(rq, p, 1);
	p->sched_class->enqueue_task(rq, p, flags);
	sim_task_enqueued(rq, p);
}

void dequeue_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (!(flags & DEQUEUE_NOCLOCK))
		update_rq_clock(rq);
	update_cpu_active_ratio(rq, p, 2);
	sim_task_dequeued(rq, p);
	p->sched_class->dequeue_task(rq, p, flags);
}

void activate_task(struct rq *rq, struct task_struct *p, int flags)
{
	if (task_contributes_to_load(p))
		rq->nr_uninterruptible--;
	enqueue_task(rq, p, flags);
	p->on_rq = TASK_ON_RQ_QUEUED;
}

void deactivate_task(struct rq *rq, struct task_struct *p, int flags)
{
	// A sleeping task becomes 0, free for a full wake-up. Otherwise it is marked migrating, which
	// makes the task lock loops wait until activate_task has queued it again.
	p->on_rq = (flags & DEQUEUE_SLEEP) ? 0 : TASK_ON_RQ_MIGRATING;
	if (task_contributes_to_load(p))
		rq->nr_uninterruptible++;
	dequeue_task(rq, p, flags);
}

void set_task_cpu(struct task_struct *p, unsigned int new_cpu)
{
	if (task_cpu(p) != new_cpu) {
		// The hook runs before p->cpu changes, so the class can still find the old run queue
		// through the task.
		if (p->sched_class->migrate_task_rq)
			p->sched_class->migrate_task_rq(p, new_cpu);
		p->se.nr_migrations++;
		sim_count_migration(p);
	}
	// From here task_rq(p) names the new queue, and a waiter that locked the old one fails its
	// recheck and retries.
	WRITE_ONCE(p->cpu, new_cpu);
	if (p->se.cfs_rq)
		p->se.cfs_rq = &cpu_rq(new_cpu)->cfs;
}

void check_preempt_curr(struct rq *rq, struct task_struct *p, int flags)
{
	const struct sched_class *cls;

	if (p->sched_class == rq->curr->sched_class) {
		rq->curr->sched_class->check_preempt_curr(rq, p, flags);
		return;
	}
	// Classes are walked from the highest, and whichever of the two is met first wins. A real-time
	// task waking over a fair one is met first and forces a reschedule; a fair task waking over a
	// real-time one ends the walk with no action.
	for_each_class(cls) {
		if (cls == rq->curr->sched_class)
			break;
		if (cls == p->sched_class) {
			resched_curr(rq);
			break;
		}
	}
}

void resched_curr(struct rq *rq)
{
	// A request already pending is enough, so the CPU is kicked once until sim_schedule_cpu clears
	// the flag.
	if (READ_ONCE(rq->need_resched))
		return;
	WRITE_ONCE(rq->need_resched, 1);
	sim_kick_cpu(cpu_of(rq));
}

void resched_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->lock, flags);
	if (cpu_online(cpu) || cpu == smp_processor_id())
		resched_curr(rq);
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

int idle_cpu(int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	if (READ_ONCE(rq->curr) != rq->idle)
		return 0;
	// A task may be queued while the idle task is still current, and such a CPU is no longer idle.
	// Both reads are lockless, so the answer is only a hint.
	if (READ_ONCE(rq->nr_running))
		return 0;
	return 1;
}

int available_idle_cpu(int cpu)
{
	return idle_cpu(cpu);
}

/* ---- placement ---- */

bool is_cpu_allowed(struct task_struct *p, int cpu)
{
	if (!cpumask_test_cpu(cpu, p->cpus_ptr))
		return false;
	// Kernel threads may run on a CPU that is online but not active, as while it is being brought
	// up or taken down; other tasks need an active one.
	if (p->flags & PF_KTHREAD)
		return cpu_online(cpu);
	return cpu_active(cpu);
}

// Looks for an allowed CPU in the same coregroup first, then anywhere in the task's affinity.
int select_fallback_rq(int cpu, struct task_struct *p)
{
	int dest_cpu;

	for_each_cpu(dest_cpu, cpu_coregroup_mask(cpu)) {
		if (is_cpu_allowed(p, dest_cpu))
			return dest_cpu;
	}
	for_each_cpu(dest_cpu, p->cpus_ptr) {
		if (is_cpu_allowed(p, dest_cpu))
			return dest_cpu;
	}
	/* No allowed CPU is active: widen the task to every possible CPU. */
	cpumask_copy(&p->cpus_mask, cpu_possible_mask);
	p->nr_cpus_allowed = cpumask_weight(&p->cpus_mask);
	return cpumask_any(cpu_active_mask);
}

static int select_task_rq(struct task_struct *p, int cpu, int sd_flags, int wake_flags)
{
	// A task pinned to one CPU leaves its class nothing to choose, so the hook is skipped.
	if (p->nr_cpus_allowed > 1)
		cpu = p->sched_class->select_task_rq(p, cpu, sd_flags, wake_flags);
	else
		cpu = cpumask_any(p->cpus_ptr);
	if (unlikely(!is_cpu_allowed(p, cpu)))
		cpu = select_fallback_rq(task_cpu(p), p);
	return cpu;
}

/* The extension places fair tasks while "TARN" is on; -1 falls back. */
static int place_task(struct task_struct *p, int prev_cpu, int sd_flag, int wake_flags)
{
	if (sched_feat(TARN)) {
		int cpu = quarna_select_task_rq(p, prev_cpu, sd_flag, wake_flags);
		// CPU 0 is a valid answer, so only a negative value falls back to the class.
		if (cpu >= 0)
			return cpu;
	}
	return select_task_rq(p, prev_cpu, sd_flag, wake_flags);
}

/* ---- wake-up ---- */

static void ttwu_do_activate(struct rq *rq, struct task_struct *p, int wake_flags)
{
	int en_flags = ENQUEUE_WAKEUP | ENQUEUE_NOCLOCK;

	if (wake_flags & WF_MIGRATED)
		en_flags |= ENQUEUE_MIGRATED;
	if (p->in_iowait) {
		atomic_dec(&task_rq(p)->nr_iowait);
	}
	activate_task(rq, p, en_flags);
	check_preempt_curr(rq, p, wake_flags);
	p->state = TASK_RUNNING;
	if (p->sched_class->task_woken)
		p->sched_class->task_woken(rq, p);
	if (rq->idle_stamp) {
		u64 delta = rq_clock(rq) - rq->idle_stamp;
		u64 max = 2 * rq->max_idle_balance_cost;

		// Moving average with weight 1/8: an average of 400 and an idle period of 1200 give 400 +
		// 800 / 8 = 500. The signed casts let a shorter period lower it. The cap keeps one long
		// sleep from dominating.
		rq->avg_idle += ((s64)delta - (s64)rq->avg_idle) / 8;
		if (rq->avg_idle > max)
			rq->avg_idle = max;
		// Zero means no idle period is open, so later wake-ups do not count this one again.
		rq->idle_stamp = 0;
	}
}

// Handles a task that has set a sleeping state but has not yet been dequeued. Making it runnable
// again is enough; queueing it a second time would corrupt the queue. Returns 0 if it left the
// queue before the lock was taken.
static int ttwu_remote(struct task_struct *p, int wake_flags)
{
	struct rq_flags rf;
	struct rq *rq = __task_rq_lock(p, &rf);
	int ret = 0;

	if (task_on_rq_queued(p)) {
		update_rq_clock(rq);
		check_preempt_curr(rq, p, wake_flags);
		p->state = TASK_RUNNING;
		ret = 1;
	}
	__task_rq_unlock(rq, &rf);
	return ret;
}

int try_to_wake_up(struct task_struct *p, unsigned int state, int wake_flags)
{
	unsigned long flags;
	int cpu, success = 0;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	// A task whose state is not in the requested mask is left alone and 0 is returned. Holding
	// pi_lock keeps two wakers from both activating it.
	if (!(p->state & state))
		goto out;
	success = 1;
	if (p->on_rq && ttwu_remote(p, wake_flags))
		goto out;

	p->sched_contributes_to_load = !!task_contributes_to_load(p);
	p->state = TASK_WAKING;

	// Placement starts from wake_cpu, which an affinity change or the stopper may have redirected
	// while the task slept.
	cpu = place_task(p, p->wake_cpu, SD_BALANCE_WAKE, wake_flags);
	if (task_cpu(p) != (unsigned int)cpu) {
		// The scope object lives to the end of this block, so it covers the migration count made
		// inside set_task_cpu.
		sim_migration_scope ms(sim::MIGRATE_WAKEUP);
		wake_flags |= WF_MIGRATED;
		set_task_cpu(p, cpu);
	}
	{
		struct rq *rq = cpu_rq(cpu);
		raw_spin_lock(&rq->lock);
		update_rq_clock(rq);
		ttwu_do_activate(rq, p, wake_flags);
		raw_spin_unlock(&rq->lock);
	}
	sim_task_woken(p);
out:
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	return success;
}

/* ---- fork and exec ---- */

static void __sched_fork(struct task_struct *p)
{
	p->on_rq = 0;
	p->se.on_rq = 0;
	p->se.exec_start = 0;
	p->se.sum_exec_runtime = 0;
	p->se.prev_sum_exec_runtime = 0;
	p->se.nr_migrations = 0;
	p->se.vruntime = 0;
	INIT_LIST_HEAD(&p->se.group_node);
	INIT_LIST_HEAD(&p->se.run_node);
	INIT_LIST_HEAD(&p->rt.run_list);
	INIT_LIST_HEAD(&p->pushable_tasks);
	p->rt.timeout = 0;
	p->rt.time_slice = RR_TIMESLICE;
	p->rt.on_rq = 0;
	p->rt.on_list = 0;
}

int sched_fork(unsigned long clone_flags, struct task_struct *p)
{
	unsigned long flags;

	__sched_fork(p);
	// A new task is not yet runnable and must not be activated by an ordinary wake-up;
	// wake_up_new_task makes it runnable.
	p->state = TASK_NEW;
	// Taking normal_prio rather than prio keeps a temporary priority boost of the parent from
	// passing to the child.
	p->prio = current->normal_prio;
	if (dl_prio(p->prio))
		return -EAGAIN;
	if (rt_prio(p->prio))
		p->sched_class = &rt_sched_class;
	else
		p->sched_class = &fair_sched_class;
	init_entity_runnable_average(&p->se);

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	__set_task_cpu(p, smp_processor_id());
	if (p->sched_class->task_fork)
		p->sched_class->task_fork(p);
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
	p->on_cpu = 0;
	return 0;
}

void wake_up_new_task(struct task_struct *p)
{
	struct rq_flags rf;
	struct rq *rq;

	// The interrupt state is saved in rf.flags, although __task_rq_lock takes only the run-queue
	// lock, so that task_rq_unlock can release both locks at the end.
	raw_spin_lock_irqsave(&p->pi_lock, rf.flags);
	p->state = TASK_RUNNING;
	p->recent_used_cpu = task_cpu(p);
	// The CPU must be set before __task_rq_lock, which finds the queue to lock from it.
	__set_task_cpu(p, place_task(p, task_cpu(p), SD_BALANCE_FORK, 0));
	rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	post_init_entity_util_avg(p);
	update_cpu_active_ratio(rq, p, 8);
	activate_task(rq, p, ENQUEUE_NOCLOCK);
	check_preempt_curr(rq, p, WF_FORK);
	if (p->sched_class->task_woken)
		p->sched_class->task_woken(rq, p);
	task_rq_unlock(rq, p, &rf);
	sim_task_woken(p);
}

/* Moves a task to its new CPU by CPU-stop work (exec, affinity), like 5.4. */
static struct rq *__migrate_task(struct rq *rq, struct rq_flags *rf, struct task_struct *p, int dest_cpu)
{
	if (!is_cpu_allowed(p, dest_cpu))
		return rq;
	update_rq_clock(rq);
	deactivate_task(rq, p, DEQUEUE_NOCLOCK);
	set_task_cpu(p, dest_cpu);
	rq_unlock(rq, rf);
	rq = cpu_rq(dest_cpu);
	rq_lock(rq, rf);
	update_rq_clock(rq);
	activate_task(rq, p, ENQUEUE_NOCLOCK);
	check_preempt_curr(rq, p, 0);
	return rq;
}

static int migration_cpu_stop(void *data)
{
	struct migration_arg *arg = (struct migration_arg *)data;
	struct task_struct *p = arg->task;
	struct rq *rq = this_rq();
	struct rq_flags rf;

	local_irq_disable();
	raw_spin_lock(&p->pi_lock);
	rq_lock(rq, &rf);
	// The task may have moved since the work was queued, in which case there is nothing to do. If
	// it is asleep here, only its wake-up CPU is redirected.
	if (task_rq(p) == rq) {
		if (task_on_rq_queued(p))
			rq = __migrate_task(rq, &rf, p, arg->dest_cpu);
		else
			p->wake_cpu = arg->dest_cpu;
	}
	rq_unlock(rq, &rf);
	raw_spin_unlock(&p->pi_lock);
	local_irq_enable();
	// Drops the reference taken when the work was queued.
	put_task_struct(p);
	return 0;
}

void sched_exec(void)
{
	struct task_struct *p = current;
	struct sched_sim_task *st = p->sched_sim;
	unsigned long flags;
	int dest_cpu;

	raw_spin_lock_irqsave(&p->pi_lock, flags);
	dest_cpu = place_task(p, task_cpu(p), SD_BALANCE_EXEC, 0);
	if (dest_cpu == smp_processor_id() || !st) {
		raw_spin_unlock_irqrestore(&p->pi_lock, flags);
		return;
	}
	if (likely(cpu_active(dest_cpu))) {
		// The argument lives in the task's simulation record and not on this stack, since the call
		// below does not wait. The reference keeps the task alive until the stopper drops it, or
		// is dropped here if queueing fails.
		st->exec_arg = {p, dest_cpu};
		get_task_struct(p);
		raw_spin_unlock_irqrestore(&p->pi_lock, flags);
		/* The stopper preempts the caller at once and moves it. */
		if (!stop_one_cpu_nowait(task_cpu(p), migration_cpu_stop, &st->exec_arg, &st->exec_work))
			put_task_struct(p);
		return;
	}
	raw_spin_unlock_irqrestore(&p->pi_lock, flags);
}

/* ---- affinity and policy ---- */

int sim_set_cpus_allowed(struct task_struct *p, const struct cpumask *new_mask)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	struct sched_sim_task *st = p->sched_sim;
	int dest_cpu;

	// A mask without an active CPU is refused before anything changes.
	if (!cpumask_intersects(new_mask, cpu_active_mask)) {
		task_rq_unlock(rq, p, &rf);
		return -EINVAL;
	}
	cpumask_copy(&p->cpus_mask, new_mask);
	p->nr_cpus_allowed = cpumask_weight(new_mask);
	if (cpumask_test_cpu(task_cpu(p), new_mask)) {
		task_rq_unlock(rq, p, &rf);
		return 0;
	}
	// With a new mask of CPUs 2-3 and CPUs 0-2 active, the destination is 2.
	dest_cpu = cpumask_any_and(cpu_active_mask, new_mask);
	if ((task_running(rq, p) || p->state == TASK_WAKING) && st) {
		/* The running task leaves by CPU-stop work. */
		st->exec_arg = {p, dest_cpu};
		get_task_struct(p);
		task_rq_unlock(rq, p, &rf);
		if (!stop_one_cpu_nowait(cpu_of(rq), migration_cpu_stop, &st->exec_arg, &st->exec_work))
			put_task_struct(p);
		return 0;
	}
	if (task_on_rq_queued(p))
		rq = __migrate_task(rq, &rf, p, dest_cpu);
	else
		p->wake_cpu = dest_cpu;
	task_rq_unlock(rq, p, &rf);
	return 0;
}

void sim_set_user_nice(struct task_struct *p, long nice)
{
	struct rq_flags rf;

	if (nice < MIN_NICE || nice > MAX_NICE)
		return;
	struct rq *rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);
	bool queued = task_on_rq_queued(p);
	bool running = task_current(rq, p);
	// Weight and priority feed the queue's ordering and load sums, so the task is removed under
	// its old values and put back under the new ones. A running task is also put and set again so
	// its runtime is charged at the old weight.
	if (queued)
		dequeue_task(rq, p, DEQUEUE_SAVE | DEQUEUE_NOCLOCK);
	if (running)
		p->sched_class->put_prev_task(rq, p);
	p->static_prio = NICE_TO_PRIO(nice);
	// A real-time or deadline task keeps its priority; the nice value waits in static_prio until
	// it returns to the fair class.
	if (!rt_prio(p->prio) && !dl_prio(p->prio)) {
		p->normal_prio = p->static_prio;
		p->prio = p->static_prio;
	}
	set_load_weight(p);
	if (queued)
		enqueue_task(rq, p, ENQUEUE_RESTORE | ENQUEUE_NOCLOCK);
	if (running)
		p->sched_class->set_next_task(rq, p);
	task_rq_unlock(rq, p, &rf);
}

static const struct sched_class *class_of_prio(int prio, int policy)
{
	// Deadline is tested first because its priorities are negative and would also pass the
	// rt_prio() test.
	if (dl_prio(prio))
		return &dl_sched_class;
	if (rt_prio(prio))
		return &rt_sched_class;
	return &fair_sched_class;
}

int sim_setscheduler(struct task_struct *p, int policy, int rt_priority)
{
	struct rq_flags rf;

	if (policy != SCHED_NORMAL && policy != SCHED_BATCH && policy != SCHED_IDLE && policy != SCHED_FIFO &&
	    policy != SCHED_RR)
		return -EINVAL;
	if (rt_priority < 0 || rt_priority > MAX_USER_RT_PRIO - 1)
		return -EINVAL;
	// Real-time policies need a priority of at least 1 and the others need exactly 0. SCHED_FIFO
	// with 0 compares true with false and is refused.
	if ((policy == SCHED_FIFO || policy == SCHED_RR) != (rt_priority != 0))
		return -EINVAL;

	struct rq *rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);
	bool queued = task_on_rq_queued(p);
	bool running = task_current(rq, p);
	const struct sched_class *prev_class = p->sched_class;
	if (queued)
		dequeue_task(rq, p, DEQUEUE_SAVE | DEQUEUE_MOVE | DEQUEUE_NOCLOCK);
	if (running)
		p->sched_class->put_prev_task(rq, p);

	p->policy = policy;
	p->rt_priority = rt_priority;
	// Derived from the policy and rt_priority just stored, so those come first. SCHED_FIFO with
	// priority 50 gives 99 - 50 = 49, which selects the real-time class.
	p->normal_prio = normal_prio(p);
	p->prio = p->normal_prio;
	p->sched_class = class_of_prio(p->prio, policy);
	set_load_weight(p);

	if (queued)
		enqueue_task(rq, p, ENQUEUE_RESTORE | ENQUEUE_MOVE | ENQUEUE_NOCLOCK);
	if (running)
		p->sched_class->set_next_task(rq, p);
	if (prev_class != p->sched_class && queued && !running)
		check_preempt_curr(rq, p, 0);
	// After a class change another queued task may now deserve the CPU, so the running task goes
	// through a new pick.
	if (running && prev_class != p->sched_class)
		resched_curr(rq);
	task_rq_unlock(rq, p, &rf);
	return 0;
}

/* ---- tick ---- */

void scheduler_tick(void)
{
	int cpu = smp_processor_id();
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	struct task_struct *curr = rq->curr;
	curr->sched_class->task_tick(rq, curr, 0);
	// Released before the extension's tick and the balance trigger, which are called without this
	// lock.
	rq_unlock(rq, &rf);

	/* The extension's share of the tick runs while its feature is on. */
	if (sched_feat(TARN))
		tarn_tick(rq);
	rq->idle_balance = idle_cpu(cpu);
	trigger_load_balance(rq);
}

/* ---- the scheduling point ---- */

static struct task_struct *pick_next_task(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	const struct sched_class *cls;

	// The previous task is handed back to its class first, so it can compete in the pick below if
	// still queued.
	prev->sched_class->put_prev_task(rq, prev);
	/* About to run out of work: the newidle balance may pull some first. */
	if (!rq->nr_running) {
		sched_balance_newidle(rq, rf);
		// Checked again because the balance may have pulled a task.
		if (!rq->nr_running)
			update_idle_rq_clock_pelt(rq);
	}
	for_each_class(cls) {
		struct task_struct *p = cls->pick_next_task(rq);
		if (p)
			return p;
	}
	BUG();
}

/*
 * Switches the CPU's current task when asked (need_resched) or when it
 * blocked; called with interrupts off and rq->lock not held.
 */
struct task_struct *sim_schedule_cpu(struct rq *rq, bool preempt)
{
	struct rq_flags rf;
	struct task_struct *prev, *next;

	rq_lock(rq, &rf);
	update_rq_clock(rq);
	prev = rq->curr;
	// A preempted task stays queued even if it has already set a sleeping state, so it can finish
	// its check for a wake-up before it really sleeps.
	if (!preempt && prev->state != TASK_RUNNING && prev->on_rq) {
		deactivate_task(rq, prev, DEQUEUE_SLEEP | DEQUEUE_NOCLOCK);
		if (prev->in_iowait)
			atomic_inc(&rq->nr_iowait);
	}
	next = pick_next_task(rq, prev, &rf);
	// Cleared even when the same task is picked again; otherwise resched_curr would see an old
	// request and never kick this CPU.
	WRITE_ONCE(rq->need_resched, 0);
	if (prev != next) {
		rq->nr_switches++;
		sim_account_switch(rq, prev, next);
		prev->on_cpu = 0;
		next->on_cpu = 1;
		WRITE_ONCE(rq->curr, next);
		dbg_snapshot_task(cpu_of(rq), rq->curr);
	}
	rq_unlock(rq, &rf);
	return next;
}

/* A task that ran its last step: off the queues, its class told, its reference kept by the simulation. */
void sched_task_exit(struct task_struct *p)
{
	// A second call does nothing, so the class's task_dead hook runs once per task.
	if (p->exit_state)
		return;
	p->exit_state = EXIT_DEAD;
	if (p->sched_class->task_dead)
		p->sched_class->task_dead(p);
}
