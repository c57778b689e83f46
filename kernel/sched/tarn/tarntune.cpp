// Tuning layer: the mode x level matrix of tuning sets from the device tree,
// the current set and its switch, the lock-free queries every other part of
// the extension reads, the task-group index and prio pinning.
#include <linux/cgroup.h>
#include <linux/of.h>
#include <linux/slab.h>
#include <linux/sysfs.h>
#include "tarn.h"
#include "tarn_sched.h"


// The position in this table is the group index used by each [grp] array in a tuning set, and the
// strings double as device-tree property names. Reordering it would shift both the lookup and the
// parsed values; index 0 is also the fallback group.
const char *const stune_group_name[STUNE_GROUP_COUNT] = {
	"root",
	"foreground",
	"background",
	"top-app",
};

// Published even when parsing fails, but tarntune_mode_count then stays 0, so
// __tarntune_mode_change rejects every mode.
struct tuning_mode *tarntune_modes;
int tarntune_mode_count;
// Taken from mode 0 alone. It does not bound tarntune_level_change, which accepts levels up to
// TARNTUNE_MAX_LEVEL.
int tarntune_level_count;
struct tuning_mode *cur_mode;
int tarntune_cur_level;
// A merged copy of a stored set, written only under tarntune_mode_lock but read without it. A
// reader that loads several fields during a switch can get some from the old set and some from the
// new.
struct tuning_set cur_set;
// Turned on late in tarntune_init, once cur_set is filled. Until then the queries give neutral
// answers, such as ratio 0, weight 100 or the active CPUs.
bool tarntune_initialized;
struct cpumask prio_pinning_assigned_mask;
// Serialises writers of cur_mode, tarntune_cur_level and cur_set. It is held with interrupts off,
// so nothing done under it may sleep.
DEFINE_RAW_SPINLOCK(tarntune_mode_lock);
RAW_NOTIFIER_HEAD(tarntune_mode_chain);
struct kobject *tarntune_kobj;

/* Frequency boost ratio in force per CPU (plain stores from enqueue paths). */
static int freq_boost_max[NR_CPUS];

static void tarntune_boost_expired_fn(struct work_struct *work);
static DECLARE_DELAYED_WORK(tarntune_boost_expired_dwork, tarntune_boost_expired_fn);

static bool initialized(void)
{
	return tt_load(tarntune_initialized);
}

/* ---- task group ---- */

int cpuctl_task_group_idx(struct task_struct *p)
{
	// A task whose group name is not in the table counts as group 0. Only the group's own name is
	// compared, so a child of "top-app" with another name is not top-app.
	int idx = 0;

	/* The name is only valid while the group is pinned by the read section. */
	rcu_read_lock();
	struct cgroup_subsys_state *css = task_css(p, cpu_cgrp_id);
	const char *name = css && css->cgroup && css->cgroup->kn ? css->cgroup->kn->name : NULL;
	if (name) {
		for (int i = 0; i < STUNE_GROUP_COUNT; i++) {
			if (!strcmp(name, stune_group_name[i])) {
				idx = i;
				break;
			}
		}
	}
	rcu_read_unlock();
	return idx;
}

// The range check lets callers index the per-group arrays with the result directly.
static int group_of(struct task_struct *p)
{
	int grp = cpuctl_task_group_idx(p);

	return grp >= 0 && grp < STUNE_GROUP_COUNT ? grp : 0;
}

// The tuning arrays have TARN_NR_CPUS entries, a bound separate from NR_CPUS, so CPU numbers are
// checked against it before indexing.
static bool cpu_in_model(int cpu)
{
	return cpu >= 0 && cpu < TARN_NR_CPUS;
}

/* ---- queries ---- */

static bool group_in_model(int grp)
{
	return grp >= 0 && grp < STUNE_GROUP_COUNT;
}

int tarntune_group_sched_policy(int grp)
{
	if (!initialized() || !group_in_model(grp))
		return 0;
	return tt_load(cur_set.sched_policy.policy[grp]);
}

int tarntune_sched_policy(struct task_struct *p)
{
	if (!initialized())
		return 0;
	return tarntune_group_sched_policy(group_of(p));
}

// Idle selects between two separate tables, idle_weight and weight. An unknown CPU or group gets
// the neutral 100 rather than an error.
unsigned long tarntune_group_eff_weight(int grp, int cpu, int idle)
{
	if (!initialized() || !cpu_in_model(cpu) || grp < 0 || grp >= STUNE_GROUP_COUNT)
		return 100;
	int w = idle ? tt_load(cur_set.idle_weight.ratio[grp][cpu])
		     : tt_load(cur_set.weight.ratio[grp][cpu]);
	return (unsigned long)w;
}

