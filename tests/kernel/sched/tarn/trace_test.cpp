/*
 * Checks that the scheduler's trace events agree in all their forms: format text, raw record,
 * printed line and what libtraceevent makes of them. The TraceEvents fixture boots with tracing
 * off and empty, and each test turns on what it needs before emitting, since a disabled event
 * leaves no record. every_event() supplies one call and its expected text per event. The
 * PeltProbes tests go one step further back: they fire the scheduler's own tracepoints, or run
 * tasks that do, and read the events that the registered probes emit in response.
 */
#include <gtest/gtest.h>
#include <sim/mm.h>
#include <sim/trace.h>
#include <trace/events/sched.h>
#include <cstdarg>
#include <functional>
#include "kernel/sched/tarn/tarn.h"
#include "tarn_helpers.h"
#include "tep_reader.h"

using tarn_test::boot_tree;

namespace {

constexpr u64 MS = 1000000ULL;
const std::string TR = "/sys/kernel/tracing/";

// Declared apart from its body because GCC does not accept a trailing attribute on a function
// definition. The attribute lets the compiler check the arguments against the format string.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
	// vsnprintf() cuts longer results to 511 characters without an error, so an expected text must
	// stay below that.
	char buf[512];
	va_list ap;
	va_start(ap, f);
	std::vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

// Fills only the first word of the mask, one bit per CPU: 0x30 means CPUs 4 and 5.
struct cpumask mask_of(unsigned long bits)
{
	struct cpumask m;
	cpumask_clear(&m);
	cpumask_bits(&m)[0] = bits;
	return m;
}

bool is_ours(const std::string &system)
{
	return system == "tarn" || system == "tarn_debug";
}

// Events that a running workload must not produce. every_event() still calls them directly, so
// their formats are checked like the rest. The names carry no system, and the test that uses them
// finds out which one holds each.
const std::vector<std::string> never_emitted = {
	"tarn_global_boost", "tarn_lbt_overutilized", "tarn_lb_sibling_overutilized", "cont_found_victim",
	"cont_set_period_start", "tarn_test", "tarn_compute_perf", "multi_load_cpu_active_ratio",
	"cont_crossed_thr", "cont_distribute_pmu_count",
};

class TraceEvents : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_tree("tarn-tune.dts");
		// Disabling comes before clearing; the other way round, an event could still be recorded
		// after the buffer was emptied.
		sim::trace_enable("*", "*", false);
		sim::trace_clear();
	}
	// Switches both systems together and returns 0 or the first error. If the first system fails,
	// the second is left as it was.
	int ours_enabled(bool on)
	{
		int ret = sim::trace_enable("tarn", "*", on);
		return ret ? ret : sim::trace_enable("tarn_debug", "*", on);
	}
};

/* One emission per event with the text its print format gives. */
struct emission {
	const char *system;
	const char *event;
	// The call is stored rather than made, so the test can empty the buffer right before it and
	// then expect exactly one record.
	std::function<void()> emit;
	std::string text;
};

