// Migration veto of the load balancer, and the extension's newidle balance:
// once the extension is up it replaces the platform's domain walk with a
// search along the ordered CPU-mask lists and pulls at most one task.
#include "tarn.h"
#include "tarn_sched.h"

/* Below this average idle time a CPU's idle is short (ns). */
#define LB_SHORT_IDLE_NS 500000ULL

// True above 80 % of capacity, worked out without a division: with a capacity of 1000, 800 is
// still within bounds and 801 is over.
static bool cpu_overutilized(int cpu)
{
	return ml_cpu_util(cpu) * 1280 > capacity_cpu(cpu) * 1024;
}

// The first veto that applies names the reason in the trace; 1 is returned when none does. The
// source CPU is read from p, so this must run before set_task_cpu().
int tarn_can_migrate_task(struct task_struct *p, int dst_cpu)
{
	int src_cpu = task_cpu(p);
	const char *reason = "n/a";
	int ret = 0;

	if (!cpu_overutilized(src_cpu))
		reason = "underutilized";
	else if (!ontime_can_migrate_task(p, dst_cpu))
		reason = "ontime";
	else if (!tarntune_can_migrate_task(p, dst_cpu))
		reason = "tarntune";
	else if (need_prio_pinning(p))
		reason = "prio pinning";
	else
		ret = 1;
	trace_tarn_can_migrate_task(p, dst_cpu, ret, reason);
	return ret;
}

/* ---- busiest search ---- */

static unsigned long lb_cpu_load(int cpu)
{
	return ml_cpu_util(cpu) + READ_ONCE(cpu_rq(cpu)->avg_rt.util_avg);
}

/* Common filter of every case: active, fair work, no CPU-stop move in flight. */
static bool lb_cpu_candidate(int cpu)
{
	struct rq *rq = cpu_rq(cpu);

	return cpu_active(cpu) && READ_ONCE(rq->cfs.h_nr_running) && !READ_ONCE(rq->active_balance);
}

static void lb_pick(int cpu, unsigned long *best_load, int *best)
{
	unsigned long load = lb_cpu_load(cpu);

	/* A later CPU wins a tie. */
	if (*best < 0 || load >= *best_load) {
		*best_load = load;
		*best = cpu;
	}
}

// The mask's first CPU stands for the whole mask: its capacity against dst_cpu's picks the equal,
// slower or faster rule. *busiest and *flag stay untouched when nothing is found, so callers must
// set them beforehand.
void __lb_find_busiest_queue(int dst_cpu, const struct cpumask *src_mask, struct rq **busiest, int *flag)
{
	unsigned long dst_cap = capacity_orig_of(dst_cpu);
	int first = cpumask_first(src_mask);
	unsigned long best_load = 0;
	int best = -1, cpu;

	if ((unsigned int)first >= nr_cpu_ids)
		return;
	unsigned long src_cap = capacity_orig_of(first);

	if (src_cap == dst_cap) {
		for_each_cpu(cpu, src_mask) {
			trace_lb_cpu_util(cpu, "equal");
			if (lb_cpu_candidate(cpu) && READ_ONCE(cpu_rq(cpu)->nr_running) > 1)
				lb_pick(cpu, &best_load, &best);
		}
		if (best >= 0)
			*busiest = cpu_rq(best);
		return;
	}

	if (src_cap < dst_cap) {
		for_each_cpu(cpu, src_mask) {
			trace_lb_cpu_util(cpu, "slower");
			// A lone fair task is passed over: it is probably running, and lb_task_movable()
			// refuses a running task.
			if (lb_cpu_candidate(cpu) && cpu_overutilized(cpu) &&
			    READ_ONCE(cpu_rq(cpu)->cfs.h_nr_running) != 1)
				lb_pick(cpu, &best_load, &best);
		}
		if (best < 0)
			return;
		*busiest = cpu_rq(best);
		if (READ_ONCE(cpu_rq(best)->misfit_task_load))
			*flag = 1;
		return;
	}

	/* Faster mask: only CPUs core sparing lets us use, and only a real surplus. */
	struct cpumask mask = jcs_cpus_allowed(NULL);
	unsigned int nr_fair = 0, n;
	unsigned long total = 0;

	cpumask_and(&mask, &mask, src_mask);
	cpumask_and(&mask, &mask, cpu_active_mask);
	if (cpumask_empty(&mask))
		return;
	n = cpumask_weight(&mask);
	for_each_cpu(cpu, &mask) {
		struct rq *rq = cpu_rq(cpu);
		unsigned int h_nr = READ_ONCE(rq->cfs.h_nr_running);

		trace_lb_cpu_util(cpu, "faster");
		nr_fair += h_nr;
		total += lb_cpu_load(cpu);
		if (!lb_cpu_candidate(cpu) || !cpu_overutilized(cpu) || h_nr < 2)
			continue;
		// With two fair tasks and a light current one, below 128 on a capacity of 1024, the
		// waiting task should soon get its turn where it is.
		if (h_nr == 2) {
			struct task_struct *curr = READ_ONCE(rq->curr);
			if (task_util(curr) < src_cap / 8)
				continue;
		}
		lb_pick(cpu, &best_load, &best);
	}
	if (best < 0)
		return;
	// Needs more fair tasks than CPUs and a load of about 80 % of their joint capacity: two CPUs
	// of 1024 need three tasks and a total of 1639, as 1639 * 5 / 4 is 2048.
	if (nr_fair > n && total * 5 / 4 >= n * capacity_orig_of(cpumask_first(&mask)))
		*busiest = cpu_rq(best);
}

