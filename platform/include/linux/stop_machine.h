/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * CPU-stop work: a function run by a CPU's stopper, the highest-priority
 * task there. Queued work makes the stopper runnable (it counts in the run
 * queue's nr_running) and it runs at the CPU's next scheduling point, with
 * preemption disabled, in queueing order.
 */
#include <linux/list.h>

typedef int (*cpu_stop_fn_t)(void *arg);

struct cpu_stop_done;

struct cpu_stop_work {
	struct list_head list;
	cpu_stop_fn_t fn;
	void *arg;
	struct cpu_stop_done *done;
};

/* Queues fn(arg) on cpu; false when cpu's stopper is not running (cpu offline). */
bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work_buf);
