// aio_tuner: edits one field of one stored tuning set per write,
//   echo <index,mode,level[,arg...]> <value> > /sys/kernel/tarn/tarntune/aio_tuner
// Each command is a row of aio_cmds: its help lines, the extra arguments it
// checks, how its value converts and the range it must lie in, the setter
// and the category it marks present. The help text is printed from the
// same rows, so the two never drift apart.
//
// Edits target the stored set (never cur_set). Stored fields are written
// with tt_store because the set switch copies them under tarntune_mode_lock
// while an edit may run; editors serialise on aio_tuner_lock. When cur_set
// was copied from the edited set, the set is switched to again so every
// subscriber of the mode chain sees the edit.
#include <linux/mutex.h>
#include <linux/rculist.h>
#include <linux/slab.h>
#include <linux/sysfs.h>
#include "tarn.h"

#define AIO_TOKEN_LEN 100
#define AIO_MAX_ARGS 10
#define AIO_MAX_CPU 31

static DEFINE_MUTEX(aio_tuner_lock);

/* The extra arguments after index, mode and level, checked before any edit. */
enum aio_arg : u8 {
	ARG_NONE,
	ARG_CPU,        /* 0..31 */
	ARG_GROUP,      /* 0..3 one group, 4 and above all four */
	ARG_GROUP_ONE,  /* 0..3 */
	ARG_TYPE,       /* 0 lower boundary, 1 upper boundary */
	ARG_ID,         /* any value */
	ARG_UP_DOWN,    /* any value: 0 up, other down */
};

enum aio_value : u8 {
	VAL_DECIMAL,    /* signed 64-bit decimal within [min, max] */
	VAL_FLAG,       /* decimal that fits an int: non-zero is 1 */
	VAL_MASK,       /* "0x" and up to eight hex digits, not zero */
	VAL_CLASSES,    /* u32 in automatic base, low five bits kept */
};

/* One parsed write. */
struct aio_req {
	int cpu;
	int group;
	int type;
	int id;         /* also up/down */
	s64 val;
	struct cpumask mask;
};

typedef int (*aio_setter)(struct tuning_set *s, const struct aio_req *r);

struct aio_cmd {
	int index;                  /* the command number, the row's position */
	const char *name;
	const char *usage;
	const char *notes;          /* letters of aio_notes, in order */
	enum aio_arg args[2];
	enum aio_value kind;
	s64 min, max;
	aio_setter set;
	ssize_t present;            /* offset of the category's present flag, or -1 */
};

#define NO_PRESENT ((ssize_t)-1)
#define PRESENT(cat) ((ssize_t)offsetof(struct tuning_set, cat.present))

static const char *aio_note(char letter)
{
	switch (letter) {
	case 'G': return "\t(group0/1/2/3=root/fg/bg/ta)\n";
	case 'C': return "\t(set one cpu, coregroup to which cpu belongs is set))\n";
	case 'E': return "\t(enable=1 disable=0)\n";
	case 'U': return "\t(up=0 down=1)\n";
	case 'P': return "\t(policy0/1/2/3/4/5/=eff/energy/perf/eff_tiny/eff_enrgy/energy_adv)\n";
	case 'D': return "\t(hexadecimal, mask is cpus constituting the domain)\n";
	case 'R': return "\t(The domain to which the cpu belongs is removed)\n";
	case 'T': return "\t(type0/1=lower boundary/upper boundary\n"
			 "\t(set one cpu, domain to which cpu belongs is set))\n";
	case 'K': return "\t(hexadecimal, class0/1/2/3/4=stop/dl/rt/fair/idle)\n";
	case 'M': return "\t(hexadecimal, group0/1/2/3=root/fg/bg/ta)\n";
	case 'H': return "\t(hexadecimal)\n";
	case 'Q': return "\t(0 <= prio < 140\n";
	}
	return "";
}

/* ---- setters' helpers ---- */

