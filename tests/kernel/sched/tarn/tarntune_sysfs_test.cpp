#include <gtest/gtest.h>
#include <cstring>
#include <vector>
#include "kernel/sched/tarn/tarn.h"
#include "kernel/sched/tarn/tarn_sched.h"
#include <fcntl.h>
#include <sim/mm.h>
#include "tarn_helpers.h"

using tarn_test::boot_tree;
using tarn_test::chain_probe;
using tarn_test::idle_task_on;
using tarn_test::log_has;

namespace {

constexpr u64 SEC = 1000000000ULL;
const std::string dir = "/sys/kernel/tarn/tarntune/";

std::string rd(const std::string &node)
{
	std::string out;
	EXPECT_EQ(sim::node_read(dir + node, &out), 0) << node;
	return out;
}

long wr(const std::string &node, const std::string &text)
{
	return sim::node_write(dir + node, text);
}

long aio(const std::string &text)
{
	return wr("aio_tuner", text);
}

/* The editor took the whole write. */
#define ASSERT_TAKEN(text) ASSERT_EQ(aio(text), (long)strlen(text)) << (text)

bool ends_with(const std::string &s, const std::string &tail)
{
	return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

/* Every stored set and cur_set, byte for byte: an edit that is refused changes none of it. */
std::vector<char> snapshot()
{
	std::vector<char> v(sizeof(tuning_mode) * tarntune_mode_count + sizeof(cur_set));
	std::memcpy(v.data(), tarntune_modes, sizeof(tuning_mode) * tarntune_mode_count);
	std::memcpy(v.data() + sizeof(tuning_mode) * tarntune_mode_count, &cur_set, sizeof(cur_set));
	return v;
}

std::vector<std::string> dom_cpus(const list_head *list)
{
	std::vector<std::string> v;
	const ontime_dom *dom;
	list_for_each_entry(dom, list, node) {
		char buf[32];
		snprintf(buf, sizeof(buf), "%*pbl", 32, cpumask_bits(&dom->cpus));
		v.push_back(buf);
	}
	return v;
}

tuning_set &stored(int mode, int level)
{
	return tarntune_modes[mode].sets[level];
}

} // namespace

/* The phone's own tree: fifteen modes, the camera (5..9) and plovix (10..14) families. */
class PhoneTune : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		ASSERT_EQ(tarntune_mode_count, 15);
	}
};

TEST_F(PhoneTune, family_request_selects_base_plus_sub_mode_and_logs_the_request)
{
	ASSERT_EQ(wr("req_cam_sub_mode", "2"), 1);
	ASSERT_EQ(wr("req_mode", "5"), 1);
	EXPECT_EQ(cur_mode->idx, 7);
	EXPECT_TRUE(log_has("[TARNTUNE] change mode : camera (idx=5)"));
	EXPECT_EQ(rd("req_cam_sub_mode"), "sub mode=2 only for CAMERA mode\n");
	EXPECT_EQ(rd("req_plvx_sub_mode"), "All but plovix mode don't use sub mode\n");
	std::string list = rd("req_mode");
	EXPECT_EQ(list.rfind("   normal mode (idx=0)\n", 0), 0u) << list;
	EXPECT_NE(list.find(">> camera hdr mode (idx=7)\n"), std::string::npos) << list;
	EXPECT_NE(list.find("   camera mode (idx=5)\n"), std::string::npos);

	ASSERT_EQ(wr("req_mode", "0"), 1);
	EXPECT_EQ(rd("req_cam_sub_mode"), "All but CAMERA mode don't use sub mode\n");
}

TEST_F(PhoneTune, sub_mode_outside_family_is_kept_for_the_next_entry)
{
	struct row {
		const char *node;
		int base;
		const char *in_family;
	} rows[] = {
		{"req_cam_sub_mode", 5, "sub mode=%d only for CAMERA mode\n"},
		{"req_plvx_sub_mode", 10, "sub mode=%d only for plovix mode\n"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.node);
		ASSERT_EQ(wr("req_mode", "0"), 1);
		ASSERT_EQ(wr(r.node, "3"), 1);
		EXPECT_EQ(cur_mode->idx, 0);
		EXPECT_EQ(wr(r.node, "5"), -EINVAL);
		EXPECT_EQ(wr(r.node, "-1"), -EINVAL);
		ASSERT_EQ(wr("req_mode", std::to_string(r.base)), (long)std::to_string(r.base).size());
		EXPECT_EQ(cur_mode->idx, r.base + 3);
		// Inside the family the write switches at once.
		ASSERT_EQ(wr(r.node, "4"), 1);
		EXPECT_EQ(cur_mode->idx, r.base + 4);
		char want[64];
		snprintf(want, sizeof(want), r.in_family, 4);
		EXPECT_EQ(rd(r.node), want);
	}
}

