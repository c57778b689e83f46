/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Control groups, as far as the scheduler meets them: the cpu controller's
 * hierarchy of one level under the root ("foreground", "background",
 * "top-app" exist from boot, other names are created on first use). A
 * task's group is read under rcu_read_lock(); groups are never freed.
 */
#include <linux/types.h>
#include <linux/list.h>
#include <linux/rcupdate.h>

struct task_struct;

enum cgroup_subsys_id {
	cpu_cgrp_id,
	CGROUP_SUBSYS_COUNT,
};

struct kernfs_node {
	const char *name;
};

struct cgroup {
	int id;
	struct kernfs_node *kn;
};

struct cgroup_subsys_state {
	struct cgroup *cgroup;
	struct cgroup_subsys_state *parent;
	int id;   /* 1 for the root, then in creation order */
};

/* The tasks of one attach operation, each with its destination group. */
struct cgroup_taskset;

struct cgroup_subsys_state *task_css(struct task_struct *task, int subsys_id);

/* Iterates the taskset: task and its destination css. */
struct task_struct *cgroup_taskset_first(struct cgroup_taskset *tset, struct cgroup_subsys_state **dst_cssp);
struct task_struct *cgroup_taskset_next(struct cgroup_taskset *tset, struct cgroup_subsys_state **dst_cssp);
#define cgroup_taskset_for_each(task, dst_css, tset) \
	for ((task) = cgroup_taskset_first((tset), &(dst_css)); (task); (task) = cgroup_taskset_next((tset), &(dst_css)))

static inline const char *cgroup_name_of(struct cgroup *cgrp) { return cgrp->kn ? cgrp->kn->name : ""; }