unsigned long tarntune_eff_weight(struct task_struct *p, int cpu, int idle)
{
	if (!initialized())
		return 100;
	return tarntune_group_eff_weight(group_of(p), cpu, idle);
}

// A positive ratio adds that percentage of the headroom below cap, a negative one removes that
// percentage of util itself. With util 300 and cap 1000, ratio 20 gives 300 + 700 * 20 / 100 =
// 440, while ratio -20 gives 300 - 60 = 240. At or above cap a positive ratio changes nothing.
unsigned long tarntune_boost_util(unsigned long util, unsigned long cap, int ratio)
{
	if (ratio > 0) {
		u64 margin = util < cap ? cap - util : 0;
		return util + (u32)(margin * (u32)ratio) / 100;
	}
	if (ratio < 0) {
		u32 cut = (u32)(util * (u32)-ratio) / 100;
		/* A ratio below -100 would cut more than there is. */
		return cut >= util ? 0 : util - cut;
	}
	return util;
}

// Applies the ratio last stored by tarntune_cpu_update, so it does no group lookup of its own. A
// ratio of 0 returns early and leaves no trace event.
unsigned long tarntune_freq_boost(int cpu, unsigned long util)
{
	if (!initialized() || cpu < 0 || cpu >= NR_CPUS)
		return util;
	int ratio = tt_load(freq_boost_max[cpu]);
	if (!ratio)
		return util;
	unsigned long boosted = tarntune_boost_util(util, capacity_cpu(cpu), ratio);
	trace_tarntune_freq_boost(cpu, ratio, util, boosted);
	return boosted;
}

// Folds the groups' ratios into one value per CPU by taking the maximum. Group 0 takes part
// unconditionally, the others only while freqboost_cpu_boost_group_active reports them at time
// now. With group 0 at 10 and an active group at -20 the result is 10, so a negative ratio wins
// only when no counted group has a higher one.
void tarntune_cpu_update(int cpu, u64 now)
{
	if (!initialized() || !cpu_in_model(cpu))
		return;
	int ratio = tt_load(cur_set.freq_boost.ratio[0][cpu]);
	for (int grp = 1; grp < STUNE_GROUP_COUNT; grp++) {
		if (!freqboost_cpu_boost_group_active(grp, cpu, now))
			continue;
		ratio = max(ratio, tt_load(cur_set.freq_boost.ratio[grp][cpu]));
	}
	tt_store(freq_boost_max[cpu], ratio);
}

int tarntune_wakeup_boost(int group, int cpu)
{
	if (!initialized() || !cpu_in_model(cpu) || group < 0 || group >= STUNE_GROUP_COUNT)
		return 0;
	return tt_load(cur_set.wakeup_boost.ratio[group][cpu]);
}

int tarntune_ontime(struct task_struct *p)
{
	if (!initialized())
		return 0;
	return tt_load(cur_set.ontime.enabled[group_of(p)]);
}

int tarntune_tiny_cd_sched(struct task_struct *p)
{
	if (!initialized())
		return 0;
	return tt_load(cur_set.tiny_cd_sched.enabled[group_of(p)]);
}

// The bits are matched against target_sched_class from the device tree, so their values must stay
// in step with it. A class not tested here, such as idle, gets 0x10.
static int sched_class_bit(struct task_struct *p)
{
	const struct sched_class *c = p->sched_class;

	if (c == &stop_sched_class)
		return 0x1;
	if (c == &dl_sched_class)
		return 0x2;
	if (c == &rt_sched_class)
		return 0x4;
	if (c == &fair_sched_class)
		return 0x8;
	return 0x10;
}

// A lower prio number means higher priority, and the limit is inclusive: with a limit of 110, a
// fair task at prio 110 (nice -10) qualifies and one at 111 does not.
static bool pinning_applies(struct task_struct *p, int grp)
{
	return tt_load(cur_set.prio_pinning.enabled[grp]) && p->sched_class == &fair_sched_class &&
	       p->prio <= tt_load(cur_set.prio_pinning.prio);
}

/*
 * The answer is a copy: cur_set may switch under the caller, and the caller
 * intersects the mask with others at once.
 */
struct cpumask tarntune_group_cpus_allowed(struct task_struct *p, int grp)
{
	struct cpumask res;

