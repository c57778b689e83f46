// Commands of the quarna8 shell. Every phone path goes through the node tree
// exactly as user space would (open, read/write, release); host files are
// written "host:PATH".
#include "shell.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <sim/boot.h>
#include <sim/machine.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/time.h>

#include <linux/cpumask.h>
#include <linux/kernel.h>
#include <linux/reboot.h>

namespace q8shell {

// Holds the table of shell commands and runs one parsed command at a time. run_command deals with
// syntax errors and exit itself, then finds the handler in commands(), lets check_options refuse
// unknown option letters, calls the handler and finally runs the work that has come due. Other
// files add handlers to the same table through command_registration objects. Handlers return 0 or
// 1 as status and print failures through report(), which expects a negative errno.
constexpr const char host_prefix[] = "host:";

// Matches the prefix only at the very start of the path: "host:/tmp/a" gives "/tmp/a". For other
// paths *host_path is left untouched, so callers must not use it after a false result.
bool is_host(const std::string &path, std::string *host_path)
{
	if (path.rfind(host_prefix, 0) != 0)
		return false;
	*host_path = path.substr(sizeof(host_prefix) - 1);
	return true;
}

// err must be a negative errno, as strerror gets its negation. The result is always 1, so a
// handler can print the message and set its status in one return statement.
int report(const std::string &cmd, const std::string &path, int err)
{
	std::fprintf(stderr, "%s: %s: %s\n", cmd.c_str(), path.c_str(), std::strerror(-err));
	return 1;
}

namespace {

int cmd_cat(const command &c)
{
	int rc = 0;
	if (c.argv.size() < 2) {
		std::fprintf(stderr, "cat: missing operand\n");
		return 1;
	}
	for (size_t i = 1; i < c.argv.size(); i++) {
		std::string data;
		int err = read_any(c.argv[i], &data);
		// A file that cannot be read is reported and the remaining operands are still handled,
		// with rc keeping the failure.
		if (err < 0) {
			rc = report("cat", c.argv[i], err);
			continue;
		}
		if (!c.redirect.empty()) {
			long w = write_any(c.redirect, data);
			if (w < 0)
				rc = report("cat", c.redirect, (int)w);
			continue;
		}
		std::fwrite(data.data(), 1, data.size(), stdout);
	}
	std::fflush(stdout);
	return rc;
}

int cmd_echo(const command &c)
{
	size_t i = 1;
	bool newline = true;
	// -n counts only as the first word; later it is printed like other text.
	if (i < c.argv.size() && c.argv[i] == "-n") {
		newline = false;
		i++;
	}
	std::string text;
	for (; i < c.argv.size(); i++) {
		if (!text.empty())
			text += ' ';
		text += c.argv[i];
	}
	if (newline)
		text += '\n';
	if (c.redirect.empty()) {
		std::fwrite(text.data(), 1, text.size(), stdout);
		std::fflush(stdout);
		return 0;
	}
	// As a shell's echo through stdio: a short count is written on, a zero one ends it.
	long w = write_any(c.redirect, text);
	// Only a negative result is a failure. A node that took just part of the text still gives
	// status 0.
	if (w < 0)
		return report("echo", c.redirect, (int)w);
	return 0;
}

// An empty dir yields the bare name, and a trailing slash is not doubled.
std::string join(const std::string &dir, const std::string &name)
{
	if (dir.empty() || dir.back() == '/')
		return dir + name;
	return dir + "/" + name;
}

int cmd_ls(const command &c)
{
	bool longfmt = false;
	std::vector<std::string> paths;
	for (size_t i = 1; i < c.argv.size(); i++) {
		if (c.argv[i] == "-l")
			longfmt = true;
		else
			paths.push_back(c.argv[i]);
	}
	if (paths.empty())
		paths.push_back("/");
	// Headings appear only when several paths are listed. A path that fails is reported and the
	// rest are still listed.
	int rc = 0;
	for (const auto &p : paths) {
		int err = list_path(p, longfmt, paths.size() > 1);
		if (err < 0)
			rc = report("ls", p, err);
	}
	std::fflush(stdout);
	return rc;
}

// Prints one directory level and calls itself for each subdirectory. Links show their target but
// are not followed, so a link back to a parent cannot cause a loop.
void tree_walk(const std::string &dir, const std::string &indent, int depth)
{
	std::vector<sim::node_entry> ents;
	// The depth limit bounds the recursion. A directory that cannot be listed simply shows no
	// children.
	if (depth > 64 || sim::node_list(dir, &ents) < 0)
		return;
	for (size_t i = 0; i < ents.size(); i++) {
		bool last = i + 1 == ents.size();
		const auto &e = ents[i];
		std::printf("%s%s%s", indent.c_str(), last ? "`-- " : "|-- ", e.name.c_str());
		if (e.type == 'l')
			std::printf(" -> %s", e.target.c_str());
		std::printf("\n");
		// The bar is carried down only while further siblings follow, so nothing is drawn below
		// the last entry. Both forms are four columns wide, which keeps the levels aligned.
		if (e.type == 'd')
			tree_walk(join(dir, e.name), indent + (last ? "    " : "|   "), depth + 1);
	}
}

int cmd_tree(const command &c)
{
	std::string p = c.argv.size() > 1 ? c.argv[1] : "/";
	sim::node_entry st;
	int err = sim::node_stat(p, &st);
	if (err < 0)
		return report("tree", p, err);
	std::printf("%s\n", p.c_str());
	if (st.type == 'd')
		tree_walk(p, "", 0);
	std::fflush(stdout);
	return 0;
}

int cmd_dmesg(const command &c)
{
	// The log is copied before the redirect target is opened, so messages caused by that write are
	// not in the output.
	std::string text = sim::dmesg_text();
	if (!c.redirect.empty()) {
		long w = write_any(c.redirect, text);
		return w < 0 ? report("dmesg", c.redirect, (int)w) : 0;
	}
	std::fwrite(text.data(), 1, text.size(), stdout);
	std::fflush(stdout);
	return 0;
}

// "40s", "250ms", "10us", "5ns", "2m", "1.5s"; a bare number is seconds.
bool parse_duration(const std::string &s, u64 *ns)
{
	char *end = nullptr;
	double v = std::strtod(s.c_str(), &end);
	if (end == s.c_str() || v < 0)
		return false;
	// Everything after the number must be one of the units below, so "5 s" or "5sec" is refused.
	// *ns is set only on success.
	std::string unit(end);
	static const std::map<std::string, double> scale = {
		{"", 1e9}, {"s", 1e9}, {"ms", 1e6}, {"us", 1e3}, {"ns", 1}, {"m", 60e9}, {"h", 3600e9},
	};
	// Adding 0.5 before the cast rounds to the nearest nanosecond instead of cutting off: "1.5s"
	// gives 1500000000.
	auto it = scale.find(unit);
	if (it == scale.end())
		return false;
	*ns = (u64)(v * it->second + 0.5);
	return true;
}

int cmd_sleep(const command &c)
{
	u64 ns;
	// parse_duration runs only when there is exactly one operand, and ns is used only after it has
	// succeeded.
	if (c.argv.size() != 2 || !parse_duration(c.argv[1], &ns)) {
		std::fprintf(stderr, "sleep: invalid time interval\n");
		return 1;
	}
	sim::advance(ns);
	return 0;
}

int cmd_panic(const command &c)
{
	std::string msg;
	for (size_t i = 1; i < c.argv.size(); i++)
		msg += (i > 1 ? " " : "") + c.argv[i];
	if (msg.empty())
		msg = "panic from the shell";
	// Flushed first because panic() does not return, and buffered output could be lost. The
	// message goes through "%s" so that a percent sign in it is not read as a format.
	std::fflush(stdout);
	panic("%s", msg.c_str());
}

int cmd_reboot(const command &c)
{
	std::fflush(stdout);
	// The first operand is passed as the restart command, and null stands for a plain restart. The
	// cast is needed because kernel_restart takes a non-const pointer.
	kernel_restart(c.argv.size() > 1 ? const_cast<char *>(c.argv[1].c_str()) : nullptr);
	return 0;
}

// Turns a module call's result into a command status; zero and positive values count as success.
// insmod and modprobe share the word "insert", and only rmmod says "remove".
int module_result(const char *cmd, const std::string &name, int err)
{
	if (err >= 0)
		return 0;
	std::fprintf(stderr, "%s: ERROR: could not %s module %s: %s\n", cmd,
		     std::strcmp(cmd, "rmmod") == 0 ? "remove" : "insert", name.c_str(),
		     std::strerror(-err));
	return 1;
}

int cmd_insmod(const command &c)
{
	if (c.argv.size() < 2) {
		std::fprintf(stderr, "insmod: missing module name\n");
		return 1;
	}
	// The words after the module name are joined with single spaces into one parameter string.
	std::string args;
	for (size_t i = 2; i < c.argv.size(); i++)
		args += (i > 2 ? " " : "") + c.argv[i];
	return module_result("insmod", c.argv[1], sim::module_insmod(c.argv[1], args));
}

int cmd_modprobe(const command &c)
{
	if (c.argv.size() != 2) {
		std::fprintf(stderr, "modprobe: missing module name\n");
		return 1;
	}
	return module_result("modprobe", c.argv[1], sim::module_modprobe(c.argv[1]));
}

int cmd_rmmod(const command &c)
{
	if (c.argv.size() != 2) {
		std::fprintf(stderr, "rmmod: missing module name\n");
		return 1;
	}
	return module_result("rmmod", c.argv[1], sim::module_rmmod(c.argv[1]));
}

// Declared ahead because the table in commands() names cmd_help, while cmd_help itself walks that
// table.
int cmd_help(const command &);

/* The booted phone in two lines: CPUs, memory, log and resets; the modules by name. */
int cmd_bootinfo(const command &)
{
	std::string mods = sim::module_lsmod(), cmdline, names;
	size_t nmods = 0;
	std::stringstream ms(mods);
	for (std::string line; std::getline(ms, line);) {
		if (line.empty() || line.rfind("Module ", 0) == 0)
			continue;
		// Each name goes in front of the earlier ones, which reverses the order of the listing:
		// lines for b and then a give "a b". The first name gets no space after it, as nmods is
		// still 0.
		names.insert(0, line.substr(0, line.find(' ')) + (nmods++ ? " " : ""));
	}
	sim::node_read("/proc/cmdline", &cmdline);
	// The trailing newline is removed so that the closing quote stays on the same line.
	while (!cmdline.empty() && cmdline.back() == '\n')
		cmdline.pop_back();
	std::string log = sim::dmesg_text();
	std::printf("booted: %u CPUs, %llu MiB RAM, %zu kernel messages (dmesg), warm resets %u, %s%s%s\n",
		    num_online_cpus(), (unsigned long long)(sim::boot_mem_size() >> 20),
		    (size_t)std::count(log.begin(), log.end(), '\n'), sim::warm_reset_count(),
		    cmdline.empty() ? "no kernel command line" : "cmdline \"", cmdline.c_str(),
		    cmdline.empty() ? "" : "\"");
	std::printf("modules (%zu, in load order): %s\n", nmods, names.c_str());
	std::fflush(stdout);
	return 0;
}

int cmd_lsmod(const command &)
{
	std::string text = sim::module_lsmod();
	std::fwrite(text.data(), 1, text.size(), stdout);
	std::fflush(stdout);
	return 0;
}

// fn is empty for exit, which run_command handles before it looks in the table. Calling an empty
// std::function would throw.
struct command_entry {
	std::function<int(const command &)> fn;
	std::string help;
	const char *options; /* null: the command reads its own words */
};

std::map<std::string, command_entry> &commands()
{
	// A static inside the function is built on the first call. Registrations in other files run
	// during static initialisation in no fixed order between files, and this way each of them
	// finds the table ready.
	static std::map<std::string, command_entry> table = {
		{"cat", {cmd_cat, "cat PATH...: print files (phone, volume or host: paths)", ""}},
		{"echo", {cmd_echo, "echo [-n] TEXT [> PATH]: print TEXT or write it with one write()", nullptr}},
		{"ls", {cmd_ls, "ls [-l] [PATH...]: list directories", "l"}},
		{"tree", {cmd_tree, "tree [PATH]: the directory tree below PATH", ""}},
		{"dmesg", {cmd_dmesg, "dmesg: the kernel log", ""}},
		{"sleep", {cmd_sleep, "sleep DURATION: let virtual time pass (40s, 250ms)", nullptr}},
		{"panic", {cmd_panic, "panic [MESSAGE]: panic the kernel (status 42)", nullptr}},
		{"reboot", {cmd_reboot, "reboot: warm reset; reserved memory is kept and the script goes on", nullptr}},
		{"insmod", {cmd_insmod, "insmod NAME [param=value...]: load one module", nullptr}},
		{"modprobe", {cmd_modprobe, "modprobe NAME: load a module with its dependencies", ""}},
		{"rmmod", {cmd_rmmod, "rmmod NAME: unload a module", ""}},
		{"lsmod", {cmd_lsmod, "lsmod: the loaded modules", ""}},
		{"bootinfo", {cmd_bootinfo, "bootinfo: the booted phone in two lines (CPUs, memory, log, modules)", ""}},
		{"help", {cmd_help, "help: this list", ""}},
		{"exit", {nullptr, "exit [N]: end the session with status N", nullptr}},
	};
	return table;
}

/* "-x" words the command does not take; 0 when all are known. */
int check_options(const std::string &name, const char *options, const command &c)
{
	for (size_t i = 1; i < c.argv.size(); i++) {
		const std::string &a = c.argv[i];
		if (a.size() < 2 || a[0] != '-')
			continue;
		// Letters may be combined, so "-rf" is checked as r and f. A lone "-" is not treated as an
		// option.
		for (size_t k = 1; k < a.size(); k++) {
			const char *o = std::strchr(options, a[k]);
			// The colon is refused explicitly because strchr would find it in the option list,
			// where it only marks a letter that takes a value.
			if (a[k] == ':' || !o) {
				std::fprintf(stderr, "%s: invalid option -- '%c'\n", name.c_str(), a[k]);
				return 1;
			}
			if (o[1] == ':') { /* the rest of the word, or the next word, is its value */
				if (k + 1 == a.size())
					i++;
				break;
			}
		}
	}
	return 0;
}

int cmd_help(const command &)
{
	// The map keeps its keys sorted, so the list comes out by command name, including the commands
	// registered from other files.
	for (const auto &[name, e] : commands())
		std::printf("  %s\n", e.help.c_str());
	std::fflush(stdout);
	return 0;
}

} // namespace

command_registration::command_registration(const char *name, command_fn fn, const char *help,
					   const char *options)
{
	// emplace does not replace an existing entry, so the first registration of a name wins and the
	// names in the built-in table cannot be taken over. Without a help text the name is shown
	// instead.
	commands().emplace(name, command_entry{ fn, help ? help : name, options });
}

int run_command(const command &cmd, bool *stop, int *exit_status)
{
	if (cmd.argv.empty())
		return 0;
	const std::string &name = cmd.argv[0];
	// This reserved name marks a line that could not be parsed, with the message to print in
	// cmd.text.
	if (name == "__syntax_error__") {
		std::fprintf(stderr, "quarna8: syntax error: %s\n", cmd.text.c_str());
		return 1;
	}
	if (name == "exit") {
		*stop = true;
		// Without an operand *exit_status keeps the value the caller gave it.
		if (cmd.argv.size() > 1)
			*exit_status = std::atoi(cmd.argv[1].c_str());
		return 0;
	}
	auto it = commands().find(name);
	if (it == commands().end()) {
		std::fprintf(stderr, "quarna8: %s: command not found (help lists the commands)\n", name.c_str());
		return 1;
	}
	// A null option list skips the check, so a command such as echo can take words that begin with
	// a dash.
	if (it->second.options && check_options(name, it->second.options, cmd))
		return 1;
	int rc = it->second.fn(cmd);
	// Work that the command made due runs before the next command.
	sim::run_pending();
	return rc;
}

} // namespace q8shell
