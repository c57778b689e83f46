// CPU topology and scheduling domains: coregroups from the device tree's
// cpu-map, per-CPU capacity and frequency scale, two domain levels (MC over
// a coregroup, DIE over all CPUs) with group capacities, and the
// asymmetric-capacity flag recomputed when capacities change.
#include "kernel/sched/sched.h"
#include <linux/arch_topology.h>
#include <linux/of.h>
#include <linux/slab.h>

// Filled by init_cpu_topology(). Package and core ids come from the device tree, and the sibling
// masks are then derived from the final package ids.
struct cpu_topology cpu_topology[NR_CPUS];
static unsigned long cpu_scale[NR_CPUS];
static unsigned long freq_scale[NR_CPUS];
static bool asym_cpucapacity;

unsigned long topology_get_cpu_scale(int cpu)
{
	return __atomic_load_n(&cpu_scale[cpu], __ATOMIC_RELAXED);
}

// Changes the stored scale alone. The domain flags and sched_asym_cpucapacity() keep their old
// values until update_domain_flags() runs again.
void topology_set_cpu_scale(unsigned int cpu, unsigned long capacity)
{
	__atomic_store_n(&cpu_scale[cpu], capacity, __ATOMIC_RELAXED);
}

unsigned long topology_get_freq_scale(int cpu)
{
	return __atomic_load_n(&freq_scale[cpu], __ATOMIC_RELAXED);
}

// The scale is cur_freq as a fraction of max_freq in units of SCHED_CAPACITY_SCALE, so running at
// half of max_freq stores half of that scale. The shift comes before the division because an
// integer quotient taken first would be 0 for any cur_freq below max_freq. With max_freq 0 the
// previous scales stay in place.
void arch_set_freq_scale(const struct cpumask *cpus, unsigned long cur_freq, unsigned long max_freq)
{
	int cpu;

	if (!max_freq)
		return;
	unsigned long scale = (cur_freq << SCHED_CAPACITY_SHIFT) / max_freq;
	for_each_cpu(cpu, cpus)
		__atomic_store_n(&freq_scale[cpu], scale, __ATOMIC_RELAXED);
}

const struct cpumask *cpu_coregroup_mask(int cpu)
{
	return &cpu_topology[cpu].core_sibling;
}

bool sched_asym_cpucapacity(void)
{
	return __atomic_load_n(&asym_cpucapacity, __ATOMIC_RELAXED);
}

/* ---- cpu-map ---- */

static int parse_cluster(struct device_node *cluster, int package_id)
{
	struct device_node *core;
	int core_id = 0, found = 0;

	for_each_child_of_node(cluster, core) {
		struct device_node *cpu_np = of_parse_phandle(core, "cpu", 0);
		if (!cpu_np)
			continue;
		int cpu = of_cpu_node_to_id(cpu_np);
		// Drops the reference that of_parse_phandle() took; only the CPU number is needed from
		// here on.
		of_node_put(cpu_np);
		if (cpu < 0 || cpu >= NR_CPUS)
			continue;
		cpu_topology[cpu].package_id = package_id;
		// Advances for accepted CPUs only, so core ids within a cluster have no gaps where a node
		// was skipped.
		cpu_topology[cpu].core_id = core_id++;
		found++;
	}
	return found;
}

