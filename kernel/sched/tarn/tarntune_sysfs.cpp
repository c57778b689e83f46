// Tuning sysfs: /sys/kernel/tarn/tarntune. Mode and level requests for the
// set switch, the sub modes of the camera and plovix mode families, and the
// report of cur_set. The indexed editor aio_tuner is in aio_tuner.cpp.
//
// Listings read cur_mode and cur_set without tarntune_mode_lock (tt_load)
// and may show a set half-switched; the level read takes the lock.
#include <linux/rculist.h>
#include <linux/sysfs.h>
#include "tarn.h"

/* First mode of each family; a request for it selects base + sub mode. */
#define CAMERA_MODE_BASE 5
// The plovix family covers modes 10 to 14 and the camera family modes 5 to 9, so the two ranges
// touch without overlapping. The bases must stay at least SUB_MODE_COUNT apart.
#define PLOVIX_MODE_BASE 10
// Both families share this size, and it also bounds the sub modes accepted from sysfs, 0 to 4.
// With a value of 6 the camera range would run from 5 to 10 and claim the first plovix mode.
#define SUB_MODE_COUNT 5

// Zero until a sub mode is written, so a request for mode 5 then selects mode 5 itself. It is
// accessed without a lock, through READ_ONCE and WRITE_ONCE.
int camera_sub_mode;
// Like the camera value, it survives a switch to another mode and takes effect again at the next
// request for its base mode.
int plovix_sub_mode;

// Returns -1 while no mode is set, a value that matches no row of the mode list and lies in
// neither family.
static int cur_mode_idx(void)
{
	// The pointer is loaded once, so the null test and the dereference below see the same mode
	// even if a switch happens in between.
	struct tuning_mode *mode = tt_load(cur_mode);

	return mode ? mode->idx : -1;
}

/* ---- req_mode ---- */

static ssize_t show_req_mode(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	int cur = cur_mode_idx();
	ssize_t len = 0;

	for (int i = 0; i < tarntune_mode_count; i++) {
		const struct tuning_mode *m = &tarntune_modes[i];
		// scnprintf returns what it really stored, so len stays below PAGE_SIZE and the remaining
		// size never wraps. The marker compares the table position with the current mode's idx, so
		// the table must keep each mode at the position its idx names.
		len += scnprintf(buf + len, PAGE_SIZE - len, "%s%s mode (idx=%d)\n", i == cur ? ">> " : "   ",
				 m->desc, m->idx);
	}
	return len;
}

// Only the two base modes are redirected through the stored sub modes; a request for another mode
// is taken as it is. With camera_sub_mode at 2, writing 5 switches to mode 7, while writing 8
// switches to mode 8 and leaves the stored sub mode alone.
static ssize_t store_req_mode(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count)
{
	int mode, target;

	// The range check must come first, because mode later indexes tarntune_modes.
	if (tarn_parse_int(buf, &mode) || mode < 0 || mode >= tarntune_mode_count)
		return -EINVAL;
	target = mode;
	if (mode == PLOVIX_MODE_BASE)
		target += READ_ONCE(plovix_sub_mode);
	else if (mode == CAMERA_MODE_BASE)
		target += READ_ONCE(camera_sub_mode);
	/* A family member the mode map does not have. */
	if (target >= tarntune_mode_count)
		return -EINVAL;
	// The target has been checked against the table size after the sub mode was added, so it names
	// an existing mode.
	__tarntune_mode_change(target);
	pr_info("[TARNTUNE] change mode : %s (idx=%d)\n", tarntune_modes[mode].desc, mode);
	return count;
}

/* ---- req_mode_level ---- */

static ssize_t show_req_mode_level(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	unsigned long flags;
	int level;

	// Interrupts stay off while the raw lock is held. The value is copied out so that the
	// formatting happens after the unlock.
	raw_spin_lock_irqsave(&tarntune_mode_lock, flags);
	level = tarntune_cur_level;
	raw_spin_unlock_irqrestore(&tarntune_mode_lock, flags);
	return scnprintf(buf, PAGE_SIZE, "%d\n", level);
}

static ssize_t store_req_mode_level(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
				    size_t count)
{
	int level;

	/* Any level a slot exists for; one beyond the map's levels falls back to level 0. */
	if (tarn_parse_int(buf, &level) || (unsigned int)level >= TARNTUNE_MAX_LEVEL)
		return -EINVAL;
	tarntune_level_change(level);
	return count;
}

/* ---- sub modes ---- */

