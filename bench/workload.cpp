// The phone's workloads (examples/*.wl) with the scheduler extension on and
// off: total energy and the completion time of each task's fixed work, each
// run on a freshly booted machine (this program runs itself once per run),
// and their ratios (on / off; below 1 means the extension spent less).
// Also the host time one simulated second of the game workload costs.
#include <benchmark/benchmark.h>

#include "bench_util.h"
#include <sim/boot.h>
#include <sim/time.h>
#include <sim/workload.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double SECONDS = 10;
const char *const examples[] = {"idle_sync", "app_launch", "game", "video_call"};
// Separates the report from whatever else the child prints while booting; run_child parses only
// what follows the first mark.
constexpr const char begin_mark[] = "--- workload report ---\n";

std::string example_path(const std::string &name)
{
	return std::string(Q8_SOURCE_DIR) + "/examples/" + name + ".wl";
}

// Returns what sim::boot returns: 0 on success, so callers test for nonzero as failure.
int boot_quietly()
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	return sim::boot(cfg);
}

// A nonzero result from the parser means failure. When the file can't be opened the parser is not
// called, so the message then shows the path with an empty reason.
bool load(const std::string &path, sim::workload *w)
{
	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	std::string err;
	if (!in || sim::workload_parse(ss.str(), w, &err)) {
		std::fprintf(stderr, "%s: %s\n", path.c_str(), err.c_str());
		return false;
	}
	return true;
}

/* Child: one run, the report in its line form on stdout. */
int child(const char *mode, const char *name)
{
	sim::workload w;
	if (boot_quietly() || !load(example_path(name), &w))
		return 1;
	// Comes before the start, so that the measured seconds do not include the boot boost.
	sim::workload_skip_boot_boost();
	if (sim::workload_set_tarn(std::strcmp(mode, "on") == 0) || sim::workload_start(w))
		return 1;
	// Simulated time, not host time: 10 s becomes 10,000,000,000 ns.
	sim::advance((u64)(SECONDS * 1e9));
	std::string out = begin_mark + sim::workload_report_dump(sim::workload_collect());
	std::fwrite(out.data(), 1, out.size(), stdout);
	return 0;
}

// Fails if the pipe can't be opened, the child exits nonzero, the mark is missing or the report
// does not parse; r is to be used only on true.
bool run_child(const char *self, const char *mode, const char *name, sim::workload_report *r)
{
	// popen hands the line to a shell; the quotes keep a program path with spaces in one word.
	std::string cmd = std::string("'") + self + "' --workload-child " + mode + " " + name;
	FILE *f = popen(cmd.c_str(), "r");
	if (!f)
		return false;
	std::string out;
	char buf[4096];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
		out.append(buf, n);
	if (pclose(f) != 0)
		return false;
	size_t b = out.find(begin_mark);
	return b != std::string::npos && !sim::workload_report_load(out.substr(b + strlen(begin_mark)), r);
}

double energy(const sim::workload_report &r)
{
	return r.energy_dynamic + r.energy_static + r.energy_wakeup;
}

// A negative time marks a task whose work did not finish and gives a dash; 12,340,000 ns gives
// "12.3".
std::string ms_or_dash(int64_t ns)
{
	char buf[32];
	if (ns < 0)
		return "-";
	std::snprintf(buf, sizeof(buf), "%.1f", (double)ns / 1e6);
	return buf;
}

void print_table(const char *self)
{
	std::printf("\nWorkloads, %.0f s each after the boot boost, TARN on vs the platform's 5.4 placement with\n"
		    "schedutil (on/off < 1: the extension does better)\n", SECONDS);
	std::printf("%-12s %-24s %14s %14s %7s\n", "workload", "", "TARN on", "TARN off", "on/off");
	for (const char *name : examples) {
		sim::workload_report on, off;
		if (!run_child(self, "on", name, &on) || !run_child(self, "off", name, &off)) {
			std::printf("%-12s (run failed)\n", name);
			continue;
		}
		double e_on = energy(on), e_off = energy(off);
		std::printf("%-12s %-24s %14.0f %14.0f %7.2f\n", name, "energy", e_on, e_off,
			    e_off ? e_on / e_off : 0.0);
		if (e_off)
			bench::summary(std::string("energy ") + name + ": TARN on / off", e_on / e_off);
		// Rows follow the tasks of the "on" run, each paired with the first task of the same name
		// in the "off" run.
		for (const auto &t : on.tasks) {
			const sim::workload_report::task_row *u = nullptr;
			for (const auto &x : off.tasks)
				if (x.name == t.name && !u)
					u = &x;
			// Work finished in neither run has no time to show.
			if (t.done_ns < 0 && (!u || u->done_ns < 0))
				continue;
			bool both = u && t.done_ns >= 0 && u->done_ns >= 0;
			char ratio[16] = "-";
			// 500 ms on against 400 ms off prints 1.25, the extension being slower; an "off" time
			// of zero keeps the dash, avoiding a division by zero.
			if (both && u->done_ns)
				std::snprintf(ratio, sizeof(ratio), "%.2f", (double)t.done_ns / (double)u->done_ns);
			std::string what = "done ms " + t.name;
			std::printf("%-12s %-24s %14s %14s %7s\n", "", what.c_str(),
				    ms_or_dash(t.done_ns).c_str(), u ? ms_or_dash(u->done_ns).c_str() : "-", ratio);
		}
	}
}

/* Host cost of simulating the game workload, per simulated second. */
void BM_simulate_game_second(benchmark::State &state)
{
	// Static, so a repeated call in this process does not boot a second time.
	static bool booted = !boot_quietly();
	sim::workload w;
	if (!booted || !load(example_path("game"), &w)) {
		state.SkipWithError("boot or example failed");
		return;
	}
	sim::workload_start(w);
	for (auto _ : state)
		sim::advance(1000000000ULL);
}
BENCHMARK(BM_simulate_game_second)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
	// Checked before the benchmark library sees the arguments: a child must print its report and
	// exit without running benchmarks or starting children of its own.
	if (argc == 4 && std::strcmp(argv[1], "--workload-child") == 0)
		return child(argv[2], argv[3]);
	char self[4096];
	ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (len <= 0)
		return 1;
	// readlink does not terminate the string; the byte held back in its size argument leaves room
	// for this.
	self[len] = '\0';
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	print_table(self);
	return 0;
}