/* Masks a finder may search: never past the entry's own masks. */
static int lb_masks(struct pe_list *pl)
{
	return min(get_pe_list_size(), pl->num);
}

int lb_newidle_slowest_find_busiest(int dst_cpu, struct rq **busiest, int group, bool short_idle)
{
	struct pe_list *pl = get_pe_list(group);
	int flag = 0;

	if (!pl || lb_masks(pl) < 1)
		return 0;
	__lb_find_busiest_queue(dst_cpu, &pl->masks[0], busiest, &flag);
	// A second search takes more time, so it is made when the first found nothing and the idle
	// period is not short.
	if (!*busiest && lb_masks(pl) >= 2 && !short_idle)
		__lb_find_busiest_queue(dst_cpu, &pl->masks[1], busiest, &flag);
	return 0;
}

int lb_newidle_mid_find_busiest(int dst_cpu, struct rq **busiest, int group, bool short_idle)
{
	struct pe_list *pl = get_pe_list(group);
	int n, flag;

	if (!pl || (n = lb_masks(pl)) < 1)
		return 0;
	for (int i = 0; i < n; i++) {
		if (i >= 1 && short_idle)
			continue;
		flag = 0;
		__lb_find_busiest_queue(dst_cpu, &pl->masks[i], busiest, &flag);
		if (!*busiest)
			continue;
		if (i == 0)
			return 0;
		int first = cpumask_first(&pl->masks[i]);
		// Past the first mask, a source slower than dst_cpu is kept if flag reports a misfit task;
		// otherwise the find is dropped and the next mask is tried.
		if (capacity_orig_of(dst_cpu) <= capacity_orig_of(first) || flag)
			return 0;
		*busiest = NULL;
	}
	return 0;
}

int lb_newidle_fastest_find_busiest(int dst_cpu, struct rq **busiest, int group, bool short_idle)
{
	struct pe_list *pl = get_pe_list(group);
	int n, flag;

	if (!pl || (n = lb_masks(pl)) < 1)
		return 0;
	for (int i = 0; i < n; i++) {
		struct rq *found = NULL;

		flag = 0;
		__lb_find_busiest_queue(dst_cpu, &pl->masks[i], &found, &flag);
		if (!found)
			continue;
		if (i == 0) {
			*busiest = found;
			return 0;
		}
		if (i == 1) {
			// In a short idle period a find in the second mask is passed over unless it has a
			// misfit task, yet the later masks are still searched.
			if (short_idle && !flag)
				continue;
			*busiest = found;
			return 0;
		}
		/* Masks from the third on: a later find replaces an earlier one. */
		*busiest = found;
	}
	return 0;
}

/* ---- pull ---- */

static bool lb_task_movable(struct task_struct *p, int dst_cpu)
{
	if (task_running(task_rq(p), p) || p->exit_state)
		return false;
	if ((p->flags & PF_KTHREAD) && p->nr_cpus_allowed == 1)
		return false;
	if (!cpu_active(dst_cpu) || !cpumask_test_cpu(dst_cpu, p->cpus_ptr))
		return false;
	return tarn_can_migrate_task(p, dst_cpu);
}

