// The cpufreq core and the platform's cpufreq driver (5.4 semantics): one
// policy per coregroup from the CPUs' operating points, the policy and
// transition notifier chains, the governor registry and its life cycle,
// frequency targets with their relations, and the per-CPU utilisation hooks.
#include <linux/arch_topology.h>
#include <linux/cpu.h>
#include <linux/cpufreq.h>
#include <linux/init.h>
#include <linux/mutex.h>
#include <linux/pm_opp.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/topology.h>
#include <deque>
#include <mutex>
#include <sim/cpufreq.h>
#include "../sched/sched_sim.h"
#include <linux/sched.h>
#include <linux/timekeeping.h>
#include "../drivers/base/base.h"

namespace {

// Drives the frequency of each coregroup through one policy. cpufreq_online() builds a policy's
// table from the operating points, publishes it for its related CPUs and starts a governor, which
// then asks for frequencies through the driver-target functions. Those pick a table entry, charge
// the elapsed time to the old frequency, switch between two transition notifications and log the
// request. Governor and limit changes, from sysfs or from the sim functions, run with the policy's
// rwsem held for writing. The governor list has its own mutex, and stats_lock covers the request
// log and the residency counters.
BLOCKING_NOTIFIER_HEAD(cpufreq_policy_notifier_list);
BLOCKING_NOTIFIER_HEAD(cpufreq_transition_notifier_list);

DEFINE_MUTEX(cpufreq_governor_mutex);
LIST_HEAD(cpufreq_governor_list);   /* cpufreq_governor_mutex */

/* Policies by CPU; written once per policy at creation, then read locklessly. */
struct cpufreq_policy *cpufreq_cpu_data[NR_CPUS];

/* Per-CPU utilisation hooks, published with release stores. */
struct update_util_data *cpufreq_update_util_data[NR_CPUS];

/*
 * The governor a new policy starts with when it is registered, else the
 * stand-in; "cpufreq.default_governor=" on the command line (the tree's
 * bootargs included) names another.
 */
char default_governor[CPUFREQ_NAME_LEN] = "energy_step";
// Registered at core initcall level at the end of the file, so it is in the list when policies are
// created at device level.
const char *const fallback_governor = "performance";

/* Request log and time at each frequency, for tests and tools. */
std::mutex stats_lock;
std::deque<sim::cpufreq_request> request_log;  /* stats_lock */
#define REQUEST_LOG_MAX 4096
struct policy_stats {
	u64 since;                 /* stats_lock: when cur was set */
	std::vector<u64> ns;       /* stats_lock: per table entry */
};
policy_stats stats[NR_CPUS];  /* by policy CPU */

// Must run before policy->cur changes, because the entry to charge is found by cur. With since at
// 100 and now at 350, the old frequency's counter grows by 250 and since becomes 350.
void account_residency(struct cpufreq_policy *policy, unsigned int new_freq)
{
	std::lock_guard<std::mutex> g(stats_lock);
	policy_stats &ps = stats[policy->cpu];
	u64 now = ktime_get_ns();
	int idx = 0;
	for (const cpufreq_frequency_table *pos = policy->freq_table; pos->frequency != CPUFREQ_TABLE_END; pos++, idx++) {
		if (pos->frequency == policy->cur && (size_t)idx < ps.ns.size()) {
			ps.ns[idx] += now - ps.since;
			break;
		}
	}
	ps.since = now;
	(void)new_freq;
}

// Keeps the target as the caller gave it, before clamping, next to the frequency in force at the
// time of logging and the task that asked.
void log_request(struct cpufreq_policy *policy, unsigned int target, unsigned int relation)
{
	std::lock_guard<std::mutex> g(stats_lock);
	// The log holds at most 4096 entries; the oldest makes room for the newest.
	if (request_log.size() >= REQUEST_LOG_MAX)
		request_log.pop_front();
	request_log.push_back({ktime_get_ns(), policy->cpu, target, relation, policy->cur, current->pid, current->comm});
}

// The caller holds cpufreq_governor_mutex. Case is ignored, so "Performance" finds "performance".
struct cpufreq_governor *find_governor(const char *name)
{
	struct cpufreq_governor *t;

	list_for_each_entry(t, &cpufreq_governor_list, governor_list)
		if (!strncasecmp(name, t->name, CPUFREQ_NAME_LEN))
			return t;
	return NULL;
}

} // namespace