struct sub_mode_family {
	// First mode index of the family; sub mode n is the mode base + n.
	int base;
	// Points at the global that remembers the family's requested sub mode, so one pair of handlers
	// can serve both families.
	int *sub_mode;
	const char *in_family;   /* "%d" is the sub mode in force */
	// Printed through "%s" as plain text, whereas in_family is itself the format and must keep
	// exactly one integer conversion.
	const char *outside;
};

static const struct sub_mode_family camera_family = {
	CAMERA_MODE_BASE,
	&camera_sub_mode,
	"sub mode=%d only for CAMERA mode\n",
	"All but CAMERA mode don't use sub mode\n",
};

static const struct sub_mode_family plovix_family = {
	PLOVIX_MODE_BASE,
	&plovix_sub_mode,
	"sub mode=%d only for plovix mode\n",
	"All but plovix mode don't use sub mode\n",
};

// The upper bound is exclusive: for the camera family 5 and 9 match, 10 does not. An idx of -1
// fails the first comparison.
static bool in_family(const struct sub_mode_family *f, int idx)
{
	return idx >= f->base && idx < f->base + SUB_MODE_COUNT;
}

// The number shown is derived from the current mode, not from the stored sub mode. If mode 7 was
// requested directly, the camera file shows 2 even while camera_sub_mode is 0.
static ssize_t show_sub_mode(const struct sub_mode_family *f, char *buf)
{
	int idx = cur_mode_idx();

	if (in_family(f, idx))
		return scnprintf(buf, PAGE_SIZE, f->in_family, idx - f->base);
	return scnprintf(buf, PAGE_SIZE, "%s", f->outside);
}

// Stores the sub mode for later requests and, if the family is in force, switches at once. With
// mode 6 current, writing 3 to the camera file changes to mode 8; with mode 0 current, the 3 is
// only remembered until mode 5 is requested.
static ssize_t store_sub_mode(const struct sub_mode_family *f, const char *buf, size_t count)
{
	int sub;

	// The cast turns a negative number into a very large one, so a single comparison rejects both
	// ends of the range.
	if (tarn_parse_int(buf, &sub) || (unsigned int)sub >= SUB_MODE_COUNT)
		return -EINVAL;
	bool switch_now = in_family(f, cur_mode_idx());
	// Checked before the store, so a write rejected here leaves the remembered sub mode unchanged.
	// Outside the family the check is left to store_req_mode, which repeats it when the base mode
	// is requested.
	if (switch_now && f->base + sub >= tarntune_mode_count)
		return -EINVAL;
	WRITE_ONCE(*f->sub_mode, sub);
	if (switch_now)
		__tarntune_mode_change(f->base + sub);
	return count;
}

static ssize_t show_req_cam_sub_mode(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return show_sub_mode(&camera_family, buf);
}

static ssize_t store_req_cam_sub_mode(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
				      size_t count)
{
	return store_sub_mode(&camera_family, buf, count);
}

static ssize_t show_req_plvx_sub_mode(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	return show_sub_mode(&plovix_family, buf);
}

static ssize_t store_req_plvx_sub_mode(struct kobject *kobj, struct kobj_attribute *attr, const char *buf,
				       size_t count)
{
	return store_sub_mode(&plovix_family, buf, count);
}

/* ---- cur_set report ---- */

#define TUNE_LINE "-----------------------------\n"

/* A bounded appender into the one page of a sysfs read. */
struct report {
	char *buf;
	// Characters stored so far, without the terminating NUL. It stays below PAGE_SIZE, so the
	// space left is at least one byte.
	ssize_t len;
};

__printf(2, 3) static void out(struct report *r, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	// vscnprintf returns the length actually stored, so output beyond the page is dropped. With 6
	// bytes left a longer line adds 5 characters, and each later call then has 1 byte left and
	// adds nothing.
	r->len += vscnprintf(r->buf + r->len, PAGE_SIZE - r->len, fmt, args);
	va_end(args);
}

static void group_header(struct report *r)
{
	// The names follow the group index order that group_values uses, so each one heads its own
	// column. A new group needs a name here, or its entry is a null pointer.
	static const char *const short_name[STUNE_GROUP_COUNT] = {"root", "fg", "bg", "ta"};

	for (const char *name : short_name)
		out(r, "%5s", name);
}

// Taking the array by reference fixes its length, so an array with another number of groups does
// not compile. The width of 5 matches group_header.
static void group_values(struct report *r, const int (&v)[STUNE_GROUP_COUNT])
{
	for (int grp = 0; grp < STUNE_GROUP_COUNT; grp++)
		out(r, "%5d", tt_load(v[grp]));
}

