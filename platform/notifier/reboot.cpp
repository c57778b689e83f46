// SPDX-License-Identifier: GPL-2.0
/*
 * The restart, halt and power-off paths in their 5.4 order: reboot notifiers,
 * device shutdown, the path's line, then the architecture stops the machine.
 */
#include <linux/kernel.h>
#include <linux/reboot.h>
#include <linux/dov_debug_built.h>
#include <linux/sched.h>
#include <linux/export.h>
#include <linux/device.h>
#include <sim/machine.h>

#include "drivers/scsi/ufs/ufs_dov.h"

// Ends the system in an orderly way. kernel_restart(), kernel_halt() and kernel_power_off() walk
// this chain with their event code, shut the devices down, and then hand an exit status to
// sim::machine_stop(). The chain is a blocking one, so these paths must start where sleeping is
// allowed. emergency_restart() skips notifiers and device shutdown and goes straight to the
// machine stop.
BLOCKING_NOTIFIER_HEAD(reboot_notifier_list);

int register_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&reboot_notifier_list, nb);
}
EXPORT_SYMBOL(register_reboot_notifier);

int unregister_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&reboot_notifier_list, nb);
}
EXPORT_SYMBOL(unregister_reboot_notifier);

void machine_restart(char *cmd)
{
	// Of the three statuses, this is the one for which machine_stop() looks for a restart handler,
	// which then receives cmd, possibly NULL.
	sim::machine_stop(sim::EXIT_RESTART, cmd);
}

void machine_halt(void)
{
	sim::machine_stop(sim::EXIT_HALT, NULL);
}

void machine_power_off(void)
{
	sim::machine_stop(sim::EXIT_POWER_OFF, NULL);
}

void machine_emergency_restart(void)
{
	machine_restart(NULL);
}

void emergency_restart(void)
{
	machine_emergency_restart();
}
EXPORT_SYMBOL_GPL(emergency_restart);

void kernel_restart_prepare(char *cmd)
{
	// The result is ignored, so a callback cannot veto the restart; one that returns a stop value
	// merely keeps later callbacks from running.
	blocking_notifier_call_chain(&reboot_notifier_list, SYS_RESTART, cmd);
	ignore_fs_panic = 1;
	device_shutdown();
}
EXPORT_SYMBOL_GPL(kernel_restart_prepare);

void kernel_restart(char *cmd)
{
	/* The crash-debug base marks who is rebooting before anything else runs. */
	dovdbg_base_built_set_task_in_sys_reboot(current);
	kernel_restart_prepare(cmd);
	if (!cmd)
		pr_emerg("Restarting system\n");
	else
		pr_emerg("Restarting system with command '%s'\n", cmd);
	machine_restart(cmd);
}
EXPORT_SYMBOL_GPL(kernel_restart);

static void kernel_shutdown_prepare(unsigned long event)
{
	blocking_notifier_call_chain(&reboot_notifier_list, event, NULL);
	// Set after the notifiers have run, so that it is in place for the whole of device_shutdown().
	ignore_fs_panic = 1;
	device_shutdown();
}

void kernel_halt(void)
{
	kernel_shutdown_prepare(SYS_HALT);
	pr_emerg("System halted\n");
	machine_halt();
}
EXPORT_SYMBOL_GPL(kernel_halt);

void kernel_power_off(void)
{
	dovdbg_base_built_set_task_in_sys_shutdown(current);
	kernel_shutdown_prepare(SYS_POWER_OFF);
	pr_emerg("Power down\n");
	machine_power_off();
}
EXPORT_SYMBOL_GPL(kernel_power_off);