TEST_F(PhoneTune, mode_and_level_requests_refuse_what_does_not_fit)
{
	sim::advance(41 * SEC);  // the start-up boost is over: level 0
	struct row {
		const char *node, *text;
		long want;
	} rows[] = {
		{"req_mode", "15", -EINVAL},
		{"req_mode", "-1", -EINVAL},
		{"req_mode", "two", -EINVAL},
		{"req_mode", "4294967298", -EINVAL},  // would wrap to mode 2
		{"req_mode_level", "100", -EINVAL},
		{"req_mode_level", "-1", -EINVAL},
		{"req_mode_level", "4294967297", -EINVAL},  // would wrap to level 1
		{"req_cam_sub_mode", "4294967298", -EINVAL},
		{"req_plvx_sub_mode", "x", -EINVAL},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(wr(r.node, r.text), r.want) << r.node << " " << r.text;
		EXPECT_EQ(cur_mode->idx, 0) << r.node << " " << r.text;
		EXPECT_EQ(tarntune_cur_level, 0) << r.node << " " << r.text;
	}
	EXPECT_EQ(camera_sub_mode, 0);
	// A level beyond the map's three is taken: level 0 fills every category.
	ASSERT_EQ(wr("req_mode_level", "99"), 2);
	EXPECT_EQ(rd("req_mode_level"), "99\n");
	EXPECT_EQ(rd("cur_set").rfind("current set: 0 ((null))\n\n", 0), 0u);
}

TEST_F(PhoneTune, cur_set_report_shows_every_category_of_the_set_in_force)
{
	std::string r = rd("cur_set");
	EXPECT_EQ(r.rfind("current set: 1 (boot boost)\n\n[sched-policy]\n root   fg   bg   ta\n", 0), 0u) << r;
	const char *lines[] = {
		"[weight]\n      root   fg   bg   ta\ncpu0:  100  100  110  100\n",
		"cpu7:  100   90   60  100\n\n[idle-weight]\n",
		"[esg]\n      step patient margin  boost\ncpu0:    4       0     25      0\n",
		"\nup rate limit    : 4 ms\ndown rate limit  : 4 ms\nrapid scale up   : enabled\n"
		"rapid scale down : disabled\n\n",
		"[ontime]\n root   fg   bg   ta\n    0    1    0    1\n\n-----------------------------\n"
		" cpus           : 0-3\n upper boundary : 180\n lower boundary : 0\n-----------------------------\n",
		"[cpus-allowed]\n STOP   DL   RT FAIR IDLE\n    0    0    0    1    0\n\n root   fg   bg   ta\n"
		" 0xff 0xff  0xf 0xff\n\n",
		"[prio-pinning]\nmask : 0xf0\nprio : 110\n\n root   fg   bg   ta\n    0    0    0    1\n\n",
		"[frt]\n      active\ncpu0:    25%\n",
		"cpu7:   100%\n\n[jcs]\n-----------------------------\n id             : 0\n cpus           : 0-6\n"
		" monitor cpus   : 4-6\n",
		" busy threshold : 1500 (origin)\n-----------------------------\n",
	};
	for (const char *l : lines)
		EXPECT_NE(r.find(l), std::string::npos) << l;
	EXPECT_TRUE(ends_with(r, "\n[tiny cd sched]\n root   fg   bg   ta\n    0    1    1    0\n")) << r;
}

/* The test tree: two modes of three levels, coregroups 0-3 and 4-7. */
class TuneSysfs : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_tree("tarn-tune.dts");
		sim::advance(41 * SEC);  // level 0 (n0) in force
		ASSERT_EQ(tarntune_cur_level, 0);
	}
};

