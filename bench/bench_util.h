// What the benchmark programs share: a console reporter that keeps each
// benchmark's time per iteration, so main can print how two of them compare.
#pragma once
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

/* Keeps each benchmark's time per iteration so main can print the ratios. */
class ratio_reporter : public benchmark::ConsoleReporter {
public:
	std::map<std::string, double> ns_per_op;
	std::map<std::string, double> cpu_ns_per_op; /* CPU time, summed over a run's threads */

	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs)
			if (r.iterations) {
				ns_per_op[r.benchmark_name()] = r.GetAdjustedRealTime();
				cpu_ns_per_op[r.benchmark_name()] = r.GetAdjustedCPUTime();
			}
		ConsoleReporter::ReportRuns(runs);
	}
};

/* Prints a's time over b's; nothing when either did not run. */
inline void print_ratio(const ratio_reporter &rep, const char *what, const char *a, const char *b)
{
	auto ia = rep.ns_per_op.find(a), ib = rep.ns_per_op.find(b);
	if (ia == rep.ns_per_op.end() || ib == rep.ns_per_op.end() || ib->second == 0)
		return;
	std::printf("%-52s %6.2fx\n", what, ia->second / ib->second);
}

/* Prints a's time over b's, real time and CPU time (the CPU figure holds
 * when other work on the machine takes CPUs from a threaded run). */
inline void print_ratio_real_cpu(const ratio_reporter &rep, const char *what, const char *a, const char *b)
{
	auto ia = rep.ns_per_op.find(a), ib = rep.ns_per_op.find(b);
	auto ca = rep.cpu_ns_per_op.find(a), cb = rep.cpu_ns_per_op.find(b);
	if (ia == rep.ns_per_op.end() || ib == rep.ns_per_op.end() || ib->second == 0 || cb->second == 0)
		return;
	std::printf("%-52s %6.2fx real %6.2fx cpu\n", what, ia->second / ib->second, ca->second / cb->second);
}

} // namespace bench