/* ---- notifiers ---- */

int cpufreq_register_notifier(struct notifier_block *nb, unsigned int list)
{
	switch (list) {
	case CPUFREQ_TRANSITION_NOTIFIER:
		return blocking_notifier_chain_register(&cpufreq_transition_notifier_list, nb);
	case CPUFREQ_POLICY_NOTIFIER:
		return blocking_notifier_chain_register(&cpufreq_policy_notifier_list, nb);
	}
	return -EINVAL;
}

int cpufreq_unregister_notifier(struct notifier_block *nb, unsigned int list)
{
	switch (list) {
	case CPUFREQ_TRANSITION_NOTIFIER:
		return blocking_notifier_chain_unregister(&cpufreq_transition_notifier_list, nb);
	case CPUFREQ_POLICY_NOTIFIER:
		return blocking_notifier_chain_unregister(&cpufreq_policy_notifier_list, nb);
	}
	return -EINVAL;
}

/* ---- governors ---- */

int cpufreq_register_governor(struct cpufreq_governor *governor)
{
	if (!governor)
		return -EINVAL;
	mutex_lock(&cpufreq_governor_mutex);
	// Stays -EEXIST if a governor of that name, in whatever case, is already listed.
	int err = -EEXIST;
	if (!find_governor(governor->name)) {
		err = 0;
		list_add(&governor->governor_list, &cpufreq_governor_list);
	}
	mutex_unlock(&cpufreq_governor_mutex);
	return err;
}

static void cpufreq_exit_governor(struct cpufreq_policy *policy);

void cpufreq_unregister_governor(struct cpufreq_governor *governor)
{
	if (!governor)
		return;
	// Policies running this governor stop it before it leaves the list. They are then left without
	// a governor until one is set again.
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		struct cpufreq_policy *policy = cpufreq_cpu_data[cpu];
		// Related CPUs share one policy pointer, so comparing with policy->cpu handles each policy
		// once.
		if (policy && policy->cpu == cpu && policy->governor == governor) {
			down_write(&policy->rwsem);
			cpufreq_exit_governor(policy);
			up_write(&policy->rwsem);
		}
	}
	mutex_lock(&cpufreq_governor_mutex);
	list_del(&governor->governor_list);
	mutex_unlock(&cpufreq_governor_mutex);
}

// Undoes cpufreq_start_governor() in reverse order, stop before exit. The caller holds the
// policy's rwsem for writing; a policy without a governor is left as it is.
static void cpufreq_exit_governor(struct cpufreq_policy *policy)
{
	struct cpufreq_governor *gov = policy->governor;

	if (!gov)
		return;
	if (gov->stop)
		gov->stop(policy);
	if (gov->exit)
		gov->exit(policy);
	policy->governor = NULL;
}

// Expects the previous governor to be gone already. The order is init, start, limits; a failed
// start is undone with exit, and after either failure policy->governor is NULL.
static int cpufreq_start_governor(struct cpufreq_policy *policy, struct cpufreq_governor *gov)
{
	// Set before the callbacks run, so they can already reach the governor through the policy.
	policy->governor = gov;
	if (gov->init) {
		int ret = gov->init(policy);
		if (ret) {
			policy->governor = NULL;
			return ret;
		}
	}
	if (gov->start) {
		int ret = gov->start(policy);
		if (ret) {
			if (gov->exit)
				gov->exit(policy);
			policy->governor = NULL;
			return ret;
		}
	}
	// Applies the current limits at once; for the performance governor this call is what sets the
	// frequency.
	if (gov->limits)
		gov->limits(policy);
	strscpy(policy->last_governor, gov->name, CPUFREQ_NAME_LEN);
	/* Energy-aware placement follows the governors, as 5.4's rebuild on a governor change. */
	sched_energy_rebuild();
	return 0;
}

int cpufreq_set_governor_by_name(struct cpufreq_policy *policy, const char *name)
{
	mutex_lock(&cpufreq_governor_mutex);
	struct cpufreq_governor *gov = find_governor(name);
	// Released before the rwsem is taken. sysfs handlers take this mutex with the rwsem already
	// held, so nesting them the other way round here could deadlock.
	mutex_unlock(&cpufreq_governor_mutex);
	if (!gov)
		return -EINVAL;
	down_write(&policy->rwsem);
	cpufreq_exit_governor(policy);
	int ret = cpufreq_start_governor(policy, gov);
	up_write(&policy->rwsem);
	return ret;
}