TEST_F(TuneSysfs, help_text_is_2658_bytes_with_every_command)
{
	std::string h = rd("aio_tuner");
	EXPECT_EQ(h.size(), 2658u);
	EXPECT_EQ(h.rfind("\necho <mode,level,index,...> <value> > aio_tuner\n\n[0] sched-policy\n"
			  "\t# echo <0,mode,level,group> <policy> > aio_tuner\n"
			  "\t(policy0/1/2/3/4/5/=eff/energy/perf/eff_tiny/eff_enrgy/energy_adv)\n\n[1] weight\n",
			  0),
		  0u);
	const char *blocks[] = {
		"[8] ontime enable\n\t# echo <8,mode,level,group> <en/dis> > aio_tuner\n\t(enable=1 disable=0)\n"
		"\t(group0/1/2/3=root/fg/bg/ta)\n\n",
		"[11] ontime update boundary\n\t# echo <11,mode,level,cpu,type> <boundary> > aio_tuner\n"
		"\t(type0/1=lower boundary/upper boundary\n\t(set one cpu, domain to which cpu belongs is set))\n\n",
		"[16] prio_pinning prio\n\t# echo <16,mode,level> <prio> > aio_tuner\n\t(0 <= prio < 140\n\n",
		"[18] jcs update threshold\n\t# echo <18,mode,level,id> <threshold> > aio_tuner\n\n[19] wakeup-boost\n",
	};
	for (const char *b : blocks)
		EXPECT_NE(h.find(b), std::string::npos) << b;
	EXPECT_TRUE(ends_with(h, "\n[22] tiny cd sched enable\n\t# echo <22,mode,level,group> <en/dis> > aio_tuner\n"
				 "\t(enable=1 disable=0)\n\t(group0/1/2/3=root/fg/bg/ta)\n\n"));
}

TEST_F(TuneSysfs, refused_edit_returns_einval_and_changes_nothing)
{
	struct row {
		const char *text;
		long want;
	} rows[] = {
		{"0,0,0,0", -EINVAL},                // no value
		{"23,0,0,0 1", -EINVAL},             // no such command
		{"0,2,0,0 1", -EINVAL},              // no such mode
		{"0,0,3,0 1", -EINVAL},              // level beyond the map
		{"x,0,0,0 1", -EINVAL},
		{"0,,0,0 1", -EINVAL},
		{"99999999999999999999,0,0,0 1", -ERANGE},
		{"4294967296,0,0,0 1", -EINVAL},     // would be command 0 cut to 32 bits
		{"0,0,0,0 6", -EINVAL},              // policy 0..5
		{"0,0,0 2", -EINVAL},                // group left out
		{"1,0,0,32,0 5", -EINVAL},           // CPU 0..31
		{"1,0,0,-1,0 5", -EINVAL},
		{"1,0,0,4 5", -EINVAL},              // group left out
		{"3,0,0,0,0 10000", -EINVAL},
		{"6,0,0,0 -1000", -EINVAL},
		{"7,0,0,0 1x", -EINVAL},
		{"8,0,0,0 4294967296", -EINVAL},     // would be "disable" by its low 32 bits
		{"9,0,0 30", -EINVAL},               // mask without 0x
		{"9,0,0 0x0", -EINVAL},
		{"9,0,0 0x", -EINVAL},
		{"9,0,0 0xzz", -EINVAL},
		{"10,0,0 9", -EINVAL},               // no CPU 9 in the slots
		{"10,0,0 abc", -EINVAL},
		{"11,0,0,32,1 500", -EINVAL},        // CPU 32 is past the mask
		{"11,0,0,5,2 500", -EINVAL},         // type 0 or 1
		{"11,0,0,5,1 1024", -EINVAL},
		{"12,0,0 0x100000000", -EINVAL},
		{"12,0,0 -1", -EINVAL},
		{"13,0,0,4 0x1", -EINVAL},           // one group only
		{"14,0,0 0", -EINVAL},
		{"16,0,0 140", -EINVAL},
		{"17,0,0,0 100", -EINVAL},
		{"18,0,0,0 1024", -EINVAL},
		{"20,0,0,0 1000", -EINVAL},
		{"22,0,0,4 1", -EINVAL},
	};
	chain_probe probe;
	std::vector<char> before = snapshot();
	for (const auto &r : rows) {
		EXPECT_EQ(aio(r.text), r.want) << r.text;
		EXPECT_TRUE(snapshot() == before) << r.text;
	}
	EXPECT_EQ(probe.calls, 0);
}