// Builds the whole table for one task and one load history. The lambdas keep the raw pointers p
// and pa, so both objects must stay alive until the last emission has run.
std::vector<emission> every_event(struct task_struct *p, struct part *pa)
{
	const std::string t = fmt("comm=%s pid=%d", p->comm, p->pid);
	const int c = task_cpu(p);
	// Holds the low bits of the task's CPU mask, in the form that the %#x in the expected texts
	// prints.
	const unsigned int allowed = (unsigned int)cpumask_bits(p->cpus_ptr)[0];
	// Static because the lambdas take the masks' addresses and run after this function has
	// returned. Static variables are not captured by copy, so each call sees these very objects.
	static struct cpumask m30 = mask_of(0x30), m0f = mask_of(0x0f), mf0 = mask_of(0xf0),
			      mff = mask_of(0xff), m01 = mask_of(0x01), m02 = mask_of(0x02), m10 = mask_of(0x10),
			      m03 = mask_of(0x03);
	struct rq *rq3 = cpu_rq(3);

	// Expected texts that depend on live state, such as the task's CPU, its estimated utilization
	// or the counters of CPU 3's run queue, are formatted now, while the events are emitted later.
	// The two agree only if that state stays still in between, so the caller must not advance time
	// after building the table.
	return {
		{"tarn", "tarn_select_task_rq", [=] { trace_tarn_select_task_rq(p, 3, 1, "no benefit"); },
		 t + " target_cpu=3 wakeup=1 state=no benefit"},
		{"tarn", "tarn_find_best_idle", [=] { trace_tarn_find_best_idle(p, 120, 0x0c, 0x30, 1, 4); },
		 t + " tsk_util=120 idle=0xc active=0x30 bind=1 best_cpu=4"},
		{"tarn", "tarn_can_migrate_task", [=] { trace_tarn_can_migrate_task(p, 5, 0, "ontime"); },
		 t + fmt(" src_cpu=%d dst_cpu=5 migrate=0 reason=ontime", c)},
		{"tarn", "esg_update_limit", [] { trace_esg_update_limit(4, 100, 900); }, "cpu=4 min_cap=100, max_cap=900"},
		{"tarn", "esg_req_freq", [] { trace_esg_req_freq(4, 512, 1352000, 1); },
		 "cpu=4 util=512 freq=1352000 rapid_scale=1"},
		{"tarn", "ontime_migration", [=] { trace_ontime_migration(p, 700, 1, 6); },
		 t + " ontime_load_avg=700 src_cpu=1 dst_cpu=6"},
		{"tarn", "tarntune_mode", [] { trace_tarntune_mode(2, 30); }, "mode=2 level=30"},
		{"tarn", "tarn_global_boost", [] { trace_tarn_global_boost("top-app", -5); }, "name=top-app global_boost=-5"},
		{"tarn", "tarn_lbt_overutilized", [] { trace_tarn_lbt_overutilized(1, 0, 800, 1024, true); },
		 "cpu=1 level=0 util=800 capacity=1024 overutilized=1"},
		{"tarn", "tarn_lb_sibling_overutilized", [] { trace_tarn_lb_sibling_overutilized(7, 1, 3); },
		 "dst_cpu=7 level=1 ou=3"},
		{"tarn", "frt_find_heavy_task", [=] { trace_frt_find_heavy_task(5, p, 600); }, "cp5 " + t + " util=600"},
		{"tarn", "frt_find_heavy_cpu", [] { trace_frt_find_heavy_cpu(6, -1); }, "cpu6 util=-1"},
		{"tarn", "cont_found_victim", [] { trace_cont_found_victim(1, 123456789); },
		 "victim_found=1 time=123456789"},
		{"tarn", "cont_set_period_start", [] { trace_cont_set_period_start(2, 10, 20, 3, 40, 50); },
		 "cpu=2 last_updated=10, period_start=20, hidx=3 prev0=40 prev1=50"},
		{"tarn", "frt_select_task_rq", [=] { trace_frt_select_task_rq(p, 1, &m0f, &m02, "idle"); },
		 fmt("frt: comm=%s pid=%d prio=%d cpus_ptr=%#x candi=0xf mask=0x2 cpu%d->cpu1 by idle", p->comm, p->pid,
		     p->prio, allowed, c)},
		{"tarn", "lb_newidle_balance", [] { trace_lb_newidle_balance(3, 5, 1, true); },
		 fmt("cpu=3, busy_cpu= 5, pulled=1, nr_running=%2u, rt_nr_running=%2u, nr_iowait=%1d, avg_idle=%7llu, "
		     "short_idle=1, overload=%1d",
		     rq3->nr_running, rq3->rt.rt_nr_running, atomic_read(&rq3->nr_iowait),
		     (unsigned long long)rq3->avg_idle, rq3->rd ? rq3->rd->overload : 0)},

		{"tarn_debug", "tarn_monitor_sysbusy", [] { trace_tarn_monitor_sysbusy(2, 345); }, "cpu=2 cpu_util=345"},
		{"tarn_debug", "tarn_heavy_tasks_tracking", [] { trace_tarn_heavy_tasks_tracking(3, 1500); },
		 "heavy_tsk_cnt=3 heavy_util_sum=1500"},
		{"tarn_debug", "tarn_test", [=] { trace_tarn_test(p, 1, 2, "ev"); }, t + " cpu=1 state=2 event=ev"},
		{"tarn_debug", "tarn_cap_difference", [=] { trace_tarn_cap_difference(p, 1, 300, 450); },
		 t + " cpu=1 cur_cap=300 next_cap=450"},
		{"tarn_debug", "tarn_select_fit_cpus",
		 [=] { trace_tarn_select_fit_cpus(p, 1, &mf0, &mff, &mf0, &m01, &m02); },
		 t + fmt(" src_cpu=%d task_util=%lu wake=1 fit_cpus=0xf0 cpus_ptr=%#x cpus_allowed=0xff "
			 "ontime_fit_cpus=0xf0 overcap_cpus=0x1 busy_cpus=0x2",
			 c, ml_task_util_est(p), allowed)},
		{"tarn_debug", "tarn_candidates", [=] { trace_tarn_candidates(p, 3, &m30, &m10); },
		 t + " sched_policy=3 candidates=0x30 idle_candidates=0x10"},
		{"tarn_debug", "tarn_snapshot_cpu", [] { trace_tarn_snapshot_cpu(4, 10, 20, 30, 5, 35, 2); },
		 "cpu4 tsk=10 u_wo=20 u_with=30 u_rt=5 util=35 nr=2"},
		{"tarn_debug", "tarn_energy_candidates", [=] { trace_tarn_energy_candidates(p, &m03); },
		 t + " candidates=0x3"},
		{"tarn_debug", "tarn_task_blocked", [=] { trace_tarn_task_blocked(p, 4, 7, 9, 0); },
		 t + " grp_cpu=4 nr_thr=7 nr=9 idle_cpu=0"},
		{"tarn_debug", "tarn_tiny_task_select", [=] { trace_tarn_tiny_task_select(p, 2, 1); },
		 t + " energy_cpu=2 idle_cpu=1"},
		{"tarn_debug", "tarn_compute_energy",
		 [=] { trace_tarn_compute_energy(p, 150, 100, 1, 4, 4, 200, 512, 300, 20, 9999); },
		 t + " tsk_ut=150(w 100) cpu1->4 cpu4 ut=200 cap=512 pwr=300 st_pwr=20 e=9999"},
		{"tarn_debug", "tarn_compute_eff", [=] { trace_tarn_compute_eff(p, 5, 150, 400, 120, 900, 5000, 777); },
		 t + " cpu=5 task_util=150 cpu_util_with=400 eff_weight=120 capacity=900 energy=5000 eff=777"},
		{"tarn_debug", "tarn_compute_perf", [=] { trace_tarn_compute_perf(p, 6, 1024, -1); },
		 t + " cpu=6 capacity=1024 idle_state=-1"},
		{"tarn_debug", "tarn_sysbusy_boost", [] { trace_tarn_sysbusy_boost(2); }, "boost=2"},
		{"tarn_debug", "esg_cpu_step_util", [] { trace_esg_cpu_step_util(0, 400, 50, 1024, 380); },
		 "cpu=0 allowed_cap=400 active_ratio=50, max=1024, util=380"},
		{"tarn_debug", "esg_cpu_util", [] { trace_esg_cpu_util(0, 1, 2, 3, 4, 5, 6, 7, 25, 10, 1024, 500); },
		 "cpu=0 nr_dif=1, io_ut=2->3, step_ut=4->5 pelt_ut=6->7(mg=25 boost=10) max=1024, ut=500"},
		{"tarn_debug", "esgov_slack_func", [] { trace_esgov_slack_func(3); }, "cpu=3 SLACK EXPIRED"},
		{"tarn_debug", "esgov_slack", [] { trace_esgov_slack(3, 100, 200, 1, 0); },
		 "cpu=3 util=100 min=200 action=1 ret=0"},
		{"tarn_debug", "freqboost_wakeup_boost", [] { trace_freqboost_wakeup_boost(1, 10, 100, 110); },
		 "cpu=1 ratio=10 util=100 boosted_util=110"},
		{"tarn_debug", "frt_available_cpus", [=] { trace_frt_available_cpus(0, 300, 400, &m0f); },
		 "cpu=0 util_sum=300 busy_thr=400 available_mask=f"},
		{"tarn_debug", "multi_load_update_cpu_active_ratio",
		 [=] { trace_multi_load_update_cpu_active_ratio(2, pa, "update"); },
		 "cpu=2 start=4000000 recent=  12 last= 500 event=update"},
		{"tarn_debug", "multi_load_cpu_active_ratio", [] { trace_multi_load_cpu_active_ratio(1, 200, 300); },
		 "cpu=1 part_util=200 pelt_util=300"},
		{"tarn_debug", "ontime_can_migrate_task", [=] { trace_ontime_can_migrate_task(p, 6, 1, "heavy"); },
		 t + fmt(" src_cpu=%d dst_cpu=6 migrate=1 reason=heavy", c)},
		{"tarn_debug", "jcs_update_stage", [=] { trace_jcs_update_stage("forward", 1, 900, 800, &m0f, &mff); },
		 "move=forward id=1 util_sum=900 threshold=800 cpus=0xf->0xff"},
		{"tarn_debug", "tarntune_freq_boost", [] { trace_tarntune_freq_boost(2, 20, 100, 120); },
		 "cpu=2 ratio=20 util=100 boosted_util=120"},
		{"tarn_debug", "cont_crossed_thr", [] { trace_cont_crossed_thr(1, 2, 3, 4, 5); },
		 "cpu=1  event_thr=2, event_ratio=3 active_thr=4 active_ratio=5"},
		{"tarn_debug", "cont_distribute_pmu_count",
		 [] { trace_cont_distribute_pmu_count(1, 2, 3, 4, 5, 6, 7, 8, 9, 10); },
		 "cpu=1 elapsed=2, pcnt=3, c0=4 c1=5 p0=6 p1=7 d0=8 d1=9 event=10"},
		{"tarn_debug", "sched_load_cfs_rq", [] { trace_sched_load_cfs_rq(1, 100, 90, 80); },
		 "cpu=1 load=100 rbl_load=90 util=80"},
		{"tarn_debug", "sched_load_rt_rq", [] { trace_sched_load_rt_rq(1, 50); }, "cpu=1 util=50"},
		{"tarn_debug", "sched_load_dl_rq", [] { trace_sched_load_dl_rq(2, 51); }, "cpu=2 util=51"},
		{"tarn_debug", "sched_load_irq", [] { trace_sched_load_irq(3, 52); }, "cpu=3 util=52"},
		{"tarn_debug", "sched_load_se", [] { trace_sched_load_se(2, "(null)", -1, 1, 2, 3); },
		 "cpu=2 comm=(null) pid=-1 load=1 rbl_load=2 util=3"},
		{"tarn_debug", "sched_overutilized", [] { trace_sched_overutilized(1); }, "overutilized=1"},
		{"tarn_debug", "somac", [=] { trace_somac(p, 300, 1, 2); }, t + " util_avg=300 src_cpu=1 dst_cpu=2"},
		{"tarn_debug", "lb_cpu_util", [] { trace_lb_cpu_util(3, "faster"); },
		 fmt("cpu=3, active_balance=%1d, idle=%1d, nr_running=%2d, cfs_nr_running=%2d, misfit_load=%4lu, "
		     "cpu_util=%4lu, capacity=%4lu, reason=faster",
		     rq3->active_balance, idle_cpu(3), (int)rq3->nr_running, (int)rq3->cfs.h_nr_running,
		     rq3->misfit_task_load, ml_cpu_util(3), capacity_orig_of(3))},
	};
}

