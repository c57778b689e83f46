// SPDX-License-Identifier: GPL-2.0
/*
 * A model of memory cgroups for reclaim decisions: groups with swappiness
 * and per-list page counts on node 0, pages charged to groups, reclaim
 * that takes pages off a list's tail, the control-file directories under
 * /sys/fs/cgroup/memory, and kswapd's CPU binding as recorded.
 */
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <linux/err.h>
#include <linux/export.h>
#include <linux/kobject.h>
#include <linux/memcontrol.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/sysfs.h>
#include <sim/memcg.h>

// Keeps page counts per group and does reclaim arithmetic on them; no page is moved or freed here.
// shrink_node_memcg weighs a group's anonymous and file totals, splits the scan target between
// them, and lets mem_cgroup_shrink_list and mem_cgroup_deactivate change the counts. A write to a
// control file enters through control_store, which finds the group by its directory's kobject and
// hands the text to the registered handler. The counts and maps share memcg_lock, which is not
// recursive, so functions that take it must be called one after another and not from inside each
// other's locked sections.
struct mem_cgroup {
	char name[64];
	int swappiness = 60;
	unsigned long lru[NR_LRU_LISTS] = {}; /* under memcg_lock */
	struct kobject *dir = nullptr;
};

namespace {

// attr.attr.name points into attr_name of the same object, so a control_file must stay in place
// for as long as its sysfs files exist.
struct control_file {
	struct kobj_attribute attr;
	char attr_name[64];
	ssize_t (*write)(struct mem_cgroup *, char *, size_t);
};

std::mutex memcg_lock;
std::unordered_map<const struct page *, struct mem_cgroup *> page_groups; /* under memcg_lock */
/* page_groups.size(), written under memcg_lock: page_memcg, called on every
 * swapped-out page from any CPU, answers without the lock while no page has
 * a group, as the kernel's lookup is a load from the page. */
std::atomic<size_t> nr_page_groups;
// Includes the root group once ensure_root_dir has run, so a new control also appears in the top
// directory.
std::map<struct kobject *, struct mem_cgroup *> dirs;                    /* under memcg_lock */
std::vector<control_file *> controls;                                     /* under memcg_lock */
struct mem_cgroup root_group;
/* Groups live until the machine stops (a plain array: no exit-time destructor). */
struct mem_cgroup *all_groups[256];
unsigned int nr_groups;
struct kobject *memory_dir;
struct cpumask kswapd_mask;
unsigned long kswapd_binds;

ssize_t control_store(struct kobject *kobj, struct kobj_attribute *attr, const char *buf, size_t count)
{
	// sysfs hands back the embedded attr; stepping back to its container recovers the handler
	// registered with it.
	control_file *cf = container_of(attr, control_file, attr);
	struct mem_cgroup *memcg;
	{
		// The lock covers only the lookup. The handler runs without it and may therefore call
		// functions such as mem_cgroup_lru_size that take memcg_lock themselves.
		std::lock_guard<std::mutex> g(memcg_lock);
		auto it = dirs.find(kobj);
		if (it == dirs.end())
			return -ENODEV;
		memcg = it->second;
	}
	// The handler takes a writable string while buf is const, so it gets a NUL-terminated copy
	// that it may cut up in place. The copy is freed on return, so a handler must not keep the
	// pointer.
	char *copy = kstrndup(buf, count, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	ssize_t ret = cf->write(memcg, copy, count);
	kfree(copy);
	return ret;
}

int add_control_to(control_file *cf, struct mem_cgroup *memcg)
{
	return memcg->dir ? sysfs_create_file(memcg->dir, &cf->attr.attr) : 0;
}

// Writes dirs, so callers hold memcg_lock. A set memory_dir marks the work as done, which lets
// both mem_cgroup_add_control and memcg_create call this in either order.
void ensure_root_dir()
{
	if (memory_dir)
		return;
	struct kobject *cgroup = kobject_create_and_add("cgroup", fs_kobj);
	memory_dir = kobject_create_and_add("memory", cgroup);
	snprintf(root_group.name, sizeof(root_group.name), "/");
	root_group.dir = memory_dir;
	dirs[memory_dir] = &root_group;
}

} // namespace

struct mem_cgroup *root_mem_cgroup = &root_group;

struct mem_cgroup *page_memcg(struct page *page)
{
	// The acquire load pairs with the release store in page_set_memcg. A nonzero count only means
	// that some page has a group, so the map still decides for this one.
	if (!nr_page_groups.load(std::memory_order_acquire))
		return nullptr;
	std::lock_guard<std::mutex> g(memcg_lock);

