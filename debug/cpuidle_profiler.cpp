// SPDX-License-Identifier: GPL-2.0
/*
 * The cpuidle profiler: per CPU and idle state, entries, cancelled entries
 * and residency, as totals since start-up (time_in_state) and over a
 * profiling window a user starts and stops (profile), under device
 * cpuidle_profiler of class "cpuidle".
 *
 * The live statistics of a CPU are written only by that CPU in its idle
 * path with interrupts off; readers and the profile control copy them
 * without locks, so a report may mix values from either side of an idle
 * period. Writers of "profile" are not serialised against each other.
 */
#include <linux/kernel.h>
#include <linux/cpuidle.h>
#include <linux/cpumask.h>
#include <linux/device.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/smp.h>
#include <linux/sysfs.h>

namespace {

struct cpuidle_stats {
	u32 entry_count;
	u32 cancel_count;
	u64 time; /* us */
};

struct cpuidle_profile_info {
	u64 last_entry_time; /* ns; 0 outside a profiled idle period */
	int cur_state;
	struct cpuidle_stats state[CPUIDLE_STATE_MAX];
};

struct cpuidle_profile_info *cpu_idle_info; /* [NR_CPUS], live */
struct cpuidle_profile_info *profile_info;  /* [NR_CPUS], snapshot, then difference */
u64 cpuidle_init_time;
int state_count;
u64 profile_time; /* start time while profiling, then the duration */
int profiling;
bool profile_initialized;

struct device_class *idle_class;
struct device *cpuidle_profiler_dev;

void do_nothing(void *unused)
{
}

/* The report of @info over @total_us; at most one page. */
ssize_t show_sysfs_result(struct cpuidle_profile_info *info, s64 total_us, char *buf)
{
	ssize_t n = 0;
	int cpu;

	n += scnprintf(buf + n, PAGE_SIZE - n, "format : [cpu] [entry_count] [cancel_count] [time] [(ratio)]\n\n");
	for (int i = 0; i < state_count; i++) {
		n += scnprintf(buf + n, PAGE_SIZE - n, "[state%d]\n", i);
		for_each_possible_cpu(cpu) {
			const struct cpuidle_stats *st = &info[cpu].state[i];
			n += scnprintf(buf + n, PAGE_SIZE - n, "cpu%d %d %d %lld (%d%%)\n", cpu, st->entry_count,
				       st->cancel_count, (long long)st->time,
				       total_us ? (int)((s64)st->time * 100 / total_us) : 0);
		}
		n += scnprintf(buf + n, PAGE_SIZE - n, "\n");
	}
	n += scnprintf(buf + n, PAGE_SIZE - n, "(total %lldus)\n", (long long)total_us);
	return n;
}

ssize_t show_time_in_state(struct device *dev, struct device_attribute *attr, char *buf)
{
	s64 total = (ktime_get() - cpuidle_init_time) / NSEC_PER_USEC;

	return show_sysfs_result(cpu_idle_info, total, buf);
}

ssize_t show_profile(struct device *dev, struct device_attribute *attr, char *buf)
{
	if (READ_ONCE(profiling))
		return scnprintf(buf, PAGE_SIZE, "Profile is ongoing\n");
	return show_sysfs_result(profile_info, (s64)profile_time / NSEC_PER_USEC, buf);
}

void cpuidle_profile_start(void)
{
	int cpu;

	for_each_possible_cpu(cpu)
		memcpy(profile_info[cpu].state, cpu_idle_info[cpu].state, sizeof(profile_info[cpu].state));
	profile_time = ktime_get();
}

void cpuidle_profile_stop(void)
{
	int cpu;

	for_each_possible_cpu(cpu)
		for (int i = 0; i < state_count; i++) {
			struct cpuidle_stats *snap = &profile_info[cpu].state[i];
			const struct cpuidle_stats *live = &cpu_idle_info[cpu].state[i];
			snap->entry_count = live->entry_count - snap->entry_count;
			snap->cancel_count = live->cancel_count - snap->cancel_count;
			snap->time = live->time - snap->time;
		}
	profile_time = ktime_get() - profile_time;
}

ssize_t store_profile(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	int input;

	if (sscanf(buf, "%d", &input) != 1)
		return -EINVAL;
	input = !!input;
	if (input == READ_ONCE(profiling))
		return count;
	WRITE_ONCE(profiling, input);
	/* CPUs sitting in idle close their current period before the copy. */
	smp_call_function(do_nothing, NULL, 1);
	if (input)
		cpuidle_profile_start();
	else
		cpuidle_profile_stop();
	return count;
}

DEVICE_ATTR(time_in_state, 0444, show_time_in_state, NULL);
DEVICE_ATTR(profile, 0644, show_profile, store_profile);

struct attribute *cpuidle_profile_attrs[] = {
	&dev_attr_profile.attr,
	&dev_attr_time_in_state.attr,
	NULL,
};

const struct attribute_group cpuidle_profile_group = {
	.attrs = cpuidle_profile_attrs,
};

} // namespace

void cpuidle_profile_idle_begin(int index)
{
	if (!READ_ONCE(profile_initialized) || index < 0 || index >= CPUIDLE_STATE_MAX)
		return;
	struct cpuidle_profile_info *info = &cpu_idle_info[raw_smp_processor_id()];
	info->last_entry_time = ktime_get();
	info->cur_state = index;
	info->state[index].entry_count++;
}

void cpuidle_profile_idle_end(int cancelled)
{
	if (!READ_ONCE(profile_initialized))
		return;
	struct cpuidle_profile_info *info = &cpu_idle_info[raw_smp_processor_id()];
	if (!info->last_entry_time)
		return;
	if (cancelled) {
		info->state[info->cur_state].cancel_count++;
		return;
	}
	info->state[info->cur_state].time += (ktime_get() - info->last_entry_time) / NSEC_PER_USEC;
	info->last_entry_time = 0;
}

int cpuidle_profile_init(void)
{
	struct cpuidle_driver *drv = cpuidle_get_cpu_driver(cpuidle_get_device(0));
	int ret;

	cpu_idle_info = (struct cpuidle_profile_info *)kcalloc(NR_CPUS, sizeof(*cpu_idle_info), GFP_KERNEL);
	profile_info = (struct cpuidle_profile_info *)kcalloc(NR_CPUS, sizeof(*profile_info), GFP_KERNEL);
	if (!cpu_idle_info || !profile_info) {
		kfree(cpu_idle_info);
		kfree(profile_info);
		cpu_idle_info = profile_info = NULL;
		return -ENOMEM;
	}
	cpuidle_init_time = ktime_get();
	state_count = drv ? min(drv->state_count, CPUIDLE_STATE_MAX) : 0;
	WRITE_ONCE(profile_initialized, true);

	idle_class = class_create(THIS_MODULE, "cpuidle");
	if (IS_ERR_OR_NULL(idle_class))
		return 0;
	cpuidle_profiler_dev = device_create(idle_class, NULL, 0, NULL, "cpuidle_profiler");
	if (IS_ERR_OR_NULL(cpuidle_profiler_dev))
		return 0;
	ret = sysfs_create_group(&cpuidle_profiler_dev->kobj, &cpuidle_profile_group);
	if (ret) {
		pr_err("%s: failed to create sysfs group\n", __func__);
		return ret;
	}
	return 0;
}