// Gives the history event recognizable values. hist_idx selects hist[1], hence "last= 500" in the
// expected text; the other slots are zero, so reading a wrong one would show. The start prints as
// 4000000, which is 4 ms in nanoseconds.
struct part sample_part()
{
	struct part pa = {};
	pa.cpu = 2;
	pa.period_start = 4 * MS;
	pa.active_ratio_recent = 12;
	pa.hist_idx = 1;
	pa.hist[1] = 500;
	return pa;
}

} // namespace

TEST_F(TraceEvents, two_systems_hold_the_extension_events)
{
	std::map<std::string, int> per_system;
	for (const sim::trace_event_desc &d : sim::trace_events())
		if (is_ours(d.system))
			per_system[d.system]++;
	// A system with no events reads as 0 here, because the map creates missing entries. The two
	// counts add up to 51, the number the format and printing tests also expect, so adding an
	// event means changing all of them.
	EXPECT_EQ(per_system["tarn"], 16);
	EXPECT_EQ(per_system["tarn_debug"], 35);
	std::string list;
	ASSERT_EQ(sim::node_read(TR + "available_events", &list), 0);
	// The newline in the search text makes the match end with the name, so a longer event name
	// starting the same way would not pass.
	EXPECT_NE(list.find("tarn:tarn_select_task_rq\n"), std::string::npos);
	EXPECT_NE(list.find("tarn_debug:sched_load_se\n"), std::string::npos);
}

