/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* The idle loop's cpuidle calls (the scheduler simulation) and fault injection for tests. */

/* Entry and exit halves of cpuidle_enter_state() on @cpu, interrupts off. */
void cpuidle_idle_enter(int cpu);
void cpuidle_idle_exit(int cpu);
/* An IPI reaches @cpu: an idle period it is in ends, and a new one starts after the handler. */
void cpuidle_idle_interrupt(int cpu);

namespace sim {

/* The next deeper state entered on @cpu fails its suspend call (a cancel). */
void cpuidle_fail_next_enter(int cpu);

} // namespace sim
