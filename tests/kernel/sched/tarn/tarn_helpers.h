// Shared by the extension's tests: boot a test tree and reach the run queues.
#pragma once
#include <sim/boot.h>
#include <sim/cpu.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <sim/sched.h>
#include <sim/time.h>
#include <linux/notifier.h>
#include <string>

namespace tarn_test {

// Boots the machine from dts/test/<name> without modules; asserts success.
void boot_tree(const std::string &name);
// True when some kernel log record contains text.
bool log_has(const std::string &text);
// Creates a fair task of the group on cpu without starting it.
struct task_struct *idle_task_on(int cpu, const std::string &group = "", int nice = 0);

// Counts calls of tarntune_mode_chain while it lives.
struct chain_probe {
	notifier_block nb{};
	int calls = 0;
	bool irqs_were_off = false;
	void *data = nullptr;
	chain_probe();
	~chain_probe();
};

} // namespace tarn_test