/* ---- frequency ---- */

int cpufreq_frequency_table_target(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation)
{
	const struct cpufreq_frequency_table *pos;
	// The first entry within the limits becomes the starting choice and later ones replace it if
	// the relation prefers them, so the table need not be sorted. With 300, 600 and 900 and a
	// target of 700, L gives 900, H gives 600 and the default, closest, gives 600.
	int best = -1;

	if (!policy->freq_table)
		return -EINVAL;
	target_freq = clamp(target_freq, policy->min, policy->max);
	for (pos = policy->freq_table; pos->frequency != CPUFREQ_TABLE_END; pos++) {
		unsigned int f = pos->frequency;
		// Limits never exceed cpuinfo.max_freq, so a turbo point above that is passed over here.
		if (f == CPUFREQ_ENTRY_INVALID || f < policy->min || f > policy->max)
			continue;
		int idx = (int)(pos - policy->freq_table);
		if (best < 0) {
			best = idx;
			continue;
		}
		unsigned int bf = policy->freq_table[best].frequency;
		switch (relation) {
		case CPUFREQ_RELATION_L:
			/* lowest at or above the target; else the highest below it */
			if ((f >= target_freq && (bf < target_freq || f < bf)) || (bf < target_freq && f > bf))
				best = idx;
			break;
		case CPUFREQ_RELATION_H:
			/* highest at or below the target; else the lowest above it */
			if ((f <= target_freq && (bf > target_freq || f > bf)) || (bf > target_freq && f < bf))
				best = idx;
			break;
		default:
			// The comparison is strict, so on a tie the entry found first stays: for 750 between
			// 600 and 900, whichever comes earlier in the table.
			if (abs_diff(f, target_freq) < abs_diff(bf, target_freq))
				best = idx;
			break;
		}
	}
	return best >= 0 ? best : -EINVAL;
}

// Only looks the frequency up and remembers the answer; nothing is switched. If no entry fits the
// limits, the clamped target is returned and the cached values stay as they were.
unsigned int cpufreq_driver_resolve_freq(struct cpufreq_policy *policy, unsigned int target_freq)
{
	target_freq = clamp(target_freq, policy->min, policy->max);
	int idx = cpufreq_frequency_table_target(policy, target_freq, CPUFREQ_RELATION_L);
	if (idx < 0)
		return target_freq;
	policy->cached_target_freq = target_freq;
	policy->cached_resolved_idx = idx;
	return policy->freq_table[idx].frequency;
}

/*
 * The driver call: the target is clamped to the policy's limits, the table
 * entry the relation picks is set. It sleeps (the transition notifiers are
 * blocking), so it refuses atomic context like the kernel's.
 */
int __cpufreq_driver_target(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation)
{
	might_sleep();
	unsigned int target = clamp(target_freq, policy->min, policy->max);
	int idx = cpufreq_frequency_table_target(policy, target, relation);

	if (idx < 0) {
		// Requests that find no entry are logged too, with the frequency unchanged.
		log_request(policy, target_freq, relation);
		return idx;
	}
	unsigned int freq = policy->freq_table[idx].frequency;
	// A request for the current frequency sends no notifications and leaves the residency clock
	// running, but is still logged below.
	if (freq != policy->cur) {
		// Keeps the old frequency for the second notification, when cur already holds the new one.
		struct cpufreq_freqs freqs = {policy, policy->cur, freq, 0};
		blocking_notifier_call_chain(&cpufreq_transition_notifier_list, CPUFREQ_PRECHANGE, &freqs);
		// Has to precede the switch, since it looks up the old frequency through policy->cur.
		account_residency(policy, freq);
		sim_cpufreq_change(policy->related_cpus, [&] {
			WRITE_ONCE(policy->cur, freq);
			// The scale is taken against the hardware maximum, not policy->max, so lowering the
			// limit does not change what full speed means.
			arch_set_freq_scale(policy->related_cpus, freq, policy->cpuinfo.max_freq);
		});
		blocking_notifier_call_chain(&cpufreq_transition_notifier_list, CPUFREQ_POSTCHANGE, &freqs);
	}
	// Logged after the switch, so the entry's current frequency is the one this request led to.
	log_request(policy, target_freq, relation);
	return 0;
}

