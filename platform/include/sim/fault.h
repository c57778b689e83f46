/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Exceptions the simulated CPU takes (tests and tools; never included by
 * system code): a data abort at an address with a syndrome, entered through
 * do_mem_abort() with registers of the calling context, kernel or user mode.
 */

namespace sim {

void cpu_data_abort(unsigned long addr, unsigned int esr, bool from_user = false);

} // namespace sim
