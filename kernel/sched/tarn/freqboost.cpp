// Frequency boost groups: per CPU, which of the four task groups have tasks
// queued there (or had an RT enqueue or an attach in the last 50 ms), and
// which had a heavy task woken there since the governor last looked. The
// tuning layer's per-group frequency boost applies on a CPU only while the
// group is active there; the governor's wake-up boost only for groups with
// a pending heavy wake-up.
//
// Each CPU's record has a raw spinlock taken (interrupts saved) by the
// enqueue, dequeue and attach paths; the boost, activity and pending
// queries read and write whole fields without it (relaxed atomics).
#include <linux/sched/clock.h>
#include <linux/sysfs.h>
#include "tarn.h"
#include "tarn_sched.h"

#define FREQBOOST_WINDOW_NS ((u64)50000000)

struct boost_group {
	u8 valid;
	int boost;         /* percent; 0 from start-up, nothing changes it */
	u32 tasks;         /* queued fair and RT tasks of the group: lock */
	u32 pending;       /* heavy wake-ups since the governor looked */
	u64 ts;            /* last RT enqueue or attach */
};

struct cpu_boost_groups {
	int boost;
	u64 boost_ts;
	struct boost_group group[STUNE_GROUP_COUNT];
	raw_spinlock_t lock;
};

static struct cpu_boost_groups cpu_boost_groups[NR_CPUS];
static int vip_threshold = 50;
static bool freqboost_initialized;   /* set once */

/* Percentages are divided as unsigned 32-bit values by 100: ceil(2^37 / 100),
 * so that (v x it) >> 37 is v / 100 for every 32-bit v. */
static constexpr u64 freqboost_spc_rdiv = ((1ULL << 37) + 99) / 100;
static u32 spc_div100(u32 v)
{
	return (u32)(((u64)v * freqboost_spc_rdiv) >> 37);
}

static u64 freqboost_now(void)
{
	return sched_clock();
}

static struct cpu_boost_groups *bg_of(int cpu)
{
	return cpu >= 0 && cpu < NR_CPUS ? &cpu_boost_groups[cpu] : NULL;
}

bool freqboost_cpu_boost_group_active(int group, int cpu, u64 now)
{
	struct cpu_boost_groups *bg = bg_of(cpu);

	if (!bg || group < 0 || group >= STUNE_GROUP_COUNT)
		return false;
	struct boost_group *g = &bg->group[group];
	if (!tt_load(g->valid))
		return false;
	return tt_load(g->tasks) != 0 || now - tt_load(g->ts) < FREQBOOST_WINDOW_NS + 1;
}

/* The largest boost of the active groups (group 0 always counts), never below 0. */
static void freqboost_recompute(struct cpu_boost_groups *bg, int cpu, u64 now)
{
	int boost = tt_load(bg->group[0].boost);
	u64 ts = now;

	for (int grp = 1; grp < STUNE_GROUP_COUNT; grp++) {
		if (!freqboost_cpu_boost_group_active(grp, cpu, now))
			continue;
		int b = tt_load(bg->group[grp].boost);
		if (b >= boost) {
			boost = b;
			ts = tt_load(bg->group[grp].ts);
		}
	}
	tt_store(bg->boost, max(boost, 0));
	tt_store(bg->boost_ts, ts);
}

void freqboost_enqueue_task(struct task_struct *p, int cpu, int flags)
{
	struct cpu_boost_groups *bg = bg_of(cpu);
	unsigned long irqflags;

	if (!tt_load(freqboost_initialized) || !bg)
		return;
	int grp = cpuctl_task_group_idx(p);
	u64 now = freqboost_now();

	raw_spin_lock_irqsave(&bg->lock, irqflags);
	struct boost_group *g = &bg->group[grp];
	u32 tasks = g->tasks + 1;
	tt_store(g->tasks, tasks);
	if ((flags & ENQUEUE_WAKEUP) && task_util(p) >= (unsigned long)max(READ_ONCE(vip_threshold), 0))
		tt_store(g->pending, g->pending + 1);
	if (p->policy == SCHED_FIFO || p->policy == SCHED_RR)
		tt_store(g->ts, now);
	if (tasks == 1) {
		freqboost_recompute(bg, cpu, now);
		tarntune_cpu_update(cpu, now);
	}
	raw_spin_unlock_irqrestore(&bg->lock, irqflags);
}

void freqboost_dequeue_task(struct task_struct *p, int cpu, int flags)
{
	struct cpu_boost_groups *bg = bg_of(cpu);
	unsigned long irqflags;

	if (!tt_load(freqboost_initialized) || !bg)
		return;
	int grp = cpuctl_task_group_idx(p);

	raw_spin_lock_irqsave(&bg->lock, irqflags);
	struct boost_group *g = &bg->group[grp];
	if (g->tasks)
		tt_store(g->tasks, g->tasks - 1);
	raw_spin_unlock_irqrestore(&bg->lock, irqflags);
}

