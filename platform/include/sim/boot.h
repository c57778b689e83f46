/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Booting the machine and driving its module loader (tests and tools only).
 *
 * One boot per process: sim::boot() unflattens the tree, parses the command
 * line, backs reserved memory, brings up the CPUs of the tree, runs the
 * initcall levels and (unless load_modules is false) loads every module of
 * the module directory in dependency order, like user space's module loading
 * after the kernel has started.
 *
 * A warm reset (sim::warm_reset(), and kernel_restart() once booted) re-runs
 * the program itself: the host process cannot reset every global, so it
 * re-executes /proc/self/exe with the same arguments and environment plus
 * Q8_WARM_RESET=<count>. The reserved-memory file is a shared mapping, so
 * what the kernel wrote there is read back by the next boot that uses it.
 */
#include <linux/types.h>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct boot_config {
	std::string dtb_path;              /* a compiled tree; */
	std::string dts_path;              /* else a source tree, compiled with dtc; */
	std::vector<uint8_t> dtb;          /* else a blob; else the built-in quarna8.dtb */
	std::optional<std::string> cmdline; /* else /chosen/bootargs */
	u64 mem_size = 0;                  /* RAM size; 0: the /memory node's */
	std::string reserved_file;         /* backing of reserved memory; "": anonymous */
	bool load_modules = true;
	std::string module_dir;            /* "": the build's module directory */
};

/* Boots once; 0, -EBUSY when already booted, -EINVAL/-ENOENT for an unusable tree. */
int boot(const boot_config &config);
bool booted();

/* The built-in tree (dts/quarna8.dts). */
std::vector<uint8_t> default_dtb();
/* Compiles a .dts with dtc; 0 or -errno (dtc's messages go to stderr). */
int compile_dts(const std::string &dts_path, std::vector<uint8_t> *out);

/* RAM as booted: base and size. */
phys_addr_t boot_mem_base();
u64 boot_mem_size();

/* The arguments and environment the command line left for init. */
std::vector<std::string> init_argv();
std::vector<std::string> init_envp();

/*
 * Modules. Names are module names ("dov_debug") or file names ("lumo-is").
 * insmod loads one module with "p=v ..." arguments; modprobe loads its hard
 * dependencies first and tries its soft pre-dependencies (absent ones are
 * skipped), adding "<name>.<param>=" options of the kernel command line;
 * rmmod unloads. Each returns 0 or the loader's -errno (-ENOENT no such
 * module or an unknown symbol, -EEXIST already loaded, -EWOULDBLOCK in use,
 * -EBUSY no exit function, init's own error).
 */
int module_insmod(const std::string &name, const std::string &args);
int module_modprobe(const std::string &name);
int module_rmmod(const std::string &name);
/* "name size refcount deps, state address\n" per module, newest first (/proc/modules). */
std::string module_lsmod();
/* The address of an exported symbol (image or loaded module), or nullptr. */
const void *module_symbol(const std::string &name);
/* The directory modules are loaded from. */
std::string module_dir();

/* Re-executes the program as a warm reset (reserved file kept). Never returns. */
[[noreturn]] void warm_reset();
/* How many warm resets came before this boot (0 on a cold start). */
unsigned warm_reset_count();

} // namespace sim