	// The active CPUs stand in when there is no tuning to apply, so the caller can intersect the
	// result without a special case.
	if (!initialized() || !group_in_model(grp)) {
		cpumask_copy(&res, cpu_active_mask);
		return res;
	}

	int cls;

	// The pinning mask takes precedence over the group's own mask. An empty pinning mask falls
	// through to the group check instead of leaving the task without a CPU. Configured masks are
	// returned as they stand, without filtering by cpu_active_mask.
	if (pinning_applies(p, grp)) {
		tt_load_mask(&res, &cur_set.prio_pinning.mask);
		if (!cpumask_empty(&res))
			return res;
		// pinning_applies has already established the fair class, so its bit is known without
		// asking again.
		cls = 0x8;
	} else {
		cls = sched_class_bit(p);
	}
	// The group mask binds only the classes named in the bit set. With 0xc, RT (0x4) and fair
	// (0x8) tasks are restricted, while a deadline task (0x2) gets the active CPUs.
	if (tt_load(cur_set.cpus_allowed.target_sched_class) & cls) {
		tt_load_mask(&res, &cur_set.cpus_allowed.mask[grp]);
		if (!cpumask_empty(&res))
			return res;
	}
	cpumask_copy(&res, cpu_active_mask);
	return res;
}

struct cpumask tarntune_cpus_allowed(struct task_struct *p)
{
	return tarntune_group_cpus_allowed(p, initialized() ? group_of(p) : 0);
}

// Tests the tuning mask only; the task's own affinity is not considered here.
bool tarntune_can_migrate_task(struct task_struct *p, int dst_cpu)
{
	struct cpumask allowed = tarntune_cpus_allowed(p);

	return cpumask_test_cpu(dst_cpu, &allowed);
}

bool need_group_prio_pinning(struct task_struct *p, int grp)
{
	if (!initialized() || !group_in_model(grp))
		return false;
	return pinning_applies(p, grp);
}

bool need_prio_pinning(struct task_struct *p)
{
	if (!initialized())
		return false;
	return pinning_applies(p, group_of(p));
}

// Returns the highest-numbered CPU that is in the pinning mask, allowed by env and not yet
// assigned, or -1. With mask 4-7, allowed CPUs 0-6 and CPU 6 assigned, the answer is 5. Only the
// group's enabled flag is tested; class and priority are the business of need_prio_pinning.
int prio_pinning_schedule(struct placement_env *env, int prev_cpu)
{
	if (!initialized())
		return -1;
	int grp = group_of(env->p);
	if (!tt_load(cur_set.prio_pinning.enabled[grp]))
		return -1;

	// Both masks are local snapshots, so the scan works on fixed values. Choosing a CPU reserves
	// nothing: it is marked only when prio_pinning_enqueue_task runs.
	struct cpumask mask, assigned;
	tt_load_mask(&mask, &cur_set.prio_pinning.mask);
	tt_load_mask(&assigned, &prio_pinning_assigned_mask);
	cpumask_and(&mask, &mask, &env->cpus_allowed);
	for (int cpu = nr_cpu_ids - 1; cpu >= 0; cpu--) {
		if (cpumask_test_cpu(cpu, &mask) && !cpumask_test_cpu(cpu, &assigned))
			return cpu;
	}
	return -1;
}

// Hands out the live mask, not a copy, so its bits can change while the caller looks at them.
struct cpumask *get_prio_pinning_assigned_mask(void)
{
	if (!initialized())
		tt_clear_mask(&prio_pinning_assigned_mask);
	return &prio_pinning_assigned_mask;
}

// cpumask_set_cpu is an atomic bit operation, so enqueues on different CPUs do not lose each
// other's marks in the shared mask.
void prio_pinning_enqueue_task(struct task_struct *p, int cpu)
{
	if (need_prio_pinning(p))
		cpumask_set_cpu(cpu, &prio_pinning_assigned_mask);
}

void prio_pinning_dequeue_task(struct task_struct *p, int cpu)
{
	if (need_prio_pinning(p))
		cpumask_clear_cpu(cpu, &prio_pinning_assigned_mask);
}

/* ---- set switch ---- */

/* Field-wise atomic copy, so lock-free readers never see a torn value. */
template <typename T> static void tt_copy(T &dst, const T &src)
{
	// Arrays recurse element by element until a scalar or cpumask is reached; ratio[grp][cpu]
	// takes two levels. The branches are resolved at compile time, so each type needs only the
	// helper that fits it.
	if constexpr (std::is_array_v<T>) {
		for (size_t i = 0; i < std::extent_v<T>; i++)
			tt_copy(dst[i], src[i]);
	} else if constexpr (std::is_same_v<T, struct cpumask>) {
		tt_store_mask(&dst, &src);
	} else {
		tt_store(dst, tt_load(src));
	}
}