void init_cpu_topology(void)
{
	int cpu;

	for (cpu = 0; cpu < NR_CPUS; cpu++) {
		cpu_topology[cpu] = {};
		// -1 marks a CPU that no cluster has claimed yet; the pass after the map is read looks for
		// it.
		cpu_topology[cpu].package_id = -1;
		cpu_topology[cpu].core_id = cpu;
		cpu_scale[cpu] = SCHED_CAPACITY_SCALE;
		freq_scale[cpu] = SCHED_CAPACITY_SCALE;
	}

	struct device_node *map = of_find_node_by_path("/cpus/cpu-map");
	if (map) {
		struct device_node *cluster;
		int package = 0;
		for_each_child_of_node(map, cluster) {
			if (!of_node_name_prefix(cluster, "cluster"))
				continue;
			// A cluster that yields no usable CPU does not use up a package number.
			if (parse_cluster(cluster, package))
				package++;
		}
		of_node_put(map);
	}

	/* CPUs outside the map share one coregroup. */
	for_each_possible_cpu(cpu) {
		if (cpu_topology[cpu].package_id < 0)
			cpu_topology[cpu].package_id = NR_CPUS;
	}
	// Needs a loop of its own: the masks compare package ids between CPUs, so every id must be
	// final before the first comparison.
	for_each_possible_cpu(cpu) {
		int other;
		cpumask_clear(&cpu_topology[cpu].core_sibling);
		for_each_possible_cpu(other) {
			if (cpu_topology[other].package_id == cpu_topology[cpu].package_id)
				cpumask_set_cpu(other, &cpu_topology[cpu].core_sibling);
		}
		// The last-level cache is taken to span the coregroup, and each CPU is its own only
		// hardware thread.
		cpumask_copy(&cpu_topology[cpu].llc_sibling, &cpu_topology[cpu].core_sibling);
		cpumask_clear(&cpu_topology[cpu].thread_sibling);
		cpumask_set_cpu(cpu, &cpu_topology[cpu].thread_sibling);
	}
}

/* ---- domains ---- */

static struct sched_group *mc_groups[NR_CPUS];   /* one group per CPU, shared by the MC domains of a coregroup */
// Entries of CPUs that are not first in their coregroup stay NULL, which is why ring_from() has to
// skip them.
static struct sched_group *die_groups[NR_CPUS];  /* one group per coregroup, at its first CPU */

// Allocates a group with its capacity record and halts on failure, so callers need no NULL check.
// Until the first update_group_capacity() every CPU counts as full size: a group of 4 starts with
// 4 * SCHED_CAPACITY_SCALE.
static struct sched_group *new_group(const struct cpumask *span)
{
	auto *sg = (struct sched_group *)kzalloc(sizeof(struct sched_group), GFP_KERNEL);
	auto *sgc = (struct sched_group_capacity *)kzalloc(sizeof(struct sched_group_capacity), GFP_KERNEL);

	BUG_ON(!sg || !sgc);
	cpumask_copy(&sg->span, span);
	sg->group_weight = cpumask_weight(span);
	sg->sgc = sgc;
	sgc->capacity = SCHED_CAPACITY_SCALE * sg->group_weight;
	sgc->min_capacity = SCHED_CAPACITY_SCALE;
	sgc->max_capacity = SCHED_CAPACITY_SCALE;
	return sg;
}

/* Links the groups of the CPUs in span into a ring that starts at cpu's. */
static struct sched_group *ring_from(struct sched_group **groups, const struct cpumask *span, int first_cpu,
				     bool per_coregroup)
{
	// Calls for the same span rewrite the same links, so its domains share one ring and differ
	// only in where they enter it. With coregroups 0-3 and 4-7 and first_cpu 5, the ring is {0-3}
	// -> {4-7} -> {0-3} and the result is {4-7}. The span must supply at least one group, since
	// the search below dereferences head.
	struct sched_group *head = NULL, *prev = NULL;
	int cpu;

	/* Rings are built once per span; their order starts at the span's first CPU. */
	for_each_cpu(cpu, span) {
		if (per_coregroup && cpumask_first(cpu_coregroup_mask(cpu)) != (unsigned int)cpu)
			continue;
		struct sched_group *sg = groups[cpu];
		if (!head)
			head = sg;
		if (prev)
			prev->next = sg;
		prev = sg;
	}
	if (prev)
		prev->next = head;
	/* The domain's groups start at the group holding first_cpu. */
	struct sched_group *sg = head;
	do {
		if (cpumask_test_cpu(first_cpu, &sg->span))
			return sg;
		sg = sg->next;
	} while (sg != head);
	return head;
}

