/*
 * Writes to the tuning sysfs of the scheduler extension on the phone's own
 * tree. Each input is a script of writes,
 *   sel8 len8 text[len]      (cut to what is left)
 * sel picks the node (aio_tuner most of the time, else req_mode,
 * req_mode_level, req_cam_sub_mode, req_plvx_sub_mode); every write is
 * followed by a read of cur_set, which walks the lists an edit may have
 * changed. A write returns its byte count or a negative errno, never 0 and
 * never more than it was given. After the input every stored set, its
 * domain list and thresholds, the mode, level and sub modes are put back.
 */
#include <linux/kernel.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/time.h>
#include "kernel/sched/tarn/tarn.h"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"

namespace {

const char *const nodes[] = {"req_mode", "req_mode_level", "req_cam_sub_mode", "req_plvx_sub_mode"};

struct saved_dom {
	struct cpumask cpus;
	unsigned long upper, lower;
};

/* A stored set as booted: its fields, and what its lists held. */
struct saved_set {
	struct tuning_set fields;
	std::vector<saved_dom> doms;
	std::vector<u32> thresholds;
};
std::vector<saved_set> g_saved;

/* The sets the editor can reach: levels below the map's level count. */
tuning_set &set_at(size_t i)
{
	return tarntune_modes[i / tarntune_level_count].sets[i % tarntune_level_count];
}

void save_sets()
{
	g_saved.resize((size_t)tarntune_mode_count * tarntune_level_count);
	for (size_t i = 0; i < g_saved.size(); i++) {
		tuning_set &s = set_at(i);
		saved_set &sv = g_saved[i];
		memcpy(&sv.fields, &s, sizeof(s));
		ontime_dom *dom;
		list_for_each_entry(dom, &s.ontime.dom_list, node)
			sv.doms.push_back({dom->cpus, dom->upper_boundary, dom->lower_boundary});
		sparing_stage *st;
		list_for_each_entry(st, &s.jcs.list, list)
			sv.thresholds.push_back(st->origin_threshold);
	}
}

void restore_sets()
{
	for (size_t i = 0; i < g_saved.size(); i++) {
		tuning_set &s = set_at(i);
		const saved_set &sv = g_saved[i];
		for (int cpu = 0; cpu < NR_CPUS; cpu++)
			while (ontime_dom_remove(&s.ontime.dom_list, cpu) == 0)
				;
		for (const saved_dom &d : sv.doms) {
			FUZZ_CHECK(ontime_dom_add(&s.ontime.dom_list, &d.cpus) == 0);
			ontime_dom *dom = list_last_entry(&s.ontime.dom_list, ontime_dom, node);
			dom->upper_boundary = d.upper;
			dom->lower_boundary = d.lower;
		}
		/* Everything but the list heads, which now hold the rebuilt lists. */
		struct list_head doms = s.ontime.dom_list, stages = s.jcs.list;
		memcpy(&s, &sv.fields, sizeof(s));
		s.ontime.dom_list = doms;
		s.jcs.list = stages;
		size_t k = 0;
		sparing_stage *st;
		list_for_each_entry(st, &s.jcs.list, list)
			st->origin_threshold = sv.thresholds[k++];
	}
	camera_sub_mode = 0;
	plovix_sub_mode = 0;
	/* cur_set from the restored sets; a mode change only when the input made one. */
	if (cur_mode->idx != 0)
		__tarntune_mode_change(0);
	tarntune_level_change(0);
	tarntune_reapply_set(&tarntune_modes[0].sets[0]);
	sim::uevents_clear();
	rcu_barrier();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	FUZZ_CHECK(sim::boot(cfg) == 0);
	sim::advance(41000000000ULL);  // the boot boost is over
	FUZZ_CHECK(tarntune_initialized);
	save_sets();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string dir = "/sys/kernel/tarn/tarntune/";
	size_t pos = 0;

	while (pos + 2 <= size) {
		uint8_t sel = data[pos], len = data[pos + 1];
		pos += 2;
		size_t n = std::min<size_t>(len, size - pos);
		std::string text((const char *)data + pos, n);
		pos += n;
		std::string node = sel < 192 ? "aio_tuner" : nodes[sel % 4];
		long ret = sim::node_write(dir + node, text);
		FUZZ_CHECK(ret == (long)n || (ret < 0 && ret >= -4095) || (n == 0 && ret == 0));
		std::string report;
		FUZZ_CHECK(sim::node_read(dir + "cur_set", &report) == 0);
		FUZZ_CHECK(report.size() < 4096);
	}
	restore_sets();
	return 0;
}
