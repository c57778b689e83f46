// SPDX-License-Identifier: GPL-2.0
/*
 * The soft-lockup detector of 5.4 in virtual time. Each online CPU runs a
 * hrtimer every sample period (2 * watchdog_thresh / 5 seconds); the timer
 * queues CPU-stop work that stamps the CPU's touch timestamp, so the stamp
 * only moves while the CPU still reaches its scheduling points. A timer that
 * finds the stamp older than 2 * watchdog_thresh seconds reports
 * "BUG: soft lockup", once per stuck task, and panics with softlockup_panic.
 *
 * The timer runs in hardirq context, where the stand-in's `current` is the
 * idle task; the report names the task the CPU was running, as the kernel's
 * interrupted `current`.
 */
#include "kernel/sched/sched.h"
#include <asm/ptrace.h>
#include <linux/completion.h>
#include <linux/cpumask.h>
#include <linux/dov_debug_built.h>
#include <linux/hrtimer.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/panic.h>
#include <linux/percpu.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/sched/clock.h>
#include <linux/smp.h>
#include <linux/stop_machine.h>
#include <linux/sysctl.h>
#include <sim/cpu.h>

int watchdog_thresh = 10;
int softlockup_panic;
/*
 * Off unless the command line asks for it ("softlockup_detector", or
 * "softlockup_panic=1"): its per-CPU timers would otherwise tick through
 * every simulation and every workload figure.
 */
static bool soft_watchdog_enabled;

struct watchdog_cpu {
	struct hrtimer hrtimer;
	unsigned long touch_ts;          /* seconds; 0: stamp at the next period */
	struct completion softlockup_completion;
	struct cpu_stop_work softlockup_stop_work;
	bool soft_watchdog_warn;         /* reported for softlockup_task_ptr_saved */
	struct task_struct *softlockup_task_ptr_saved;
	bool started;
};

/* Each CPU's fields are touched only on that CPU (its timer and its stopper). */
static struct watchdog_cpu watchdog_cpus[NR_CPUS];

static u64 sample_period;

static unsigned long get_timestamp(void)
{
	return (unsigned long)(local_clock() / NSEC_PER_SEC);
}

static int get_softlockup_thresh(void)
{
	return watchdog_thresh * 2;
}

static void set_sample_period(void)
{
	sample_period = (u64)get_softlockup_thresh() * (NSEC_PER_SEC / 5);
}

static void __touch_watchdog(void)
{
	watchdog_cpus[smp_processor_id()].touch_ts = get_timestamp();
}

/* Seconds the CPU has been stuck past the threshold's start, or 0. */
static int is_softlockup(unsigned long touch_ts)
{
	unsigned long now = get_timestamp();

	if (softlockup_panic || soft_watchdog_enabled) {
		if (time_after(now, touch_ts + get_softlockup_thresh()))
			return (int)(now - touch_ts);
	}
	return 0;
}

/* The stopper ran: the CPU is scheduling. */
static int softlockup_fn(void *data)
{
	struct watchdog_cpu *wd = &watchdog_cpus[smp_processor_id()];

	__touch_watchdog();
	complete(&wd->softlockup_completion);
	return 0;
}

/* What the timer interrupt interrupted, as far as the stand-in knows it. */
static noinline void interrupted_regs(struct pt_regs *regs)
{
	memset(regs, 0, sizeof(*regs));
	regs->pc = (u64)(uintptr_t)__builtin_return_address(0);
	regs->regs[30] = regs->pc;
	regs->sp = (u64)(uintptr_t)__builtin_frame_address(0);
	regs->pstate = PSR_MODE_EL1h;
}

static enum hrtimer_restart watchdog_timer_fn(struct hrtimer *hrtimer)
{
	int cpu = smp_processor_id();
	struct watchdog_cpu *wd = &watchdog_cpus[cpu];
	unsigned long touch_ts = wd->touch_ts;
	struct task_struct *curr = cpu_curr(cpu);
	struct pt_regs regs;
	int duration;

	if (!soft_watchdog_enabled)
		return HRTIMER_NORESTART;

