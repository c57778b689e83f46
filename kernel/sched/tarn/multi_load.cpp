// Multi-load: the task's and each CPU's fair utilisation from the platform's
// PELT averages and estimates, and the per-CPU active-ratio history kept
// from the enqueue, dequeue, new-task and tick events.
#include <linux/sysctl.h>
#include "tarn.h"
#include "tarn_sched.h"

// Works out how loaded tasks and CPUs are, in two separate halves. The utilisation helpers take no
// lock: they read the PELT averages, raise them to the estimate when UTIL_EST is on, and cap a
// CPU's sum at its original capacity before any boost. The history half feeds scheduler events
// into a per-CPU record under that CPU's lock, while ring readers go without it. Events are
// dropped until part_init has run and set_part_period_start has started the record. The percentage
// here scales the estimate in ml_cpu_util.
int sysctl_sched_util_est_clamp = 100;

/* ---- utilisation ---- */

unsigned long ml_task_util(struct task_struct *p)
{
	return READ_ONCE(p->se.avg.util_avg);
}

// The flag bit stays set in the result, so ml_task_util_est and the queue sums adjusted below
// carry it too.
static unsigned long task_est(struct task_struct *p)
{
	struct util_est ue = util_est_read(&p->se.avg.util_est);

	return max(ue.ewma, ue.enqueued) | UTIL_AVG_UNCHANGED;
}

unsigned long ml_task_util_est(struct task_struct *p)
{
	return max(READ_ONCE(p->se.avg.util_avg), task_est(p));
}

int ml_task_hungry(struct task_struct *p)
{
	return 0;
}

unsigned long ml_cpu_util(int cpu)
{
	struct cfs_rq *cfs_rq = &cpu_rq(cpu)->cfs;
	unsigned long util = READ_ONCE(cfs_rq->avg.util_avg);

	if (sched_feat(UTIL_EST)) {
		u32 clamp = (u32)READ_ONCE(sysctl_sched_util_est_clamp);
		// With enqueued at 600 and the clamp at 50, the estimate counts as 300.
		u32 est = (u32)(READ_ONCE(cfs_rq->avg.util_est.enqueued) * clamp) / 100;
		util = max(util, (unsigned long)est);
	}
	return min(util, capacity_cpu_orig(cpu));
}

unsigned long ml_cpu_util_without(int cpu, struct task_struct *p)
{
	struct cfs_rq *cfs_rq = &cpu_rq(cpu)->cfs;

	// A task last placed on another CPU, or whose average has no update time, has nothing to take
	// out here.
	if (cpu != (int)task_cpu(p) || !READ_ONCE(p->se.avg.last_update_time))
		return ml_cpu_util(cpu);

	unsigned long util = READ_ONCE(cfs_rq->avg.util_avg);
	// The sum and the task's average are read at different moments, so the share can exceed the
	// sum; min() stops the unsigned result from wrapping, and 30 less 50 gives 0.
	util -= min(util, ml_task_util(p));
	if (sched_feat(UTIL_EST)) {
		unsigned long est = READ_ONCE(cfs_rq->avg.util_est.enqueued);
		if (task_on_rq_queued(p) || current == p)
			est -= min(est, task_est(p));
		util = max(util, est);
	}
	return min(util, capacity_cpu_orig(cpu));
}

// Predicts cpu's utilisation as if p were on dst_cpu: leaving subtracts p's average, arriving adds
// it, otherwise the average stands. With a queue at 300 and a task at 120, the CPU it leaves drops
// to 180 before the estimate is compared.
unsigned long ml_cpu_util_next(int cpu, struct task_struct *p, int dst_cpu)
{
	struct cfs_rq *cfs_rq = &cpu_rq(cpu)->cfs;
	unsigned long util = READ_ONCE(cfs_rq->avg.util_avg);

	if ((int)task_cpu(p) == cpu && dst_cpu != cpu)
		util -= min(util, ml_task_util(p));
	else if ((int)task_cpu(p) != cpu && dst_cpu == cpu)
		util += ml_task_util(p);

	if (sched_feat(UTIL_EST)) {
		unsigned long est = READ_ONCE(cfs_rq->avg.util_est.enqueued);
		if (dst_cpu == cpu)
			est += task_est(p);
		util = max(util, est);
	}
	return min(util, capacity_cpu_orig(cpu));
}

