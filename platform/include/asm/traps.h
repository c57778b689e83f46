/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * arm64 exception entries the crash-debug facilities hook. The stand-in takes
 * no exceptions: tests call an entry with registers they made up.
 */
#include <linux/compiler.h>
#include <linux/types.h>

struct pt_regs;

/*
 * The kernel-stack overflow entry: reads the syndrome and fault address, asks
 * the bad-stack guard, prints "Insufficient stack space to handle exception!",
 * the registers, and panics.
 */
[[noreturn]] void handle_bad_stack(struct pt_regs *regs);
/* Stops this CPU for good (wfe/wfi loop): the thread never returns. */
[[noreturn]] void cpu_park_loop(void);

/* A row of the data-abort table, by fault status code (ESR DFSC). */
struct fault_info {
	int (*fn)(unsigned long addr, unsigned int esr, struct pt_regs *regs);
	int sig;
	int code;
	const char *name;
};

const struct fault_info *esr_to_fault_info(unsigned int esr);
/* The data-abort entry: the table's handler, then "Unhandled fault" when it gives up. */
void do_mem_abort(unsigned long addr, unsigned int esr, struct pt_regs *regs);
/* "Unable to handle kernel %s at virtual address %016lx", then the oops. */
[[noreturn]] void die_kernel_fault(const char *msg, unsigned long addr, unsigned int esr,
				   struct pt_regs *regs);
/* A kernel-mode fault dies; a user-mode one is reported (no signals here). */
void arm64_notify_die(const char *str, struct pt_regs *regs, int signo, int sicode,
		      unsigned long far, int err);
/* Undefined instruction: a kernel-mode one oopses, a user-mode one is reported. */
void do_undefinstr(struct pt_regs *regs);
/* SP or PC alignment fault at addr. */
void do_sp_pc_abort(unsigned long addr, unsigned int esr, struct pt_regs *regs);
/* An exception from an unused vector: message, oops. reason: 0 sync, 1 IRQ, 2 FIQ, 3 error. */
[[noreturn]] void bad_mode(struct pt_regs *regs, int reason, unsigned int esr);
/* "SError Interrupt on CPU%d ...", the registers, panic. */
[[noreturn]] void arm64_serror_panic(struct pt_regs *regs, u32 esr);
[[noreturn]] void do_serror(struct pt_regs *regs, unsigned int esr);