	/* Ask the stopper for a new stamp unless the last request is still pending. */
	if (completion_done(&wd->softlockup_completion)) {
		reinit_completion(&wd->softlockup_completion);
		stop_one_cpu_nowait(cpu, softlockup_fn, NULL, &wd->softlockup_stop_work);
	}
	hrtimer_forward_now(hrtimer, ns_to_ktime(sample_period));

	if (touch_ts == 0) {
		__touch_watchdog();
		return HRTIMER_RESTART;
	}

	duration = is_softlockup(touch_ts);
	if (likely(!duration)) {
		wd->soft_watchdog_warn = false;
		return HRTIMER_RESTART;
	}

	/* Once per stuck task: another task on the CPU starts a new count. */
	if (wd->soft_watchdog_warn) {
		if (wd->softlockup_task_ptr_saved != curr) {
			wd->soft_watchdog_warn = false;
			__touch_watchdog();
		}
		return HRTIMER_RESTART;
	}

	printk(KERN_SOH "J" "BUG: soft lockup - CPU#%d stuck for %us! [%s:%d]\n", cpu, duration, curr->comm,
	       task_pid_nr(curr));
	dovdbg_base_built_set_task_in_soft_lockup(curr);
	dovdbg_base_built_set_cpu_in_soft_lockup(cpu);
	wd->softlockup_task_ptr_saved = curr;
	interrupted_regs(&regs);
	show_regs_auto_comment(&regs, softlockup_panic != 0);
	add_taint(TAINT_SOFTLOCKUP, LOCKDEP_NOW_UNRELIABLE);
	if (softlockup_panic) {
		dovdbg_exin_set_fault(2, (unsigned long)regs.pc, &regs);
		dovdbg_exin_set_backtrace(&regs);
		panic("softlockup: hung tasks");
	}
	wd->soft_watchdog_warn = true;
	return HRTIMER_RESTART;
}

static void watchdog_enable(unsigned int cpu)
{
	struct watchdog_cpu *wd = &watchdog_cpus[cpu];

	init_completion(&wd->softlockup_completion);
	complete(&wd->softlockup_completion);
	hrtimer_init(&wd->hrtimer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	wd->hrtimer.function = watchdog_timer_fn;
	wd->touch_ts = 0;
	wd->started = true;
	hrtimer_start(&wd->hrtimer, ns_to_ktime(sample_period), HRTIMER_MODE_REL_PINNED_HARD);
}

static int __init softlockup_panic_setup(char *str)
{
	softlockup_panic = (int)simple_strtoul(str, NULL, 0);
	if (softlockup_panic)
		soft_watchdog_enabled = true;
	return 1;
}
__setup("softlockup_panic=", softlockup_panic_setup);

static int __init nosoftlockup_setup(char *str)
{
	soft_watchdog_enabled = false;
	return 1;
}
__setup("nosoftlockup", nosoftlockup_setup);

static int __init softlockup_detector_setup(char *str)
{
	soft_watchdog_enabled = true;
	return 1;
}
__setup("softlockup_detector", softlockup_detector_setup);

static struct ctl_table watchdog_table[] = {
	{
		.procname = "softlockup_panic",
		.data = &softlockup_panic,
		.maxlen = sizeof(int),
		.mode = 0644,
		.proc_handler = proc_dointvec_minmax,
		.extra1 = SYSCTL_ZERO,
		.extra2 = SYSCTL_ONE,
	},
	{}
};
static struct ctl_table_header *watchdog_header;

/* The kernel starts the detector once the CPUs are up; here each timer is started on its CPU. */
static int __init lockup_detector_init(void)
{
	unsigned int cpu;

	watchdog_header = register_sysctl("kernel", watchdog_table);
	if (!soft_watchdog_enabled)
		return 0;
	set_sample_period();
	for_each_online_cpu(cpu) {
		unsigned long flags;

		sim::cpu_scope cs((int)cpu);
		local_irq_save(flags);
		watchdog_enable(cpu);
		local_irq_restore(flags);
	}
	return 0;
}
core_initcall(lockup_detector_init);