TEST_F(TuneSysfs, per_cpu_edit_fills_the_coregroup_of_the_cpu_and_marks_present)
{
	tuning_set &n2 = stored(0, 2);
	ASSERT_FALSE(n2.weight.present);  // partial in the tree
	ASSERT_TAKEN("1,0,2,4,3 150");
	for (int cpu = 0; cpu < 8; cpu++)
		EXPECT_EQ(n2.weight.ratio[3][cpu], cpu >= 4 ? 150 : 0) << cpu;
	EXPECT_EQ(n2.weight.ratio[1][5], 50);
	EXPECT_TRUE(n2.weight.present);
	// Group 4 and above: all four groups.
	ASSERT_TAKEN("1,0,2,1,7 30");
	for (int g = 0; g < 4; g++)
		EXPECT_EQ(n2.weight.ratio[g][2], 30) << g;
	ASSERT_TAKEN("0,0,2,9 2");
	for (int g = 0; g < 4; g++)
		EXPECT_EQ(n2.sched_policy.policy[g], 2);
	EXPECT_TRUE(n2.sched_policy.present);
	ASSERT_TAKEN("6,0,2,7 -999");
	EXPECT_EQ(n2.esg.pelt_margin[4], -999);
	EXPECT_EQ(n2.esg.pelt_margin[3], 0);
	EXPECT_TRUE(n2.esg.present);
	// Not in force: the edit waits for the next switch to level 2.
	EXPECT_EQ(cur_set.sched_policy.policy[0], 0);
	tarntune_level_change(2);
	EXPECT_EQ(cur_set.sched_policy.policy[0], 2);
	EXPECT_EQ(cur_set.weight.ratio[3][7], 150);
}

TEST_F(TuneSysfs, editing_the_set_in_force_notifies_once_other_sets_never)
{
	chain_probe probe;
	ASSERT_TAKEN("16,0,1 120");  // n1 is not in force
	EXPECT_EQ(probe.calls, 0);
	ASSERT_TAKEN("16,0,0 139");
	EXPECT_EQ(probe.calls, 1);
	EXPECT_EQ(probe.data, &cur_set);
	EXPECT_TRUE(probe.irqs_were_off);
	EXPECT_EQ(cur_set.prio_pinning.prio, 139);
	// The same set stored in another mode's slot is another set.
	ASSERT_TAKEN("16,1,0 100");
	EXPECT_EQ(probe.calls, 1);
	EXPECT_EQ(tarntune_cur_level, 0);
	EXPECT_EQ(cur_mode->idx, 0);
}

TEST_F(TuneSysfs, ontime_domain_edits)
{
	tuning_set &n0 = stored(0, 0);
	list_head *doms = &n0.ontime.dom_list;
	ASSERT_EQ(dom_cpus(doms), (std::vector<std::string>{"0-3", "4-7"}));

	// Overlap: logged, nothing added, the write succeeds and marks ontime present.
	n0.ontime.present = false;
	ASSERT_TAKEN("9,0,0 0x30");
	EXPECT_TRUE(log_has("domains with overlapping cpu already exist"));
	EXPECT_EQ(dom_cpus(doms).size(), 2u);
	EXPECT_TRUE(n0.ontime.present);

	ASSERT_TAKEN("11,0,0,5,1 700");
	ASSERT_TAKEN("11,0,0,6,0 300");
	const ontime_dom *big = list_last_entry(doms, ontime_dom, node);
	EXPECT_EQ(big->upper_boundary, 700u);
	EXPECT_EQ(big->lower_boundary, 300u);

	// Removal unlinks at once; a reader still walking may hold the record until a grace period.
	ASSERT_TAKEN("10,0,0 5");
	EXPECT_EQ(dom_cpus(doms), (std::vector<std::string>{"0-3"}));
	EXPECT_EQ(big->upper_boundary, 700u);
	EXPECT_EQ(cpumask_bits(&big->cpus)[0], 0xf0UL);
	ASSERT_TAKEN("10,0,0 5");  // none holds CPU 5 now: nothing
	ASSERT_TAKEN("11,0,0,5,1 900");

	ASSERT_TAKEN("9,0,0 0x1f0");  // eight digits count: 0x1f0 is CPUs 4-8
	EXPECT_EQ(dom_cpus(doms), (std::vector<std::string>{"0-3", "4-8"}));
	ASSERT_TAKEN("10,0,0 4");
	ASSERT_TAKEN("9,0,0 0x0000000f00");  // digits past the eighth are dropped: 0x0000000f
	EXPECT_TRUE(log_has("domains with overlapping cpu already exist"));
	EXPECT_EQ(dom_cpus(doms), (std::vector<std::string>{"0-3"}));
	ASSERT_TAKEN("9,0,0 0x00000030");
	EXPECT_EQ(dom_cpus(doms), (std::vector<std::string>{"0-3", "4-5"}));
	sim::advance(SEC);  // the grace period ends; the sanitizer build sees the frees

	std::string r = rd("cur_set");
	EXPECT_NE(r.find("-----------------------------\n cpus           : 0-3\n upper boundary : 400\n"
			 " lower boundary : 0\n-----------------------------\n cpus           : 4-5\n upper boundary : 1024\n"),
		  std::string::npos)
		<< r;
}

