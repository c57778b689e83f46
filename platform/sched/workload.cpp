// Workloads: the plain-text task descriptions of <sim/workload.h> turned into
// scripted tasks, and the report of a run (per task, per CPU, per policy,
// energy and migrations) as differences from the counters at its start.
#include "sched_sim.h"
#include <linux/cpumask.h>
#include <sim/cpufreq.h>
#include <sim/nodes.h>
#include <sim/sched.h>
#include <sim/time.h>
#include <sim/trace.h>
#include <sim/workload.h>
#include "kernel/sched/tarn/tarn_sched.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

// Everything from the first '#' on is dropped, even in the middle of a word. A blank or
// comment-only line gives an empty vector, which workload_parse() skips.
std::vector<std::string> words_of(const std::string &line)
{
	std::vector<std::string> out;
	std::istringstream in(line.substr(0, line.find('#')));
	std::string w;
	while (in >> w)
		out.push_back(w);
	return out;
}

// Reads a number directly followed by its unit: "1.5ms" becomes 1500000. A bare "10" fails because
// the empty rest matches no unit. On failure *ns is left alone.
bool parse_ns(const std::string &s, uint64_t *ns)
{
	static const std::pair<const char *, uint64_t> units[] = {
		{"ns", 1}, {"us", 1000}, {"ms", 1000000}, {"s", 1000000000},
	};
	char *end = nullptr;
	double v = std::strtod(s.c_str(), &end);
	// The bound applies to the number before its unit. Even 1e6 seconds is 1e15 ns, which fits in
	// 64 bits.
	if (end == s.c_str() || v < 0 || v > 1e6)
		return false;
	for (const auto &u : units) {
		if (std::string(end) == u.first) {
			*ns = (uint64_t)(v * (double)u.second + 0.5);
			return true;
		}
	}
	return false;
}

// The whole string must be a decimal number in lo..hi, and *out is written only on success.
// strtol() clamps a number too large for a long, and the range check then rejects it.
bool parse_int(const std::string &s, int lo, int hi, int *out)
{
	char *end = nullptr;
	long v = std::strtol(s.c_str(), &end, 10);
	if (s.empty() || *end || v < lo || v > hi)
		return false;
	*out = (int)v;
	return true;
}

// Takes a kernel CPU list, so "0-2,4" gives 0x17. An empty list is refused, and only the low 32
// bits are kept.
bool parse_cpus(const std::string &s, uint32_t *mask)
{
	struct cpumask m;
	if (cpulist_parse(s.c_str(), &m) || cpumask_empty(&m))
		return false;
	*mask = (uint32_t)cpumask_bits(&m)[0];
	return true;
}

bool parse_group(const std::string &s)
{
	return s == "root" || s == "foreground" || s == "background" || s == "top-app";
}

bool parse_policy(const std::string &s, int *policy)
{
	static const std::map<std::string, int> names = {
		{"normal", SCHED_NORMAL}, {"batch", SCHED_BATCH}, {"idle", SCHED_IDLE},
		{"fifo", SCHED_FIFO}, {"rr", SCHED_RR},
	};
	auto it = names.find(s);
	if (it == names.end())
		return false;
	*policy = it->second;
	return true;
}

/* One "key=value" of a task line; an error text, empty when it is fine. */
std::string parse_task_option(const std::string &kv, sim::workload_task *t)
{
	// Splits at the first '=', so any further one belongs to the value.
	size_t eq = kv.find('=');
	if (eq == std::string::npos)
		return "expected key=value, got \"" + kv + "\"";
	std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
	if (k == "group") {
		if (!parse_group(v))
			return "unknown group \"" + v + "\"";
		// The root group is stored as an empty name, here as well as in the group step.
		t->group = v == "root" ? "" : v;
	} else if (k == "policy") {
		if (!parse_policy(v, &t->policy))
			return "unknown policy \"" + v + "\"";
	} else if (k == "prio") {
		if (!parse_int(v, 1, 99, &t->prio))
			return "prio must be 1..99";
	} else if (k == "nice") {
		if (!parse_int(v, -20, 19, &t->nice))
			return "nice must be -20..19";
	} else if (k == "cpus") {
		if (!parse_cpus(v, &t->cpus))
			return "bad CPU list \"" + v + "\"";
	} else if (k == "cpu") {
		if (!parse_int(v, 0, NR_CPUS - 1, &t->cpu))
			return "bad CPU \"" + v + "\"";
	} else if (k == "start") {
		if (v != "now" && v != "fork")
			return "start must be now or fork";
		t->forked = v == "fork";
	} else {
		return "unknown option \"" + k + "\"";
	}
	return "";
}

