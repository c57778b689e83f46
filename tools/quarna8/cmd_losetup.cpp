// losetup: attaches host files as loop block devices of the phone.
//   losetup host:FILE   attaches FILE as the next free /dev/block/loopN
//                       and prints that name
//   losetup -d N        detaches loopN (refused while it is open)
//   losetup             lists the attached devices
#include <cstdio>
#include <cstdlib>
#include <string>

#include <linux/loop.h>
#include <sim/loop.h>

#include "shell.h"

namespace {

constexpr int max_listed = 64;

int cmd_losetup(const q8shell::command &c)
{
	const auto &a = c.argv;
	std::string host;

	if (a.size() == 1) {
		for (int n = 0; n < max_listed; n++) {
			struct loop_device *lo = sim::loop_get(n);
			if (lo)
				std::printf("/dev/block/loop%d\n", n);
		}
		return 0;
	}
	if (a.size() == 3 && a[1] == "-d") {
		char *end = nullptr;
		long n = std::strtol(a[2].c_str(), &end, 10);
		if (!*a[2].c_str() || *end || n < 0 || n >= max_listed)
			return q8shell::report("losetup", a[2], -EINVAL);
		int err = sim::loop_remove((int)n);
		return err ? q8shell::report("losetup", "/dev/block/loop" + a[2], err) : 0;
	}
	if (a.size() == 2 && q8shell::is_host(a[1], &host)) {
		int n = sim::loop_add(host);
		if (n < 0)
			return q8shell::report("losetup", a[1], n);
		std::printf("/dev/block/loop%d\n", n);
		return 0;
	}
	std::fprintf(stderr, "usage: losetup [host:FILE | -d N]\n");
	return 1;
}

q8shell::command_registration reg("losetup", cmd_losetup,
				  "losetup [host:FILE | -d N]: attach a host file as the next /dev/block/loopN, detach loopN, or list them",
				  "d:");

} // namespace