/* Every CPU of cpu's coregroup that the per-CPU slots hold; none for a CPU that is not possible. */
#define for_each_coregroup_slot(c, cpu) \
	for_each_cpu((c), cpu_coregroup_mask(cpu)) \
		if ((c) < (int)nr_cpu_ids && (c) < TARN_NR_CPUS)

static void set_value_cgroup_coregroup(int (&field)[STUNE_GROUP_COUNT][TARN_NR_CPUS], int group, int cpu,
				       int value)
{
	int c;

	for_each_coregroup_slot(c, cpu) {
		if (group < STUNE_GROUP_COUNT) {
			tt_store(field[group][c], value);
			continue;
		}
		for (int g = 0; g < STUNE_GROUP_COUNT; g++)
			tt_store(field[g][c], value);
	}
}

static void set_value_coregroup(int (&field)[TARN_NR_CPUS], int cpu, int value)
{
	int c;

	for_each_coregroup_slot(c, cpu)
		tt_store(field[c], value);
}

static void set_value_group(int (&field)[STUNE_GROUP_COUNT], int group, int value)
{
	if (group < STUNE_GROUP_COUNT) {
		tt_store(field[group], value);
		return;
	}
	for (int g = 0; g < STUNE_GROUP_COUNT; g++)
		tt_store(field[g], value);
}

/* An overlap is logged and refused by ontime; the write still succeeds. */
static int add_ontime_domain(struct list_head *list, const struct cpumask *mask)
{
	int ret = ontime_dom_add(list, mask);

	return ret == -EINVAL ? 0 : ret;
}

static void remove_ontime_domain(struct list_head *list, int cpu)
{
	/* No domain holding the CPU: nothing to remove. */
	ontime_dom_remove(list, cpu);
}

static void update_ontime_boundary(struct list_head *list, int cpu, int type, unsigned long boundary)
{
	struct ontime_dom *dom;

	mutex_lock(&tarn_list_edit_lock);
	list_for_each_entry(dom, list, node) {
		if (!cpumask_test_cpu(cpu, &dom->cpus))
			continue;
		tt_store(type ? dom->upper_boundary : dom->lower_boundary, boundary);
		break;
	}
	mutex_unlock(&tarn_list_edit_lock);
}

static void update_jcs_threshold(struct list_head *list, int id, u32 threshold)
{
	struct sparing_stage *s;

	/* Stage ids are positions from 0. */
	if (id < 0)
		return;
	mutex_lock(&tarn_list_edit_lock);
	list_for_each_entry(s, list, list) {
		if (s->id == (u32)id)
			tt_store(s->origin_threshold, threshold);
	}
	mutex_unlock(&tarn_list_edit_lock);
}

/* ---- the command table ---- */

#define SETTER(body) [](struct tuning_set *s, const struct aio_req *r) -> int { body; return 0; }
#define SETTER_RET(body) [](struct tuning_set *s, const struct aio_req *r) -> int { body; }

