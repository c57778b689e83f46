// Stress of the extension's lock-free readers under real threads: tuning
// queries on every CPU while the current set switches, and governor-style
// reads of the active-ratio rings while the simulation ticks and updates
// them. Built only in the ThreadSanitizer configuration (scripts/tsan-stress).
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/nodes.h>
#include <sim/sched.h>
#include <sim/time.h>
#include "kernel/sched/tarn/tarn.h"

namespace {

constexpr u64 MS = 1000000ULL;

void boot_tune_tree()
{
	sim::boot_config cfg;
	cfg.dts_path = std::string(Q8_SOURCE_DIR) + "/dts/test/tarn-tune.dts";
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
}

/* One reader thread per CPU, each adding up what read(cpu) returns until join(). */
struct cpu_readers {
	std::atomic<bool> stop{false};
	std::atomic<u64> checksum{0};
	std::vector<std::thread> threads;

	template <typename F> explicit cpu_readers(F read)
	{
		for (int cpu = 0; cpu < 8; cpu++) {
			threads.emplace_back([this, read, cpu] {
				sim::cpu_scope cs(cpu);
				u64 sum = 0;
				while (!stop.load(std::memory_order_relaxed))
					sum += read(cpu);
				checksum += sum;
			});
		}
	}
	void join()
	{
		stop = true;
		for (auto &t : threads)
			t.join();
	}
};

} // namespace

TEST(TarnLockFree, queries_and_history_readers_race_set_switches_and_ticks)
{
	boot_tune_tree();
	std::vector<task_struct *> probes;
	for (const char *g : {"", "foreground", "background", "top-app"}) {
		sim::spawn_opts o;
		o.group = g;
		o.nice = -10;
		o.start = false;
		probes.push_back(sim::spawn("probe", sim::script().sleep(1000 * MS), o));
	}
	for (int cpu = 0; cpu < 8; cpu++) {
		sim::spawn_opts o;
		o.cpu = cpu;
		o.cpus = 1u << cpu;
		sim::spawn("load", sim::script().run((cpu + 1) * MS).sleep(3 * MS).loop(), o);
	}

	cpu_readers readers([&](int cpu) {
		u64 sum = 0;
		for (task_struct *p : probes) {
			sum += tarntune_sched_policy(p);
			sum += tarntune_eff_weight(p, cpu, cpu & 1);
			struct cpumask m = tarntune_cpus_allowed(p);
			sum += cpumask_weight(&m);
			sum += need_prio_pinning(p);
			sum += tarntune_ontime(p) + tarntune_wakeup_boost(3, cpu);
			placement_env env{};
			env.p = p;
			cpumask_copy(&env.cpus_allowed, cpu_active_mask);
			sum += (u64)(prio_pinning_schedule(&env, cpu) + 1);
		}
		for (int c = 0; c < 8; c++) {
			int idx = get_part_hist_idx(c);
			int v = get_part_hist_value(c, idx);
			EXPECT_GE(v, 0);
			EXPECT_LE(v, 1024);
			sum += v;
		}
		return sum;
	});
	std::thread switcher([&] {
		for (int i = 0; !readers.stop.load(std::memory_order_relaxed); i++) {
			tarntune_level_change(i % 3);
			if (i % 7 == 0)
				__tarntune_mode_change(i % 2);
		}
	});

	for (int i = 0; i < 50; i++)
		sim::advance(4 * MS);
	readers.stop = true;
	switcher.join();
	readers.join();
	EXPECT_GT(readers.checksum.load(), 0u);
}

/*
 * Ontime walks the domain list in force without locks (placement, tick,
 * balance veto) while the tuning sysfs removes and re-adds domains of that
 * very list: unlinked domains must stay readable until a grace period has
 * passed, and a published one must be whole.
 */
