// The workload report as text: one column for a run, or two runs side by
// side with their ratios; and a line form that carries a report from the
// process that ran it to the one that prints it.
#include <sim/sched.h>
#include <sim/workload.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace {

// Turns a workload report into aligned tables for reading and into keyword lines that can be
// parsed back. The table functions walk the rows of a report and build one string piece by piece,
// converting nanoseconds to milliseconds on the way. The comparison pairs the two runs by name key
// for tasks, by index for CPUs, and by policy plus frequency for residency. The dump and the
// loader share one line format, so a keyword or field order changed in one must change in the
// other. Nothing is kept between calls.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
	// A result longer than 255 characters is cut to fit, since vsnprintf is bound by the buffer
	// size and still terminates the string.
	char buf[256];
	va_list ap;
	va_start(ap, f);
	std::vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

double ms(uint64_t ns)
{
	return (double)ns / 1e6;
}

double energy_of(const sim::workload_report &r)
{
	return r.energy_dynamic + r.energy_static + r.energy_wakeup;
}

/* Tasks are matched across runs by name and the order of that name. */
std::map<std::string, const sim::workload_report::task_row *> task_index(const sim::workload_report &r)
{
	// The values point into r.tasks, so the map may be used only while the report lives and its
	// task vector is unchanged.
	std::map<std::string, const sim::workload_report::task_row *> out;
	std::map<std::string, int> seen;
	for (const auto &t : r.tasks) {
		int n = seen[t.name]++;
		// Three tasks named worker get the keys worker, worker#2 and worker#3 in row order: n is
		// the number of earlier rows with that name, and the first keeps it bare.
		out[n ? t.name + "#" + std::to_string(n + 1) : t.name] = &t;
	}
	return out;
}

// Builds the same keys as task_index, but in row order, which the sorted map loses. The numbering
// must stay identical in both, because the comparison looks up each key from here in the index and
// dereferences the result.
std::vector<std::string> task_keys(const sim::workload_report &r)
{
	std::vector<std::string> out;
	std::map<std::string, int> seen;
	for (const auto &t : r.tasks) {
		int n = seen[t.name]++;
		out.push_back(n ? t.name + "#" + std::to_string(n + 1) : t.name);
	}
	return out;
}

// A negative time prints as a dash. The test has to come before the cast to unsigned, which would
// turn -1 into a huge number.
std::string done_text(int64_t ns)
{
	return ns < 0 ? std::string("-") : fmt("%.3f", ms((uint64_t)ns));
}

// Divides without ever dividing by zero: 3 and 4 give 0.75, two zeros count as equal and give
// 1.00, and 3 over 0 gives a dash.
std::string ratio(double a, double b)
{
	if (b == 0)
		return a == 0 ? "1.00" : "-";
	return fmt("%.2f", a / b);
}

// Serves as the base of the percentages of a policy, so its shares add up to about 100 even when
// the records cover less than the elapsed time.
uint64_t policy_total(const sim::workload_report &r, unsigned int policy)
{
	uint64_t sum = 0;
	for (const auto &f : r.residency)
		if (f.policy == policy)
			sum += f.ns;
	return sum;
}

// A frequency without a row gives 0, which the comparison relies on because its key list also
// holds frequencies recorded in only one run.
uint64_t residency_of(const sim::workload_report &r, unsigned int policy, unsigned int khz)
{
	for (const auto &f : r.residency)
		if (f.policy == policy && f.khz == khz)
			return f.ns;
	return 0;
}

// Joins the frequencies of both reports without duplicates, sorted by policy and then kHz whatever
// the row order was. A null b leaves the keys of a alone.
std::set<std::pair<unsigned int, unsigned int>> freq_keys(const sim::workload_report &a,
							  const sim::workload_report *b)
{
	std::set<std::pair<unsigned int, unsigned int>> keys;
	for (const auto &f : a.residency)
		keys.insert({f.policy, f.khz});
	if (b)
		for (const auto &f : b->residency)
			keys.insert({f.policy, f.khz});
	return keys;
}

} // namespace