// The balance intervals grow with the span: 4 CPUs give a minimum of 4 and a maximum of 8. An
// imbalance_pct of 125 asks for a 25% difference.
static void init_domain(struct sched_domain *sd, const char *name, int level, const struct cpumask *span)
{
	sd->name = name;
	sd->level = level;
	cpumask_copy(&sd->span, span);
	sd->min_interval = cpumask_weight(span);
	sd->max_interval = 2 * sd->min_interval;
	sd->busy_factor = 32;
	sd->imbalance_pct = 125;
	sd->balance_interval = sd->min_interval;
	sd->last_balance = jiffies;
}

// asym says that this domain itself carries the asymmetry, parent_asym that the domain above spans
// differing capacities. Either one turns on wake-up balancing. Below such a parent, MC also loses
// SD_PREFER_SIBLING.
static unsigned int topology_flags(int level, bool asym, bool parent_asym)
{
	unsigned int flags = SD_LOAD_BALANCE | SD_BALANCE_NEWIDLE | SD_BALANCE_EXEC | SD_BALANCE_FORK |
			     SD_WAKE_AFFINE | SD_PREFER_SIBLING;

	if (level == 0)
		flags |= SD_SHARE_PKG_RESOURCES;
	if (asym)
		flags |= SD_ASYM_CPUCAPACITY;
	if (asym || parent_asym)
		flags |= SD_BALANCE_WAKE;
	if (level == 0 && parent_asym)
		flags &= ~SD_PREFER_SIBLING;
	return flags;
}

static bool capacities_differ(const struct cpumask *span)
{
	unsigned long first = 0;
	int cpu;

	for_each_cpu(cpu, span) {
		unsigned long cap = topology_get_cpu_scale(cpu);
		if (!first)
			first = cap;
		else if (cap != first)
			return true;
	}
	return false;
}

// Only the topmost domain of a CPU can get SD_ASYM_CPUCAPACITY. With one coregroup at 512 and
// another at 1024, DIE gets that flag and SD_BALANCE_WAKE, while each MC gets SD_BALANCE_WAKE
// through its parent and drops SD_PREFER_SIBLING.
static void update_domain_flags(void)
{
	bool asym = capacities_differ(cpu_possible_mask);
	int cpu;

	for_each_possible_cpu(cpu) {
		struct sched_domain *sd;
		for_each_domain(cpu, sd) {
			bool mine = sd->parent ? false : asym && cpumask_weight(&sd->span) > 1 &&
								capacities_differ(&sd->span);
			bool parent = sd->parent && asym && capacities_differ(&sd->parent->span);
			WRITE_ONCE(sd->flags, (int)topology_flags(sd->level, mine, parent));
		}
	}
	__atomic_store_n(&asym_cpucapacity, asym, __ATOMIC_RELAXED);
}

static void update_topology_flags_workfn(struct work_struct *work)
{
	update_domain_flags();
}
DECLARE_WORK(update_topology_flags_work, update_topology_flags_workfn);

