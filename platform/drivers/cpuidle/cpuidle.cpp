// SPDX-License-Identifier: GPL-2.0
/*
 * The PSCI cpuidle driver and cpuidle_enter_state(), run by the
 * simulation's idle loop. The state is chosen like the menu governor
 * would with an exact prediction: the deepest one whose target residency
 * fits before the CPU's next hrtimer event. A deeper state's PSCI suspend
 * call can be made to fail (sim::cpuidle_fail_next_enter), which enters no
 * state and is counted as a cancel, as a pending interrupt does.
 */
#include <linux/kernel.h>
#include <linux/cpuidle.h>
#include <linux/cpumask.h>
#include <linux/debug-snapshot.h>
#include <linux/export.h>
#include <linux/init.h>
#include <linux/ktime.h>
#include <linux/of.h>
#include <linux/printk.h>
#include <linux/smp.h>
#include <linux/string.h>
#include <linux/tick.h>
#include <sim/cpuidle.h>
#include <atomic>

/* The profiler's hooks (debug/cpuidle_profiler.cpp). */
void cpuidle_profile_idle_begin(int index);
void cpuidle_profile_idle_end(int cancelled);

namespace {

struct cpuidle_driver psci_idle_driver = {.name = "psci_idle"};
struct cpuidle_device idle_devices[NR_CPUS];
std::atomic<bool> idle_driver_ready;
std::atomic<int> fail_next_enter[NR_CPUS];

/* State 0: a plain wait for interrupt. */
int arm_enter_idle_state(struct cpuidle_device *dev, struct cpuidle_driver *drv, int index)
{
	cpuidle_profile_idle_begin(0);
	return 0;
}

void arm_exit_idle_state(struct cpuidle_device *dev, struct cpuidle_driver *drv, int index, int entered)
{
	cpuidle_profile_idle_end(0);
}

/* Deeper states: the PSCI CPU_SUSPEND call with the state's parameter. */
int psci_enter_idle_state(struct cpuidle_device *dev, struct cpuidle_driver *drv, int index)
{
	cpuidle_profile_idle_begin(index);
	if (fail_next_enter[dev->cpu].exchange(0))
		return -EBUSY; /* the suspend call returned at once: no state entered */
	return 0;
}

void psci_exit_idle_state(struct cpuidle_device *dev, struct cpuidle_driver *drv, int index, int entered)
{
	cpuidle_profile_idle_end(entered);
}

int select_state(struct cpuidle_driver *drv)
{
	ktime_t next = tick_nohz_get_next_hrtimer();
	s64 room_us = next == KTIME_MAX ? S64_MAX : (next - ktime_get()) / NSEC_PER_USEC;
	int idx = 0;

	for (int i = 1; i < drv->state_count; i++)
		if ((s64)drv->states[i].target_residency <= room_us)
			idx = i;
	return idx;
}

void add_state(struct device_node *np)
{
	struct cpuidle_driver *drv = &psci_idle_driver;
	struct cpuidle_state *s = &drv->states[drv->state_count];
	const char *name = NULL;
	u32 v;

	if (drv->state_count >= CPUIDLE_STATE_MAX || !of_device_is_compatible(np, "arm,idle-state"))
		return;
	if (of_property_read_string(np, "idle-state-name", &name))
		name = np->name;
	strscpy(s->name, name, sizeof(s->name));
	strscpy(s->desc, name, sizeof(s->desc));
	s->exit_latency = of_property_read_u32(np, "exit-latency-us", &v) ? 0 : v;
	s->target_residency = of_property_read_u32(np, "min-residency-us", &v) ? 0 : v;
	s->psci_suspend_param = of_property_read_u32(np, "arm,psci-suspend-param", &v) ? 0 : v;
	s->enter = psci_enter_idle_state;
	s->exit = psci_exit_idle_state;
	drv->state_count++;
}

int __init psci_idle_init(void)
{
	struct cpuidle_driver *drv = &psci_idle_driver;
	struct device_node *cpu0 = of_get_cpu_node(0, NULL);

	drv->states[0] = {"WFI", "ARM WFI", 1, 1, 0, arm_enter_idle_state, arm_exit_idle_state};
	drv->state_count = 1;
	for (int i = 0; cpu0; i++) {
		struct device_node *np = of_parse_phandle(cpu0, "cpu-idle-states", i);
		if (!np)
			break;
		add_state(np);
		of_node_put(np);
	}
	of_node_put(cpu0);
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		idle_devices[cpu].cpu = cpu;
	idle_driver_ready.store(true, std::memory_order_release);
	pr_info("cpuidle: using governor menu, %d states\n", drv->state_count);
	return cpuidle_profile_init();
}
device_initcall(psci_idle_init);

} // namespace

struct cpuidle_driver *cpuidle_get_cpu_driver(struct cpuidle_device *dev)
{
	return idle_driver_ready.load(std::memory_order_acquire) ? &psci_idle_driver : NULL;
}
EXPORT_SYMBOL_GPL(cpuidle_get_cpu_driver);

struct cpuidle_device *cpuidle_get_device(unsigned int cpu)
{
	return cpu < NR_CPUS ? &idle_devices[cpu] : NULL;
}

/* The entry half of cpuidle_enter_state(); interrupts are off. */
void cpuidle_idle_enter(int cpu)
{
	struct cpuidle_device *dev = &idle_devices[cpu];
	struct cpuidle_driver *drv = cpuidle_get_cpu_driver(dev);

	if (!drv || dev->in_idle)
		return;
	int index = select_state(drv);
	struct cpuidle_state *s = &drv->states[index];
	dev->in_idle = true;
	dev->last_state_idx = index;
	dev->entered_ns = ktime_get();
	dbg_snapshot_cpuidle(s->name, index, 0, DSS_FLAG_IN);
	dev->last_enter_ret = s->enter(dev, drv, index);
}

/* The exit half, when an interrupt wakes the CPU. */
void cpuidle_idle_exit(int cpu)
{
	struct cpuidle_device *dev = &idle_devices[cpu];
	struct cpuidle_driver *drv = cpuidle_get_cpu_driver(dev);

	if (!drv || !dev->in_idle)
		return;
	int index = dev->last_state_idx;
	struct cpuidle_state *s = &drv->states[index];
	s64 us = (ktime_get() - dev->entered_ns) / NSEC_PER_USEC;
	dev->in_idle = false;
	dev->last_residency = (int)min_t(s64, us, INT_MAX);
	s->exit(dev, drv, index, dev->last_enter_ret);
	dbg_snapshot_cpuidle(s->name, dev->last_enter_ret ? dev->last_enter_ret : index, dev->last_residency,
			     DSS_FLAG_OUT);
}

void cpuidle_idle_interrupt(int cpu)
{
	if (cpu < 0 || cpu >= NR_CPUS || !idle_devices[cpu].in_idle)
		return;
	cpuidle_idle_exit(cpu);
	cpuidle_idle_enter(cpu);
}

namespace sim {

void cpuidle_fail_next_enter(int cpu)
{
	if (cpu >= 0 && cpu < NR_CPUS)
		fail_next_enter[cpu].store(1);
}

} // namespace sim