TEST_F(TuneSysfs, domain_that_cannot_be_allocated_fails_the_write)
{
	tuning_set &n1 = stored(0, 1);  // no ontime of its own
	int fd = sim::node_open(dir + "aio_tuner", O_WRONLY);
	ASSERT_GE(fd, 0);
	const std::string cmd = "9,0,1 0xf0";
	sim::fail_allocs_at_least(sizeof(ontime_dom));  // the write's own page copy is smaller
	long ret = sim::node_write(fd, cmd.data(), cmd.size());
	sim::fail_allocs_at_least(0);
	sim::node_close(fd);
	EXPECT_EQ(ret, -ENOMEM);
	EXPECT_TRUE(list_empty(&n1.ontime.dom_list));
	EXPECT_FALSE(n1.ontime.present);
	ASSERT_TAKEN("9,0,1 0xf0");
	EXPECT_EQ(dom_cpus(&n1.ontime.dom_list), (std::vector<std::string>{"4-7"}));
	EXPECT_TRUE(n1.ontime.present);
}

TEST_F(TuneSysfs, empty_domain_list_reports_list_empty)
{
	tarntune_level_change(1);  // n1 has no ontime: level 0's list
	ASSERT_TAKEN("10,0,0 0");
	ASSERT_TAKEN("10,0,0 4");
	std::string r = rd("cur_set");
	EXPECT_NE(r.find("\n\n-----------------------------\nlist empty!\n-----------------------------\n\n[cpus-allowed]"),
		  std::string::npos)
		<< r;
}

TEST_F(TuneSysfs, class_mask_keeps_low_five_bits_and_opens_masks_of_a_set_without_them)
{
	tuning_set &n1 = stored(0, 1);
	ASSERT_FALSE(n1.cpus_allowed.present);
	ASSERT_TAKEN("12,0,1 0x28");
	EXPECT_EQ(n1.cpus_allowed.target_sched_class, 0x8u);
	for (int g = 0; g < 4; g++)
		EXPECT_TRUE(cpumask_equal(&n1.cpus_allowed.mask[g], cpu_possible_mask)) << g;
	EXPECT_FALSE(n1.cpus_allowed.present);
	// A set with masks of its own keeps them; octal in the automatic base.
	tuning_set &n0 = stored(0, 0);
	ASSERT_TAKEN("12,0,0 024");
	EXPECT_EQ(n0.cpus_allowed.target_sched_class, 0x14u);
	EXPECT_EQ(cpumask_bits(&n0.cpus_allowed.mask[2])[0], 0x0fUL);
	EXPECT_EQ(cur_set.cpus_allowed.target_sched_class, 0x14u);
}

