// What the benchmark programs share: a console reporter that keeps each
// benchmark's time per iteration, so main can print how two of them compare,
// and the run's summary table (every ratio, printed at the end of make bench).
#pragma once
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace bench {

/* Keeps each benchmark's time per iteration so main can print the ratios. */
class ratio_reporter : public benchmark::ConsoleReporter {
public:
	std::map<std::string, double> ns_per_op;
	std::map<std::string, double> cpu_ns_per_op; /* CPU time, summed over a run's threads */
	std::map<std::string, std::map<std::string, double>> counters; /* each run's user counters */

	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs) {
			/* A repeated benchmark's median stands for it, under its
			 * own name, whatever its single runs reported. */
			if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
				ns_per_op[r.run_name.str()] = r.GetAdjustedRealTime();
				cpu_ns_per_op[r.run_name.str()] = r.GetAdjustedCPUTime();
				for (const auto &c : r.counters)
					counters[r.run_name.str()][c.first] = c.second.value;
				medians.insert(r.run_name.str());
			} else if (r.run_type == Run::RT_Iteration && r.iterations && !medians.count(r.benchmark_name())) {
				ns_per_op[r.benchmark_name()] = r.GetAdjustedRealTime();
				cpu_ns_per_op[r.benchmark_name()] = r.GetAdjustedCPUTime();
				for (const auto &c : r.counters)
					counters[r.benchmark_name()][c.first] = c.second.value;
			}
		}
		ConsoleReporter::ReportRuns(runs);
	}

private:
	std::set<std::string> medians;
};

/*
 * Adds a row to the summary table of the run: what was compared, the
 * value, and the goal where the benchmark states one ("<= 1.5x"). make bench
 * names the file in Q8_BENCH_SUMMARY; without it nothing is kept.
 */
inline void summary(const std::string &what, double value, const std::string &goal = "")
{
	const char *path = std::getenv("Q8_BENCH_SUMMARY");
	if (!path || !*path)
		return;
	if (FILE *f = std::fopen(path, "a")) {
		std::fprintf(f, "%s\t%.2f\t%s\n", what.c_str(), value, goal.c_str());
		std::fclose(f);
	}
}

/* Prints a's time over b's, and keeps it for the summary; nothing when either did not run. */
inline void print_ratio(const ratio_reporter &rep, const char *what, const char *a, const char *b,
			const std::string &goal = "")
{
	auto ia = rep.ns_per_op.find(a), ib = rep.ns_per_op.find(b);
	if (ia == rep.ns_per_op.end() || ib == rep.ns_per_op.end() || ib->second == 0)
		return;
	double r = ia->second / ib->second;
	if (goal.empty())
		std::printf("%-52s %6.2fx\n", what, r);
	else
		std::printf("%-52s %6.2fx  (goal %s)\n", what, r, goal.c_str());
	summary(what, r, goal);
}

/* Prints a's time over b's, real time and CPU time (the CPU figure holds
 * when other work on the machine takes CPUs from a threaded run), and keeps
 * both for the summary. */
inline void print_ratio_real_cpu(const ratio_reporter &rep, const char *what, const char *a, const char *b,
				 const std::string &goal = "")
{
	auto ia = rep.ns_per_op.find(a), ib = rep.ns_per_op.find(b);
	auto ca = rep.cpu_ns_per_op.find(a), cb = rep.cpu_ns_per_op.find(b);
	if (ia == rep.ns_per_op.end() || ib == rep.ns_per_op.end() || ib->second == 0 || cb->second == 0)
		return;
	double r = ia->second / ib->second, c = ca->second / cb->second;
	std::printf("%-52s %6.2fx real %6.2fx cpu%s%s%s\n", what, r, c, goal.empty() ? "" : "  (goal ",
		    goal.c_str(), goal.empty() ? "" : ")");
	summary(std::string(what) + " (real)", r, goal);
	summary(std::string(what) + " (cpu)", c, goal);
}

/*
 * A benchmark program's main: boot() before any benchmark runs (and before
 * any benchmark thread touches the kernel), then every benchmark, then
 * compare(reporter) prints the program's ratios.
 */
/* benchmark::Initialize with repetitions interleaved at random, unless the
 * command line says otherwise: a row and the peer it is compared with then
 * see the same host load. */
inline void initialize_interleaved(int argc, char **argv)
{
	std::vector<char *> args(argv, argv + argc);
	static char interleave[] = "--benchmark_enable_random_interleaving=true";
	bool asked = false;
	for (int i = 1; i < argc; i++)
		asked |= !strncmp(argv[i], "--benchmark_enable_random_interleaving", 38);
	if (!asked)
		args.insert(args.begin() + 1, interleave);
	int nargs = (int)args.size();
	args.push_back(nullptr);
	benchmark::Initialize(&nargs, args.data());
}

template <class Boot, class Compare> int run_main(int argc, char **argv, Boot boot, Compare compare)
{
	benchmark::Initialize(&argc, argv);
	boot();
	ratio_reporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	compare(rep);
	benchmark::Shutdown();
	return 0;
}

} // namespace bench
