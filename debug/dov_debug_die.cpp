// SPDX-License-Identifier: GPL-2.0
/*
 * The oops side of the debug base: memory dumps around the registers of a
 * kernel-mode oops (die notifier), the guard against a CPU re-entering the
 * stack-overflow handler, and the kernel text report to the secure monitor.
 */
#include "dovdbg.h"
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/init.h>
#include <linux/kdebug.h>
#include <linux/notifier.h>
#include <linux/percpu.h>
#include <linux/preempt.h>
#include <linux/smp.h>
#include <linux/uaccess.h>
#include <linux/arm-smccc.h>
#include <asm/ptrace.h>
#include <asm/sections.h>
#include <asm/memory.h>
#include <asm/traps.h>

unsigned long sea_incorrect_addr;

static DEFINE_PER_CPU(unsigned long, dovdbg_bad_stack_chk);

/* The kernel half of the 39-bit layout. */
static constexpr unsigned long KERNEL_HALF_START = 0xffffff8000000000UL;
static constexpr unsigned long DUMP_BYTES = 512;
static constexpr unsigned long SEA_GUARD = 512;

/*
 * Whether the dump of [addr, addr + 512 + the rounding) stays in the kernel
 * half without wrapping: a small negative register (an errno in X0) minus
 * 256 lands near the top of the address space and is skipped.
 */
static bool show_data_in_range(unsigned long addr, unsigned long nlines)
{
	unsigned long start = addr & ~3UL, end;

	if (addr < KERNEL_HALF_START)
		return false;
	return !__builtin_add_overflow(start, nlines * 32 - 1, &end);
}

/* A word next to the last external abort is never read. */
static bool near_sea(unsigned long p)
{
	unsigned long sea = READ_ONCE(sea_incorrect_addr);

	if (!sea)
		return false;
	return p <= sea ? sea - p <= SEA_GUARD : p - sea <= SEA_GUARD;
}

static void show_data(unsigned long addr, const char *name)
{
	unsigned long nlines = ((addr & 3) + DUMP_BYTES + 31) / 32;

	if (!show_data_in_range(addr, nlines))
		return;
	printk(KERN_INFO "\n%s: %#lx:\n", name, addr);

	u32 *p = (u32 *)(addr & ~3UL);
	for (unsigned long i = 0; i < nlines; i++) {
		printk(KERN_INFO "%04lx :", (unsigned long)p & 0xffff);
		for (int j = 0; j < 8; j++, p++) {
			const char *end = j == 7 ? "\n" : "";
			u32 data;

			if (near_sea((unsigned long)p) || probe_kernel_read(&data, p, sizeof(data)))
				pr_cont(" ********%s", end);
			else
				pr_cont(" %08X%s", data, end);
		}
	}
}

int dovdbg_base_built_die_handler(struct notifier_block *nb, unsigned long action, void *data)
{
	struct die_args *args = (struct die_args *)data;
	struct pt_regs *regs = args ? args->regs : NULL;
	char name[4];

	if (!regs || user_mode(regs))
		return 0;
	/* probe_kernel_read reads kernel addresses already: no address limit to switch. */
	show_data(regs->pc - 256, "PC");
	show_data(regs->regs[30] - 256, "LR");
	show_data(regs->sp - 256, "SP");
	for (unsigned int i = 0; i < 30; i++) {
		snprintf(name, sizeof(name), "X%u", i);
		show_data(regs->regs[i] - 256, name);
	}
	printk(KERN_INFO "\n");
	return 0;
}

/* A CPU that overflows its stack again while reporting the first overflow is parked. */
void dovdbg_base_built_check_handle_bad_stack(void)
{
	unsigned long chk;

	preempt_disable();
	chk = this_cpu_read(dovdbg_bad_stack_chk);
	if (chk) {
		preempt_enable_no_resched();
		cpu_park_loop();
	}
	this_cpu_write(dovdbg_bad_stack_chk, 0xbad);
	preempt_enable();
}

/* The member table's physical bounds, two words at dest. */
extern "C" const char __start__dovdbg_member_table[];
extern "C" const char __stop__dovdbg_member_table[];

void dovdbg_base_built_set_memtab_info(void *dest)
{
	u64 *w = (u64 *)dest;

	WRITE_ONCE(w[0], (u64)__pa_symbol(__start__dovdbg_member_table));
	WRITE_ONCE(w[1], (u64)__pa_symbol(__stop__dovdbg_member_table));
}

/* Reports the kernel text range to the secure monitor once at boot. */
static int __init quarna_kernel_text_info(void)
{
	struct arm_smccc_res res;
	unsigned long start = (unsigned long)_text, end = (unsigned long)_etext;

	pr_info("%s: Kernel text start VA(%#lx), PA(%#lx)\n", __func__, start,
		(unsigned long)__pa_symbol(_text));
	pr_info("%s: Kernel text end VA(%#lx), PA(%#lx)\n", __func__, end,
		(unsigned long)__pa_symbol(_etext));
	/* The host's text is coherent: the cache maintenance is only the CPUs' sync. */
	kick_all_cpus_sync();
	arm_smccc_smc((unsigned long)-126L, __pa_symbol(_text), __pa_symbol(_etext), 1, 0, 0, 0, 0,
		      &res);
	return (int)(u32)res.a0;
}
core_initcall(quarna_kernel_text_info);