TEST_F(TuneSysfs, flags_rates_and_thresholds)
{
	tuning_set &n0 = stored(0, 0);
	struct row {
		const char *text;
		const int *field;
		int want;
	} rows[] = {
		{"8,0,0,2 -5", &n0.ontime.enabled[2], 1},
		{"8,0,0,5 0", &n0.ontime.enabled[3], 0},
		{"15,0,0,0 7", &n0.prio_pinning.enabled[0], 1},
		{"22,0,0,3 1", &n0.tiny_cd_sched.enabled[3], 1},
		{"17,0,0,6 99", &n0.frt.active_ratio[4], 99},
		{"19,0,0,0,3 40", &n0.wakeup_boost.ratio[3][1], 40},
		{"4,0,0,1 19", &n0.esg.step[3], 19},
		{"5,0,0,1 99", &n0.esg.patient_mode[0], 99},
		{"20,0,0,0 16", (const int *)&n0.esg.up_rate_limit_ms, 16},
		{"20,0,0,-1 32", (const int *)&n0.esg.down_rate_limit_ms, 32},
		{"21,0,0,1 3", (const int *)&n0.esg.rapid_scale_down, 1},
	};
	for (const auto &r : rows) {
		EXPECT_EQ(aio(r.text), (long)strlen(r.text)) << r.text;
		EXPECT_EQ(*r.field, r.want) << r.text;
	}
	EXPECT_TRUE(n0.wakeup_boost.present);
	EXPECT_EQ(n0.esg.rapid_scale_up, 0u);

	// The origin threshold of every stage with the id; jcs recomputes the busy one.
	ASSERT_TAKEN("18,0,0,0 500");
	const sparing_stage *st = list_first_entry(&n0.jcs.list, sparing_stage, list);
	EXPECT_EQ(st->origin_threshold, 500u);
	EXPECT_EQ(st->busy_threshold, 500u);
	ASSERT_TAKEN("18,0,0,7 600");  // no stage 7: nothing
	ASSERT_TAKEN("18,0,0,-1 600");
	EXPECT_EQ(st->origin_threshold, 500u);
	EXPECT_NE(rd("cur_set").find(" busy threshold : 500\n busy threshold : 500 (origin)\n"), std::string::npos);
}

/*
 * End to end: a background task placed by the extension's wake-up path
 * follows an edit of the set in force and a mode request.
 */
TEST_F(TuneSysfs, edits_and_mode_requests_change_where_a_woken_task_runs)
{
	sim::spawn_opts o;
	o.cpu = 0;
	o.group = "background";
	task_struct *p = sim::spawn("bgwork", sim::script().run(1000000).sleep(9000000).loop(), o);
	auto cpus_seen = [&](u64 ns) {
		unsigned long seen = 0;
		for (u64 t = 0; t < ns; t += 1000000) {
			sim::advance(1000000);
			seen |= 1UL << sim::sched_task_stats(p).cpu;
		}
		return seen;
	};
	// n0 keeps background fair tasks on CPUs 0-3.
	EXPECT_EQ(cpus_seen(SEC) & ~0x0fUL, 0UL);
	ASSERT_TAKEN("13,0,0,2 0x80");
	EXPECT_EQ(cpumask_bits(&cur_set.cpus_allowed.mask[2])[0], 0x80UL);
	cpus_seen(100000000);  // its next wake-up moves it
	EXPECT_EQ(cpus_seen(SEC), 0x80UL);
	// Game restricts only RT tasks: the fair task may run anywhere; it leaves CPU 7.
	ASSERT_EQ(wr("req_mode", "1"), 1);
	unsigned long seen = cpus_seen(2 * SEC);
	EXPECT_NE(seen & 0x7fUL, 0UL) << std::hex << seen;
}

TEST(TuneFamily, member_beyond_the_mode_map_is_refused_and_changes_nothing)
{
	boot_tree("tarn-tune-family.dts");  // modes 0..6: camera family cut at 6
	ASSERT_EQ(tarntune_mode_count, 7);
	ASSERT_EQ(wr("req_cam_sub_mode", "2"), 1);  // outside the family: only kept
	EXPECT_EQ(wr("req_mode", "5"), -EINVAL);    // 5 + 2 is past the map
	EXPECT_EQ(cur_mode->idx, 0);
	ASSERT_EQ(wr("req_cam_sub_mode", "1"), 1);
	ASSERT_EQ(wr("req_mode", "5"), 1);
	EXPECT_EQ(cur_mode->idx, 6);
	// Inside the family a member past the map is refused before anything is kept.
	EXPECT_EQ(wr("req_cam_sub_mode", "3"), -EINVAL);
	EXPECT_EQ(camera_sub_mode, 1);
	EXPECT_EQ(cur_mode->idx, 6);
	EXPECT_EQ(wr("req_mode", "10"), -EINVAL);  // no plovix family at all
}
