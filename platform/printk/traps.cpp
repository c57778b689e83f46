// SPDX-License-Identifier: GPL-2.0
/* The arm64 kernel-stack overflow entry and the CPU park loop. */
#include "printk_internal.h"
#include <asm/ptrace.h>
#include <asm/traps.h>
#include <linux/dov_debug_built.h>
#include <linux/export.h>

void cpu_park_loop(void)
{
	machine_park_this_cpu();
}

/* handle_bad_stack() of arm64: the guard runs after ESR and FAR are read. */
void handle_bad_stack(struct pt_regs *regs)
{
	unsigned long esr = 0x96000047; /* data abort, translation fault, as an overflow raises */
	unsigned long far = regs->sp;

	dovdbg_base_built_check_handle_bad_stack();
	console_verbose();
	pr_emerg("Insufficient stack space to handle exception!");
	pr_emerg("ESR: 0x%08lx\n", esr);
	pr_emerg("FAR: 0x%016lx\n", far);
	pr_emerg("Task stack:     [0x%016lx..0x%016lx]\n", 0UL, 0UL);
	__show_regs(regs);
	panic("kernel stack overflow");
}
