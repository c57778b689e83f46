/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * cpuidle: one driver for all CPUs with the idle states of the tree (state
 * 0 is WFI; deeper ones from CPU 0's "cpu-idle-states", compatible
 * "arm,idle-state"). The simulation's idle loop enters a state when a CPU
 * has nothing to run and leaves it when an interrupt wakes the CPU, so
 * cpuidle_enter_state() is split at the wait: the state's enter callback
 * runs its entry half, the exit half runs when the CPU wakes.
 */
#include <linux/types.h>

#define CPUIDLE_STATE_MAX 10
#define CPUIDLE_NAME_LEN 16
#define CPUIDLE_DESC_LEN 32

struct cpuidle_device;
struct cpuidle_driver;

struct cpuidle_state {
	char name[CPUIDLE_NAME_LEN];
	char desc[CPUIDLE_DESC_LEN];
	unsigned int exit_latency;     /* us */
	unsigned int target_residency; /* us */
	u32 psci_suspend_param;        /* arm,psci-suspend-param */
	/* Entry half: 0 when the state was entered, else an error (the exit half then cancels). */
	int (*enter)(struct cpuidle_device *dev, struct cpuidle_driver *drv, int index);
	/* Exit half, when the CPU wakes: @entered is the entry half's result. */
	void (*exit)(struct cpuidle_device *dev, struct cpuidle_driver *drv, int index, int entered);
};

struct cpuidle_driver {
	const char *name;
	struct cpuidle_state states[CPUIDLE_STATE_MAX];
	int state_count;
};

struct cpuidle_device {
	unsigned int cpu;
	int last_state_idx;   /* the state being (or last) entered */
	int last_enter_ret;   /* its entry half's result */
	u64 entered_ns;       /* ktime at entry */
	int last_residency;   /* us of the last idle period */
	bool in_idle;
};

/* The driver of @cpu, NULL before the idle driver started. */
struct cpuidle_driver *cpuidle_get_cpu_driver(struct cpuidle_device *dev);
struct cpuidle_device *cpuidle_get_device(unsigned int cpu);
/* The platform's PSCI idle-driver start-up's hook (debug/: the cpuidle profiler). */
int cpuidle_profile_init(void);