TEST(TarnLockFree, ontime_walks_race_domain_list_edits)
{
	boot_tune_tree();
	tarntune_level_change(0);
	struct list_head *list = tt_load(cur_set.ontime.p_dom_list);
	ASSERT_NE(list, nullptr);
	ASSERT_FALSE(list_empty(list));
	std::vector<task_struct *> probes;
	for (unsigned long util : {50UL, 300UL, 700UL}) {
		sim::spawn_opts o;
		o.group = "top-app";
		o.cpu = util > 400 ? 5 : 1;
		o.start = false;
		task_struct *p = sim::spawn("probe", sim::script().sleep(1000 * MS), o);
		sim::sched_set_task_util(p, util);
		probes.push_back(p);
	}
	/* Utilisations stay put: the veto's CPU reads are not what this test races. */
	sim::sched_freeze_pelt(true);
	for (int cpu = 0; cpu < 8; cpu++)
		sim::sched_set_cpu_util(cpu, cpu < 4 ? 320 : 900);

	cpu_readers readers([&](int cpu) {
		u64 sum = 0;
		for (task_struct *p : probes) {
			struct cpumask fit;
			ontime_select_fit_cpus(p, &fit);
			sum += cpumask_weight(&fit);
			sum += ontime_can_migrate_task(p, cpu);
		}
		return sum + (get_upper_boundary(cpu) & 0xffff);
	});
	/* Edits come from the control thread, as a sysfs write does, between loop steps. */
	struct cpumask big;
	cpumask_clear(&big);
	for (int cpu = 4; cpu < 8; cpu++)
		cpumask_set_cpu(cpu, &big);
	for (int i = 0; i < 200; i++) {
		ASSERT_EQ(ontime_dom_remove(list, 5), 0);
		sim::advance(MS / 2);
		ASSERT_EQ(ontime_dom_add(list, &big), 0);
		sim::advance(MS / 2);
	}
	readers.join();
	rcu_barrier();
	EXPECT_GT(readers.checksum.load(), 0u);
}

/*
 * The tuning sysfs edits the set in force while every CPU reads it: each
 * edit stores into the stored set and switches to it again, list edits
 * unlink and publish domains the readers may be walking.
 */
TEST(TarnLockFree, queries_race_aio_tuner_edits_of_the_set_in_force)
{
	boot_tune_tree();
	sim::advance(41000 * MS);  // the boot boost is over: n0 in force
	std::vector<task_struct *> probes;
	for (const char *g : {"", "foreground", "background", "top-app"}) {
		sim::spawn_opts o;
		o.group = g;
		o.cpu = 5;
		o.start = false;
		task_struct *p = sim::spawn("probe", sim::script().sleep(1000 * MS), o);
		sim::sched_set_task_util(p, 500);
		probes.push_back(p);
	}
	cpu_readers readers([&](int cpu) {
		u64 sum = 0;
		for (task_struct *p : probes) {
			sum += tarntune_sched_policy(p) + tarntune_eff_weight(p, cpu, 0);
			struct cpumask m = tarntune_cpus_allowed(p);
			sum += cpumask_weight(&m);
			ontime_select_fit_cpus(p, &m);
			sum += cpumask_weight(&m);
		}
		return sum + (get_upper_boundary(cpu) & 0xffff);
	});
	const std::string aio = "/sys/kernel/tarn/tarntune/aio_tuner";
	for (int i = 0; i < 100; i++) {
		std::string edits[] = {
			"1,0,0,4,3 " + std::to_string(i),
			"0,0,0,9 " + std::to_string(i % 6),
			"11,0,0,5,1 " + std::to_string(500 + i),
			std::string("13,0,0,2 ") + (i & 1 ? "0xf0" : "0x0f"),
			"10,0,0 5",
			"9,0,0 0xf0",
			"18,0,0,0 " + std::to_string(i),
		};
		for (const std::string &e : edits)
			ASSERT_EQ(sim::node_write(aio, e), (long)e.size()) << e;
		sim::advance(MS / 2);
	}
	readers.join();
	rcu_barrier();
	EXPECT_GT(readers.checksum.load(), 0u);
}
