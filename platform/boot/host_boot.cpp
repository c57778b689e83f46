// Host side of boot: reading tree files, running dtc for a source tree, and
// the warm reset, which re-executes the program (/proc/self/exe) with its own
// arguments and environment plus Q8_WARM_RESET=<count>.
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "boot_private.h"
#include <linux/kernel.h>
#include <linux/printk.h>
#include <sim/boot.h>

extern char **environ;

namespace boot_core {

/*
 * Reads a whole host file to EOF (bounded: a tree or a module is never near
 * 256 MiB). The size from fstat is only a hint: /proc files report 0.
 */
int read_host_file(const std::string &path, std::vector<uint8_t> *out)
{
	constexpr size_t limit = 256u << 20;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	struct stat st;
	size_t hint = fstat(fd, &st) == 0 && st.st_size > 0 ? (size_t)st.st_size : 0;
	if (hint > limit) {
		close(fd);
		return -EFBIG;
	}
	out->resize(hint + 4096);
	size_t got = 0;
	for (;;) {
		if (got == out->size()) {
			if (out->size() >= limit) {
				close(fd);
				return -EFBIG;
			}
			out->resize(std::min(limit, out->size() * 2));
		}
		ssize_t n = read(fd, out->data() + got, out->size() - got);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			int err = -errno;
			close(fd);
			return err;
		}
		if (n == 0)
			break;
		got += (size_t)n;
	}
	close(fd);
	out->resize(got);
	return 0;
}

std::string exe_dir()
{
	char buf[4096];
	ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
	if (n <= 0)
		return ".";
	std::string p(buf, (size_t)n);
	size_t slash = p.rfind('/');
	return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string getenv_str(const char *name)
{
	const char *v = getenv(name);
	return v ? v : "";
}

} // namespace boot_core

namespace sim {

int compile_dts(const std::string &dts_path, std::vector<uint8_t> *out)
{
	char tmpl[] = "/tmp/q8-dtb-XXXXXX";
	int fd = mkstemp(tmpl);
	if (fd < 0)
		return -errno;
	close(fd);
	const char *argv[] = {"dtc", "-q", "-I", "dts", "-O", "dtb", "-o", tmpl, dts_path.c_str(), nullptr};
	pid_t pid;
	int ret = posix_spawnp(&pid, "dtc", nullptr, nullptr, (char *const *)argv, environ);
	if (ret != 0) {
		unlink(tmpl);
		return -ret;
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		unlink(tmpl);
		return -EINVAL;
	}
	ret = boot_core::read_host_file(tmpl, out);
	unlink(tmpl);
	return ret;
}

unsigned warm_reset_count()
{
	static const unsigned count = (unsigned)strtoul(boot_core::getenv_str("Q8_WARM_RESET").c_str(), nullptr, 10);
	return count;
}

void warm_reset()
{
	std::vector<uint8_t> raw;
	if (boot_core::read_host_file("/proc/self/cmdline", &raw) != 0 || raw.empty()) {
		fprintf(stderr, "warm reset: cannot read /proc/self/cmdline\n");
		_exit(43);
	}
	raw.push_back(0);
	std::vector<char *> argv;
	for (size_t i = 0; i + 1 < raw.size(); i += strlen((char *)&raw[i]) + 1)
		argv.push_back((char *)&raw[i]);
	argv.push_back(nullptr);
	std::string count = std::to_string(warm_reset_count() + 1);
	setenv("Q8_WARM_RESET", count.c_str(), 1);
	fflush(nullptr);
	execv("/proc/self/exe", argv.data());
	fprintf(stderr, "warm reset: exec failed: %s\n", strerror(errno));
	_exit(43);
}

} // namespace sim
