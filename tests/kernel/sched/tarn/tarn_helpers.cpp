#include <gtest/gtest.h>
#include "tarn_helpers.h"

namespace tarn_test {

void boot_tree(const std::string &name)
{
	sim::boot_config cfg;
	cfg.dts_path = std::string(Q8_SOURCE_DIR) + "/dts/test/" + name;
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0) << name;
}

bool log_has(const std::string &text)
{
	for (const auto &r : sim::log_records())
		if (r.text.find(text) != std::string::npos)
			return true;
	return false;
}

struct task_struct *idle_task_on(int cpu, const std::string &group, int nice)
{
	sim::spawn_opts o;
	o.cpu = cpu;
	o.group = group;
	o.nice = nice;
	o.start = false;
	return sim::spawn("probe", sim::script().sleep(1000000000ULL), o);
}

} // namespace tarn_test