	auto it = page_groups.find(page);
	return it == page_groups.end() ? nullptr : it->second;
}
EXPORT_SYMBOL(page_memcg);

int mem_cgroup_swappiness(struct mem_cgroup *memcg)
{
	// Without a group the answer is 60, the same value a new mem_cgroup starts with.
	return memcg ? memcg->swappiness : 60;
}
EXPORT_SYMBOL(mem_cgroup_swappiness);

const char *mem_cgroup_name(struct mem_cgroup *memcg)
{
	return memcg->name;
}

unsigned long mem_cgroup_lru_size(struct mem_cgroup *memcg, pg_data_t *pgdat, enum lru_list lru)
{
	std::lock_guard<std::mutex> g(memcg_lock);

	return memcg->lru[lru];
}

unsigned long mem_cgroup_shrink_list(struct mem_cgroup *memcg, pg_data_t *pgdat, enum lru_list lru,
				     unsigned long nr_to_scan)
{
	std::lock_guard<std::mutex> g(memcg_lock);
	// Capping at the list's size keeps the unsigned count from wrapping: a request for 32 on a
	// list of 10 returns 10 and leaves 0.
	unsigned long n = std::min(nr_to_scan, memcg->lru[lru]);

	memcg->lru[lru] -= n;
	return n;
}

unsigned long mem_cgroup_deactivate(struct mem_cgroup *memcg, pg_data_t *pgdat, enum lru_list active,
				    unsigned long nr)
{
	std::lock_guard<std::mutex> g(memcg_lock);
	// In enum lru_list each inactive list sits directly before its active one, so the caller must
	// pass LRU_ACTIVE_ANON or LRU_ACTIVE_FILE; another value would pick an unrelated list.
	enum lru_list inactive = (enum lru_list)(active - 1);
	unsigned long n = std::min(nr, memcg->lru[active]);

	memcg->lru[active] -= n;
	memcg->lru[inactive] += n;
	return n;
}

/* As the kernel for lists under 1 GiB: inactive * 1 < active. */
bool mem_cgroup_inactive_is_low(struct mem_cgroup *memcg, pg_data_t *pgdat, bool file)
{
	std::lock_guard<std::mutex> g(memcg_lock);
	unsigned long inactive = memcg->lru[file ? LRU_INACTIVE_FILE : LRU_INACTIVE_ANON];
	unsigned long active = memcg->lru[file ? LRU_ACTIVE_FILE : LRU_ACTIVE_ANON];

	// Equal lists do not count as low: 40 inactive against 40 active gives false, 39 against 40
	// gives true.
	return inactive < active;
}

// Weak, so a strong definition elsewhere in the program takes its place at link time. With this
// default, file_only in shrink_node_memcg stays false.
__attribute__((weak)) bool need_memory_boosting(pg_data_t *pgdat)
{
	return false;
}

static unsigned long node_free_pages(pg_data_t *pgdat, unsigned long *high)
{
	unsigned long free = 0;

	*high = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		struct zone *z = &pgdat->node_zones[i];
		// Zones without memory add nothing to either the free pages or the watermark sum.
		if (!z->present_pages)
			continue;
		free += (unsigned long)atomic_long_read(&z->vm_stat[NR_FREE_PAGES]);
		*high += high_wmark_pages(z);
	}
	return free;
}