// Moves the first movable task, not the heaviest. The two locks are taken one after the other,
// never together, so the lock order does not matter, but the caller must hold neither.
int lb_idle_pull_tasks(int dst_cpu, int src_cpu)
{
	struct rq *src_rq = cpu_rq(src_cpu), *dst_rq = cpu_rq(dst_cpu);
	struct task_struct *p = NULL;
	struct sched_entity *se;
	unsigned long flags;

	raw_spin_lock_irqsave(&src_rq->lock, flags);
	list_for_each_entry(se, &src_rq->cfs_tasks, group_node) {
		struct task_struct *t = task_of(se);
		if (lb_task_movable(t, dst_cpu)) {
			p = t;
			break;
		}
	}
	if (!p) {
		raw_spin_unlock_irqrestore(&src_rq->lock, flags);
		return 0;
	}
	update_rq_clock(src_rq);
	deactivate_task(src_rq, p, DEQUEUE_NOCLOCK);
	// Done under the source lock with p on no queue, so task_rq(p) already names the destination
	// once that lock is released.
	set_task_cpu(p, dst_cpu);
	raw_spin_unlock(&src_rq->lock);

	raw_spin_lock(&dst_rq->lock);
	update_rq_clock(dst_rq);
	activate_task(dst_rq, p, ENQUEUE_NOCLOCK);
	check_preempt_curr(dst_rq, p, 0);
	raw_spin_unlock_irqrestore(&dst_rq->lock, flags);
	return 1;
}

/* ---- newidle balance ---- */

static int lb_group_of(int cpu)
{
	if (cpumask_test_cpu(cpu, cpu_coregroup_mask(0)))
		return 0;
	// The count test avoids looking up CPU 4 where there is none. With coregroups 0-3, 4-6 and 7,
	// CPU 5 gives 1 and CPU 7 gives 2.
	if (nr_cpu_ids > 4 && cpumask_test_cpu(cpu, cpu_coregroup_mask(4)))
		return 1;
	return 2;
}

// Entered and left with dst_rq->lock held, though the search runs without it. *done at 0 leaves
// the work to the platform's walk. The early returns do not write *pulled_task, so the caller must
// initialise it.
void lb_newidle_balance(struct rq *dst_rq, struct rq_flags *rf, int *pulled_task, int *done)
{
	int cpu = cpu_of(dst_rq);
	int busy_cpu = -1, pulled = 0;
	bool short_idle;

	if (!tt_load(tarn_initialized)) {
		*done = 0;
		return;
	}
	dst_rq->misfit_task_load = 0;
	*done = 1;
	if (!jcs_cpu_available(cpu, NULL))
		return;

	dst_rq->idle_stamp = rq_clock(dst_rq);
	if (!cpu_active(cpu))
		return;

	short_idle = dst_rq->avg_idle < LB_SHORT_IDLE_NS;
	if (!dst_rq->nr_running && dst_rq->rd && READ_ONCE(dst_rq->rd->overload) &&
	    !(atomic_read(&dst_rq->nr_iowait) && short_idle)) {
		int group = lb_group_of(cpu);
		struct rq *busiest = NULL;

		rq_unpin_lock(dst_rq, rf);
		// lb_idle_pull_tasks() takes this lock itself, so keeping it here would deadlock.
		raw_spin_unlock(&dst_rq->lock);
		lb_newidle_func[group](cpu, &busiest, group, short_idle);
		if (busiest) {
			busy_cpu = cpu_of(busiest);
			// A wakeup may have queued a task while the lock was free; then nothing needs pulling.
			if (busiest != dst_rq && !READ_ONCE(dst_rq->nr_running))
				pulled = lb_idle_pull_tasks(cpu, busy_cpu);
		}
		raw_spin_lock(&dst_rq->lock);
		rq_repin_lock(dst_rq, rf);
	}

	if (dst_rq->cfs.h_nr_running && !pulled)
		pulled = 1;
	// Tasks of another class override the result with -1, for example nr_running 2 with one fair
	// task, so that the caller does not simply go on with a fair task.
	if (dst_rq->nr_running != dst_rq->cfs.h_nr_running)
		pulled = -1;
	if (pulled)
		dst_rq->idle_stamp = 0;
	*pulled_task = pulled;
	trace_lb_newidle_balance(cpu, busy_cpu, pulled, short_idle);
}