/* One step line; an error text, empty when it is fine. */
std::string parse_step(const std::vector<std::string> &w, sim::workload_step *st)
{
	// Reads w[0] unchecked, so the caller must not pass an empty word list.
	const std::string &op = w[0];
	st->op = op;
	// True when exactly n arguments follow the step name.
	auto want = [&](size_t n) { return w.size() == n + 1; };
	if (op == "run" || op == "sleep" || op == "iowait") {
		if (!want(1) || !parse_ns(w[1], &st->ns))
			return op + " needs a duration (10ms, 250us, 1s)";
	} else if (op == "wait" || op == "exec" || op == "exit") {
		if (!want(0))
			return op + " takes no argument";
	} else if (op == "wake" || op == "fork") {
		if (!want(1))
			return op + " needs a task name";
		st->name = w[1];
	} else if (op == "affinity") {
		if (!want(1) || !parse_cpus(w[1], &st->mask))
			return "affinity needs a CPU list";
	} else if (op == "group") {
		if (!want(1) || !parse_group(w[1]))
			return "group needs root, foreground, background or top-app";
		st->name = w[1] == "root" ? "" : w[1];
	} else if (op == "nice") {
		if (!want(1) || !parse_int(w[1], -20, 19, &st->value))
			return "nice needs -20..19";
	} else if (op == "loop") {
		// A loop without a count is stored as -1, which keeps it apart from an explicit "loop 0".
		st->value = -1;
		if (w.size() > 2 || (w.size() == 2 && !parse_int(w[1], 0, 1000000000, &st->value)))
			return "loop takes an optional count";
	} else {
		return "unknown step \"" + op + "\"";
	}
	return "";
}

/* Names used by wake and fork exist; fork names a start=fork task. */
std::string check_names(const sim::workload &w)
{
	// Runs on the finished workload, so a step may name a task declared further down. The map
	// points into w.tasks, which does not change during the check.
	std::map<std::string, const sim::workload_task *> by_name;
	for (const sim::workload_task &t : w.tasks)
		by_name[t.name] = &t;
	for (const sim::workload_task &t : w.tasks) {
		for (const sim::workload_step &s : t.steps) {
			if (s.op != "wake" && s.op != "fork")
				continue;
			auto it = by_name.find(s.name);
			if (it == by_name.end())
				return "task " + t.name + ": " + s.op + " of unknown task " + s.name;
			if (s.op == "fork" && !it->second->forked)
				return "task " + t.name + ": fork of " + s.name + ", which is not start=fork";
		}
	}
	return "";
}

/* Fork chains are cut at this depth (a task that forks itself). */
constexpr int MAX_FORK_DEPTH = 8;

// Turns a task's steps into a script, with the script of each forked task built recursively and
// nested inside. A fork step at MAX_FORK_DEPTH is left out, which ends the recursion: a task that
// forks itself once gets eight nested copies, the last without a fork. Several self-forks in one
// task multiply at each level.
sim::script build_script(const sim::workload &w, const sim::workload_task &t, int depth)
{
	sim::script s;
	for (const sim::workload_step &st : t.steps) {
		if (st.op == "run")
			s.run(st.ns);
		else if (st.op == "sleep")
			s.sleep(st.ns);
		else if (st.op == "iowait")
			s.iowait(st.ns);
		else if (st.op == "wait")
			s.wait();
		else if (st.op == "wake")
			s.wake(st.name);
		else if (st.op == "exec")
			s.exec();
		else if (st.op == "affinity")
			s.affinity(st.mask);
		else if (st.op == "group")
			s.group(st.name);
		else if (st.op == "nice")
			s.nice(st.value);
		else if (st.op == "loop")
			s.loop(st.value);
		else if (st.op == "exit")
			s.exit();
		else if (st.op == "fork" && depth < MAX_FORK_DEPTH)
			for (const sim::workload_task &c : w.tasks)
				if (c.name == st.name) {
					s.fork(c.name, build_script(w, c, depth + 1));
					break;
				}
	}
	return s;
}