/* libtraceevent reads every format file and finds the fields where our records have them. */
TEST_F(TraceEvents, every_format_parses_through_libtraceevent_with_our_layout)
{
	tep_reader::reader tep;
	int parsed = 0;
	for (const sim::trace_event_desc &d : sim::trace_events()) {
		if (!is_ours(d.system))
			continue;
		std::string format;
		// Reads the format through the tracefs node, the way a tool would, instead of asking the
		// simulator for it.
		ASSERT_EQ(sim::node_read(TR + "events/" + d.system + "/" + d.name + "/format", &format), 0);
		ASSERT_EQ(tep.parse(format, d.system), 0) << d.name << "\n" << format;
		std::vector<tep_reader::field> fields;
		// Leaves only the event's own fields, so that position i means the same field here and in
		// the descriptor.
		for (const tep_reader::field &f : tep.fields(d.system, d.name))
			if (f.name.rfind("common_", 0) != 0)
				fields.push_back(f);
		// Must stop the test on a mismatch, since the loop below indexes both lists with the same
		// i.
		ASSERT_EQ(fields.size(), d.fields.size()) << d.name;
		for (size_t i = 0; i < fields.size(); i++) {
			// Descriptors write an array's length into the name, in brackets, while the library
			// reports the bare name. Without a bracket find() gives npos, and substr() then keeps
			// the whole name.
			std::string name = d.fields[i].name.substr(0, d.fields[i].name.find('['));
			EXPECT_EQ(fields[i].name, name) << d.name;
			EXPECT_EQ(fields[i].offset, (int)d.fields[i].offset) << d.name << "." << name;
			EXPECT_EQ(fields[i].size, (int)d.fields[i].size) << d.name << "." << name;
		}
		parsed++;
	}
	// Guards against a loop that passes because it skipped everything.
	EXPECT_EQ(parsed, 51);

	/* The record layout the tools rely on: natural alignment after the 8-byte header. */
	std::vector<tep_reader::field> om = tep.fields("tarn", "ontime_migration");
	std::map<std::string, int> off;
	for (const tep_reader::field &f : om)
		off[f.name] = f.offset;
	// comm takes 16 bytes from 8 to 24 and pid 4 bytes from 24 to 28. load is 8 bytes wide and has
	// to start on a multiple of 8, so four bytes of padding move it to 32. The two CPU numbers
	// follow at 40 and 44 without a gap.
	EXPECT_EQ(off["comm"], 8);
	EXPECT_EQ(off["pid"], 24);
	EXPECT_EQ(off["load"], 32);
	EXPECT_EQ(off["src_cpu"], 40);
	EXPECT_EQ(off["dst_cpu"], 44);
}