static constexpr struct aio_cmd aio_cmds[] = {
	{0, "sched-policy", "<0,mode,level,group> <policy>", "P", {ARG_GROUP}, VAL_DECIMAL, 0, 5,
	 SETTER(set_value_group(s->sched_policy.policy, r->group, (int)r->val)), PRESENT(sched_policy)},
	{1, "weight", "<1,mode,level,cpu,group> <ratio>", "G", {ARG_CPU, ARG_GROUP}, VAL_DECIMAL, 0, 9999,
	 SETTER(set_value_cgroup_coregroup(s->weight.ratio, r->group, r->cpu, (int)r->val)), PRESENT(weight)},
	{2, "idle-weight", "<2,mode,level,cpu,group> <ratio>", "G", {ARG_CPU, ARG_GROUP}, VAL_DECIMAL, 0, 9999,
	 SETTER(set_value_cgroup_coregroup(s->idle_weight.ratio, r->group, r->cpu, (int)r->val)),
	 PRESENT(idle_weight)},
	{3, "freq-boost", "<3,mode,level,cpu,group> <ratio>", "G", {ARG_CPU, ARG_GROUP}, VAL_DECIMAL, -9999, 9999,
	 SETTER(set_value_cgroup_coregroup(s->freq_boost.ratio, r->group, r->cpu, (int)r->val)),
	 PRESENT(freq_boost)},
	{4, "esg step", "<4,mode,level,cpu> <step>", "C", {ARG_CPU}, VAL_DECIMAL, 0, 19,
	 SETTER(set_value_coregroup(s->esg.step, r->cpu, (int)r->val)), PRESENT(esg)},
	{5, "esg patient_mode", "<5,mode,level,cpu> <tick_count>", "C", {ARG_CPU}, VAL_DECIMAL, 0, 99,
	 SETTER(set_value_coregroup(s->esg.patient_mode, r->cpu, (int)r->val)), PRESENT(esg)},
	{6, "esg pelt margin", "<6,mode,level,cpu> <ratio>", "C", {ARG_CPU}, VAL_DECIMAL, -999, 999,
	 SETTER(set_value_coregroup(s->esg.pelt_margin, r->cpu, (int)r->val)), PRESENT(esg)},
	{7, "esg pelt boost", "<7,mode,level,cpu> <ratio>", "C", {ARG_CPU}, VAL_DECIMAL, -9999, 9999,
	 SETTER(set_value_coregroup(s->esg.pelt_boost, r->cpu, (int)r->val)), PRESENT(esg)},
	{8, "ontime enable", "<8,mode,level,group> <en/dis>", "EG", {ARG_GROUP}, VAL_FLAG, 0, 1,
	 SETTER(set_value_group(s->ontime.enabled, r->group, (int)r->val)), NO_PRESENT},
	{9, "ontime add domain", "<9,mode,level> <mask>", "D", {}, VAL_MASK, 0, 0,
	 SETTER_RET(return add_ontime_domain(&s->ontime.dom_list, &r->mask)), PRESENT(ontime)},
	{10, "ontime remove domain", "<10,mode,level> <cpu>", "R", {}, VAL_DECIMAL, 0, TARN_NR_CPUS - 1,
	 SETTER(remove_ontime_domain(&s->ontime.dom_list, (int)r->val)), NO_PRESENT},
	{11, "ontime update boundary", "<11,mode,level,cpu,type> <boundary>", "T", {ARG_CPU, ARG_TYPE},
	 VAL_DECIMAL, 0, 1023,
	 SETTER(update_ontime_boundary(&s->ontime.dom_list, r->cpu, r->type, (unsigned long)r->val)), NO_PRESENT},
	{12, "cpus_allowed target sched class", "<12,mode,level> <mask>", "K", {}, VAL_CLASSES, 0, 0x1f,
	 SETTER({
		 tt_store(s->cpus_allowed.target_sched_class, (u32)r->val);
		 /* A set without masks of its own gets every possible CPU per group. */
		 if (!tt_load(s->cpus_allowed.present))
			 for (auto &m : s->cpus_allowed.mask)
				 tt_store_mask(&m, cpu_possible_mask);
	 }),
	 NO_PRESENT},
	{13, "cpus_allowed", "<13,mode,level,group> <mask>", "M", {ARG_GROUP_ONE}, VAL_MASK, 0, 0,
	 SETTER(tt_store_mask(&s->cpus_allowed.mask[r->group], &r->mask)), PRESENT(cpus_allowed)},
	{14, "prio_pinning mask", "<14,mode,level> <mask>", "H", {}, VAL_MASK, 0, 0,
	 SETTER(tt_store_mask(&s->prio_pinning.mask, &r->mask)), PRESENT(prio_pinning)},
	{15, "prio_pinning enable", "<15,mode,level,group> <enable>", "EG", {ARG_GROUP}, VAL_FLAG, 0, 1,
	 SETTER(set_value_group(s->prio_pinning.enabled, r->group, (int)r->val)), NO_PRESENT},
	{16, "prio_pinning prio", "<16,mode,level> <prio>", "Q", {}, VAL_DECIMAL, 0, 139,
	 SETTER(tt_store(s->prio_pinning.prio, (int)r->val)), NO_PRESENT},
	{17, "frt_coverage_ratio", "<17,mode,level,cpu> <ratio>", "C", {ARG_CPU}, VAL_DECIMAL, 0, 99,
	 SETTER(set_value_coregroup(s->frt.active_ratio, r->cpu, (int)r->val)), PRESENT(frt)},
	{18, "jcs update threshold", "<18,mode,level,id> <threshold>", "", {ARG_ID}, VAL_DECIMAL, 0, 1023,
	 SETTER(update_jcs_threshold(&s->jcs.list, r->id, (u32)r->val)), NO_PRESENT},
	{19, "wakeup-boost", "<19,mode,level,cpu,group> <ratio>", "G", {ARG_CPU, ARG_GROUP}, VAL_DECIMAL, 0, 9999,
	 SETTER(set_value_cgroup_coregroup(s->wakeup_boost.ratio, r->group, r->cpu, (int)r->val)),
	 PRESENT(wakeup_boost)},
	{20, "esg rate limit", "<20,mode,level,up/down> <ms>", "U", {ARG_UP_DOWN}, VAL_DECIMAL, 0, 999,
	 SETTER(tt_store(r->id ? s->esg.down_rate_limit_ms : s->esg.up_rate_limit_ms, (u32)r->val)), NO_PRESENT},
	{21, "esg rapid scale", "<21,mode,level,up/down> <enable>", "U", {ARG_UP_DOWN}, VAL_FLAG, 0, 1,
	 SETTER(tt_store(r->id ? s->esg.rapid_scale_down : s->esg.rapid_scale_up, (u32)r->val)), NO_PRESENT},
	{22, "tiny cd sched enable", "<22,mode,level,group> <en/dis>", "EG", {ARG_GROUP_ONE}, VAL_FLAG, 0, 1,
	 SETTER(tt_store(s->tiny_cd_sched.enabled[r->group], (int)r->val)), NO_PRESENT},
};

