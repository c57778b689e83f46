/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The machine's end: panic, restart, halt and power-off stop the simulated
 * machine, which ends the process with a distinct status after the halt
 * hooks ran (or hands a restart to the restart handler: a warm reset).
 */

namespace sim {

inline constexpr int EXIT_PANIC = 42;
inline constexpr int EXIT_RESTART = 43;
inline constexpr int EXIT_HALT = 44;
inline constexpr int EXIT_POWER_OFF = 45;

/* Runs, in registration order, before the process exits on any machine stop. */
void add_halt_hook(void (*fn)());
/*
 * A restart (EXIT_RESTART) calls fn(cmd) after the halt hooks instead of
 * exiting: fn goes on with the next boot and does not return (if it does,
 * the process exits with EXIT_RESTART). NULL removes it.
 */
void set_restart_handler(void (*fn)(const char *cmd));
/*
 * Stops the machine: halt hooks, then the restart handler for a restart, then
 * exit(status). Another thread calling it meanwhile waits for the exit, like a
 * CPU stopped by the one that halts.
 */
[[noreturn]] void machine_stop(int status, const char *cmd);

} // namespace sim
