/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Exceptions the simulated CPU takes (tests and tools; never included by
 * system code): a data abort at an address with a syndrome, entered through
 * do_mem_abort() with registers of the calling context, kernel or user mode,
 * and the other synchronous entries and SError.
 */

namespace sim {

void cpu_data_abort(unsigned long addr, unsigned int esr, bool from_user = false);
/* An undefined instruction at the caller's return address (do_undefinstr). */
void cpu_undefined_instruction(bool from_user = false);
/* An SP or PC alignment fault at addr (do_sp_pc_abort). */
void cpu_sp_pc_abort(unsigned long addr, unsigned int esr, bool from_user = false);
/* An exception taken from a vector that must never be used (bad_mode; reason 0..3). */
void cpu_bad_mode(int reason, unsigned int esr);
/* An SError interrupt with syndrome esr: fatal (do_serror). */
void cpu_serror(unsigned int esr, bool from_user = false);

} // namespace sim
