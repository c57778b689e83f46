// SPDX-License-Identifier: GPL-2.0
/*
 * arm64's data-abort entry: the fault table by status code (ESR DFSC), the
 * translation and permission handlers that end a kernel-mode fault in
 * die_kernel_fault(), and the "Unhandled fault" exit of do_mem_abort(). The
 * stand-in takes no exception of its own: sim::cpu_data_abort() (the shell's
 * "abort" command, tests) enters here with registers of the current context.
 * User-mode faults are reported, not signalled: there are no user processes.
 */
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/dov_debug_built.h>
#include <asm/esr.h>
#include <asm/page.h>
#include <asm/ptrace.h>
#include <asm/system_misc.h>
#include <asm/traps.h>
#include <csignal>
#include <sim/fault.h>

namespace {

int do_bad(unsigned long, unsigned int, struct pt_regs *)
{
	return 1; /* "unknown" faults: the caller reports them */
}

void __do_kernel_fault(unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	const char *msg = addr < PAGE_SIZE ? "NULL pointer dereference" : "paging request";

	die_kernel_fault(msg, addr, esr, regs);
}

void do_bad_area(unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	if (user_mode(regs)) {
		const struct fault_info *inf = esr_to_fault_info(esr);
		arm64_notify_die(inf->name, regs, inf->sig, inf->code, addr, esr);
		return;
	}
	__do_kernel_fault(addr, esr, regs);
}

/* No vma or page tables to fix anything up: every fault here is a bad area. */
int do_page_fault(unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	do_bad_area(addr, esr, regs);
	return 0;
}

int do_translation_fault(unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	return do_page_fault(addr, esr, regs);
}

int do_alignment_fault(unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	do_bad_area(addr, esr, regs);
	return 0;
}

struct fault_info fault_info[64];

struct fault_row {
	int dfsc;
	int (*fn)(unsigned long, unsigned int, struct pt_regs *);
	int sig, code;
	const char *name;
};

const fault_row fault_rows[] = {
	{0, do_bad, SIGKILL, 0, "ttbr address size fault"},
	{1, do_bad, SIGKILL, 0, "level 1 address size fault"},
	{2, do_bad, SIGKILL, 0, "level 2 address size fault"},
	{3, do_bad, SIGKILL, 0, "level 3 address size fault"},
	{4, do_translation_fault, SIGSEGV, SEGV_MAPERR, "level 0 translation fault"},
	{5, do_translation_fault, SIGSEGV, SEGV_MAPERR, "level 1 translation fault"},
	{6, do_translation_fault, SIGSEGV, SEGV_MAPERR, "level 2 translation fault"},
	{7, do_translation_fault, SIGSEGV, SEGV_MAPERR, "level 3 translation fault"},
	{9, do_page_fault, SIGSEGV, SEGV_ACCERR, "level 1 access flag fault"},
	{10, do_page_fault, SIGSEGV, SEGV_ACCERR, "level 2 access flag fault"},
	{11, do_page_fault, SIGSEGV, SEGV_ACCERR, "level 3 access flag fault"},
	{13, do_page_fault, SIGSEGV, SEGV_ACCERR, "level 1 permission fault"},
	{14, do_page_fault, SIGSEGV, SEGV_ACCERR, "level 2 permission fault"},
	{15, do_page_fault, SIGSEGV, SEGV_ACCERR, "level 3 permission fault"},
	{16, do_sea, SIGBUS, BUS_OBJERR, "synchronous external abort"},
	{20, do_sea, SIGKILL, 0, "level 0 (translation table walk)"},
	{21, do_sea, SIGKILL, 0, "level 1 (translation table walk)"},
	{22, do_sea, SIGKILL, 0, "level 2 (translation table walk)"},
	{23, do_sea, SIGKILL, 0, "level 3 (translation table walk)"},
	{24, do_sea, SIGBUS, BUS_OBJERR, "synchronous parity or ECC error"},
	{28, do_sea, SIGKILL, 0, "level 0 synchronous parity error (translation table walk)"},
	{29, do_sea, SIGKILL, 0, "level 1 synchronous parity error (translation table walk)"},
	{30, do_sea, SIGKILL, 0, "level 2 synchronous parity error (translation table walk)"},
	{31, do_sea, SIGKILL, 0, "level 3 synchronous parity error (translation table walk)"},
	{33, do_alignment_fault, SIGBUS, BUS_ADRALN, "alignment fault"},
	{48, do_bad, SIGKILL, 0, "TLB conflict abort"},
	{49, do_bad, SIGKILL, 0, "Unsupported atomic hardware update fault"},
	{52, do_bad, SIGKILL, 0, "implementation fault (lockdown abort)"},
	{53, do_bad, SIGBUS, 0, "implementation fault (unsupported exclusive)"},
	{61, do_bad, SIGKILL, 0, "section domain fault"},
	{62, do_bad, SIGKILL, 0, "page domain fault"},
};

char unknown_names[64][12];

const struct fault_info *table(void)
{
	static bool built = [] {
		for (int i = 0; i < 64; i++) {
			snprintf(unknown_names[i], sizeof(unknown_names[i]), "unknown %d", i);
			fault_info[i] = {do_bad, SIGKILL, 0, unknown_names[i]};
		}
		for (const fault_row &r : fault_rows)
			fault_info[r.dfsc] = {r.fn, r.sig, r.code, r.name};
		return true;
	}();
	(void)built;
	return fault_info;
}

/* Exception classes of ESR_ELx.EC, as the kernel names them in reports. */
const struct {
	u32 ec;
	const char *name;
} esr_class_str[] = {
	{0x00, "Unknown/Uncategorized"}, {0x01, "WFI/WFE"}, {0x07, "SIMD/FP"},
	{0x0e, "PSTATE.IL"}, {0x11, "SVC (AArch32)"}, {0x15, "SVC (AArch64)"},
	{0x18, "MSR/MRS (AArch64)"}, {0x19, "SVE"}, {0x20, "IABT (lower EL)"},
	{0x21, "IABT (current EL)"}, {0x22, "PC Alignment"}, {0x24, "DABT (lower EL)"},
	{0x25, "DABT (current EL)"}, {0x26, "SP Alignment"}, {0x2c, "FP (AArch64)"},
	{0x2f, "SError"}, {0x30, "Breakpoint (lower EL)"}, {0x31, "Breakpoint (current EL)"},
	{0x32, "Software Step (lower EL)"}, {0x33, "Software Step (current EL)"},
	{0x34, "Watchpoint (lower EL)"}, {0x35, "Watchpoint (current EL)"},
	{0x38, "BKPT (AArch32)"}, {0x3c, "BRK (AArch64)"},
};

} // namespace

