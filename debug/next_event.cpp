// SPDX-License-Identifier: GPL-2.0
/*
 * The window a power-management agent outside the kernel reads: each CPU
 * leaves its next timer event there when it enters a low-power state, so
 * the agent knows when to wake it, and clears its pending-IPI word once it
 * has handled an IPI. The layout is fixed by the agent: eight 64-bit words
 * from physical 0xBFFFF500, then eight 32-bit words from 0xBFFFF540.
 * CPUs past the eighth have no word: the ninth CPU's next-event word would
 * be the first two pending-IPI words.
 */
#include <linux/kernel.h>
#include <linux/cpu_pm.h>
#include <linux/dov_debug_built.h>
#include <linux/init.h>
#include <linux/io.h>
#include <linux/notifier.h>
#include <linux/printk.h>
#include <linux/smp.h>
#include <linux/tick.h>

namespace {

constexpr phys_addr_t CPU_NET_PHYS = 0xBFFFF500;
constexpr phys_addr_t CPU_PIPI_PHYS = 0xBFFFF540;
constexpr size_t WINDOW_MAP_SIZE = 4096;
constexpr unsigned int WINDOW_NR_CPUS = 8;

/* Written once at boot, before any CPU idles or takes an IPI; then only read. */
void __iomem *cpu_net_base;
void __iomem *cpu_pipi_base;

int cpu_pm_notify_callback(struct notifier_block *nb, unsigned long action, void *data)
{
	unsigned int cpu = smp_processor_id();

	if (action != CPU_PM_ENTER || !cpu_net_base || cpu >= WINDOW_NR_CPUS)
		return NOTIFY_OK;
	__raw_writeq((u64)tick_nohz_get_next_event((int)cpu), (u8 __iomem *)cpu_net_base + 8 * cpu);
	return NOTIFY_OK;
}

struct notifier_block cpu_pm_notifier = {
	.notifier_call = cpu_pm_notify_callback,
};

int idle_init(void)
{
	cpu_net_base = ioremap(CPU_NET_PHYS, WINDOW_MAP_SIZE);
	if (!cpu_net_base)
		pr_err("%s: no next-event window at %#llx\n", __func__, (unsigned long long)CPU_NET_PHYS);
	return cpu_pm_register_notifier(&cpu_pm_notifier);
}
core_initcall(idle_init);

} // namespace

void cpu_pipi_map(void)
{
	cpu_pipi_base = ioremap(CPU_PIPI_PHYS, WINDOW_MAP_SIZE);
	if (!cpu_pipi_base)
		pr_err("%s: no pending-IPI window at %#llx\n", __func__, (unsigned long long)CPU_PIPI_PHYS);
}

void cpu_pipi_clear(unsigned int cpu)
{
	if (cpu_pipi_base && cpu < WINDOW_NR_CPUS)
		__raw_writel(0, (u8 __iomem *)cpu_pipi_base + 4 * cpu);
}
