/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The simulated CPUs and `current`, for tests and tools.
 */
#include <linux/types.h>

struct task_struct;

namespace sim {

/* Sets the possible, present, online and active masks to CPUs 0..n-1 (1..32). */
void set_nr_cpus(unsigned int n);

/* Runs the enclosed code "on" cpu: smp_processor_id() returns it. */
struct cpu_scope {
	explicit cpu_scope(int cpu);
	~cpu_scope();
	cpu_scope(const cpu_scope &) = delete;
	cpu_scope &operator=(const cpu_scope &) = delete;

private:
	int saved_;
};

/* Runs the enclosed code as task t: `current` returns it. */
struct task_scope {
	explicit task_scope(struct task_struct *t);
	~task_scope();
	task_scope(const task_scope &) = delete;
	task_scope &operator=(const task_scope &) = delete;

private:
	struct task_struct *saved_;
};

/*
 * A new task in the task list (a user task: no mm, no thread of its own),
 * for code that must run as some task; freed with put_task_struct().
 */
struct task_struct *task_create(const char *comm);

} // namespace sim
