// quarna8: the phone on the command line. Boots the kernel image on a device
// tree, loads the modules, then runs shell commands against the booted phone.
#include "shell.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include <sim/boot.h>
#include <linux/kernel.h>

namespace {

// Index of the next command to run after a warm reset: the rebooted process
// resumes the script after its "reboot" instead of starting it again.
constexpr const char resume_env[] = "Q8_RESUME_AT";

void usage()
{
	std::fprintf(stderr,
		     "usage: quarna8 [--dtb FILE | --dts FILE] [--cmdline TEXT] [--mem SIZE]\n"
		     "               [--reserved FILE] [--no-modules] [-x] [-c 'CMD; CMD' | SCRIPT]\n"
		     "  -x: print each command with the prompt before running it\n"
		     "  commands: run `help` in the shell\n");
}

/* The boot failed on the reserved file rather than on the tree or the memory. */
bool reserved_unusable(const std::string &path)
{
	// Probes by opening read-write. O_CREAT means that a missing file is created here and not
	// reported, so a true result means the path can't be opened or made. An existing file keeps
	// its contents.
	int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		return true;
	close(fd);
	return false;
}

bool parse_size(const char *s, u64 *out)
{
	char *end = nullptr;
	u64 v = memparse(s, &end);
	// The first test catches text from which memparse consumed nothing, the second anything left
	// behind: "64M" gives 67108864, while "64MB" is refused for its B. *out changes only on
	// success.
	if (end == s || *end)
		return false;
	*out = v;
	return true;
}

bool echo_commands;

// A --dtb file is read before booting, so its faults are named with it.
bool check_dtb(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		std::fprintf(stderr, "quarna8: --dtb %s: %s\n", path.c_str(), std::strerror(errno));
		return false;
	}
	unsigned char h[8] = {};
	in.read((char *)h, sizeof(h));
	in.seekg(0, std::ios::end);
	unsigned long long size = (unsigned long long)in.tellg();
	// Header fields are big-endian, so they are put together byte by byte and the result doesn't
	// depend on the host. Bytes 00 00 10 00 in the next field make a total of 4096.
	unsigned long magic = (unsigned long)h[0] << 24 | h[1] << 16 | h[2] << 8 | h[3];
	unsigned long total = (unsigned long)h[4] << 24 | h[5] << 16 | h[6] << 8 | h[7];
	if (size < sizeof(h) || magic != 0xd00dfeedUL) {
		std::fprintf(stderr, "quarna8: --dtb %s: not a flattened device tree (no 0xd00dfeed magic; "
			     "a .dts source goes with --dts)\n", path.c_str());
		return false;
	}
	// Only a file shorter than its header claims is refused; extra bytes after the tree are
	// accepted.
	if (total > size) {
		std::fprintf(stderr, "quarna8: --dtb %s: the tree says %lu bytes, the file has %llu\n",
			     path.c_str(), total, size);
		return false;
	}
	return true;
}

// A failing command doesn't end the run: it makes the final result 1 and the next command still
// starts. A first at or past the end runs nothing and returns 0.
int run_commands(const std::vector<q8shell::command> &cmds, size_t first)
{
	int failed = 0, status = 0;
	for (size_t i = first; i < cmds.size(); i++) {
		bool stop = false;
		if (echo_commands && !cmds[i].argv.empty()) {
			std::printf("quarna8# %s\n", cmds[i].text.c_str());
			std::fflush(stdout);
		}
		// Stored before the command runs, since a reboot need not return here. The index counts
		// from the start of the whole script, not from first: in "a; reboot; b" it is 2, which
		// resumes at b.
		if (cmds[i].argv.size() && cmds[i].argv[0] == "reboot")
			setenv(resume_env, std::to_string(i + 1).c_str(), 1);
		if (q8shell::run_command(cmds[i], &stop, &status))
			failed = 1;
		// A non-zero exit status wins; with status 0, an earlier failure still makes the result 1.
		if (stop)
			return status ? status : failed;
	}
	return failed;
}

