// The cpu controller: task groups by directory name under the root, the
// attach path with its can_attach check (the extension's frequency-boost
// accounting hook) and the move of a task into its new group.
#include "kernel/sched/sched.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include "sched_sim.h"
#include <linux/slab.h>
#include <linux/string.h>

// Keeps the table of task groups and moves tasks between them. An attach looks the group up by
// name, creating it if needed, wraps the single task and its destination in a taskset for the
// can_attach step, and then changes the task's group under its run-queue lock. Groups other than
// the static root are heap objects that stay in the table once linked.
struct cgroup_taskset {
	struct task_struct *task;
	struct cgroup_subsys_state *dst;
	bool done;
};

struct task_group root_task_group;
static DEFINE_RAW_SPINLOCK(task_groups_lock);
static struct task_group *task_groups[32];  /* root first; task_groups_lock */
static int nr_task_groups;

static struct task_group *tg_alloc(const char *name)
{
	auto *tg = (struct task_group *)kzalloc(sizeof(struct task_group), GFP_KERNEL);

	if (!tg)
		return NULL;
	strscpy(tg->name, name, sizeof(tg->name));
	return tg;
}

// Fills in the group's embedded cgroup objects and appends it to the table. The links point into
// the group itself, so it must not be copied or moved afterwards. Ids are the table index plus
// one: the root gets 1 and "foreground", linked next, gets 2.
static void tg_link(struct task_group *tg)
{
	tg->kn.name = tg->name;
	tg->cgrp.kn = &tg->kn;
	tg->cgrp.id = nr_task_groups + 1;
	tg->css.cgroup = &tg->cgrp;
	tg->css.id = nr_task_groups + 1;
	tg->css.parent = tg == &root_task_group ? NULL : &root_task_group.css;
	task_groups[nr_task_groups++] = tg;
}

void sched_cgroup_init(void)
{
	strscpy(root_task_group.name, "/", sizeof(root_task_group.name));
	tg_link(&root_task_group);
	for (const char *name : {"foreground", "background", "top-app"}) {
		struct task_group *tg = tg_alloc(name);
		BUG_ON(!tg);
		tg_link(tg);
	}
}

// A null or empty name, "/" and "root" all mean the root group. NULL means not found, or with
// create set, no memory or a full table.
struct task_group *sched_find_task_group(const char *name, bool create)
{
	unsigned long flags;
	struct task_group *found = NULL;

	if (!name || !*name || !strcmp(name, "/") || !strcmp(name, "root"))
		return &root_task_group;
	raw_spin_lock_irqsave(&task_groups_lock, flags);
	for (int i = 0; i < nr_task_groups; i++) {
		if (!strcmp(task_groups[i]->name, name)) {
			found = task_groups[i];
			break;
		}
	}
	raw_spin_unlock_irqrestore(&task_groups_lock, flags);
	if (found || !create)
		return found;
	// Allocated with the spinlock dropped, because a GFP_KERNEL allocation may sleep.
	struct task_group *tg = tg_alloc(name);
	if (!tg)
		return NULL;
	raw_spin_lock_irqsave(&task_groups_lock, flags);
	if (nr_task_groups < (int)ARRAY_SIZE(task_groups)) {
		tg_link(tg);
		found = tg;
	}
	raw_spin_unlock_irqrestore(&task_groups_lock, flags);
	if (!found)
		kfree(tg);
	return found;
}

struct cgroup_subsys_state *task_css(struct task_struct *task, int subsys_id)
{
	struct task_group *tg = READ_ONCE(task->sched_task_group);

	if (subsys_id != cpu_cgrp_id)
		return NULL;
	return tg ? &tg->css : &root_task_group.css;
}

struct task_struct *cgroup_taskset_first(struct cgroup_taskset *tset, struct cgroup_subsys_state **dst_cssp)
{
	tset->done = false;
	*dst_cssp = tset->dst;
	return tset->task;
}

// The set holds one task, which cgroup_taskset_first already returned, so iteration ends here.
struct task_struct *cgroup_taskset_next(struct cgroup_taskset *tset, struct cgroup_subsys_state **dst_cssp)
{
	return NULL;
}

/* The platform's check of every task passed; the extension counts and never refuses. */
static int cpu_cgroup_can_attach(struct cgroup_taskset *tset)
{
	freqboost_can_attach(tset);
	return 0;
}

static void sched_move_task(struct task_struct *p, struct task_group *tg)
{
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);

	update_rq_clock(rq);
	bool queued = task_on_rq_queued(p);
	bool running = task_current(rq, p);
	// A task's class may account it to its group, so it leaves the queue under the old group and
	// returns under the new one. The class hooks are called directly, which bypasses the
	// simulation notices in the core's dequeue_task and enqueue_task.
	if (queued)
		p->sched_class->dequeue_task(rq, p, DEQUEUE_SAVE | DEQUEUE_MOVE | DEQUEUE_NOCLOCK);
	if (running)
		p->sched_class->put_prev_task(rq, p);
	WRITE_ONCE(p->sched_task_group, tg);
	if (queued)
		p->sched_class->enqueue_task(rq, p, ENQUEUE_RESTORE | ENQUEUE_MOVE | ENQUEUE_NOCLOCK);
	if (running)
		p->sched_class->set_next_task(rq, p);
	task_rq_unlock(rq, p, &rf);
}

int sched_cgroup_attach(struct task_struct *p, const char *name)
{
	struct task_group *tg = sched_find_task_group(name, true);

	if (!tg)
		return -ENOMEM;
	struct cgroup_taskset tset = {p, &tg->css, false};
	int ret = cpu_cgroup_can_attach(&tset);
	if (ret)
		return ret;
	sched_move_task(p, tg);
	return 0;
}