// For callers that do not hold the rwsem. A governor's limits callback already runs under it and
// must use __cpufreq_driver_target(), or it would deadlock.
int cpufreq_driver_target(struct cpufreq_policy *policy, unsigned int target_freq, unsigned int relation)
{
	down_write(&policy->rwsem);
	int ret = __cpufreq_driver_target(policy, target_freq, relation);
	up_write(&policy->rwsem);
	return ret;
}

/* ---- lookups ---- */

struct cpufreq_policy *cpufreq_cpu_get_raw(unsigned int cpu)
{
	if (cpu >= NR_CPUS)
		return NULL;
	// Pairs with the release store in cpufreq_online(): whoever sees the pointer also sees the
	// policy's table and limits filled in.
	return __atomic_load_n(&cpufreq_cpu_data[cpu], __ATOMIC_ACQUIRE);
}

// Takes a reference that the caller gives back with cpufreq_cpu_put(). A NULL result holds none
// and needs no put.
struct cpufreq_policy *cpufreq_cpu_get(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(cpu);

	if (policy)
		kobject_get(&policy->kobj);
	return policy;
}

void cpufreq_cpu_put(struct cpufreq_policy *policy)
{
	kobject_put(&policy->kobj);
}

unsigned int cpufreq_quick_get(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(cpu);

	// Reads without the rwsem, so the value may be out of date by the time it is used; 0 means the
	// CPU has no policy.
	return policy ? READ_ONCE(policy->cur) : 0;
}

unsigned int cpufreq_quick_get_max(unsigned int cpu)
{
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(cpu);

	return policy ? READ_ONCE(policy->max) : 0;
}

/* ---- utilisation hooks ---- */

void cpufreq_add_update_util_hook(int cpu, struct update_util_data *data,
				  void (*func)(struct update_util_data *data, u64 time, unsigned int flags))
{
	if (WARN_ON(!data || !func) || cpu < 0 || cpu >= NR_CPUS)
		return;
	// One hook per CPU: a second one is refused with a warning until the first is removed.
	if (WARN_ON(__atomic_load_n(&cpufreq_update_util_data[cpu], __ATOMIC_ACQUIRE)))
		return;
	// Must be set before the release store below, so that a reader who finds the hook also finds
	// its function.
	data->func = func;
	__atomic_store_n(&cpufreq_update_util_data[cpu], data, __ATOMIC_RELEASE);
}

// Only unpublishes the hook. A reader that fetched the pointer earlier may still be using it, so
// the owner must not free the data right away.
void cpufreq_remove_update_util_hook(int cpu)
{
	if (cpu >= 0 && cpu < NR_CPUS)
		__atomic_store_n(&cpufreq_update_util_data[cpu], (struct update_util_data *)NULL, __ATOMIC_RELEASE);
}

struct update_util_data *cpufreq_update_util_hook(int cpu)
{
	return __atomic_load_n(&cpufreq_update_util_data[cpu], __ATOMIC_ACQUIRE);
}

bool cpufreq_this_cpu_can_update(struct cpufreq_policy *policy)
{
	return cpumask_test_cpu(smp_processor_id(), policy->cpus) || policy->dvfs_possible_from_any_cpu;
}

/* ---- limits ---- */

/* Like the kernel's policy update: new limits within the hardware's, then the governor's ->limits. */
static int cpufreq_set_limits_locked(struct cpufreq_policy *policy, unsigned int new_min, unsigned int new_max)
{
	// With hardware limits of 300 and 900, a request for 100 to 2000 becomes 300 to 900. A request
	// for 800 to 600 is refused before anything is written, so the old limits stay. The caller
	// holds the rwsem for writing.
	new_min = clamp(new_min, policy->cpuinfo.min_freq, policy->cpuinfo.max_freq);
	new_max = clamp(new_max, policy->cpuinfo.min_freq, policy->cpuinfo.max_freq);
	if (new_min > new_max)
		return -EINVAL;
	WRITE_ONCE(policy->min, new_min);
	WRITE_ONCE(policy->max, new_max);
	// The governor brings cur into the new range. Without one, cur stays where it is until the
	// next frequency request.
	if (policy->governor && policy->governor->limits)
		policy->governor->limits(policy);
	return 0;
}

