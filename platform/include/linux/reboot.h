/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Restart, halt and power-off. Each runs the reboot notifiers (SYS_RESTART,
 * SYS_HALT or SYS_POWER_OFF, the restart command as data), shuts the devices
 * down, prints its line and stops the machine.
 */
#include <linux/notifier.h>

#define SYS_DOWN 0x0001 /* notify of system down */
#define SYS_RESTART SYS_DOWN
#define SYS_HALT 0x0002      /* notify of system halt */
#define SYS_POWER_OFF 0x0003 /* notify of system power off */

int register_reboot_notifier(struct notifier_block *nb);
int unregister_reboot_notifier(struct notifier_block *nb);

/* The architecture's end of each path: the machine stops there. */
[[noreturn]] void machine_restart(char *cmd);
[[noreturn]] void machine_halt(void);
[[noreturn]] void machine_power_off(void);
[[noreturn]] void machine_emergency_restart(void);

void kernel_restart_prepare(char *cmd);
[[noreturn]] void kernel_restart(char *cmd);
[[noreturn]] void kernel_halt(void);
[[noreturn]] void kernel_power_off(void);

/* A restart without notifiers or device shutdown (panic with panic_timeout set). */
[[noreturn]] void emergency_restart(void);
