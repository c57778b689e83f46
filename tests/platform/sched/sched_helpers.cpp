/*
 * Boots a named test device tree with module loading off, and spawns scripted tasks with a chosen
 * starting CPU and CPU mask.
 */
#include <gtest/gtest.h>
#include "sched_helpers.h"

namespace sched_test {

void boot_tree(const std::string &name)
{
	sim::boot_config cfg;
	cfg.dts_path = std::string(Q8_SOURCE_DIR) + "/dts/test/" + name;
	cfg.load_modules = false;
	// A fatal assertion leaves only this function, so the calling test carries on after a failed
	// boot.
	ASSERT_EQ(sim::boot(cfg), 0) << name;
}

struct task_struct *spawn_on(const std::string &comm, int cpu, uint32_t cpus, const sim::script &s)
{
	sim::spawn_opts o;
	o.cpu = cpu;
	o.cpus = cpus;
	return sim::spawn(comm, s, o);
}

} // namespace sched_test