// Takes each category whole from s if s has it, otherwise whole from level 0 of the same mode. If
// level 2 defines only freq_boost, that comes from level 2 and the rest from level 0. Level 0's
// values are copied even when it lacks the category too, so nothing of the previous set lingers. A
// new field must be added here, or cur_set never receives it.
static void copy_category(struct tuning_set *dst, const struct tuning_set *s, const struct tuning_set *l0)
{
#define TT_PICK(cat) (tt_load(s->cat.present) ? &s->cat : &l0->cat)
	{
		auto *src = TT_PICK(sched_policy);
		tt_copy(dst->sched_policy.present, src->present);
		tt_copy(dst->sched_policy.policy, src->policy);
	}
	// These four categories share one type, so a list of member pointers covers them with a single
	// copy.
	for (auto member : {&tuning_set::weight, &tuning_set::idle_weight, &tuning_set::freq_boost,
			    &tuning_set::wakeup_boost}) {
		const auto *src = tt_load((s->*member).present) ? &(s->*member) : &(l0->*member);
		tt_copy((dst->*member).present, src->present);
		tt_copy((dst->*member).ratio, src->ratio);
	}
	{
		auto *src = TT_PICK(esg);
		tt_copy(dst->esg.present, src->present);
		tt_copy(dst->esg.step, src->step);
		tt_copy(dst->esg.patient_mode, src->patient_mode);
		tt_copy(dst->esg.pelt_margin, src->pelt_margin);
		tt_copy(dst->esg.pelt_boost, src->pelt_boost);
		tt_copy(dst->esg.up_rate_limit_ms, src->up_rate_limit_ms);
		tt_copy(dst->esg.down_rate_limit_ms, src->down_rate_limit_ms);
		tt_copy(dst->esg.rapid_scale_up, src->rapid_scale_up);
		tt_copy(dst->esg.rapid_scale_down, src->rapid_scale_down);
	}
	{
		auto *src = TT_PICK(ontime);
		tt_copy(dst->ontime.present, src->present);
		tt_copy(dst->ontime.enabled, src->enabled);
		// Only the pointer moves: cur_set then refers to the list inside the stored set. Copying
		// the list head by value would not work, since the linked nodes point back to the original
		// head. Stored sets must therefore outlive their use here.
		tt_copy(dst->ontime.p_dom_list, src->p_dom_list);
	}
	{
		auto *src = TT_PICK(prio_pinning);
		tt_copy(dst->prio_pinning.present, src->present);
		tt_copy(dst->prio_pinning.mask, src->mask);
		tt_copy(dst->prio_pinning.enabled, src->enabled);
		tt_copy(dst->prio_pinning.prio, src->prio);
	}
	{
		auto *src = TT_PICK(cpus_allowed);
		tt_copy(dst->cpus_allowed.present, src->present);
		tt_copy(dst->cpus_allowed.target_sched_class, src->target_sched_class);
		tt_copy(dst->cpus_allowed.mask, src->mask);
	}
	{
		auto *src = TT_PICK(frt);
		tt_copy(dst->frt.present, src->present);
		tt_copy(dst->frt.active_ratio, src->active_ratio);
	}
	{
		auto *src = TT_PICK(jcs);
		tt_copy(dst->jcs.present, src->present);
		// As with the ontime domains, the stages stay in the stored set and only the pointer to
		// their list is switched.
		tt_copy(dst->jcs.p_list, src->p_list);
	}
	{
		auto *src = TT_PICK(tiny_cd_sched);
		tt_copy(dst->tiny_cd_sched.present, src->present);
		tt_copy(dst->tiny_cd_sched.enabled, src->enabled);
	}
#undef TT_PICK
}

/* Makes stored set s of cur_mode current; caller holds tarntune_mode_lock. */
static void tarntune_switch_set_locked(const struct tuning_set *s)
{
	const struct tuning_set *l0 = &cur_mode->sets[0];

	tt_copy(cur_set.idx, s->idx);
	tt_copy(cur_set.desc, s->desc);
	// tarntune_reapply_set compares this id to tell whether an edited stored set is the one in
	// force.
	tt_copy(cur_set.unique_id, s->unique_id);
	// The marks were made under the previous set's pinning rules, so the new set starts with no
	// CPU assigned.
	tt_clear_mask(&prio_pinning_assigned_mask);
	copy_category(&cur_set, s, l0);
	// Called last so that callbacks find cur_set complete. They run with the mode lock held and
	// interrupts off: they must not sleep, and changing mode or level from one would deadlock.
	// During a level change tarntune_cur_level still holds the old level at this point.
	raw_notifier_call_chain(&tarntune_mode_chain, 0, &cur_set);
}