static constexpr bool rows_in_order()
{
	for (size_t i = 0; i < ARRAY_SIZE(aio_cmds); i++)
		if (aio_cmds[i].index != (int)i)
			return false;
	return true;
}
static_assert(rows_in_order(), "a command's row sits at its number");

/* ---- help ---- */

static ssize_t show_aio_tuner(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	ssize_t len = scnprintf(buf, PAGE_SIZE, "\necho <mode,level,index,...> <value> > aio_tuner\n\n");

	for (size_t n = 0; n < ARRAY_SIZE(aio_cmds); n++) {
		const struct aio_cmd *c = &aio_cmds[n];
		len += scnprintf(buf + len, PAGE_SIZE - len, "[%zu] %s\n\t# echo %s > aio_tuner\n", n, c->name,
				 c->usage);
		for (const char *l = c->notes; *l; l++)
			len += scnprintf(buf + len, PAGE_SIZE - len, "%s", aio_note(*l));
		len += scnprintf(buf + len, PAGE_SIZE - len, "\n");
	}
	return len;
}

/* ---- parse ---- */

/*
 * Comma-separated decimal ints; missing ones are -1, pieces after the tenth
 * are ignored. A piece that is no number gives the conversion's error; one
 * that is a number but no int is refused rather than cut to 32 bits.
 */
static int parse_args(char *text, int (&a)[AIO_MAX_ARGS])
{
	char *piece;
	int n = 0;

	for (int &v : a)
		v = -1;
	while (n < AIO_MAX_ARGS && (piece = strsep(&text, ","))) {
		long long v;
		int ret = kstrtoll(piece, 10, &v);
		if (ret)
			return ret;
		if (v < INT_MIN || v > INT_MAX)
			return -EINVAL;
		a[n++] = (int)v;
	}
	return 0;
}