/* ---- sysfs: /sys/devices/system/cpu/cpufreq/policyN ---- */

struct freq_attr {
	// Embedded so that the sysfs callbacks, which are handed only the attribute, can get back to
	// this struct with container_of().
	struct attribute attr;
	ssize_t (*show)(struct cpufreq_policy *policy, char *buf);
	ssize_t (*store)(struct cpufreq_policy *policy, const char *buf, size_t count);
};

static ssize_t show_scaling_governor(struct cpufreq_policy *policy, char *buf)
{
	return scnprintf(buf, PAGE_SIZE, "%s\n", policy->governor ? policy->governor->name : "none");
}

static ssize_t store_scaling_governor(struct cpufreq_policy *policy, const char *buf, size_t count)
{
	char name[CPUFREQ_NAME_LEN];

	// Reads at most 15 characters and stops at white space, so the newline that echo adds is not
	// part of the name.
	if (sscanf(buf, "%15s", name) != 1)
		return -EINVAL;
	mutex_lock(&cpufreq_governor_mutex);
	struct cpufreq_governor *gov = find_governor(name);
	mutex_unlock(&cpufreq_governor_mutex);
	if (!gov)
		return -EINVAL;
	// Writing the current governor's name changes nothing, whereas cpufreq_set_governor_by_name()
	// stops and restarts it.
	if (gov == policy->governor)
		return count;
	cpufreq_exit_governor(policy);
	int ret = cpufreq_start_governor(policy, gov);
	return ret ? ret : (ssize_t)count;
}

static ssize_t show_scaling_available_governors(struct cpufreq_policy *policy, char *buf)
{
	struct cpufreq_governor *t;
	// scnprintf() returns what it really stored, so len stays below PAGE_SIZE and a long list is
	// cut short instead of overrunning the buffer.
	ssize_t len = 0;

	mutex_lock(&cpufreq_governor_mutex);
	list_for_each_entry(t, &cpufreq_governor_list, governor_list)
		len += scnprintf(buf + len, PAGE_SIZE - len, "%s ", t->name);
	mutex_unlock(&cpufreq_governor_mutex);
	return len + scnprintf(buf + len, PAGE_SIZE - len, "\n");
}

// Generates a show function whose name the FREQ_ATTR macros later build from the file name; expr
// may use policy, the generated function's parameter.
#define SHOW_U(name, expr)                                                   \
	static ssize_t show_##name(struct cpufreq_policy *policy, char *buf) \
	{                                                                    \
		return scnprintf(buf, PAGE_SIZE, "%u\n", (expr));            \
	}
SHOW_U(scaling_cur_freq, READ_ONCE(policy->cur))
SHOW_U(scaling_min_freq, policy->min)
SHOW_U(scaling_max_freq, policy->max)
SHOW_U(cpuinfo_min_freq, policy->cpuinfo.min_freq)
SHOW_U(cpuinfo_max_freq, policy->cpuinfo.max_freq)

static ssize_t store_scaling_min_freq(struct cpufreq_policy *policy, const char *buf, size_t count)
{
	unsigned int val;

	// The first parser wants a whole number, in decimal, hex or octal; the second accepts leading
	// digits, so "600000 kHz" is read as 600000.
	if (kstrtouint(buf, 0, &val) && sscanf(buf, "%u", &val) != 1)
		return -EINVAL;
	// The new minimum is checked against the present maximum. To move from 300-600 up to 900-900,
	// the maximum must be written first.
	int ret = cpufreq_set_limits_locked(policy, val, policy->max);
	return ret ? ret : (ssize_t)count;
}

static ssize_t store_scaling_max_freq(struct cpufreq_policy *policy, const char *buf, size_t count)
{
	unsigned int val;

	if (kstrtouint(buf, 0, &val) && sscanf(buf, "%u", &val) != 1)
		return -EINVAL;
	int ret = cpufreq_set_limits_locked(policy, policy->min, val);
	return ret ? ret : (ssize_t)count;
}

static ssize_t show_related_cpus(struct cpufreq_policy *policy, char *buf)
{
	ssize_t len = 0;
	unsigned int cpu;

	for_each_cpu(cpu, policy->related_cpus)
		len += scnprintf(buf + len, PAGE_SIZE - len, "%u ", cpu);
	return len + scnprintf(buf + len, PAGE_SIZE - len, "\n");
}