int run_interactive()
{
	// The prompt is printed only for a terminal, so piped input leaves no prompts in the output.
	bool tty = isatty(STDIN_FILENO);
	int failed = 0, status = 0;
	std::string line;
	for (;;) {
		if (tty) {
			std::fputs("quarna8# ", stdout);
			std::fflush(stdout);
		}
		if (!std::getline(std::cin, line))
			break;
		// Each line is parsed on its own, so a quote can't continue on the next line as it can in
		// a script.
		for (const auto &cmd : q8shell::parse_script(line)) {
			bool stop = false;
			if (q8shell::run_command(cmd, &stop, &status))
				failed = 1;
			if (stop)
				return status ? status : failed;
		}
	}
	return failed;
}

} // namespace

int main(int argc, char **argv)
{
	sim::boot_config cfg;
	std::string script, script_file;
	bool have_script = false;

	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		// Captures i by reference and advances it, so the loop doesn't see the value as an
		// argument of its own. The next word is taken whatever it looks like, even one starting
		// with '-'.
		auto value = [&](const char *opt) -> const char * {
			if (i + 1 >= argc) {
				std::fprintf(stderr, "quarna8: %s needs a value\n", opt);
				std::exit(2);
			}
			return argv[++i];
		};
		if (a == "--dtb") {
			cfg.dtb_path = value("--dtb");
		} else if (a == "--dts") {
			cfg.dts_path = value("--dts");
		} else if (a == "--cmdline") {
			cfg.cmdline = std::string(value("--cmdline"));
		} else if (a == "--mem") {
			if (!parse_size(value("--mem"), &cfg.mem_size)) {
				std::fprintf(stderr, "quarna8: bad --mem size\n");
				return 2;
			}
		} else if (a == "--reserved") {
			cfg.reserved_file = value("--reserved");
		} else if (a == "--no-modules") {
			cfg.load_modules = false;
		} else if (a == "-c") {
			script = value("-c");
			// A flag apart from the text, so that -c '' counts as a script with no commands and
			// doesn't open the interactive shell.
			have_script = true;
		} else if (a == "-x") {
			echo_commands = true;
		} else if (a == "-h" || a == "--help") {
			usage();
			return 0;
		} else if (a.size() && a[0] == '-') {
			std::fprintf(stderr, "quarna8: unknown option %s\n", a.c_str());
			usage();
			return 2;
		} else if (!script_file.empty()) {
			std::fprintf(stderr, "quarna8: two script files given: %s and %s\n", script_file.c_str(), a.c_str());
			return 2;
		} else {
			script_file = a;
		}
	}
	if (have_script && !script_file.empty()) {
		std::fprintf(stderr, "quarna8: both -c and the script file %s given: choose one\n", script_file.c_str());
		return 2;
	}
	if (!cfg.dtb_path.empty() && !check_dtb(cfg.dtb_path))
		return 2;
	if (!have_script && !script_file.empty()) {
		std::ifstream in(script_file);
		if (!in) {
			std::fprintf(stderr, "quarna8: %s: %s\n", script_file.c_str(), std::strerror(errno));
			return 2;
		}
		std::ostringstream ss;
		ss << in.rdbuf();
		script = ss.str();
		have_script = true;
	}

	size_t first = 0;
	if (const char *r = std::getenv(resume_env)) {
		first = std::strtoul(r, nullptr, 10);
		// Removed once read, or a later process inheriting this environment would skip commands
		// too.
		unsetenv(resume_env);
	}

	int err = sim::boot(cfg);
	// The file is probed only after a failed boot, to choose which message to print; the error
	// shown is still the one from boot.
	if (err < 0 && !cfg.reserved_file.empty() && reserved_unusable(cfg.reserved_file)) {
		std::fprintf(stderr, "quarna8: --reserved %s: %s\n", cfg.reserved_file.c_str(), std::strerror(-err));
		return 1;
	}
	if (err < 0) {
		std::string tree = !cfg.dtb_path.empty() ? cfg.dtb_path : cfg.dts_path;
		if (tree.empty())
			std::fprintf(stderr, "quarna8: boot failed: %s\n", std::strerror(-err));
		else
			std::fprintf(stderr, "quarna8: boot on the tree %s failed: %s\n", tree.c_str(), std::strerror(-err));
		return 1;
	}
	if (!have_script)
		return run_interactive();
	// The saved index refers to this parsed list, so resuming is right only if the same script
	// text is parsed again.
	return run_commands(q8shell::parse_script(script), first);
}
