/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The simulated CPUs. smp_processor_id() is the CPU the calling thread runs
 * "on": set by whoever runs code there (a kthread bound to a CPU, a worker
 * of a per-CPU workqueue, a timer firing on its CPU, sim::cpu_scope in a
 * test). Cross-CPU calls run the function synchronously in interrupt
 * context "on" the target CPU; the _async form runs it from the simulation
 * loop.
 */
#include <linux/compiler.h>
#include <linux/types.h>
#include <linux/errno.h>
#include <linux/preempt.h>
#include <linux/cpumask.h>

typedef void (*smp_call_func_t)(void *info);
typedef bool (*smp_cond_func_t)(int cpu, void *info);

#define CSD_FLAG_LOCK 0x01
#define CSD_FLAG_SYNCHRONOUS 0x02

struct __call_single_data {
	struct __call_single_data *__next; /* on the target CPU's queue */
	smp_call_func_t func;
	void *info;
	unsigned int flags;
};
typedef struct __call_single_data call_single_data_t;

int __smp_processor_id(void);
#define raw_smp_processor_id() __smp_processor_id()
#define smp_processor_id() __smp_processor_id()
#define get_cpu() ({ preempt_disable(); __smp_processor_id(); })
#define put_cpu() preempt_enable()

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
/* -EBUSY while csd is still queued from an earlier call. */
int smp_call_function_single_async(int cpu, call_single_data_t *csd);
int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait);
void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait);
void smp_call_function(smp_call_func_t func, void *info, int wait);
void on_each_cpu(smp_call_func_t func, void *info, int wait);
void on_each_cpu_mask(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait);
void on_each_cpu_cond(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait, gfp_t gfp_flags);
void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   gfp_t gfp_flags, const struct cpumask *mask);
/* Runs the CPU's queued asynchronous calls now (the IPI handler). */
void flush_smp_call_function_queue(int cpu);
void kick_all_cpus_sync(void);
void wake_up_all_idle_cpus(void);

#define num_booting_cpus() num_online_cpus()
