/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * arm64 exception entries the crash-debug facilities hook. The stand-in takes
 * no exceptions: tests call an entry with registers they made up.
 */
#include <linux/compiler.h>

struct pt_regs;

/*
 * The kernel-stack overflow entry: reads the syndrome and fault address, asks
 * the bad-stack guard, prints "Insufficient stack space to handle exception!",
 * the registers, and panics.
 */
[[noreturn]] void handle_bad_stack(struct pt_regs *regs);
/* Stops this CPU for good (wfe/wfi loop): the thread never returns. */
[[noreturn]] void cpu_park_loop(void);