int freqboost_can_attach(struct cgroup_taskset *tset)
{
	struct cgroup_subsys_state *css;
	struct task_struct *p;

	if (!tt_load(freqboost_initialized))
		return 0;
	cgroup_taskset_for_each(p, css, tset) {
		struct rq_flags rf;
		struct rq *rq = task_rq_lock(p, &rf);
		if (task_on_rq_queued(p)) {
			int cpu = cpu_of(rq);
			struct cpu_boost_groups *bg = bg_of(cpu);
			int dst = css ? css->id - 1 : -1, src = cpuctl_task_group_idx(p);
			if (bg && dst >= 0 && dst < STUNE_GROUP_COUNT && src >= 0 && src < STUNE_GROUP_COUNT &&
			    dst != src) {
				u64 now = freqboost_now();
				raw_spin_lock(&bg->lock);
				if (bg->group[src].tasks)
					tt_store(bg->group[src].tasks, bg->group[src].tasks - 1);
				tt_store(bg->group[dst].tasks, bg->group[dst].tasks + 1);
				tt_store(bg->group[dst].ts, now);
				/* The next freqboost_cpu_boost recomputes. */
				tt_store(bg->boost_ts, now - FREQBOOST_WINDOW_NS);
				raw_spin_unlock(&bg->lock);
			}
		}
		task_rq_unlock(rq, p, &rf);
	}
	return 0;
}

int freqboost_cpu_boost(int cpu)
{
	struct cpu_boost_groups *bg = bg_of(cpu);

	if (!tt_load(freqboost_initialized) || !bg)
		return 0;
	u64 now = freqboost_now();
	if (now - tt_load(bg->boost_ts) > FREQBOOST_WINDOW_NS) {
		freqboost_recompute(bg, cpu, now);
		tarntune_cpu_update(cpu, now);
	}
	return tt_load(bg->boost);
}

long freqboost_margin(unsigned long cap, unsigned long util, int boost)
{
	if (cap < util)
		return 0;
	if (boost >= 0)
		return (long)spc_div100((u32)((cap - util) * (unsigned long)boost));
	return -(long)spc_div100((u32)(util * (unsigned long)-boost));
}

bool freqboost_wakeup_boost_pending(int cpu)
{
	struct cpu_boost_groups *bg = bg_of(cpu);

	if (!tt_load(freqboost_initialized) || !bg)
		return false;
	for (int grp = 0; grp < STUNE_GROUP_COUNT; grp++) {
		if (tt_load(bg->group[grp].pending) && tarntune_wakeup_boost(grp, cpu))
			return true;
	}
	return false;
}

unsigned long freqboost_wakeup_boost(int cpu, unsigned long util)
{
	struct cpu_boost_groups *bg = bg_of(cpu);
	int ratio = 0;

	if (!tt_load(freqboost_initialized) || !bg)
		return util;
	for (int grp = 0; grp < STUNE_GROUP_COUNT; grp++) {
		if (!tt_load(bg->group[grp].pending))
			continue;
		ratio = max(ratio, tarntune_wakeup_boost(grp, cpu));
		tt_store(bg->group[grp].pending, 0U);
	}
	unsigned long cap = capacity_cpu(cpu);
	unsigned long margin = cap < util ? 0 : spc_div100((u32)((cap - util) * (unsigned long)ratio));
	trace_freqboost_wakeup_boost(cpu, ratio, util, util + margin);
	return util + margin;
}

/* ---- sysfs ---- */

static ssize_t show_vip_threshold(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", READ_ONCE(vip_threshold));
}

static ssize_t store_vip_threshold(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
				   size_t count)
{
	int val;

	if (tarn_parse_int(buf, &val))
		return -EINVAL;
	WRITE_ONCE(vip_threshold, val);
	return count;
}

static struct kobj_attribute vip_threshold_attr =
	__ATTR(vip_threshold, 0644, show_vip_threshold, store_vip_threshold);

int freqboost_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct cpu_boost_groups *bg = bg_of(cpu);
		if (!bg)
			continue;
		*bg = {};
		raw_spin_lock_init(&bg->lock);
		for (auto &g : bg->group)
			g.valid = 1;
	}
	tt_store(freqboost_initialized, true);
	if (!tarn_kobj || sysfs_create_file(tarn_kobj, &vip_threshold_attr.attr))
		pr_warn("%s: failed to create vip_threshold sysfs\n", "freqboost_init");
	return 0;
}
