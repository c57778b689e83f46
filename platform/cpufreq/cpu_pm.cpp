// CPU power-management notifications: the chain the idle path of each
// simulated CPU runs around its idle state (atomic chain, interrupts off).
#include <linux/cpu_pm.h>
#include <linux/export.h>
#include <linux/irqflags.h>
#include <sim/cpu.h>
#include <sim/cpufreq.h>

static ATOMIC_NOTIFIER_HEAD(cpu_pm_notifier_chain);

int cpu_pm_register_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&cpu_pm_notifier_chain, nb);
}
EXPORT_SYMBOL_GPL(cpu_pm_register_notifier);

int cpu_pm_unregister_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&cpu_pm_notifier_chain, nb);
}
EXPORT_SYMBOL_GPL(cpu_pm_unregister_notifier);

/* Like the kernel: a refusal is told to the callbacks that already agreed. */
int cpu_pm_enter(void)
{
	int nr_calls = 0;
	int ret = __atomic_notifier_call_chain(&cpu_pm_notifier_chain, CPU_PM_ENTER, NULL, -1, &nr_calls);

	ret = notifier_to_errno(ret);
	if (ret)
		__atomic_notifier_call_chain(&cpu_pm_notifier_chain, CPU_PM_ENTER_FAILED, NULL, nr_calls - 1, NULL);
	return ret;
}
EXPORT_SYMBOL_GPL(cpu_pm_enter);

int cpu_pm_exit(void)
{
	return notifier_to_errno(atomic_notifier_call_chain(&cpu_pm_notifier_chain, CPU_PM_EXIT, NULL));
}
EXPORT_SYMBOL_GPL(cpu_pm_exit);

namespace sim {

int cpu_pm_enter_on(int cpu)
{
	cpu_scope cs(cpu);
	unsigned long flags;

	local_irq_save(flags);
	int ret = cpu_pm_enter();
	local_irq_restore(flags);
	return ret;
}

void cpu_pm_exit_on(int cpu)
{
	cpu_scope cs(cpu);
	unsigned long flags;

	local_irq_save(flags);
	cpu_pm_exit();
	local_irq_restore(flags);
}

} // namespace sim