/* Boost (turbo) points are not available frequencies. */
static ssize_t show_scaling_available_frequencies(struct cpufreq_policy *policy, char *buf)
{
	const struct cpufreq_frequency_table *pos;
	ssize_t len = 0;

	cpufreq_for_each_valid_entry(pos, policy->freq_table) {
		if (pos->flags & CPUFREQ_BOOST_FREQ)
			continue;
		len += scnprintf(buf + len, PAGE_SIZE - len, "%u ", pos->frequency);
	}
	return len + scnprintf(buf + len, PAGE_SIZE - len, "\n");
}

// Pastes the file name into the names of its handlers, so a new file needs a matching show_
// function and, for RW, a store_ function.
#define FREQ_ATTR_RO(name) static struct freq_attr name##_attr = {{#name, 0444}, show_##name, NULL}
#define FREQ_ATTR_RW(name) static struct freq_attr name##_attr = {{#name, 0644}, show_##name, store_##name}
FREQ_ATTR_RW(scaling_governor);
FREQ_ATTR_RO(scaling_available_governors);
FREQ_ATTR_RO(scaling_cur_freq);
FREQ_ATTR_RW(scaling_min_freq);
FREQ_ATTR_RW(scaling_max_freq);
FREQ_ATTR_RO(cpuinfo_min_freq);
FREQ_ATTR_RO(cpuinfo_max_freq);
FREQ_ATTR_RO(related_cpus);
FREQ_ATTR_RO(scaling_available_frequencies);

static struct attribute *cpufreq_default_attrs[] = {
	&scaling_governor_attr.attr,
	&scaling_available_governors_attr.attr,
	&scaling_cur_freq_attr.attr,
	&scaling_min_freq_attr.attr,
	&scaling_max_freq_attr.attr,
	&cpuinfo_min_freq_attr.attr,
	&cpuinfo_max_freq_attr.attr,
	&related_cpus_attr.attr,
	&scaling_available_frequencies_attr.attr,
	NULL,
};

/* Reads under the policy's rwsem for reading, writes under it for writing, like the kernel. */
static ssize_t cpufreq_attr_show(struct kobject *kobj, struct attribute *attr, char *buf)
{
	struct cpufreq_policy *policy = container_of(kobj, struct cpufreq_policy, kobj);
	struct freq_attr *fattr = container_of(attr, struct freq_attr, attr);

	if (!fattr->show)
		return -EIO;
	// Keeps the governor and the limits from changing while they are being printed.
	down_read(&policy->rwsem);
	ssize_t ret = fattr->show(policy, buf);
	up_read(&policy->rwsem);
	return ret;
}

static ssize_t cpufreq_attr_store(struct kobject *kobj, struct attribute *attr, const char *buf, size_t count)
{
	struct cpufreq_policy *policy = container_of(kobj, struct cpufreq_policy, kobj);
	struct freq_attr *fattr = container_of(attr, struct freq_attr, attr);

	if (!fattr->store)
		return -EIO;
	// The store handlers run with the lock held, so they must not call functions that take it
	// themselves, such as cpufreq_set_governor_by_name().
	down_write(&policy->rwsem);
	ssize_t ret = fattr->store(policy, buf, count);
	up_write(&policy->rwsem);
	return ret;
}

static const struct sysfs_ops cpufreq_sysfs_ops = {
	.show = cpufreq_attr_show,
	.store = cpufreq_attr_store,
};

/* Policies live for the whole run (no hotplug): nothing to release. */
static void policy_release(struct kobject *kobj)
{
}

static const struct kobj_type ktype_cpufreq = {
	.release = policy_release,
	.sysfs_ops = &cpufreq_sysfs_ops,
	.default_attrs = cpufreq_default_attrs,
};

static struct kobject *cpufreq_global_kobject;

static void cpufreq_add_policy_sysfs(struct cpufreq_policy *policy)
{
	// The first policy creates the shared parent directories and later ones reuse them. A failure
	// is only logged, and the policy works without its files.
	if (!cpufreq_global_kobject) {
		struct kobject *system = kobject_create_and_add("system", &drivers_core::devices_kset->kobj);
		struct kobject *cpu = system ? kobject_create_and_add("cpu", system) : NULL;
		cpufreq_global_kobject = cpu ? kobject_create_and_add("cpufreq", cpu) : NULL;
	}
	if (!cpufreq_global_kobject || kobject_add(&policy->kobj, cpufreq_global_kobject, "policy%u", policy->cpu))
		pr_err("cpufreq: policy%u: cannot create its sysfs directory\n", policy->cpu);
}