/* Per-CPU rows cover the CPUs the per-CPU slots hold. */
#define for_each_report_cpu(cpu) \
	for_each_possible_cpu(cpu) \
		if ((cpu) < TARN_NR_CPUS)

// Prints one row per CPU and one column per group, although the array is indexed by group first.
// The blank prefix in the header stands above the "cpu0:" labels.
static void report_ratio(struct report *r, const char *title, const struct tuning_set::tune_ratio *t)
{
	int cpu;

	out(r, "%s", title);
	out(r, "     ");
	group_header(r);
	out(r, "\n");
	for_each_report_cpu(cpu) {
		out(r, "cpu%d:", cpu);
		for (int grp = 0; grp < STUNE_GROUP_COUNT; grp++)
			out(r, "%5d", tt_load(t->ratio[grp][cpu]));
		out(r, "\n");
	}
	out(r, "\n");
}

static void report_esg(struct report *r, const struct tuning_set *s)
{
	int cpu;

	out(r, "[esg]\n");
	out(r, "      step patient margin  boost\n");
	for_each_report_cpu(cpu)
		out(r, "cpu%d:%5d %7d %6d %6d\n", cpu, tt_load(s->esg.step[cpu]), tt_load(s->esg.patient_mode[cpu]),
		    tt_load(s->esg.pelt_margin[cpu]), tt_load(s->esg.pelt_boost[cpu]));
	out(r, "\n");
	out(r, "up rate limit    : %d ms\n", (int)tt_load(s->esg.up_rate_limit_ms));
	out(r, "down rate limit  : %d ms\n", (int)tt_load(s->esg.down_rate_limit_ms));
	out(r, "rapid scale up   : %s\n", tt_load(s->esg.rapid_scale_up) ? "enabled" : "disabled");
	out(r, "rapid scale down : %s\n", tt_load(s->esg.rapid_scale_down) ? "enabled" : "disabled");
	out(r, "\n");
}

/* The lines of an empty domain or stage list; true when it is empty. */
static bool report_list_empty(struct report *r, struct list_head *list)
{
	if (list && !list_empty(list))
		return false;
	out(r, "list empty!\n");
	// TUNE_LINE is passed as the format itself, so it must not contain a percent sign.
	out(r, TUNE_LINE);
	return true;
}

static void report_ontime(struct report *r, const struct tuning_set *s)
{
	struct list_head *list = tt_load(s->ontime.p_dom_list);
	struct ontime_dom *dom;

	out(r, "[ontime]\n");
	group_header(r);
	out(r, "\n");
	group_values(r, s->ontime.enabled);
	out(r, "\n\n");
	out(r, TUNE_LINE);
	/* An edit may unlink a domain meanwhile: it is freed after the read section. */
	rcu_read_lock();
	if (!report_list_empty(r, list)) {
		list_for_each_entry_rcu(dom, list, node) {
			// The width argument of %*pbl is the number of bits to print, and the result is a
			// range list such as 0-3,6.
			out(r, " cpus           : %*pbl\n", nr_cpu_ids, cpumask_bits(&dom->cpus));
			out(r, " upper boundary : %lu\n", tt_load(dom->upper_boundary));
			out(r, " lower boundary : %lu\n", tt_load(dom->lower_boundary));
			out(r, TUNE_LINE);
		}
	}
	rcu_read_unlock();
	out(r, "\n");
}

static void report_cpus_allowed(struct report *r, const struct tuning_set *s)
{
	static const char *const class_name[] = {"STOP", "DL", "RT", "FAIR", "IDLE"};
	// Loaded once, so the five columns come from one value even if the field is edited meanwhile.
	u32 classes = tt_load(s->cpus_allowed.target_sched_class);

	out(r, "[cpus-allowed]\n");
	for (const char *name : class_name)
		out(r, "%5s", name);
	out(r, "\n");
	// Bit n belongs to the nth name above, so the order of the names is significant. A value of
	// 0xc prints 0 0 1 1 0, which selects RT and FAIR.
	for (size_t bit = 0; bit < ARRAY_SIZE(class_name); bit++)
		out(r, "%5d", (int)((classes >> bit) & 1));
	out(r, "\n\n");
	group_header(r);
	out(r, "\n");
	for (int grp = 0; grp < STUNE_GROUP_COUNT; grp++)
		out(r, "%#5x", (unsigned int)tt_load(cpumask_bits(&s->cpus_allowed.mask[grp])[0]));
	out(r, "\n\n");
}