// A level below TARNTUNE_MAX_LEVEL that the device tree does not describe is still accepted; its
// set has no categories, so all of them come from level 0.
void tarntune_level_change(int level)
{
	unsigned long flags;

	if (level < 0 || level >= TARNTUNE_MAX_LEVEL || !cur_mode)
		return;
	raw_spin_lock_irqsave(&tarntune_mode_lock, flags);
	// Asking for the level already in force does nothing, which spares the copy, the cleared
	// pinning marks and the notifier calls.
	if (level != tarntune_cur_level) {
		tarntune_switch_set_locked(&cur_mode->sets[level]);
		tt_store(tarntune_cur_level, level);
		trace_tarntune_mode(cur_mode->idx, level);
	}
	raw_spin_unlock_irqrestore(&tarntune_mode_lock, flags);
}

// Keeps the current level and applies that level's set of the new mode. There is no shortcut for
// an unchanged mode: the set is copied and the notifiers run again. Must be called from a context
// that may sleep, because of the uevent at the end.
void __tarntune_mode_change(int mode)
{
	unsigned long flags;
	int idx;

	if (mode < 0 || mode >= tarntune_mode_count)
		return;
	raw_spin_lock_irqsave(&tarntune_mode_lock, flags);
	/* Read lock-free by the tuning sysfs listings. */
	tt_store(cur_mode, &tarntune_modes[mode]);
	tarntune_switch_set_locked(&cur_mode->sets[tarntune_cur_level]);
	trace_tarntune_mode(cur_mode->idx, tarntune_cur_level);
	// Saved under the lock because cur_mode may change again before the event text is built.
	idx = cur_mode->idx;
	raw_spin_unlock_irqrestore(&tarntune_mode_lock, flags);

	// The uevent is sent after unlocking, as kobject_uevent_env allocates memory and may sleep.
	// Without the driver's kobject the mode still changes, only unannounced.
	struct kobject *kobj = tt_load(tarn_drv_kobj);
	if (!kobj)
		return;
	char event[32];
	char *envp[] = {event, NULL};
	snprintf(event, sizeof(event), "NOTI_MODE=%d", idx);
	if (kobject_uevent_env(kobj, KOBJ_CHANGE, envp))
		pr_warn("Failed to send uevent for notifying mode change\n");
}

// Call after editing a stored set. If another set is in force, the edit simply waits in storage
// until that set is selected.
void tarntune_reapply_set(const struct tuning_set *set)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&tarntune_mode_lock, flags);
	/* cur_set was copied from this stored set: copy it again, edits and all. */
	if (cur_mode && cur_set.unique_id == set->unique_id)
		tarntune_switch_set_locked(set);
	raw_spin_unlock_irqrestore(&tarntune_mode_lock, flags);
}

int tarntune_current(int *mode, const char **desc, int *level)
{
	unsigned long flags;

	if (!tt_load(tarntune_initialized))
		return -ENODEV;
	// The lock makes mode, description and level belong to the same moment. cur_mode needs no null
	// check, because tarntune_init selects a mode before it sets tarntune_initialized.
	raw_spin_lock_irqsave(&tarntune_mode_lock, flags);
	*mode = cur_mode->idx;
	*desc = cur_mode->desc;
	*level = tarntune_cur_level;
	raw_spin_unlock_irqrestore(&tarntune_mode_lock, flags);
	return 0;
}

// Raw notifier chains do no locking of their own, so callers must keep registration apart from
// other registrations and from a running switch. A new subscriber is not told of the set already
// in force; its first call comes with the next switch.
int tarntune_register_mode_update_notifier(struct notifier_block *nb)
{
	return raw_notifier_chain_register(&tarntune_mode_chain, nb);
}

int tarntune_unregister_mode_update_notifier(struct notifier_block *nb)
{
	return raw_notifier_chain_unregister(&tarntune_mode_chain, nb);
}

// Ends the boot-time boost started by tarntune_init. It goes to level 0 whatever level is in force
// by then.
static void tarntune_boost_expired_fn(struct work_struct *work)
{
	tarntune_level_change(0);
}

/* ---- device-tree parse ---- */