/* ---- the driver: policies from the operating points ---- */

static int cpufreq_online(unsigned int cpu)
{
	// The CPU devices are registered at postcore level, which comes before the device level this
	// runs at.
	struct device *dev = get_cpu_device(cpu);
	int ret;

	if (!dev)
		return -ENODEV;
	auto *policy = (struct cpufreq_policy *)kzalloc(sizeof(struct cpufreq_policy), GFP_KERNEL);
	if (!policy)
		return -ENOMEM;
	policy->cpu = cpu;
	cpumask_and(policy->related_cpus, cpu_coregroup_mask(cpu), cpu_possible_mask);
	// related_cpus covers the possible CPUs of the group, cpus just those online at this moment.
	cpumask_and(policy->cpus, policy->related_cpus, cpu_online_mask);
	cpumask_copy(policy->real_cpus, policy->related_cpus);
	init_rwsem(&policy->rwsem);
	INIT_LIST_HEAD(&policy->policy_list);
	kobject_init(&policy->kobj, &ktype_cpufreq);

	unsigned int c;
	// The operating points have to be loaded before the frequency table can be built from them.
	for_each_cpu(c, policy->related_cpus) {
		if (get_cpu_device(c))
			dev_pm_opp_of_add_table(get_cpu_device(c));
	}
	ret = dev_pm_opp_init_cpufreq_table(dev, &policy->freq_table);
	if (ret) {
		// Nothing else refers to the policy yet, so it can simply be freed. Once it is published
		// below, it has to stay.
		kfree(policy);
		return ret;
	}

	/* cpuinfo: the table's first and last points, turbo points above the limit. */
	unsigned int min_freq = UINT_MAX, max_freq = 0;
	const struct cpufreq_frequency_table *pos;
	cpufreq_for_each_valid_entry(pos, policy->freq_table) {
		// With points 300, 600, 900 and a turbo point of 1200, the limits become 300 and 900,
		// while 1200 stays in the table.
		if (pos->flags & CPUFREQ_BOOST_FREQ)
			continue;
		min_freq = min(min_freq, pos->frequency);
		max_freq = max(max_freq, pos->frequency);
	}
	// Still 0 if the table has no valid point other than turbo ones.
	if (!max_freq) {
		kfree(policy->freq_table);
		kfree(policy);
		return -ENODEV;
	}
	policy->cpuinfo.min_freq = min_freq;
	policy->cpuinfo.max_freq = max_freq;
	policy->cpuinfo.transition_latency = 100000;
	policy->min = min_freq;
	policy->max = max_freq;
	// Sets the starting frequency directly, without transition notifications; the first real
	// change is measured from here.
	policy->cur = max_freq;
	arch_set_freq_scale(policy->related_cpus, policy->cur, max_freq);
	{
		// The counters are sized before the policy is published, because account_residency()
		// indexes them. Invalid entries get a slot too, so counter and table indexes agree.
		std::lock_guard<std::mutex> g(stats_lock);
		size_t n = 0;
		while (policy->freq_table[n].frequency != CPUFREQ_TABLE_END)
			n++;
		stats[cpu].ns.assign(n, 0);
		stats[cpu].since = ktime_get_ns();
	}

	// From here on lockless readers can find the policy, so the fields they use must be complete
	// by now.
	for_each_cpu(c, policy->related_cpus)
		__atomic_store_n(&cpufreq_cpu_data[c], policy, __ATOMIC_RELEASE);
	sim_energy_point_changed(policy->related_cpus);
	cpufreq_add_policy_sysfs(policy);

	// Sent before a governor starts, so listeners learn of the policy ahead of the governor's
	// first frequency request.
	blocking_notifier_call_chain(&cpufreq_policy_notifier_list, CPUFREQ_CREATE_POLICY, policy);

	mutex_lock(&cpufreq_governor_mutex);
	struct cpufreq_governor *gov = find_governor(default_governor);
	if (!gov)
		gov = find_governor(fallback_governor);
	mutex_unlock(&cpufreq_governor_mutex);
	// With neither governor registered the policy stays without one. That, like a governor that
	// fails to start, does not make creation fail.
	if (gov) {
		down_write(&policy->rwsem);
		ret = cpufreq_start_governor(policy, gov);
		up_write(&policy->rwsem);
		if (ret)
			pr_err("cpufreq: policy%u: governor %s failed: %d\n", cpu, gov->name, ret);
	}
	return 0;
}