const struct fault_info *esr_to_fault_info(unsigned int esr)
{
	return table() + (esr & ESR_ELx_FSC);
}

const char *esr_get_class_string(u32 esr)
{
	for (const auto &c : esr_class_str)
		if (c.ec == ESR_ELx_EC(esr))
			return c.name;
	return "UNRECOGNIZED EC";
}

void die_kernel_fault(const char *msg, unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	bust_spinlocks(1);
	/* Class "B": a fault line of the crash report. */
	printk(KERN_SOH "B" "Unable to handle kernel %s at virtual address %016lx\n", msg, addr);
	dovdbg_exin_set_fault(3, addr, regs);
	dovdbg_exin_set_esr(esr);
	pr_alert("Mem abort info:\n");
	pr_alert("  ESR = 0x%08x\n", esr);
	pr_alert("  EC = 0x%02x: %s, IL = %u bits\n", ESR_ELx_EC(esr), esr_get_class_string(esr),
		 (esr & ESR_ELx_IL) ? 32 : 16);
	die("Oops", regs, esr);
}

void arm64_notify_die(const char *str, struct pt_regs *regs, int signo, int sicode,
		      unsigned long far, int err)
{
	if (!user_mode(regs)) {
		die(str, regs, err);
		return;
	}
	pr_info_ratelimited("%s[%d]: unhandled exception: %s, ESR 0x%08x, signal %d code %d at 0x%016lx\n",
			    current->comm, current->pid, str, (u32)err, signo, sicode, far);
}

void do_mem_abort(unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	const struct fault_info *inf = esr_to_fault_info(esr);

	if (!inf->fn(addr, esr, regs))
		return;
	if (!user_mode(regs)) {
		printk(KERN_SOH "B" "Unhandled fault: %s (0x%08x) at 0x%016lx\n", inf->name, esr, addr);
		dovdbg_exin_set_fault(4, addr, regs);
		dovdbg_exin_set_esr(esr);
	}
	arm64_notify_die(inf->name, regs, inf->sig, inf->code, addr, esr);
}

namespace sim {

noinline void cpu_data_abort(unsigned long addr, unsigned int esr, bool from_user)
{
	struct pt_regs regs = {};

	regs.pc = (u64)(uintptr_t)__builtin_return_address(0);
	regs.regs[30] = regs.pc;
	regs.sp = (u64)(uintptr_t)__builtin_frame_address(0);
	regs.pstate = from_user ? PSR_MODE_EL0t : PSR_MODE_EL1h;
	do_mem_abort(addr, esr, &regs);
}

} // namespace sim