int parse_coregroup_field(struct device_node *dn, const char *name, int (&field)[TARN_NR_CPUS])
{
	u32 val[TARN_NR_CPUS];
	// The count is negative for a missing or malformed property; that and an empty one are both
	// reported as -EINVAL.
	int n = of_property_count_u32_elems(dn, name);

	if (n <= 0)
		return -EINVAL;
	n = min(n, TARN_NR_CPUS);
	if (of_property_read_u32_array(dn, name, val, n))
		return -EINVAL;

	// The property holds one value per core group, in order of each group's first CPU, and k walks
	// those values. With groups 0-3, 4-6 and 7, the values 10 20 30 give CPUs 0-3 10, CPUs 4-6 20
	// and CPU 7 30. If only two values are given, CPU 7 keeps what the field held before.
	int k = 0;
	int cpu;
	for_each_possible_cpu(cpu) {
		const struct cpumask *cg = cpu_coregroup_mask(cpu);
		// Only the first CPU of a group takes a value; otherwise a four-CPU group would use up
		// four.
		if (cpumask_first(cg) != (unsigned int)cpu)
			continue;
		if (k >= n)
			break;
		int c;
		for_each_cpu(c, cg) {
			if (c < TARN_NR_CPUS)
				field[c] = (int)val[k];
		}
		k++;
	}
	return 0;
}

// Needs a value for every group and stops at the first one missing, possibly after filling earlier
// entries. Callers therefore rely on the result, not on the field's contents.
static bool read_groups_u32(struct device_node *dn, int (&field)[STUNE_GROUP_COUNT])
{
	for (int grp = 0; grp < STUNE_GROUP_COUNT; grp++) {
		u32 v;
		if (of_property_read_u32(dn, stune_group_name[grp], &v))
			return false;
		field[grp] = (int)v;
	}
	return true;
}

static void parse_sched_policy(struct device_node *dn, struct tuning_set *set)
{
	set->sched_policy.present = read_groups_u32(dn, set->sched_policy.policy);
}

// present is set only after all groups have parsed. A partly read table at a higher level thus
// stays unmarked, and copy_category uses level 0 instead.
static void parse_ratio(struct device_node *dn, struct tuning_set::tune_ratio *r)
{
	for (int grp = 0; grp < STUNE_GROUP_COUNT; grp++)
		if (parse_coregroup_field(dn, stune_group_name[grp], r->ratio[grp]))
			return;
	r->present = true;
}

static void parse_esg(struct device_node *dn, struct tuning_set *set)
{
	auto &e = set->esg;

	// Defaults come first because of_property_read_u32 leaves its output untouched on failure,
	// which is also why the optional reads below ignore the result.
	e.up_rate_limit_ms = 4;
	e.down_rate_limit_ms = 4;
	if (parse_coregroup_field(dn, "step", e.step) || parse_coregroup_field(dn, "patient-mode", e.patient_mode) ||
	    parse_coregroup_field(dn, "pelt-margin", e.pelt_margin) ||
	    parse_coregroup_field(dn, "pelt-boost", e.pelt_boost))
		return;
	of_property_read_u32(dn, "up-rate-limit-ms", &e.up_rate_limit_ms);
	of_property_read_u32(dn, "down-rate-limit-ms", &e.down_rate_limit_ms);
	of_property_read_u32(dn, "rapid-scale-up", &e.rapid_scale_up);
	of_property_read_u32(dn, "rapid-scale-down", &e.rapid_scale_down);
	e.present = true;
}

static bool read_cpulist(struct device_node *dn, const char *name, struct cpumask *mask)
{
	const char *buf;

	if (of_property_read_string(dn, name, &buf))
		return false;
	// cpulist_parse takes text such as "0-3,7" and returns 0 on success, hence the negation.
	return !cpulist_parse(buf, mask);
}

static void parse_ontime(struct device_node *dn, struct tuning_set *set)
{
	if (!read_groups_u32(dn, set->ontime.enabled))
		return;
	// The list is optional: without it the category still counts as present, with an empty domain
	// list.
	struct device_node *list = of_get_child_by_name(dn, "dom-list");
	if (list) {
		struct device_node *child;
		for_each_child_of_node(list, child) {
			auto *dom = (struct ontime_dom *)kzalloc(sizeof(struct ontime_dom), GFP_KERNEL);
			// One exit serves both a failed allocation and a bad CPU list, since kfree accepts
			// NULL. Leaving the loop early also means dropping the reference the iterator holds on
			// child. Domains linked so far remain on the list, but present stays false.
			if (!dom || !read_cpulist(child, "cpus", &dom->cpus)) {
				kfree(dom);
				of_node_put(child);
				of_node_put(list);
				return;
			}
			u32 v;
			// v is used only when the read succeeded; a missing property selects the default
			// instead.
			dom->upper_boundary = of_property_read_u32(child, "upper-boundary", &v) ? 1024 : v;
			dom->lower_boundary = of_property_read_u32(child, "lower-boundary", &v) ? 0 : v;
			list_add_tail(&dom->node, &set->ontime.dom_list);
		}
		of_node_put(list);
	}
	set->ontime.present = true;
}