unsigned long ml_boosted_cpu_util(int cpu)
{
	int boost = freqboost_cpu_boost(cpu);
	unsigned long util = ml_cpu_util(cpu);

	if (boost)
		util += freqboost_margin(capacity_cpu(cpu), util, boost);
	return util;
}

/* ---- active-ratio history ---- */

/* Each CPU's record and the lock its writers take (nested in rq->lock). */
static struct part part_pcpu[NR_CPUS];
static raw_spinlock_t part_lock[NR_CPUS];
static bool part_initialized;

static const char *part_event_name(int event)
{
	switch (event) {
	case PART_ENQUEUE:
		return "enqueue";
	case PART_DEQUEUE:
		return "dequeue";
	case PART_UPDATE:
		return "update";
	case PART_NEW_TASK:
		return "new task";
	}
	return NULL;
}

static u64 part_now(void)
{
	return sched_clock();
}

// An unknown event has no name and is dropped before the lock is taken.
void update_cpu_active_ratio(struct rq *rq, struct task_struct *p, int event)
{
	int cpu = cpu_of(rq);
	unsigned long flags;

	if (!tt_load(part_initialized) || !part_event_name(event))
		return;
	struct part *pa = &part_pcpu[cpu];
	raw_spin_lock_irqsave(&part_lock[cpu], flags);
	bool done = part_update(pa, part_now(), event, READ_ONCE(rq->nr_running));
	// Traced under the lock, so no other event can change the record while it is reported.
	if (done)
		trace_multi_load_update_cpu_active_ratio(cpu, pa, part_event_name(event));
	raw_spin_unlock_irqrestore(&part_lock[cpu], flags);
}

void set_part_period_start(struct rq *rq)
{
	int cpu = cpu_of(rq);
	unsigned long flags;

	if (!tt_load(part_initialized))
		return;
	raw_spin_lock_irqsave(&part_lock[cpu], flags);
	part_start(&part_pcpu[cpu], part_now());
	raw_spin_unlock_irqrestore(&part_lock[cpu], flags);
}

int get_part_hist_idx(int cpu)
{
	return part_read_hist_idx(&part_pcpu[cpu]);
}

int get_part_hist_value(int cpu, int idx)
{
	// An index outside the ring reads as 0, the same as a wholly idle window.
	if (idx < 0 || idx >= PART_HIST_SIZE)
		return 0;
	return (int)part_read_hist(&part_pcpu[cpu], idx);
}

const struct part *get_part(int cpu)
{
	return &part_pcpu[cpu];
}

/* ---- sysctl ---- */

static int sysctl_sched_util_est_handler(struct ctl_table *table, int write, void __user *buffer,
					 size_t *lenp, loff_t *ppos)
{
	// Input is parsed into a local copy, so a value refused below never reaches ml_cpu_util.
	int val = READ_ONCE(sysctl_sched_util_est_clamp);
	struct ctl_table tmp = *table;

	tmp.data = &val;
	int ret = proc_dointvec(&tmp, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	// The cast folds both bounds into one test: -1 becomes a huge unsigned value and is refused
	// just as 101 is.
	if ((unsigned int)val > 100)
		return -EINVAL;
	WRITE_ONCE(sysctl_sched_util_est_clamp, val);
	return 0;
}

static struct ctl_table util_est_table[] = {
	{
		.procname = "sched_util_est_clamp",
		.data = &sysctl_sched_util_est_clamp,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = sysctl_sched_util_est_handler,
	},
	{},
};

static struct ctl_table_header *util_est_header;

int part_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		raw_spin_lock_init(&part_lock[cpu]);
		memset(&part_pcpu[cpu], 0, sizeof(part_pcpu[cpu]));
		part_pcpu[cpu].cpu = cpu;
	}
	// Set after the loop, because the event hooks take these locks once they see it true.
	tt_store(part_initialized, true);
	util_est_header = register_sysctl("kernel", util_est_table);
	return 0;
}
