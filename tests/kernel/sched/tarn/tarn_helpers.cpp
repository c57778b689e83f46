/*
 * Boots a simulated machine for tests, searches its log, creates unstarted tasks, and records mode
 * notifications through a self-registering probe.
 */
#include <gtest/gtest.h>
#include <linux/irqflags.h>
#include "kernel/sched/tarn/tarn.h"
#include "tarn_helpers.h"

namespace tarn_test {

void boot_tree(const std::string &name)
{
	sim::boot_config cfg;
	cfg.dts_path = std::string(Q8_SOURCE_DIR) + "/dts/test/" + name;
	cfg.load_modules = false;
	// A failure returns from this helper only; the calling test carries on.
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

static int chain_probe_fn(notifier_block *nb, unsigned long val, void *data)
{
	// nb sits inside the probe, so its address leads back to the owner.
	chain_probe *p = container_of(nb, chain_probe, nb);
	p->calls++;
	p->irqs_were_off = irqs_disabled();
	p->data = data;
	return NOTIFY_OK;
}

chain_probe::chain_probe()
{
	nb.notifier_call = chain_probe_fn;
	tarntune_register_mode_update_notifier(&nb);
}

chain_probe::~chain_probe()
{
	// The chain points into this object, so unlink it before the storage goes.
	tarntune_unregister_mode_update_notifier(&nb);
}

} // namespace tarn_test
