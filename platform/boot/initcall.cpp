// Initcalls: registered by static constructors before main(), run by boot
// level by level in the kernel's section order (early before SMP bring-up,
// then pure .. late sync), in registration (link) order within a level.
#include <array>
#include <vector>
#include "boot_private.h"
#include <linux/kernel.h>
#include <linux/printk.h>

namespace {
struct initcall_rec {
	initcall_t fn;
	const char *name;
};

std::array<std::vector<initcall_rec>, INITCALL_NR_LEVELS> &initcalls()
{
	static std::array<std::vector<initcall_rec>, INITCALL_NR_LEVELS> v;
	return v;
}

const char *const level_names[INITCALL_NR_LEVELS] = {
	"early", "pure", "core", "core sync", "postcore", "postcore sync", "arch", "arch sync", "subsys",
	"subsys sync", "fs", "fs sync", "rootfs", "device", "device sync", "late", "late sync",
};

/* The kernel's do_one_initcall(): with initcall_debug, a line before and after. */
int do_one_initcall(const initcall_rec &rec)
{
	if (boot_core::initcall_debug)
		printk(KERN_DEBUG "calling  %s @ %i\n", rec.name, 1);
	int ret = rec.fn();
	if (boot_core::initcall_debug)
		printk(KERN_DEBUG "initcall %s returned %d after %lld usecs\n", rec.name, ret, 0LL);
	return ret;
}
} // namespace

namespace boot_core {

const char *initcall_level_name(int level)
{
	return level >= 0 && level < INITCALL_NR_LEVELS ? level_names[level] : "?";
}

int initcall_count(int level)
{
	return level >= 0 && level < INITCALL_NR_LEVELS ? (int)initcalls()[level].size() : 0;
}

void run_initcall_level(int level)
{
	/* An initcall may register more of a later level (never of its own). */
	const size_t n = initcalls()[level].size();
	pr_info("initcall level %s: %zu calls\n", level_names[level], n);
	for (size_t i = 0; i < n; i++)
		do_one_initcall(initcalls()[level][i]);
}

} // namespace boot_core

namespace sim {
void register_initcall(int level, initcall_t fn, const char *name)
{
	if (level < 0 || level >= INITCALL_NR_LEVELS)
		return;
	initcalls()[level].push_back({fn, name});
}
} // namespace sim