static void parse_cpus_allowed(struct device_node *dn, struct tuning_set *set)
{
	auto &c = set->cpus_allowed;

	if (of_property_read_u32(dn, "target-sched-class", &c.target_sched_class))
		return;
	for (int grp = 0; grp < STUNE_GROUP_COUNT; grp++)
		if (!read_cpulist(dn, stune_group_name[grp], &c.mask[grp]))
			return;
	c.present = true;
}

static void parse_prio_pinning(struct device_node *dn, struct tuning_set *set)
{
	auto &pp = set->prio_pinning;
	u32 prio;

	if (!read_groups_u32(dn, pp.enabled) || !read_cpulist(dn, "mask", &pp.mask) ||
	    of_property_read_u32(dn, "prio", &prio))
		return;
	pp.prio = (int)prio;
	pp.present = true;
}

static void parse_frt(struct device_node *dn, struct tuning_set *set)
{
	// The parser returns 0 on success, so the result is inverted to become the flag.
	set->frt.present = !parse_coregroup_field(dn, "active-ratio", set->frt.active_ratio);
}

static void parse_jcs(struct device_node *dn, struct tuning_set *set)
{
	struct device_node *child;
	u32 id = 0;

	for_each_child_of_node(dn, child) {
		auto *stage = (struct sparing_stage *)kzalloc(sizeof(struct sparing_stage), GFP_KERNEL);
		if (!stage || !read_cpulist(child, "cpus", &stage->cpus) ||
		    !read_cpulist(child, "monitor-cpus", &stage->monitor_cpus)) {
			kfree(stage);
			of_node_put(child);
			return;
		}
		u32 v;
		// Without the property the threshold is the largest u32 value. Both threshold fields start
		// out equal.
		stage->origin_threshold = of_property_read_u32(child, "busy-threshold", &v) ? 0xffffffff : v;
		stage->busy_threshold = stage->origin_threshold;
		// Ids count from 0 in device-tree order, which is also the list order because stages are
		// added at the tail.
		stage->id = id++;
		list_add_tail(&stage->list, &set->jcs.list);
	}
	set->jcs.present = true;
}

static void parse_tiny_cd_sched(struct device_node *dn, struct tuning_set *set)
{
	set->tiny_cd_sched.present = read_groups_u32(dn, set->tiny_cd_sched.enabled);
}

// Maps child node names to parsers. Each parser writes only its own category, so the order is
// free. A new category needs an entry here and a block in copy_category.
static const struct {
	const char *name;
	void (*parse)(struct device_node *dn, struct tuning_set *set);
} tarntune_categories[] = {
	{"sched_policy", parse_sched_policy},
	{"weight", [](struct device_node *dn, struct tuning_set *set) { parse_ratio(dn, &set->weight); }},
	{"idle_weight", [](struct device_node *dn, struct tuning_set *set) { parse_ratio(dn, &set->idle_weight); }},
	{"freq_boost", [](struct device_node *dn, struct tuning_set *set) { parse_ratio(dn, &set->freq_boost); }},
	{"wakeup_boost", [](struct device_node *dn, struct tuning_set *set) { parse_ratio(dn, &set->wakeup_boost); }},
	{"esg", parse_esg},
	{"ontime", parse_ontime},
	{"cpus_allowed", parse_cpus_allowed},
	{"prio_pinning", parse_prio_pinning},
	{"frt", parse_frt},
	{"jcs", parse_jcs},
	{"tiny_cd_sched", parse_tiny_cd_sched},
};

static int tarntune_parse_set(struct device_node *dn, struct tuning_set *set)
{
	if (of_property_read_u32(dn, "idx", &set->idx) || of_property_read_string(dn, "desc", &set->desc))
		return -ENODATA;
	// Categories are optional, and a parser that fails merely leaves its present flag unset. Only
	// a missing idx or desc makes the whole set invalid.
	for (const auto &cat : tarntune_categories) {
		struct device_node *child = of_get_child_by_name(dn, cat.name);
		if (!child)
			continue;
		cat.parse(child, set);
		of_node_put(child);
	}
	return 0;
}