static void report_prio_pinning(struct report *r, const struct tuning_set *s)
{
	out(r, "[prio-pinning]\n");
	out(r, "mask : %#x\n", (unsigned int)tt_load(cpumask_bits(&s->prio_pinning.mask)[0]));
	out(r, "prio : %d", tt_load(s->prio_pinning.prio));
	out(r, "\n\n");
	group_header(r);
	out(r, "\n");
	group_values(r, s->prio_pinning.enabled);
	out(r, "\n\n");
}

static void report_frt(struct report *r, const struct tuning_set *s)
{
	int cpu;

	out(r, "[frt]\n");
	out(r, "      active\n");
	for_each_report_cpu(cpu)
		out(r, "cpu%d: %5d%%\n", cpu, tt_load(s->frt.active_ratio[cpu]));
	out(r, "\n");
}

static void report_jcs(struct report *r, const struct tuning_set *s)
{
	struct list_head *list = tt_load(s->jcs.p_list);
	struct sparing_stage *st;

	out(r, "[jcs]\n");
	out(r, TUNE_LINE);
	rcu_read_lock();
	if (!report_list_empty(r, list)) {
		// The second "list" is the walk's head and the third is the name of the link member in
		// sparing_stage.
		list_for_each_entry_rcu(st, list, list) {
			out(r, " id             : %d\n", (int)st->id);
			out(r, " cpus           : %*pbl\n", nr_cpu_ids, cpumask_bits(&st->cpus));
			out(r, " monitor cpus   : %*pbl\n", nr_cpu_ids, cpumask_bits(&st->monitor_cpus));
			out(r, " busy threshold : %lu\n", (unsigned long)tt_load(st->busy_threshold));
			out(r, " busy threshold : %lu (origin)\n", (unsigned long)tt_load(st->origin_threshold));
			out(r, TUNE_LINE);
		}
	}
	rcu_read_unlock();
	out(r, "\n");
}

// The sections share one page and are appended in a fixed order, so if the report outgrows the
// page its tail is what gets cut.
static ssize_t show_cur_set(struct kobject *kobj, struct kobj_attribute *attr, char *buf)
{
	const struct tuning_set *s = &cur_set;
	struct report r = {buf, 0};

	out(&r, "current set: %d (%s)\n", (int)tt_load(s->idx), tt_load(s->desc));
	out(&r, "\n");

	out(&r, "[sched-policy]\n");
	group_header(&r);
	out(&r, "\n");
	group_values(&r, s->sched_policy.policy);
	out(&r, "\n\n");

	report_ratio(&r, "[weight]\n", &s->weight);
	report_ratio(&r, "[idle-weight]\n", &s->idle_weight);
	report_ratio(&r, "[freq-boost]\n", &s->freq_boost);
	report_ratio(&r, "[wakeup-boost]\n", &s->wakeup_boost);
	report_esg(&r, s);
	report_ontime(&r, s);
	report_cpus_allowed(&r, s);
	report_prio_pinning(&r, s);
	report_frt(&r, s);
	report_jcs(&r, s);

	out(&r, "[tiny cd sched]\n");
	group_header(&r);
	out(&r, "\n");
	group_values(&r, s->tiny_cd_sched.enabled);
	out(&r, "\n");
	return r.len;
}

/* ---- the directory ---- */

static struct kobj_attribute req_mode_attr = __ATTR(req_mode, 0644, show_req_mode, store_req_mode);
static struct kobj_attribute req_mode_level_attr =
	__ATTR(req_mode_level, 0644, show_req_mode_level, store_req_mode_level);
// Read-only: there is no store handler, and the mode bits grant no write access.
static struct kobj_attribute cur_set_attr = __ATTR(cur_set, 0444, show_cur_set, NULL);
static struct kobj_attribute req_cam_sub_mode_attr =
	__ATTR(req_cam_sub_mode, 0644, show_req_cam_sub_mode, store_req_cam_sub_mode);
static struct kobj_attribute req_plvx_sub_mode_attr =
	__ATTR(req_plvx_sub_mode, 0644, show_req_plvx_sub_mode, store_req_plvx_sub_mode);

// sysfs keeps pointers to the attributes, so they need static storage; the array here holds only
// addresses and may live on the stack. The loop stops at the first file that cannot be created.
int tarntune_sysfs_init(struct kobject *kobj)
{
	struct kobj_attribute *const attrs[] = {
		&req_mode_attr, &req_mode_level_attr, &cur_set_attr,
		&aio_tuner_attr, &req_cam_sub_mode_attr, &req_plvx_sub_mode_attr,
	};

	for (struct kobj_attribute *a : attrs) {
		if (sysfs_create_file(kobj, &a->attr))
			return -ENOMEM;
	}
	return 0;
}