namespace sim {

std::string workload_report_text(const workload_report &r, const std::string &label)
{
	std::string out = fmt("%s: %.3f s\n", label.c_str(), (double)r.elapsed_ns / 1e9);
	out += "tuning: " + (r.tuning.empty() ? std::string("(none)") : r.tuning) + "\n\n";
	out += fmt("%-18s %10s %10s %10s %6s\n", "task", "run ms", "wait ms", "done ms", "migr");
	std::vector<std::string> keys = task_keys(r);
	// keys[i] belongs to tasks[i], as task_keys adds exactly one key per row.
	for (size_t i = 0; i < r.tasks.size(); i++) {
		const auto &t = r.tasks[i];
		out += fmt("%-18s %10.3f %10.3f %10s %6llu\n", keys[i].c_str(), ms(t.run_ns), ms(t.wait_ns),
			   done_text(t.done_ns).c_str(), (unsigned long long)t.migrations);
	}
	out += fmt("\n%-18s %10s %7s\n", "cpu", "busy ms", "busy %");
	// 250 ms busy in a run of 1 s prints 25.0%; a run with zero elapsed time prints 0.0% instead
	// of dividing by zero.
	for (size_t cpu = 0; cpu < r.cpus.size(); cpu++)
		out += fmt("cpu%-15zu %10.3f %6.1f%%\n", cpu, ms(r.cpus[cpu].busy_ns),
			   r.elapsed_ns ? 100.0 * (double)r.cpus[cpu].busy_ns / (double)r.elapsed_ns : 0.0);
	out += fmt("\n%-18s %10s %7s\n", "policy frequency", "ms", "%");
	if (r.residency.empty())
		out += "(no frequency residency recorded)\n";
	for (const auto &f : r.residency) {
		uint64_t total = policy_total(r, f.policy);
		out += fmt("policy%-3u %8u kHz %10.3f %6.1f%%\n", f.policy, f.khz, ms(f.ns),
			   total ? 100.0 * (double)f.ns / (double)total : 0.0);
	}
	out += fmt("\nenergy (power x ms): dynamic %.1f, static %.1f, wake-up %.1f (%llu wake-ups), total %.1f\n",
		   r.energy_dynamic, r.energy_static, r.energy_wakeup, (unsigned long long)r.wakeups, energy_of(r));
	out += "migrations:";
	// The position in the vector is the cause number handed to migration_cause_name, so the order
	// of the counts carries their meaning.
	for (size_t i = 0; i < r.migrations.size(); i++)
		out += fmt(" %s %llu", migration_cause_name((int)i), (unsigned long long)r.migrations[i]);
	out += "\n";
	out += fmt("ontime moves: up %llu, down %llu, level %llu\n", (unsigned long long)r.ontime_up,
		   (unsigned long long)r.ontime_down, (unsigned long long)r.ontime_level);
	for (const auto &s : r.sparing)
		if (s.ns)
			out += fmt("core sparing cpus %#x: %.3f ms (%.1f%%)\n", s.cpus, ms(s.ns),
			   r.elapsed_ns ? 100.0 * (double)s.ns / (double)r.elapsed_ns : 0.0);
	return out;
}

// The tasks and CPUs of the first report set the rows, and the second is looked up to match.
// Ratios are first over second, so a value below 1.00 means the first run had the smaller figure.
std::string workload_compare_text(const workload_report &on, const workload_report &off,
				  const std::string &label_on, const std::string &label_off)
{
	const char *a = label_on.c_str(), *b = label_off.c_str();
	std::string out = fmt("%.3f s, %s vs %s\n", (double)on.elapsed_ns / 1e9, a, b);
	out += fmt("tuning: %s: %s; %s: %s\n\n", a, on.tuning.empty() ? "(none)" : on.tuning.c_str(), b,
		   off.tuning.empty() ? "(none)" : off.tuning.c_str());

	out += fmt("%-18s %-7s %12s %12s %7s\n", "task", "", a, b, "ratio");
	auto ion = task_index(on), ioff = task_index(off);
	for (const std::string &k : task_keys(on)) {
		const auto *t = ion[k];
		const auto *u = ioff.count(k) ? ioff[k] : nullptr;
		// The name appears on the run row only, so the rows below it read as one group. The
		// strings made by the inner calls live until the outer fmt returns, which keeps their
		// c_str pointers valid.
		auto row = [&](const char *what, double x, double y, bool have) {
			out += fmt("%-18s %-7s %12.3f %12s %7s\n", what == std::string("run ms") ? k.c_str() : "", what, x,
				   have ? fmt("%.3f", y).c_str() : "-", have ? ratio(x, y).c_str() : "-");
		};
		row("run ms", ms(t->run_ns), u ? ms(u->run_ns) : 0, u);
		row("wait ms", ms(t->wait_ns), u ? ms(u->wait_ns) : 0, u);
		// Both times must be non-negative before they are divided, as the marker for a missing
		// time would yield a meaningless ratio.
		bool both = u && t->done_ns >= 0 && u->done_ns >= 0;
		out += fmt("%-18s %-7s %12s %12s %7s\n", "", "done ms", done_text(t->done_ns).c_str(),
			   u ? done_text(u->done_ns).c_str() : "-",
			   both ? ratio((double)t->done_ns, (double)u->done_ns).c_str() : "-");
		out += fmt("%-18s %-7s %12llu %12s\n", "", "migr", (unsigned long long)t->migrations,
			   u ? fmt("%llu", (unsigned long long)u->migrations).c_str() : "-");
	}

	out += fmt("\n%-26s %12s %12s %7s\n", "cpu busy ms", a, b, "ratio");
	for (size_t cpu = 0; cpu < on.cpus.size(); cpu++) {
		// A CPU absent from the second run counts as 0 ms, so its ratio is a dash, or 1.00 if the
		// first run left it idle too.
		double x = ms(on.cpus[cpu].busy_ns), y = cpu < off.cpus.size() ? ms(off.cpus[cpu].busy_ns) : 0;
		out += fmt("cpu%-23zu %12.3f %12.3f %7s\n", cpu, x, y, ratio(x, y).c_str());
	}

	out += fmt("\n%-26s %12s %12s\n", "frequency residency ms", a, b);
	auto keys = freq_keys(on, &off);
	if (keys.empty())
		out += "(no frequency residency recorded)\n";
	for (const auto &[policy, khz] : keys)
		out += fmt("policy%-3u %8u kHz    %12.3f %12.3f\n", policy, khz, ms(residency_of(on, policy, khz)),
			   ms(residency_of(off, policy, khz)));

	out += fmt("\n%-26s %12s %12s %7s\n", "energy (power x ms)", a, b, "ratio");
	auto erow = [&](const char *what, double x, double y) {
		out += fmt("%-26s %12.1f %12.1f %7s\n", what, x, y, ratio(x, y).c_str());
	};
	erow("dynamic", on.energy_dynamic, off.energy_dynamic);
	erow("static", on.energy_static, off.energy_static);
	erow("wake-up", on.energy_wakeup, off.energy_wakeup);
	erow("total", energy_of(on), energy_of(off));
	out += fmt("%-26s %12llu %12llu\n", "wake-ups", (unsigned long long)on.wakeups,
		   (unsigned long long)off.wakeups);

	out += fmt("\n%-26s %12s %12s\n", "migrations", a, b);
	for (size_t i = 0; i < on.migrations.size(); i++)
		out += fmt("%-26s %12llu %12llu\n", migration_cause_name((int)i), (unsigned long long)on.migrations[i],
			   (unsigned long long)(i < off.migrations.size() ? off.migrations[i] : 0));
	out += fmt("%-26s %12llu %12llu\n", "ontime up", (unsigned long long)on.ontime_up,
		   (unsigned long long)off.ontime_up);
	out += fmt("%-26s %12llu %12llu\n", "ontime down", (unsigned long long)on.ontime_down,
		   (unsigned long long)off.ontime_down);
	out += fmt("%-26s %12llu %12llu\n", "ontime level", (unsigned long long)on.ontime_level,
		   (unsigned long long)off.ontime_level);
	if (!on.sparing.empty()) {
		out += fmt("\n%-26s %12s\n", "core sparing residency ms", a);
		for (const auto &s : on.sparing)
			if (s.ns)
				out += fmt("cpus %-21s %12.3f\n", fmt("%#x", s.cpus).c_str(), ms(s.ns));
	}
	return out;
}

// Times are written in whole nanoseconds and come back exactly, while energies are rounded to six
// decimals. CPU lines carry no index, so their order is what numbers them.
std::string workload_report_dump(const workload_report &r)
{
	std::string out = fmt("elapsed %llu\n", (unsigned long long)r.elapsed_ns);
	for (const auto &t : r.tasks)
		out += fmt("task %s %d %llu %llu %lld %llu\n", t.name.c_str(), t.pid, (unsigned long long)t.run_ns,
			   (unsigned long long)t.wait_ns, (long long)t.done_ns, (unsigned long long)t.migrations);
	for (const auto &c : r.cpus)
		out += fmt("cpu %llu\n", (unsigned long long)c.busy_ns);
	for (const auto &f : r.residency)
		out += fmt("freq %u %u %llu\n", f.policy, f.khz, (unsigned long long)f.ns);
	out += fmt("energy %.6f %.6f %.6f %llu\n", r.energy_dynamic, r.energy_static, r.energy_wakeup,
		   (unsigned long long)r.wakeups);
	out += "migrations";
	for (uint64_t m : r.migrations)
		out += fmt(" %llu", (unsigned long long)m);
	out += "\n";
	out += fmt("ontime %llu %llu %llu\n", (unsigned long long)r.ontime_up, (unsigned long long)r.ontime_down,
		   (unsigned long long)r.ontime_level);
	for (const auto &s : r.sparing)
		out += fmt("sparing %u %llu\n", s.cpus, (unsigned long long)s.ns);
	if (!r.tuning.empty())
		out += "tuning " + r.tuning + "\n";
	return out;
}

// Parses into a local report and copies it out only at the end, so a return of -EINVAL leaves *out
// as it was. Blank lines and unknown keywords are skipped.
int workload_report_load(const std::string &text, workload_report *out)
{
	workload_report r = {};
	std::istringstream in(text);
	std::string line;
	bool have_elapsed = false;

	while (std::getline(in, line)) {
		std::istringstream l(line);
		std::string kind;
		l >> kind;
		if (kind == "elapsed") {
			have_elapsed = bool(l >> r.elapsed_ns);
		} else if (kind == "task") {
			workload_report::task_row t;
			if (!(l >> t.name >> t.pid >> t.run_ns >> t.wait_ns >> t.done_ns >> t.migrations))
				return -EINVAL;
			r.tasks.push_back(t);
		} else if (kind == "cpu") {
			workload_report::cpu_row c;
			if (!(l >> c.busy_ns))
				return -EINVAL;
			r.cpus.push_back(c);
		} else if (kind == "freq") {
			workload_report::freq_row f;
			if (!(l >> f.policy >> f.khz >> f.ns))
				return -EINVAL;
			r.residency.push_back(f);
		} else if (kind == "energy") {
			if (!(l >> r.energy_dynamic >> r.energy_static >> r.energy_wakeup >> r.wakeups))
				return -EINVAL;
		} else if (kind == "migrations") {
			uint64_t m;
			// The number of counts is not fixed, so values are taken until the line runs out; a
			// bare keyword leaves the vector empty.
			while (l >> m)
				r.migrations.push_back(m);
		} else if (kind == "ontime") {
			if (!(l >> r.ontime_up >> r.ontime_down >> r.ontime_level))
				return -EINVAL;
		} else if (kind == "sparing") {
			workload_report::sparing_row s;
			if (!(l >> s.cpus >> s.ns))
				return -EINVAL;
			r.sparing.push_back(s);
		} else if (kind == "tuning") {
			// Skips the space after the keyword and keeps the inner ones: "tuning a=1 b=2" yields
			// "a=1 b=2".
			std::getline(l >> std::ws, r.tuning);
		}
	}
	// Without this test an empty text would load as a valid report full of zeros.
	if (!have_elapsed)
		return -EINVAL;
	*out = r;
	return 0;
}

} // namespace sim
