// run FILE [--seconds N] [--compare] [--brief] [--from-boot]: runs a
// workload description (format in <sim/workload.h>) on the booted phone for
// N seconds of virtual time and prints what the scheduler made of it. The
// workload starts once the boot-time tuning boost is over, unless
// --from-boot. --compare runs it twice, each on a freshly booted phone with the same boot options, with the scheduler
// extension ("TARN") on and off (then the platform places tasks and the
// platform's utilisation governor sets frequencies), and prints both with
// their ratios.
#include "shell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <sim/nodes.h>
#include <sim/time.h>
#include <sim/workload.h>

namespace {

constexpr const char begin_mark[] = "--- workload report ---\n";
constexpr const char end_mark[] = "--- end of workload report ---\n";

struct run_args {
	std::string file;
	double seconds = 10;
	bool compare = false;
	bool brief = false; // only the tasks and the energy of the report
	std::string tarn;   // "on", "off", or empty: leave the phone as it is
	bool dump = false;  // the line form, for the parent of a --compare
	bool from_boot = false;
};

int usage()
{
	std::fprintf(stderr, "usage: run FILE [--seconds N] [--compare] [--brief] [--from-boot]\n");
	return 1;
}

bool parse_args(const q8shell::command &c, run_args *a)
{
	for (size_t i = 1; i < c.argv.size(); i++) {
		const std::string &w = c.argv[i];
		bool more = i + 1 < c.argv.size();
		if (w == "--seconds" && more) {
			char *end = nullptr;
			a->seconds = std::strtod(c.argv[++i].c_str(), &end);
			if (*end || !(a->seconds > 0) || a->seconds > 3600)
				return false;
		} else if (w == "--compare") {
			a->compare = true;
		} else if (w == "--brief") {
			a->brief = true;
		} else if (w == "--tarn" && more) {
			a->tarn = c.argv[++i];
			if (a->tarn != "on" && a->tarn != "off")
				return false;
		} else if (w == "--from-boot") {
			a->from_boot = true;
		} else if (w == "--dump") {
			a->dump = true;
		} else if (a->file.empty() && w.rfind("--", 0) != 0) {
			a->file = w;
		} else {
			return false;
		}
	}
	return !a->file.empty();
}

int read_file(const std::string &path, std::string *text)
{
	std::string host;
	std::ifstream in(q8shell::is_host(path, &host) ? host : path);
	if (!in)
		return -errno ? -errno : -ENOENT;
	std::stringstream ss;
	ss << in.rdbuf();
	*text = ss.str();
	return 0;
}

std::string shell_quote(const std::string &s)
{
	std::string out(1, '\'');
	for (char ch : s) {
		if (ch == '\'')
			out.append("'\\''");
		else
			out.push_back(ch);
	}
	out.push_back('\'');
	return out;
}

/* The boot options of this process (the reserved-memory file stays ours). */
std::vector<std::string> boot_options()
{
	std::ifstream in("/proc/self/cmdline");
	std::vector<std::string> argv, out;
	std::string a;
	while (std::getline(in, a, '\0'))
		argv.push_back(a);
	for (size_t i = 1; i < argv.size(); i++) {
		const std::string &w = argv[i];
		bool valued = w == "--dtb" || w == "--dts" || w == "--cmdline" || w == "--mem";
		if (valued && i + 1 < argv.size()) {
			out.push_back(w);
			out.push_back(argv[++i]);
		} else if (w == "--no-modules") {
			out.push_back(w);
		} else if ((w == "--reserved" || w == "-c") && i + 1 < argv.size()) {
			i++;
		}
	}
	return out;
}

/* Runs the workload on a fresh phone in a child process and reads its report back. */
int run_child(const run_args &a, const char *mode, sim::workload_report *r)
{
	char exe[4096];
	ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
	if (len <= 0)
		return -errno;
	exe[len] = '\0';
	std::string cmd = shell_quote(exe);
	for (const std::string &o : boot_options()) {
		cmd.push_back(' ');
		cmd.append(shell_quote(o));
	}
	char inner[256];
	std::snprintf(inner, sizeof(inner), " --seconds %.9g --tarn %s --dump%s", a.seconds, mode,
		      a.from_boot ? " --from-boot" : "");
	std::string run = "run ";
	run.append(shell_quote(a.file));
	run.append(inner);
	cmd.append(" -c ");
	cmd.append(shell_quote(run));
	FILE *f = popen(cmd.c_str(), "r");
	if (!f)
		return -errno;
	std::string out;
	char buf[4096];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
		out.append(buf, n);
	int status = pclose(f);
	size_t b = out.find(begin_mark), e = out.find(end_mark);
	if (status != 0 || b == std::string::npos || e == std::string::npos || e < b) {
		std::fprintf(stderr, "run: the run with TARN %s failed\n", mode);
		return -EIO;
	}
	b += std::strlen(begin_mark);
	return sim::workload_report_load(out.substr(b, e - b), r);
}

/* The report's heading, its tasks and its energy. */
std::string brief_text(const std::string &text)
{
	std::string out;
	size_t at = 0;
	for (int block = 0; at < text.size(); block++) {
		size_t end = text.find("\n\n", at);
		end = end == std::string::npos ? text.size() : end + 2;
		std::string part = text.substr(at, end - at);
		if (block == 0 || part.rfind("task", 0) == 0 || part.rfind("energy", 0) == 0)
			out += part;
		at = end;
	}
	return out;
}

int run_here(const run_args &a, const sim::workload &w)
{
	if (!a.from_boot)
		sim::workload_skip_boot_boost();
	if (!a.tarn.empty()) {
		int ret = sim::workload_set_tarn(a.tarn == "on");
		if (ret)
			return q8shell::report("run", "TARN " + a.tarn, ret);
	}
	int ret = sim::workload_start(w);
	if (ret)
		return q8shell::report("run", a.file, ret);
	sim::advance((u64)(a.seconds * 1e9 + 0.5));
	sim::workload_report r = sim::workload_collect();
	std::string text;
	if (a.dump) {
		text = begin_mark + sim::workload_report_dump(r) + end_mark;
	} else {
		std::string feat;
		bool on = !sim::node_read("/sys/kernel/debug/sched_features", &feat) &&
			  feat.find("NO_TARN") == std::string::npos;
		text = sim::workload_report_text(r, "run " + a.file + ", TARN " + (on ? "on" : "off"));
		if (a.brief)
			text = brief_text(text);
	}
	std::fwrite(text.data(), 1, text.size(), stdout);
	std::fflush(stdout);
	return 0;
}

int cmd_run(const q8shell::command &c)
{
	run_args a;
	if (!parse_args(c, &a))
		return usage();
	std::string text, err;
	int ret = read_file(a.file, &text);
	if (ret)
		return q8shell::report("run", a.file, ret);
	sim::workload w;
	if (sim::workload_parse(text, &w, &err)) {
		std::fprintf(stderr, "run: %s: %s\n", a.file.c_str(), err.c_str());
		return 1;
	}
	if (!a.compare)
		return run_here(a, w);

	sim::workload_report on, off;
	if (run_child(a, "on", &on) || run_child(a, "off", &off))
		return 1;
	std::string out = "run " + a.file + ": " +
			  sim::workload_compare_text(on, off, "TARN on", "TARN off");
	if (a.brief)
		out = brief_text(out);
	std::fwrite(out.data(), 1, out.size(), stdout);
	std::fflush(stdout);
	return 0;
}

q8shell::command_registration reg("run", cmd_run,
				  "run FILE [--seconds N] [--compare] [--brief]: run a workload in virtual time and report it");

} // namespace