/*
 * Each event recorded once prints its format's text, libtraceevent prints
 * the same from the raw record, and the trace file shows it. (Mask values
 * are non-zero: for 0 the kernel's "%#x" gives "0x0" where the tools'
 * printf gives "0".)
 */
TEST_F(TraceEvents, every_event_prints_the_same_through_libtraceevent_and_the_trace_file)
{
	struct task_struct *p = tarn_test::idle_task_on(2);
	ASSERT_NE(p, nullptr);
	struct part pa = sample_part();
	std::vector<emission> table = every_event(p, &pa);
	// Ties the table to the number of defined events, so that a new event without an entry is
	// noticed.
	ASSERT_EQ(table.size(), 51u);

	tep_reader::reader tep;
	for (const sim::trace_event_desc &d : sim::trace_events()) {
		if (!is_ours(d.system))
			continue;
		// All formats are loaded before anything is emitted, because print() can decode only
		// events the library already knows.
		ASSERT_EQ(tep.parse(sim::trace_format(d.system, d.name), d.system), 0) << d.name;
	}

	ASSERT_EQ(ours_enabled(true), 0);
	for (const emission &e : table) {
		// Emptying the buffer on each pass keeps the records and the trace file down to the event
		// at hand.
		sim::trace_clear();
		e.emit();
		std::vector<sim::trace_record> recs = sim::trace_records(e.system, e.event);
		// Stops before recs[0] is used on an empty list, and also catches an event that records
		// twice.
		ASSERT_EQ(recs.size(), 1u) << e.event;
		EXPECT_EQ(recs[0].text, e.text) << e.event;
		// Two independent routes to the same text: the left side is decoded by the library from
		// raw bytes, the right side was printed by the simulator.
		EXPECT_EQ(tep.print(recs[0].raw, recs[0].cpu), recs[0].text) << e.event;
		std::string trace;
		ASSERT_EQ(sim::node_read(TR + "trace", &trace), 0);
		// The closing newline makes sure that nothing follows the expected text on its line.
		EXPECT_NE(trace.find(std::string(e.event) + ": " + e.text + "\n"), std::string::npos)
			<< e.event << "\n" << trace;
	}
}

