// Workloads for the scheduler simulation: a small plain-text description of
// tasks and their behaviour, started on the booted machine, and the report
// of what the scheduler made of them (for the shell's `run` and the
// benchmarks; never included by system code).
//
// Format: one item per line, '#' starts a comment. A task starts with
//
//   task NAME [group=G] [policy=P] [prio=N] [nice=N] [cpus=LIST] [cpu=N] [start=now|fork]
//
// NAME: at most 15 characters. G: root, foreground, background, top-app.
// P: normal, batch, idle, fifo, rr (prio 1..99 for fifo/rr). LIST: a CPU
// list ("0-3,7"). cpu: where it is created (its first placement's previous
// CPU). start=fork: not started, only run as the child of a `fork NAME`.
// The lines after it, up to the next `task`, are its steps, in order:
//
//   run DURATION        work at full capacity (longer on slower CPUs and frequencies)
//   sleep DURATION      block, woken by a timer
//   iowait DURATION     block waiting for I/O
//   wait                block until a `wake` of this task (a wake-up that came first is kept)
//   wake NAME           wake the live task NAME
//   fork NAME           start a child running task NAME's steps (NAME declared with start=fork)
//   exec                exec (the scheduler may move the task)
//   affinity LIST       change the allowed CPUs
//   group G             move to cgroup G
//   nice N              change the nice value
//   loop [N]            start the steps again, N more times (for ever without N)
//   exit                end the task
//
// DURATION: a number with ns, us, ms or s. A task whose steps end (or that
// runs `exit`) has completed its fixed work; the report gives the time that
// took. Everything runs in virtual time, so a file always gives the same
// numbers. A second run in the same session adds its tasks to those of the
// first that still live (wake-ups by name reach the oldest live task).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct workload_step {
	std::string op;        // run, sleep, iowait, wait, wake, fork, exec, affinity, group, nice, loop, exit
	uint64_t ns = 0;
	std::string name;      // wake, fork, group
	uint32_t mask = 0;     // affinity
	int value = 0;         // nice, loop (-1: for ever)
};

struct workload_task {
	std::string name;
	std::string group;     // empty: root
	int policy = 0;        // SCHED_NORMAL ...
	int prio = 0;
	int nice = 0;
	uint32_t cpus = 0;     // 0: all
	int cpu = -1;
	bool forked = false;   // start=fork
	std::vector<workload_step> steps;
};

struct workload {
	std::vector<workload_task> tasks;
};

// Parses a description; 0, or -EINVAL with "line N: why" in *err.
int workload_parse(const std::string &text, workload *out, std::string *err);
// The scheduler extension on or off as the phone's user would switch it:
// the TARN scheduler feature, and each cpufreq policy's governor
// (energy_step on, the platform's schedutil off) when it has them. 0 or -errno.
int workload_set_tarn(bool on);
// Advances virtual time past the phone's boot-time boost (the tuning layer
// runs its boost level for the first 40 s), so a run measures the phone in
// its ordinary tuning; nothing when that time has passed.
void workload_skip_boot_boost();
// Creates and starts the tasks on the booted machine (the report counts from here).
int workload_start(const workload &w);

struct workload_report {
	struct task_row {
		std::string name;
		int pid;
		uint64_t run_ns, wait_ns;
		int64_t done_ns;       // completion time of its fixed work, -1 when not done
		uint64_t migrations;
	};
	struct cpu_row {
		uint64_t busy_ns;
	};
	struct freq_row {
		unsigned int policy;   // the policy's first CPU
		unsigned int khz;
		uint64_t ns;
	};
	uint64_t elapsed_ns;
	std::vector<task_row> tasks;
	std::vector<cpu_row> cpus;
	std::vector<freq_row> residency;
	double energy_dynamic, energy_static, energy_wakeup;
	uint64_t wakeups;
	std::vector<uint64_t> migrations;  // by sim::migration_cause
	std::string tuning;                // "mode N (desc) level L" at the start, or empty
	uint64_t ontime_up, ontime_down;   // ontime moves to a faster / slower CPU
	uint64_t ontime_level;             // ontime moves between CPUs of equal capacity
	struct sparing_row {
		uint32_t cpus;                 // usable CPU mask of core sparing
		uint64_t ns;
	};
	std::vector<sparing_row> sparing;  // time in each usable mask, in first-seen order
};

// What happened since workload_start (stats of the workload's tasks, the
// CPUs' and policies' counters as differences from the start).
workload_report workload_collect();

// The report as text; with other, two columns and their ratios (this / other).
std::string workload_report_text(const workload_report &r, const std::string &label);
std::string workload_compare_text(const workload_report &on, const workload_report &off,
				  const std::string &label_on, const std::string &label_off);
// A line-based form for passing a report between processes, and back.
std::string workload_report_dump(const workload_report &r);
int workload_report_load(const std::string &text, workload_report *out);

} // namespace sim