/* "0x" and hex digits, the first eight counting: a 32-bit CPU mask, never empty. */
static int sanity_check_convert_value(char *text, struct cpumask *mask)
{
	if (strncmp(text, "0x", 2))
		return -EINVAL;
	char *hex = text + 2;
	if (strlen(hex) > 8)
		hex[8] = '\0';
	cpumask_clear(mask);
	if (bitmap_parse(hex, strlen(hex), cpumask_bits(mask), 32))
		return -EINVAL;
	return cpumask_empty(mask) ? -EINVAL : 0;
}

static int check_arg(enum aio_arg kind, int v, struct aio_req *r)
{
	switch (kind) {
	case ARG_NONE:
		return 0;
	case ARG_CPU:
		if (v < 0 || v > AIO_MAX_CPU)
			return -EINVAL;
		r->cpu = v;
		return 0;
	case ARG_GROUP:
	case ARG_GROUP_ONE:
		if (v < 0 || (kind == ARG_GROUP_ONE && v >= STUNE_GROUP_COUNT))
			return -EINVAL;
		r->group = v;
		return 0;
	case ARG_TYPE:
		if (v != 0 && v != 1)
			return -EINVAL;
		r->type = v;
		return 0;
	case ARG_ID:
	case ARG_UP_DOWN:
		r->id = v;
		return 0;
	}
	return -EINVAL;
}

static int convert_value(const struct aio_cmd *c, char *text, struct aio_req *r)
{
	long long v;
	u32 classes;

	switch (c->kind) {
	case VAL_DECIMAL:
		if (kstrtoll(text, 10, &v) || v < c->min || v > c->max)
			return -EINVAL;
		r->val = v;
		return 0;
	case VAL_FLAG:
		/* A number beyond an int would turn into a flag by its low bits only. */
		if (kstrtoll(text, 10, &v) || v < INT_MIN || v > INT_MAX)
			return -EINVAL;
		r->val = v != 0;
		return 0;
	case VAL_MASK:
		return sanity_check_convert_value(text, &r->mask);
	case VAL_CLASSES:
		if (kstrtou32(text, 0, &classes))
			return -EINVAL;
		r->val = classes & c->max;
		return 0;
	}
	return -EINVAL;
}

/* ---- edit ---- */

static ssize_t store_aio_tuner(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count)
{
	char arg0[AIO_TOKEN_LEN], arg1[AIO_TOKEN_LEN];
	int a[AIO_MAX_ARGS];
	struct aio_req req = {};
	int ret;

	if (sscanf(buf, "%99s %99s", arg0, arg1) != 2)
		return -EINVAL;
	ret = parse_args(arg0, a);
	if (ret)
		return ret;

	int index = a[0], mode = a[1], level = a[2];
	if (index < 0 || index >= (int)ARRAY_SIZE(aio_cmds) || mode < 0 || mode >= tarntune_mode_count ||
	    level < 0 || level >= tarntune_level_count)
		return -EINVAL;
	const struct aio_cmd *c = &aio_cmds[index];
	for (size_t i = 0; i < ARRAY_SIZE(c->args); i++) {
		if (check_arg(c->args[i], a[3 + i], &req))
			return -EINVAL;
	}
	if (convert_value(c, arg1, &req))
		return -EINVAL;

	struct tuning_set *set = &tarntune_modes[mode].sets[level];
	mutex_lock(&aio_tuner_lock);
	ret = c->set(set, &req);
	if (ret)
		goto unlock;
	if (c->present != NO_PRESENT)
		tt_store(*(bool *)((char *)set + c->present), true);
	tarntune_reapply_set(set);
unlock:
	mutex_unlock(&aio_tuner_lock);
	return ret ? ret : (ssize_t)count;
}

struct kobj_attribute aio_tuner_attr = __ATTR(aio_tuner, 0644, show_aio_tuner, store_aio_tuner);
