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

	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs)
			if (r.iterations)
				ns_per_op[r.benchmark_name()] = r.GetAdjustedRealTime();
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

} // namespace bench