/* The counters at the start of the run. */
struct start_point {
	bool valid = false;
	uint64_t ns = 0;
	// Index into sched_tasks() of the first task that belongs to this run; workload_collect()
	// reports from there on.
	size_t first_task = 0;
	std::vector<uint64_t> busy;
	std::vector<sim::cpufreq_residency> residency;
	std::vector<sim::cpu_energy> energy;
	std::vector<uint64_t> migrations;
	std::string tuning;
	uint32_t sparing_cpus = 0;   /* usable mask of core sparing at the start; 0: none */
} start;

/* The boot-time boost of the tuning layer: 10000 jiffies from start-up. */
constexpr uint64_t boot_boost_ns = 40ULL * 1000000000ULL;

// Text for the report, or an empty string when tarntune_current() returns nonzero.
std::string tuning_now()
{
	int mode, level;
	const char *desc;

	if (tarntune_current(&mode, &desc, &level))
		return "";
	char buf[128];
	std::snprintf(buf, sizeof(buf), "mode %d (%s) level %d", mode, desc ? desc : "", level);
	return buf;
}

// Parses the mask as hexadecimal, so "cpus : f" means CPUs 0 to 3. An unreadable node or another
// format gives 0, and the report then has no core-sparing rows.
uint32_t sparing_cpus_now()
{
	std::string v;
	unsigned int mask = 0;

	if (sim::node_read("/sys/kernel/tarn/jcs/cpus", &v) || std::sscanf(v.c_str(), "cpus : %x", &mask) != 1)
		return 0;
	return mask;
}

// A policy and frequency pair missing from the starting snapshot counts as 0, so its later
// residency is reported in full.
uint64_t residency_at(const std::vector<sim::cpufreq_residency> &v, unsigned int policy, unsigned int khz)
{
	for (const sim::cpufreq_residency &r : v)
		if (r.policy == policy && r.freq == khz)
			return r.ns;
	return 0;
}

} // namespace

