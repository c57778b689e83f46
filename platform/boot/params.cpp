// Command-line handling of init/main.c and kernel/params.c: early options,
// then __setup handlers and "<module>.<param>=" of built-in code, and what
// nothing claims goes to init as an argument or an environment entry.
#include <cctype>
#include "boot_private.h"
#include <linux/kernel.h>
#include <linux/panic.h>
#include <linux/printk.h>
#include <sim/boot.h>
#include <sim/params.h>

// Routes boot command-line options to their handlers in two passes and gathers the leftovers for
// init. parse_args() cuts a writable copy of the line in place with next_arg() and passes the
// options ahead of a bare "--" to a callback, do_early_param() in the early pass and
// do_boot_param() in the main one. Both passes search the table that register_setup() fills, so
// handlers must be registered before the pass that should find them. A full argument or
// environment list is only noted during parsing; parse_boot_args() panics once the line is done.
#define MAX_INIT_ARGS 32
#define MAX_INIT_ENVS 32

char *saved_command_line;
char *boot_command_line;

namespace boot_core {
bool initcall_debug;

namespace {

// Built on first use, so a register_setup() call made during static initialisation finds a ready
// table whatever the link order.
std::vector<obs_kernel_param> &setup_table()
{
	static std::vector<obs_kernel_param> v;
	return v;
}

// The preset entry counts towards the limit: with "init" in place 31 more arguments fit, and the
// next one overflows.
std::vector<std::string> g_argv_init{"init"};
std::vector<std::string> g_envp_init{"HOME=/", "TERM=linux"};
const char *g_panic_later;
std::string g_panic_param;

char *skip_spaces(char *s)
{
	while (isspace((unsigned char)*s))
		s++;
	return s;
}

// Returns 0 even when a handler fails or none matches, so the early pass carries on; the main pass
// sees the same option again.
int do_early_param(char *param, char *val, const char *doing, void *arg)
{
	for (const auto &p : setup_table()) {
		if (p.early && parameq(param, p.str)) {
			if (p.setup_func(val) != 0)
				pr_warn("Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

/* A __setup handler taking the line, like obsolete_checksetup(). */
bool obsolete_checksetup(const char *line)
{
	bool had_early_param = false;
	for (const auto &p : setup_table()) {
		size_t n = strlen(p.str);
		if (!parameqn(line, p.str, n))
			continue;
		if (p.early) {
			// The name must end here, so an early "foo" does not claim "foobar=1".
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p.setup_func) {
			pr_warn("Parameter %s is obsolete, ignored\n", p.str);
			return true;
		} else {
			std::string value(line + n);
			if (p.setup_func(value.data()))
				return true;
		}
	}
	return had_early_param;
}

int unknown_bootoption(const char *line, const char *param, const char *val)
{
	if (obsolete_checksetup(line))
		return 0;
	/* An unused module parameter: modprobe reads it from the command line. */
	const char *dot = strchr(param, '.');
	if (dot)
		return 0;
	if (g_panic_later)
		return 0;
	if (val) {
		size_t keylen = strlen(param);
		// A known key is replaced before the limit is checked, so it needs no room: "HOME=/root"
		// has keylen 4 and overwrites "HOME=/".
		for (auto &e : g_envp_init) {
			if (!strncmp(line, e.c_str(), keylen) && e[keylen] == '=') {
				e = line;
				return 0;
			}
		}
		if (g_envp_init.size() >= MAX_INIT_ENVS) {
			g_panic_later = "env";
			g_panic_param = param;
			return 0;
		}
		g_envp_init.push_back(line);
	} else {
		if (g_argv_init.size() >= MAX_INIT_ARGS) {
			g_panic_later = "init";
			g_panic_param = param;
			return 0;
		}
		g_argv_init.push_back(line);
	}
	return 0;
}

/* Built-in "<module>.<param>" first, then what unknown_bootoption() does. */
int do_boot_param(char *param, char *val, const char *doing, void *arg)
{
	// next_arg() put a NUL over the '=', so the option is joined again for the code that matches
	// on its full text.
	std::string line = val ? std::string(param) + "=" + val : std::string(param);
	if (parameq(param, "initcall_debug")) /* core_param(initcall_debug) */
		return val ? kstrtobool(val, &initcall_debug) : (initcall_debug = true, 0);
	const char *dot = strchr(param, '.');
	if (dot && dot != param) {
		std::string mod(param, dot - param), name(dot + 1);
		std::replace(mod.begin(), mod.end(), '-', '_');
		std::replace(name.begin(), name.end(), '-', '_');
		int ret = sim::param_set(mod.c_str(), name.c_str(), val);
		// Only -ENOENT passes the option on; another result goes back to parse_args(), which logs
		// it if it is an error.
		if (ret != -ENOENT)
			return ret;
	}
	return unknown_bootoption(line.c_str(), param, val);
}

} // namespace

bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		char ca = a[i] == '-' ? '_' : a[i];
		char cb = b[i] == '-' ? '_' : b[i];
		if (ca != cb)
			return false;
		if (!ca)
			return true;
	}
	return true;
}

bool parameq(const char *a, const char *b)
{
	// The extra character takes in the terminator, so "foo" does not equal "foobar", while "a-b"
	// still equals "a_b".
	return parameqn(a, b, strlen(a) + 1);
}

// Cuts one option off in place and returns the start of the next. For a="b c" d the scan stops at
// index 7, param is a, val is b c, and the result points at d.
char *next_arg(char *args, char **param, char **val)
{
	unsigned int i, equals = 0;
	int in_quote = 0, quoted = 0;
	if (*args == '"') {
		args++;
		in_quote = 1;
		quoted = 1;
	}
	for (i = 0; args[i]; i++) {
		if (isspace((unsigned char)args[i]) && !in_quote)
			break;
		if (equals == 0 && args[i] == '=')
			equals = i;
		if (args[i] == '"')
			in_quote = !in_quote;
	}
	*param = args;
	if (!equals) {
		*val = NULL;
	} else {
		args[equals] = '\0';
		*val = args + equals + 1;
		/* Don't include quotes in the value. */
		if (**val == '"') {
			(*val)++;
			if (i > 0 && args[i - 1] == '"')
				args[i - 1] = '\0';
		}
	}
	// Handles quotes around the whole option: "a=b c" also gives param a and val b c.
	if (quoted && i > 0 && args[i - 1] == '"')
		args[i - 1] = '\0';
	char *next;
	if (args[i]) {
		args[i] = '\0';
		next = args + i + 1;
	} else {
		next = args + i;
	}
	return skip_spaces(next);
}

// A failing option is logged and parsing goes on, so the result is the last error, or 0 if there
// was none.
int parse_args(const char *doing, char *args, void *arg, param_fn one, char **after_dashes)
{
	int err = 0;
	char *param, *val;
	if (after_dashes)
		*after_dashes = NULL;
	args = skip_spaces(args);
	while (*args) {
		args = next_arg(args, &param, &val);
		if (!val && strcmp(param, "--") == 0) {
			if (after_dashes)
				*after_dashes = args;
			return err;
		}
		int ret = one(param, val, doing, arg);
		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'\n", doing, val ? val : "", param);
			break;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'\n", doing, val ? val : "", param);
			break;
		}
		err = ret;
	}
	return err;
}

void parse_early_param(const std::string &cmdline)
{
	// Parsing writes NULs into the text, so it works on a copy and leaves cmdline whole for the
	// main pass.
	std::string tmp = cmdline;
	parse_args("early options", tmp.data(), NULL, do_early_param, NULL);
}

void parse_boot_args(const std::string &cmdline)
{
	/* The options' strings must outlive boot: __setup handlers may keep pointers. */
	static std::string line;
	line = cmdline;
	char *after_dashes = NULL;
	parse_args("Booting kernel", line.data(), NULL, do_boot_param, &after_dashes);
	if (after_dashes) {
		char *param, *val;
		char *args = after_dashes;
		while (*args) {
			args = next_arg(args, &param, &val);
			std::string l = val ? std::string(param) + "=" + val : std::string(param);
			if (g_argv_init.size() >= MAX_INIT_ARGS) {
				g_panic_later = "init";
				g_panic_param = param;
				break;
			}
			g_argv_init.push_back(l);
		}
	}
	if (g_panic_later)
		panic("Too many boot %s vars at `%s'", g_panic_later, g_panic_param.c_str());
}

} // namespace boot_core

namespace sim {
void register_setup(const char *str, int (*setup_func)(char *), int early)
{
	boot_core::setup_table().push_back({str, setup_func, early});
}
std::vector<std::string> init_argv()
{
	return boot_core::g_argv_init;
}
std::vector<std::string> init_envp()
{
	return boot_core::g_envp_init;
}
} // namespace sim