/* Builds the domains of every possible CPU (boot, before any task runs). */
void build_sched_domains(void)
{
	int cpu;

	// All groups must exist before the next loop, because ring_from() links the groups of a whole
	// span and not just those of one CPU.
	for_each_possible_cpu(cpu) {
		struct cpumask one;
		cpumask_clear(&one);
		cpumask_set_cpu(cpu, &one);
		mc_groups[cpu] = new_group(&one);
		if (cpumask_first(cpu_coregroup_mask(cpu)) == (unsigned int)cpu)
			die_groups[cpu] = new_group(cpu_coregroup_mask(cpu));
	}
	// When CPU 0's coregroup already covers all possible CPUs, a DIE domain would hold a single
	// group with nothing to balance against, so only MC is built.
	bool several_groups = cpumask_weight(cpu_coregroup_mask(0)) != cpumask_weight(cpu_possible_mask);

	for_each_possible_cpu(cpu) {
		struct rq *rq = cpu_rq(cpu);
		auto *mc = (struct sched_domain *)kzalloc(sizeof(struct sched_domain), GFP_KERNEL);
		BUG_ON(!mc);
		init_domain(mc, "MC", 0, cpu_coregroup_mask(cpu));
		mc->groups = ring_from(mc_groups, cpu_coregroup_mask(cpu), cpu, false);
		if (several_groups) {
			auto *die = (struct sched_domain *)kzalloc(sizeof(struct sched_domain), GFP_KERNEL);
			BUG_ON(!die);
			init_domain(die, "DIE", 1, cpu_possible_mask);
			die->groups = ring_from(die_groups, cpu_possible_mask, cpu, true);
			die->child = mc;
			mc->parent = die;
		}
		rq->sd = mc;
		rq->rd = &def_root_domain;
		rq->cpu_capacity_orig = arch_scale_cpu_capacity(cpu);
		rq->cpu_capacity = rq->cpu_capacity_orig;
		def_root_domain.max_cpu_capacity = max(def_root_domain.max_cpu_capacity, rq->cpu_capacity_orig);
	}
	// Comes last because it walks up from rq->sd and looks at the parent links set above.
	update_domain_flags();
}

/* ---- capacities ---- */

static unsigned long scale_rt_capacity(int cpu)
{
	// Capacity left for fair tasks: what RT and deadline leave over, scaled by the share of time
	// not lost to interrupts. With max_cap 1024, irq 128 and used 256 this is 768 * 896 / 1024 =
	// 672. The early returns keep the unsigned subtractions from wrapping, and the result is never
	// below 1.
	struct rq *rq = cpu_rq(cpu);
	unsigned long max_cap = arch_scale_cpu_capacity(cpu);
	unsigned long irq = cpu_util_irq(rq);

	if (unlikely(irq >= max_cap))
		return 1;
	unsigned long used = cpu_util_rt(rq) + cpu_util_dl(rq);
	if (unlikely(used >= max_cap))
		return 1;
	unsigned long free_cap = max_cap - used;
	return max(1UL, free_cap * (max_cap - irq) / max_cap);
}

// Expects the lowest domain of cpu, whose first group holds that CPU alone; hence sum, minimum and
// maximum are the same number.
static void update_cpu_capacity(struct sched_domain *sd, int cpu)
{
	unsigned long capacity = scale_rt_capacity(cpu);
	struct sched_group *sdg = sd->groups;

	WRITE_ONCE(cpu_rq(cpu)->cpu_capacity_orig, arch_scale_cpu_capacity(cpu));
	WRITE_ONCE(cpu_rq(cpu)->cpu_capacity, capacity);
	sdg->sgc->capacity = capacity;
	sdg->sgc->min_capacity = capacity;
	sdg->sgc->max_capacity = capacity;
}

// Refreshes only the group at sd->groups, the one holding cpu, and not the rest of the ring. At
// DIE level it adds up the cached cpu_capacity of each runqueue, so the result is as fresh as each
// CPU's last MC update. Capacities 400 and 500 give a sum of 900, a minimum of 400 and a maximum
// of 500.
void update_group_capacity(struct sched_domain *sd, int cpu)
{
	struct sched_domain *child = sd->child;
	struct sched_group *sdg = sd->groups;

	if (!child) {
		update_cpu_capacity(sd, cpu);
		return;
	}
	unsigned long capacity = 0, min_capacity = ULONG_MAX, max_capacity = 0;
	int c;
	for_each_cpu(c, sched_group_span(sdg)) {
		unsigned long cap = READ_ONCE(cpu_rq(c)->cpu_capacity);
		capacity += cap;
		min_capacity = min(min_capacity, cap);
		max_capacity = max(max_capacity, cap);
	}
	sdg->sgc->capacity = capacity;
	sdg->sgc->min_capacity = min_capacity;
	sdg->sgc->max_capacity = max_capacity;
}