static int tarntune_parse_mode(struct device_node *dn, int idx, struct tuning_mode *mode)
{
	// Every slot is prepared, including levels the device tree omits, because
	// tarntune_level_change may select them and copies their list pointers. The id encodes both
	// parts: mode 2, level 3 becomes 203.
	for (int level = 0; level < TARNTUNE_MAX_LEVEL; level++) {
		struct tuning_set *set = &mode->sets[level];
		set->unique_id = idx * 100 + level;
		INIT_LIST_HEAD(&set->ontime.dom_list);
		set->ontime.p_dom_list = &set->ontime.dom_list;
		INIT_LIST_HEAD(&set->jcs.list);
		set->jcs.p_list = &set->jcs.list;
	}
	mode->idx = idx;
	if (of_property_read_string(dn, "desc", &mode->desc) ||
	    of_property_read_u32(dn, "boost_level", &mode->boost_level))
		return -EINVAL;

	struct device_node *level_dn;
	int level = 0;
	for_each_child_of_node(dn, level_dn) {
		// Levels beyond the array are ignored rather than treated as an error; the put balances
		// the reference held by the interrupted loop.
		if (level >= TARNTUNE_MAX_LEVEL) {
			of_node_put(level_dn);
			break;
		}
		// Levels refer to their set by phandle, so several can name the same node. Each gets its
		// own parsed copy, and editing one leaves the others alone.
		struct device_node *set_dn = of_parse_phandle(level_dn, "set", 0);
		if (!set_dn) {
			of_node_put(level_dn);
			return -ENODATA;
		}
		int ret = tarntune_parse_set(set_dn, &mode->sets[level]);
		of_node_put(set_dn);
		if (ret) {
			of_node_put(level_dn);
			return ret;
		}
		level++;
	}
	if (idx == 0)
		tarntune_level_count = level;
	return 0;
}

static int tarntune_parse_dt(void)
{
	struct device_node *map = of_find_node_by_path("/tarn/tarntune/mode-map");
	int ret = 0;

	if (!map)
		return -EINVAL;
	int count = of_get_child_count(map);
	if (count <= 0) {
		of_node_put(map);
		return -ENODATA;
	}
	// Zeroed memory matters here: categories that are never parsed keep present false.
	auto *modes = (struct tuning_mode *)kcalloc(count, sizeof(struct tuning_mode), GFP_KERNEL);
	if (!modes) {
		of_node_put(map);
		return -ENOMEM;
	}

	struct device_node *mode_dn;
	int idx = 0;
	for_each_child_of_node(map, mode_dn) {
		ret = tarntune_parse_mode(mode_dn, idx, &modes[idx]);
		if (ret) {
			of_node_put(mode_dn);
			break;
		}
		idx++;
	}
	of_node_put(map);
	/* Sets and their lists stay reachable (never freed), even after a failure. */
	tarntune_modes = modes;
	// The mode count is set only after every mode has parsed, so one bad mode disables them all.
	if (ret)
		return ret;
	tarntune_mode_count = count;
	return 0;
}

int tarntune_init(void)
{
	int ret = tarntune_parse_dt();

	if (ret) {
		pr_err("failed to initialize tarntune mode with err=%d\n", ret);
		return ret;
	}
	// The level must be settled first, as the mode change uses it to choose the set. That call
	// then fills cur_mode and cur_set before any query may read them.
	tarntune_cur_level = 0;
	__tarntune_mode_change(0);

	tarntune_kobj = kobject_create_and_add("tarntune", tarn_kobj);
	// If sysfs setup fails, tarntune_initialized stays false and the queries keep their neutral
	// answers, although a set has been loaded.
	ret = tarntune_kobj ? tarntune_sysfs_init(tarntune_kobj) : -EINVAL;
	if (ret) {
		pr_err("failed to initialize tarntune sysfs with err=%d\n", ret);
		return ret;
	}

	tt_store(tarntune_initialized, true);
	// Starts in mode 0's boost level. If that is 0 or out of range, this call changes nothing.
	tarntune_level_change((int)cur_mode->boost_level);
	// The delay is in jiffies, so its length depends on HZ: 10 seconds at 1000, 40 seconds at 250.
	queue_delayed_work(system_wq, &tarntune_boost_expired_dwork, 10000);
	return 0;
}