// Returns the pages actually taken off the lists, while the two scanned outputs report the share
// requested from each, which may be larger. Either output pointer may be null.
unsigned long shrink_node_memcg(pg_data_t *pgdat, struct mem_cgroup *memcg, bool kswapd, unsigned long nr_to_scan,
				unsigned long *anon_scanned, unsigned long *file_scanned)
{
	unsigned long high, free = node_free_pages(pgdat, &high);
	unsigned long anon, file, reclaimed = 0, nr_anon, nr_file;
	{
		// The scope ends before the helpers below run, because they take memcg_lock again.
		std::lock_guard<std::mutex> g(memcg_lock);
		anon = memcg->lru[LRU_INACTIVE_ANON] + memcg->lru[LRU_ACTIVE_ANON];
		file = memcg->lru[LRU_INACTIVE_FILE] + memcg->lru[LRU_ACTIVE_FILE];
	}
	bool file_only = file + free > high && kswapd && need_memory_boosting(pgdat);

	if (file_only || !anon) {
		nr_anon = 0;
		nr_file = nr_to_scan;
	} else {
		// With 32 to scan, 100 anonymous and 300 file pages, anonymous gets 32 * 100 / 400 = 8 and
		// file the remaining 24. Taking file as the remainder keeps the sum at nr_to_scan despite
		// rounding.
		nr_anon = anon + file ? nr_to_scan * anon / (anon + file) : 0;
		nr_file = nr_to_scan - nr_anon;
	}
	// The split weighs active and inactive pages together, but only the inactive lists are shrunk,
	// so less than nr_to_scan may come back.
	reclaimed += mem_cgroup_shrink_list(memcg, pgdat, LRU_INACTIVE_ANON, nr_anon);
	reclaimed += mem_cgroup_shrink_list(memcg, pgdat, LRU_INACTIVE_FILE, nr_file);
	if (anon_scanned)
		*anon_scanned = nr_anon;
	if (file_scanned)
		*file_scanned = nr_file;
	// Moves up to 32 anonymous pages to the inactive list after the shrink, which gives a later
	// call something to take. The pgdat argument is NULL here, so a replacement of
	// need_memory_boosting must accept that.
	if (!need_memory_boosting(NULL) && mem_cgroup_inactive_is_low(memcg, pgdat, false))
		mem_cgroup_deactivate(memcg, pgdat, LRU_ACTIVE_ANON, 32);
	return reclaimed;
}

int mem_cgroup_add_control(const char *name, ssize_t (*write)(struct mem_cgroup *, char *, size_t))
{
	// Holding the lock throughout means no group is missed: existing groups are visited through
	// dirs below, and later ones pick the control up from controls in memcg_create.
	std::lock_guard<std::mutex> g(memcg_lock);
	auto *cf = new control_file();

	ensure_root_dir();
	snprintf(cf->attr_name, sizeof(cf->attr_name), "memory.%s", name);
	cf->attr.attr.name = cf->attr_name;
	// Writable by the owner only; no show method is set, so there is nothing to read.
	cf->attr.attr.mode = 0200;
	cf->attr.store = control_store;
	cf->write = write;
	controls.push_back(cf);
	for (auto &[kobj, memcg] : dirs)
		add_control_to(cf, memcg);
	return 0;
}

void kswapd_set_cpus_allowed(int nid, const struct cpumask *mask)
{
	std::lock_guard<std::mutex> g(memcg_lock);

	cpumask_copy(&kswapd_mask, mask);
	kswapd_binds++;
}

namespace sim {

struct mem_cgroup *memcg_create(const std::string &name, int swappiness)
{
	std::lock_guard<std::mutex> g(memcg_lock);
	auto *memcg = new mem_cgroup();

	ensure_root_dir();
	snprintf(memcg->name, sizeof(memcg->name), "%s", name.c_str());
	memcg->swappiness = swappiness;
	// The array takes the first 256 groups; later ones are still found through dirs.
	if (nr_groups < ARRAY_SIZE(all_groups))
		all_groups[nr_groups++] = memcg;
	memcg->dir = kobject_create_and_add(memcg->name, memory_dir);
	dirs[memcg->dir] = memcg;
	for (control_file *cf : controls)
		add_control_to(cf, memcg);
	return memcg;
}

void memcg_set_swappiness(struct mem_cgroup *memcg, int swappiness)
{
	memcg->swappiness = swappiness;
}

void memcg_set_lru(struct mem_cgroup *memcg, enum lru_list lru, unsigned long pages)
{
	std::lock_guard<std::mutex> g(memcg_lock);

	memcg->lru[lru] = pages;
}

unsigned long memcg_lru(struct mem_cgroup *memcg, enum lru_list lru)
{
	std::lock_guard<std::mutex> g(memcg_lock);

	return memcg->lru[lru];
}

void page_set_memcg(struct page *page, struct mem_cgroup *memcg)
{
	std::lock_guard<std::mutex> g(memcg_lock);

	// A null group removes the page's entry rather than storing null, so the map's size counts
	// only pages that have a group.
	if (memcg)
		page_groups[page] = memcg;
	else
		page_groups.erase(page);
	nr_page_groups.store(page_groups.size(), std::memory_order_release);
}

struct cpumask kswapd_cpus()
{
	std::lock_guard<std::mutex> g(memcg_lock);

	return kswapd_mask;
}

unsigned long kswapd_bind_count()
{
	std::lock_guard<std::mutex> g(memcg_lock);

	return kswapd_binds;
}

} // namespace sim