/* A disabled event computes nothing from its arguments: not even the task is read. */
TEST_F(TraceEvents, disabled_events_never_read_their_arguments)
{
	ASSERT_EQ(ours_enabled(false), 0);
	// Every pointer passed below is null and one CPU number is -1, so an event that touched its
	// arguments before checking whether it is enabled would read through a null pointer or outside
	// the CPU range.
	struct task_struct *none = nullptr;
	trace_tarn_select_task_rq(none, 0, 0, nullptr);
	trace_tarn_select_fit_cpus(none, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
	trace_multi_load_update_cpu_active_ratio(0, nullptr, nullptr);
	trace_lb_cpu_util(-1, nullptr);
	EXPECT_TRUE(sim::trace_records().empty());
}

/* Strings are cut to their arrays and always terminated. */
TEST_F(TraceEvents, long_strings_are_cut_to_the_field)
{
	struct task_struct *p = tarn_test::idle_task_on(1);
	ASSERT_EQ(ours_enabled(true), 0);
	const std::string label(100, 'x');
	trace_tarn_can_migrate_task(p, 0, 1, label.c_str());
	trace_tarn_select_task_rq(p, 0, 0, label.c_str());
	auto mig = sim::trace_records("tarn", "tarn_can_migrate_task");
	auto sel = sim::trace_records("tarn", "tarn_select_task_rq");
	ASSERT_EQ(mig.size(), 1u);
	ASSERT_EQ(sel.size(), 1u);
	// 100 characters are longer than either array. The last byte is kept for the terminator, which
	// leaves 63 characters of a 64-byte label and 29 of a 30-byte state.
	EXPECT_EQ(mig[0].str("label"), std::string(63, 'x'));
	EXPECT_EQ(sel[0].str("state"), std::string(29, 'x'));
}

class PeltProbes : public TraceEvents {
protected:
	// Starts a task that stays on one CPU: cpus is a bit mask, so CPU 5 becomes 0x20. It runs 3 ms
	// out of every 8, so it keeps going to sleep and waking up, and its averages both rise and
	// decay.
	struct task_struct *run_task(const char *comm, int cpu)
	{
		sim::spawn_opts o;
		o.cpu = cpu;
		o.cpus = 1u << cpu;
		return sim::spawn(comm, sim::script().run(3 * MS).sleep(5 * MS).loop(), o);
	}
};

TEST_F(PeltProbes, run_queue_and_task_averages_are_reemitted)
{
	ASSERT_EQ(sim::trace_enable("tarn_debug", "sched_load_se", true), 0);
	ASSERT_EQ(sim::trace_enable("tarn_debug", "sched_load_cfs_rq", true), 0);
	struct task_struct *p = run_task("pelt_worker", 5);
	// Long enough for five rounds of the 8 ms run and sleep cycle.
	sim::advance(40 * MS);

	std::vector<sim::trace_record> se = sim::trace_records("tarn_debug", "sched_load_se");
	// The checks in the loop run only for matching records, so without this flag a trace that
	// never mentions the task would pass.
	bool seen_task = false;
	for (const sim::trace_record &r : se) {
		if (r.field("pid") != p->pid)
			continue;
		seen_task = true;
		EXPECT_EQ(r.str("comm"), "pelt_worker");
		EXPECT_EQ(r.field("cpu"), 5);
		// 1024 is the full scale of a utilization average, so a larger value could not be a real
		// one.
		EXPECT_LE(*r.field("util"), 1024);
	}
	EXPECT_TRUE(seen_task);
	std::vector<sim::trace_record> cfs = sim::trace_records("tarn_debug", "sched_load_cfs_rq");
	ASSERT_FALSE(cfs.empty());
	/* The last CFS record of CPU 5 is its queue's average at that moment. */
	const sim::trace_record *last = nullptr;
	// Each match replaces the one before, which leaves the last matching record in the list.
	for (const sim::trace_record &r : cfs)
		if (r.field("cpu") == 5)
			last = &r;
	// Stops the test before the pointer is used, in case CPU 5 left no record at all.
	ASSERT_NE(last, nullptr);
	EXPECT_GT(*last->field("util"), 0);
	EXPECT_LE(*last->field("util"), 1024);
}

/* The platform has no task groups; a group entity is made by hand to reach the probe. */
TEST_F(PeltProbes, group_entity_shows_null_name_and_pid_minus_one)
{
	ASSERT_EQ(sim::trace_enable("tarn_debug", "sched_load_se", true), 0);
	struct sched_entity se = {};
	// A non-null my_q is what marks an entity as a group rather than a task. Everything else
	// except the three averages is zero, so the cpu=6 in the expected text can only come from this
	// queue.
	se.my_q = &cpu_rq(6)->cfs;
	se.avg.load_avg = 11;
	se.avg.runnable_load_avg = 12;
	se.avg.util_avg = 13;
	trace_pelt_se_tp(&se);
	std::vector<sim::trace_record> recs = sim::trace_records("tarn_debug", "sched_load_se");
	ASSERT_EQ(recs.size(), 1u);
	EXPECT_EQ(recs[0].text, "cpu=6 comm=(null) pid=-1 load=11 rbl_load=12 util=13");
}

TEST_F(PeltProbes, rt_dl_irq_and_overutilized_probes_reemit)
{
	ASSERT_EQ(ours_enabled(true), 0);
	struct rq *rq = cpu_rq(4);
	{
		unsigned long flags;
		// The tracepoints fire with the run-queue lock held and interrupts off, so the averages
		// cannot be updated under the probes.
		raw_spin_lock_irqsave(&rq->lock, flags);
		trace_pelt_rt_tp(rq);
		trace_pelt_dl_tp(rq);
		trace_pelt_irq_tp(rq);
		// Both states are sent, so the two records show that the flag is passed on and that their
		// order is kept.
		trace_sched_overutilized_tp(rq->rd, true);
		trace_sched_overutilized_tp(rq->rd, false);
		raw_spin_unlock_irqrestore(&rq->lock, flags);
	}
	// Returns the text only if there is exactly one record. Otherwise it returns the count as a
	// message, so a failed comparison says how many there were and an empty list is never indexed.
	auto one = [](const char *ev) {
		auto r = sim::trace_records("tarn_debug", ev);
		return r.size() == 1 ? r[0].text : std::string("records: ") + std::to_string(r.size());
	};
	// The expected values are read after the lock is released. This relies on the averages not
	// having moved since the probes ran, so no time may be advanced in between.
	EXPECT_EQ(one("sched_load_rt_rq"), fmt("cpu=4 util=%lu", rq->avg_rt.util_avg));
	EXPECT_EQ(one("sched_load_dl_rq"), fmt("cpu=4 util=%lu", rq->avg_dl.util_avg));
	EXPECT_EQ(one("sched_load_irq"), fmt("cpu=4 util=%lu", rq->avg_irq.util_avg));
	auto ou = sim::trace_records("tarn_debug", "sched_overutilized");
	ASSERT_EQ(ou.size(), 2u);
	EXPECT_EQ(ou[0].text, "overutilized=1");
	EXPECT_EQ(ou[1].text, "overutilized=0");
}

/*
 * Distinct values in every average, so a probe reading the wrong one (or
 * swapping load and runnable load) shows. The run-queue lock keeps the
 * platform's PELT updates out while the values are planted.
 */
TEST_F(PeltProbes, each_probe_carries_its_own_averages)
{
	ASSERT_EQ(ours_enabled(true), 0);
	struct rq *rq = cpu_rq(3);
	unsigned long flags;
	raw_spin_lock_irqsave(&rq->lock, flags);
	// Whole structures are saved, so that the later restore also brings back fields this test does
	// not touch.
	const sched_avg saved_cfs = rq->cfs.avg, saved_rt = rq->avg_rt, saved_dl = rq->avg_dl,
			saved_irq = rq->avg_irq;
	// The hundreds digit tells the source: 1 for CFS, 2 for RT, 3 for deadline, 4 for interrupts
	// and 5 for the task below. A wrong number in a record therefore points at what was read by
	// mistake.
	rq->cfs.avg.load_avg = 101;
	rq->cfs.avg.runnable_load_avg = 102;
	rq->cfs.avg.util_avg = 103;
	rq->avg_rt.util_avg = 201;
	rq->avg_dl.util_avg = 301;
	rq->avg_irq.util_avg = 401;
	trace_pelt_cfs_tp(&rq->cfs);
	trace_pelt_rt_tp(rq);
	trace_pelt_dl_tp(rq);
	trace_pelt_irq_tp(rq);
	// Restored before the lock is dropped, so the scheduler never calculates with the planted
	// values.
	rq->cfs.avg = saved_cfs;
	rq->avg_rt = saved_rt;
	rq->avg_dl = saved_dl;
	rq->avg_irq = saved_irq;
	raw_spin_unlock_irqrestore(&rq->lock, flags);

	struct task_struct *p = tarn_test::idle_task_on(2);
	ASSERT_NE(p, nullptr);
	// The task sits on CPU 2, so its averages are guarded by that CPU's lock, not by the one used
	// above. flags can be reused because the first locked section has ended.
	raw_spin_lock_irqsave(&cpu_rq(2)->lock, flags);
	const sched_avg saved_se = p->se.avg;
	p->se.avg.load_avg = 501;
	p->se.avg.runnable_load_avg = 502;
	p->se.avg.util_avg = 503;
	trace_pelt_se_tp(&p->se);
	p->se.avg = saved_se;
	raw_spin_unlock_irqrestore(&cpu_rq(2)->lock, flags);

	const std::string task_text = fmt("cpu=2 comm=%s pid=%d load=501 rbl_load=502 util=503", p->comm, p->pid);
	const struct {
		const char *event;
		std::string text;
	} cases[] = {
		{"sched_load_cfs_rq", "cpu=3 load=101 rbl_load=102 util=103"},
		{"sched_load_rt_rq", "cpu=3 util=201"},
		{"sched_load_dl_rq", "cpu=3 util=301"},
		{"sched_load_irq", "cpu=3 util=401"},
		{"sched_load_se", task_text},
	};
	for (const auto &c : cases) {
		std::vector<sim::trace_record> recs = sim::trace_records("tarn_debug", c.event);
		// One record per event also requires that nothing but the planted calls reached the trace,
		// including while idle_task_on() set up its task.
		ASSERT_EQ(recs.size(), 1u) << c.event;
		EXPECT_EQ(recs[0].text, c.text) << c.event;
	}
}

/*
 * A second start-up finds every probe registered already: each refusal
 * warns, the registrations after it still run, and the probes stay hung
 * once (one record per tracepoint call).
 */
TEST_F(PeltProbes, refused_registration_warns_and_the_rest_still_work)
{
	// Drops the messages of the boot in SetUp(), so that only warnings from the call below are
	// counted.
	sim::log_clear();
	hook_init();
	int warnings = 0;
	// Both parts must match, so warnings raised from other source files do not disturb the count.
	for (const auto &r : sim::log_records())
		if (r.text.find("WARNING:") != std::string::npos && r.text.find("hooks.cpp") != std::string::npos)
			warnings++;
	// One warning for each of the six tracepoints this fixture's tests fire: CFS, RT, deadline,
	// interrupt, entity and overutilized.
	EXPECT_EQ(warnings, 6);

	ASSERT_EQ(ours_enabled(true), 0);
	struct rq *rq = cpu_rq(1);
	trace_pelt_cfs_tp(&rq->cfs);
	trace_pelt_irq_tp(rq);
	EXPECT_EQ(sim::trace_records("tarn_debug", "sched_load_cfs_rq").size(), 1u);
	EXPECT_EQ(sim::trace_records("tarn_debug", "sched_load_irq").size(), 1u);
}

/* The events nothing emits stay silent through a busy workload with everything enabled. */
TEST_F(PeltProbes, never_emitted_events_can_be_enabled_and_stay_empty)
{
	for (const std::string &ev : never_emitted) {
		// An empty format text means the system does not have the event, so one that is not in the
		// first system is looked for in the second.
		const char *sys = sim::trace_format("tarn", ev).empty() ? "tarn_debug" : "tarn";
		ASSERT_EQ(sim::trace_enable(sys, ev, true), 0) << ev;
		ASSERT_TRUE(sim::trace_enabled(sys, ev)) << ev;
	}
	ASSERT_EQ(ours_enabled(true), 0);
	// One task starts on each of the 8 CPUs and is busy for 6 ms out of every 8. Unlike
	// run_task(), this sets no CPU mask of its own.
	for (int cpu = 0; cpu < 8; cpu++)
		sim::spawn("busy" + std::to_string(cpu), sim::script().run(6 * MS).sleep(2 * MS).loop(), {.cpu = cpu});
	// 200 ms covers 25 rounds of that cycle.
	sim::advance(200 * MS);

	// Shows first that the workload really was traced; otherwise the silence checked below would
	// prove nothing.
	EXPECT_FALSE(sim::trace_records("tarn", "tarn_select_task_rq").empty());
	EXPECT_FALSE(sim::trace_records("tarn_debug", "sched_load_se").empty());
	for (const std::string &ev : never_emitted) {
		// Both systems are asked for each name, so the check does not depend on which of them
		// holds the event.
		EXPECT_TRUE(sim::trace_records("tarn", ev).empty()) << ev;
		EXPECT_TRUE(sim::trace_records("tarn_debug", ev).empty()) << ev;
	}
}