namespace sim {

// Builds the workload in a local and copies it to *out only when everything has passed, so a
// failed parse leaves *out untouched and puts the reason in *err. A "task" line opens a task, and
// each step line after it is appended to the latest one.
int workload_parse(const std::string &text, workload *out, std::string *err)
{
	std::istringstream in(text);
	std::string line;
	workload w;
	int n = 0;
	// Captures n by reference, so the message carries the number of the line being parsed at the
	// time of the call.
	auto fail = [&](const std::string &why) {
		*err = "line " + std::to_string(n) + ": " + why;
		return -EINVAL;
	};

	while (std::getline(in, line)) {
		n++;
		std::vector<std::string> words = words_of(line);
		if (words.empty())
			continue;
		if (words[0] == "task") {
			if (words.size() < 2)
				return fail("task needs a name");
			workload_task t;
			t.name = words[1];
			if (t.name.size() > 15)
				return fail("task name longer than 15 characters");
			for (const workload_task &o : w.tasks)
				if (o.name == t.name)
					return fail("task " + t.name + " declared twice");
			for (size_t i = 2; i < words.size(); i++) {
				std::string why = parse_task_option(words[i], &t);
				if (!why.empty())
					return fail(why);
			}
			// Done after all options are read, so the order of policy= and prio= on the line does
			// not matter. A real-time task without a prio gets 1, the lowest that prio= accepts.
			if ((t.policy == SCHED_FIFO || t.policy == SCHED_RR) && !t.prio)
				t.prio = 1;
			w.tasks.push_back(t);
			continue;
		}
		if (w.tasks.empty())
			return fail("a step before the first task");
		workload_step st;
		std::string why = parse_step(words, &st);
		if (!why.empty())
			return fail(why);
		w.tasks.back().steps.push_back(st);
	}
	if (w.tasks.empty()) {
		*err = "no tasks";
		return -EINVAL;
	}
	std::string why = check_names(w);
	if (!why.empty()) {
		*err = why;
		return -EINVAL;
	}
	*out = w;
	return 0;
}

// Switches the scheduler feature first, then the governor of each cpufreq policy that offers the
// wanted one. A cpufreq directory that cannot be listed still counts as success. A failed governor
// write returns at once, with the feature and the earlier policies already switched.
int workload_set_tarn(bool on)
{
	long w = node_write("/sys/kernel/debug/sched_features", on ? "TARN" : "NO_TARN");
	if (w < 0)
		return (int)w;
	const std::string dir = "/sys/devices/system/cpu/cpufreq";
	std::vector<node_entry> policies;
	if (node_list(dir, &policies))
		return 0;
	const std::string gov = on ? "energy_step" : "schedutil";
	for (const node_entry &p : policies) {
		// rfind() with position 0 can match only at the start, which makes this a prefix test.
		if (p.name.rfind("policy", 0) != 0)
			continue;
		std::string avail;
		// The space put before both strings makes the name match only at the start of a word,
		// including the first in the list.
		if (node_read(dir + "/" + p.name + "/scaling_available_governors", &avail) ||
		    (" " + avail).find(" " + gov) == std::string::npos)
			continue;
		w = node_write(dir + "/" + p.name + "/scaling_governor", gov);
		if (w < 0)
			return (int)w;
	}
	return 0;
}

/* Every CPU list names some CPU the machine has (an empty mask would leave a task nowhere to run). */
static bool masks_fit(const workload &w)
{
	uint32_t possible = (uint32_t)cpumask_bits(cpu_possible_mask)[0];

	for (const workload_task &t : w.tasks) {
		// A zero mask on a task means that no cpus= was given, so it is not checked. An affinity
		// step always carries a list.
		if (t.cpus && !(t.cpus & possible))
			return false;
		for (const workload_step &s : t.steps)
			if (s.op == "affinity" && !(s.mask & possible))
				return false;
	}
	return true;
}

// Takes the baseline and then spawns the tasks, so that all their activity falls inside the
// measured differences. A workload whose masks do not fit is refused before the old baseline is
// overwritten. When a spawn fails, the tasks spawned before it remain.
int workload_start(const workload &w)
{
	if (!masks_fit(w))
		return -EINVAL;
	start = start_point{};
	start.valid = true;
	start.ns = now_ns();
	start.first_task = sched_tasks().size();
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		start.busy.push_back(sched_cpu_stats((int)cpu).busy_ns);
	start.residency = cpufreq_residencies();
	start.energy = energy_by_cpu();
	start.migrations = sched_migrations();
	start.tuning = tuning_now();
	start.sparing_cpus = sparing_cpus_now();
	/* Ontime moves and core-sparing steps are counted from their events. */
	trace_enable("tarn", "ontime_migration", true);
	trace_enable("tarn_debug", "jcs_update_stage", true);

	for (const workload_task &t : w.tasks) {
		// A start=fork task comes into being only when another task's fork step runs; its script
		// is already nested in that task's script.
		if (t.forked)
			continue;
		spawn_opts o;
		o.cpu = t.cpu;
		o.policy = t.policy;
		o.rt_priority = t.prio;
		o.nice = t.nice;
		o.cpus = t.cpus;
		o.group = t.group;
		if (!spawn(t.name, build_script(w, t, 0), o))
			return -ENOMEM;
	}
	return 0;
}

// Runs the simulation to 100 ms past the boost, that is to 40.1 s. Past that point it does
// nothing, so a second call is harmless.
void workload_skip_boot_boost()
{
	if (now_ns() < boot_boost_ns + 100000000ULL)
		run_until(boot_boost_ns + 100000000ULL);
}

/* Ontime moves up and down, and the time spent in each usable mask of core sparing. */
static void collect_extension_events(workload_report *r)
{
	for (const trace_record &t : trace_records("tarn", "ontime_migration")) {
		// The trace may still hold records from before this run, which must not be counted.
		if (t.ts_ns < start.ns)
			continue;
		int src = (int)t.field("src_cpu").value_or(0), dst = (int)t.field("dst_cpu").value_or(0);
		if (capacity_orig_of(dst) > capacity_orig_of(src))
			r->ontime_up++;
		else if (capacity_orig_of(dst) < capacity_orig_of(src))
			r->ontime_down++;
		else
			r->ontime_level++;
	}
	if (!start.sparing_cpus)
		return;
	// Each event closes the interval of the mask in force before it. Starting at 10 s with 0xff,
	// an event at 12 s with next_cpus 0x0f and a collection at 15 s give 2 s for 0xff and 3 s for
	// 0x0f.
	uint32_t cur = start.sparing_cpus;
	uint64_t since = start.ns;
	// A mask that comes back later adds to its existing row, so each mask has one row.
	auto add = [r](uint32_t cpus, uint64_t ns) {
		for (auto &row : r->sparing) {
			if (row.cpus == cpus) {
				row.ns += ns;
				return;
			}
		}
		r->sparing.push_back({cpus, ns});
	};
	for (const trace_record &t : trace_records("tarn_debug", "jcs_update_stage")) {
		if (t.ts_ns < start.ns)
			continue;
		add(cur, t.ts_ns - since);
		since = t.ts_ns;
		// An event without next_cpus leaves the current mask in force.
		cur = (uint32_t)t.field("next_cpus").value_or(cur);
	}
	// The last mask has no closing event, so its interval ends at the time of collection.
	add(cur, now_ns() - since);
}

// Reports each counter as its value now minus its value in start, so workload_start() must have
// run before. It changes no baseline: a second call covers the longer span from the same start.
workload_report workload_collect()
{
	workload_report r = {};
	std::vector<task_struct *> tasks = sched_tasks();

	r.elapsed_ns = now_ns() - start.ns;
	for (size_t i = start.first_task; i < tasks.size(); i++) {
		task_stats s = sched_task_stats(tasks[i]);
		workload_report::task_row row;
		row.name = tasks[i]->comm;
		row.pid = tasks[i]->pid;
		row.run_ns = s.run_ns;
		row.wait_ns = s.wait_ns;
		// Time from the task's start to its exit; -1 marks a task that has not exited yet.
		row.done_ns = s.exited ? (int64_t)(s.exit_ns - s.start_ns) : -1;
		row.migrations = s.nr_migrations;
		r.tasks.push_back(row);
	}
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		uint64_t busy = sched_cpu_stats((int)cpu).busy_ns;
		// An entry with no starting value is measured from 0; the energy and migration rows below
		// do the same.
		r.cpus.push_back({busy - (cpu < start.busy.size() ? start.busy[cpu] : 0)});
	}
	for (const cpufreq_residency &res : cpufreq_residencies()) {
		uint64_t ns = res.ns - residency_at(start.residency, res.policy, res.freq);
		// Frequencies that gained no time during the run get no row.
		if (ns)
			r.residency.push_back({res.policy, res.freq, ns});
	}
	std::vector<cpu_energy> e = energy_by_cpu();
	for (size_t cpu = 0; cpu < e.size(); cpu++) {
		cpu_energy s = cpu < start.energy.size() ? start.energy[cpu] : cpu_energy{};
		r.energy_dynamic += e[cpu].dynamic - s.dynamic;
		r.energy_static += e[cpu].static_ - s.static_;
		r.energy_wakeup += e[cpu].wakeup - s.wakeup;
		r.wakeups += e[cpu].wakeups - s.wakeups;
	}
	std::vector<uint64_t> m = sched_migrations();
	for (size_t i = 0; i < m.size(); i++)
		r.migrations.push_back(m[i] - (i < start.migrations.size() ? start.migrations[i] : 0));
	// The tuning as it was when the run started, even if it has changed since.
	r.tuning = start.tuning;
	collect_extension_events(&r);
	return r;
}

} // namespace sim
