// The boot sequence of start_kernel() and kernel_init(), in order: the tree,
// early options, memory and reserved memory, CPUs, the command line, early
// initcalls and SMP bring-up, the driver core, initcall levels 0..7 (the
// device-tree platform devices appear at arch sync, deferred probes are
// retried at late), then user space's module loading.
#include <mutex>
#include "boot_private.h"
#include "../drivers/base/base.h"
#include "../module/module_private.h"
#include "../of/of_private.h"
#include "../work/sched_core.h"
#include <linux/kernel.h>
#include <linux/memblock.h>
#include <linux/of.h>
#include <linux/of_reserved_mem.h>
#include <linux/printk.h>
#include <asm/smp.h>
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/machine.h>

extern "C" const unsigned char q8_builtin_dtb[];
extern "C" const unsigned long q8_builtin_dtb_size;

namespace boot_core {
int read_host_file(const std::string &path, std::vector<uint8_t> *out);
std::string exe_dir();
std::string getenv_str(const char *name);
} // namespace boot_core

namespace {

bool g_booted;
phys_addr_t g_mem_base;
u64 g_mem_size;
std::string g_cmdline;

int load_tree(const sim::boot_config &cfg, std::vector<uint8_t> *blob)
{
	int ret = 0;
	if (!cfg.dtb_path.empty())
		ret = boot_core::read_host_file(cfg.dtb_path, blob);
	else if (!cfg.dts_path.empty())
		ret = sim::compile_dts(cfg.dts_path, blob);
	else if (!cfg.dtb.empty())
		*blob = cfg.dtb;
	else
		*blob = sim::default_dtb();
	return ret;
}

/* setup_machine_fdt(): the memory nodes into memblock; --mem replaces them with one bank of that size. */
void setup_memory(u64 mem_size)
{
	early_init_dt_scan_nodes(mem_size);
	g_mem_base = memblock_start_of_DRAM();
	g_mem_size = memblock_end_of_DRAM() - g_mem_base;
}

unsigned setup_cpus()
{
	size_t n = of_core::cpu_nodes().size();
	if (!n)
		n = 1;
	if (n > 32) {
		pr_warn("smp: %zu CPUs in the tree, only 32 supported\n", n);
		n = 32;
	}
	sim::set_nr_cpus((unsigned)n);
	return (unsigned)n;
}

void restart_handler(const char *cmd)
{
	sim::warm_reset();
}

} // namespace

namespace sim {

std::vector<uint8_t> default_dtb()
{
	return std::vector<uint8_t>(q8_builtin_dtb, q8_builtin_dtb + q8_builtin_dtb_size);
}

bool booted()
{
	return g_booted;
}

phys_addr_t boot_mem_base()
{
	return g_mem_base;
}

u64 boot_mem_size()
{
	return g_mem_size;
}

int boot(const boot_config &cfg)
{
	if (g_booted)
		return -EBUSY;
	std::vector<uint8_t> blob;
	int ret = load_tree(cfg, &blob);
	if (ret)
		return ret;
	g_booted = true;

	pr_info("Booting Linux on physical CPU 0x0000000000 [0x411fd050]\n");
	pr_notice("Linux version 5.4.0-quarna8 (quarna8@host) (gcc version 12) #1 SMP PREEMPT\n");
	ret = of_core::unflatten(blob.data(), blob.size());
	if (ret)
		return ret;
	const char *model = NULL;
	if (!of_property_read_string(of_root, "model", &model))
		pr_info("Machine model: %s\n", model);
	if (cfg.cmdline) {
		g_cmdline = *cfg.cmdline;
	} else {
		const char *bootargs = NULL;
		if (of_chosen && !of_property_read_string(of_chosen, "bootargs", &bootargs))
			g_cmdline = bootargs;
	}
	boot_command_line = g_cmdline.data();
	saved_command_line = g_cmdline.data();

	/* setup_arch(): memory from the tree, early options, memblock and reserved memory, the CPUs of the tree. */
	setup_memory(cfg.mem_size);
	boot_core::parse_early_param(g_cmdline);
	of_core::set_reserved_file(cfg.reserved_file);
	arm64_memblock_init();
	/* Crash records that cannot persist are a boot failure, not a quiet loss. */
	ret = of_core::reserved_backing_error();
	if (ret)
		return ret;
	unsigned cpus = setup_cpus();

	pr_notice("Kernel command line: %s\n", g_cmdline.c_str());
	boot_core::parse_boot_args(g_cmdline);
	pr_info("Memory: %lluK/%lluK available\n", (unsigned long long)(g_mem_size >> 10),
		(unsigned long long)(g_mem_size >> 10));

	sim::set_restart_handler(restart_handler);

	boot_core::run_initcall_level(INITCALL_EARLY);
	pr_info("smp: Bringing up secondary CPUs ...\n");
	pr_info("smp: Brought up 1 node, %u CPU%s\n", cpus, cpus == 1 ? "" : "s");
	smp_cpus_done(cpus);

	driver_init();
	for (int level = INITCALL_PURE; level < INITCALL_NR_LEVELS; level++)
		boot_core::run_initcall_level(level);
	pr_info("Run /init as init process\n");

	if (!cfg.module_dir.empty())
		module_core::set_module_dir(cfg.module_dir);
	if (cfg.load_modules)
		module_core::load_all();
	/* Threads the initcalls woke (governor and daemon threads) are waiting again when boot returns. */
	settle();
	return 0;
}

} // namespace sim