static int __init set_default_governor(char *str)
{
	// Copies the name instead of keeping the pointer, and cuts it to the buffer's size. It affects
	// only policies created afterwards.
	strscpy(default_governor, str, CPUFREQ_NAME_LEN);
	// Non-zero tells the command-line code that the option was taken, so it is not handed to init.
	return 1;
}
__setup("cpufreq.default_governor=", set_default_governor);

/* One policy per coregroup, at the platform's device level. */
static int cpufreq_sim_driver_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		// The lowest CPU of a group creates the policy for all of it: with groups 0-3 and 4-7,
		// only CPUs 0 and 4 get past this test.
		if (cpumask_first(cpu_coregroup_mask(cpu)) != (unsigned int)cpu)
			continue;
		int ret = cpufreq_online(cpu);
		// A CPU without a device or without usable points is skipped quietly; other errors are
		// logged, and the loop goes on to the next group.
		if (ret && ret != -ENODEV)
			pr_err("cpufreq: policy%d: failed to create: %d\n", cpu, ret);
	}
	return 0;
}
device_initcall(cpufreq_sim_driver_init);

/* ---- the platform's stand-in governor ---- */

static void performance_limits(struct cpufreq_policy *policy)
{
	// Runs under the rwsem, hence the variant that does not lock. With points 300, 600 and 900 and
	// a maximum of 700, it picks 600.
	__cpufreq_driver_target(policy, policy->max, CPUFREQ_RELATION_H);
}

static struct cpufreq_governor cpufreq_gov_performance = {
	.name = "performance",
	.limits = performance_limits,
};

static int cpufreq_gov_performance_init(void)
{
	return cpufreq_register_governor(&cpufreq_gov_performance);
}
core_initcall(cpufreq_gov_performance_init);

/* ---- control for tests and tools ---- */

namespace sim {

std::vector<cpufreq_request> cpufreq_requests()
{
	std::lock_guard<std::mutex> g(stats_lock);
	// Returns a copy, so the caller can go through it without the lock while new requests are
	// being logged.
	return std::vector<cpufreq_request>(request_log.begin(), request_log.end());
}

void cpufreq_requests_clear()
{
	std::lock_guard<std::mutex> g(stats_lock);
	// Empties the log only; the residency counters keep their values.
	request_log.clear();
}

std::vector<cpufreq_residency> cpufreq_residencies()
{
	std::vector<cpufreq_residency> out;
	u64 now = ktime_get_ns();

	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		struct cpufreq_policy *policy = cpufreq_cpu_get_raw(cpu);
		if (!policy || policy->cpu != cpu)
			continue;
		std::lock_guard<std::mutex> g(stats_lock);
		const policy_stats &ps = stats[cpu];
		size_t idx = 0;
		for (const cpufreq_frequency_table *pos = policy->freq_table; pos->frequency != CPUFREQ_TABLE_END;
		     pos++, idx++) {
			// idx still advances past an invalid entry, which keeps it in step with the counters.
			if (pos->frequency == CPUFREQ_ENTRY_INVALID || idx >= ps.ns.size())
				continue;
			// The current frequency's counter lacks the time since the last switch, so it is added
			// here: 400 stored, since at 1000 and now at 1250 give 650.
			u64 ns = ps.ns[idx] + (pos->frequency == READ_ONCE(policy->cur) ? now - ps.since : 0);
			out.push_back({cpu, pos->frequency, ns});
		}
	}
	return out;
}

// Accepts any CPU of the policy and applies the same checks as the sysfs files, but sets both
// limits in one step, so their order does not matter.
int cpufreq_set_limits(unsigned int cpu, unsigned int min_khz, unsigned int max_khz)
{
	struct cpufreq_policy *policy = cpufreq_cpu_get_raw(cpu);

	if (!policy)
		return -ENODEV;
	down_write(&policy->rwsem);
	int ret = cpufreq_set_limits_locked(policy, min_khz, max_khz);
	up_write(&policy->rwsem);
	return ret;
}

} // namespace sim
