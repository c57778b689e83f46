// SPDX-License-Identifier: GPL-2.0
/*
 * arm64's synchronous exception entries: the data-abort table by status
 * code (ESR DFSC), the translation and permission handlers that end a
 * kernel-mode fault in die_kernel_fault(), the "Unhandled fault" exit of
 * do_mem_abort(), the undefined-instruction and SP/PC-alignment entries,
 * bad_mode() and the SError panic. The stand-in takes no exception of its
 * own: the sim::cpu_* entries (the shell's "abort" command, tests) enter
 * here with registers of the current context.
 * User-mode faults are reported, not signalled: there are no user processes.
 */
#include <linux/kernel.h>
#include <linux/export.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/smp.h>
#include <linux/dov_debug_built.h>
#include <asm/esr.h>
#include <asm/page.h>
#include <asm/ptrace.h>
#include <asm/system_misc.h>
#include <asm/traps.h>
#include <csignal>
#include <sim/fault.h>

namespace {

// Fault-table handlers return 0 when they have dealt with a fault and nonzero when do_mem_abort()
// must report it. This one always declines, so its rows end in the "Unhandled fault" path.
int do_bad(unsigned long, unsigned int, struct pt_regs *)
{
	return 1; /* "unknown" faults: the caller reports them */
}

// The address alone picks the wording: a load through a null struct pointer at field offset 0x10
// faults at 0x10, below PAGE_SIZE, and reads as a NULL dereference. PAGE_SIZE itself is already a
// "paging request".
void __do_kernel_fault(unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	const char *msg = addr < PAGE_SIZE ? "NULL pointer dereference" : "paging request";

	die_kernel_fault(msg, addr, esr, regs);
}

// Splits on the mode saved in regs. A user-mode fault is described by its table row, and
// arm64_notify_die() only logs it; a kernel-mode one goes to die_kernel_fault(), where the row's
// name and signal are not used.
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

// Shares the page-fault path, since there is nothing to map in. What still sets the translation
// rows apart is their SEGV_MAPERR code, against SEGV_ACCERR for access flag and permission faults.
int do_translation_fault(unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	return do_page_fault(addr, esr, regs);
}

// Returns 0 like the page-fault handler, so do_mem_abort() adds no second report after
// do_bad_area().
int do_alignment_fault(unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	do_bad_area(addr, esr, regs);
	return 0;
}

// All zero, null handlers included, until table() has filled it, so reach it through table() or
// esr_to_fault_info(). The variable hides the type of the same name, which is why later uses spell
// out "struct fault_info".
struct fault_info fault_info[64];

// One named status code. The dfsc member is the index into fault_info, so it must stay within
// 0..63; table() does not check it.
struct fault_row {
	int dfsc;
	int (*fn)(unsigned long, unsigned int, struct pt_regs *);
	int sig, code;
	const char *name;
};

// Rows are placed by their first number, not by position, so gaps are allowed: 8, 12 and 17, for
// example, have no row and keep the "unknown N" default. If a code were listed twice, the later
// row would win.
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

// Static storage because fault_info keeps pointers into it. The longest text, "unknown 63", takes
// 11 bytes with its terminator and fits in 12.
char unknown_names[64][12];

const struct fault_info *table(void)
{
	// A function-local static runs its initialiser once, on the first call, and concurrent first
	// callers wait for it, so no caller sees a half-built table.
	static bool built = [] {
		// Defaults go in first and the named rows then overwrite theirs. That order leaves each of
		// the 64 entries with a callable handler and a name.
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

// The mask keeps the low six bits, so the index is always 0..63 and the result is never null. ESR
// 0x96000045 gives 0x45 & 0x3f = 5, the "level 1 translation fault" row.
const struct fault_info *esr_to_fault_info(unsigned int esr)
{
	return table() + (esr & ESR_ELx_FSC);
}

// Linear search by exception class, the top six bits of the ESR: 0x96000045 >> 26 is 0x25, "DABT
// (current EL)". A class not listed gets the fallback text, so callers can print the result
// without a null check.
const char *esr_get_class_string(u32 esr)
{
	for (const auto &c : esr_class_str)
		if (c.ec == ESR_ELx_EC(esr))
			return c.name;
	return "UNRECOGNIZED EC";
}

// Final report of a kernel-mode fault. The address and ESR are stored with the dovdbg_exin_* calls
// before die(), so they are already recorded when the oops is handled.
void die_kernel_fault(const char *msg, unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	bust_spinlocks(1);
	/* Class "B": a fault line of the crash report. */
	printk(KERN_SOH "B" "Unable to handle kernel %s at virtual address %016lx\n", msg, addr);
	// The first argument differs by entry path: 3 here, 4 for an unhandled abort, 5 for SP/PC
	// alignment, 0 for an undefined instruction, 1 for a bad mode and 11 for an SError. Keep them
	// distinct when adding a path.
	dovdbg_exin_set_fault(3, addr, regs);
	dovdbg_exin_set_esr(esr);
	pr_alert("Mem abort info:\n");
	pr_alert("  ESR = 0x%08x\n", esr);
	// IL is the length of the trapped instruction: with the bit set, as in 0x96000045, it prints
	// 32, otherwise 16.
	pr_alert("  EC = 0x%02x: %s, IL = %u bits\n", ESR_ELx_EC(esr), esr_get_class_string(esr),
		 (esr & ESR_ELx_IL) ? 32 : 16);
	die("Oops", regs, esr);
}

// Kernel-mode registers end in die(), where signo, sicode and far are not used. For user mode
// those values are only printed, and the function returns normally to its caller.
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

	// A zero return means the handler has reported the fault itself, so going on would report it
	// twice.
	if (!inf->fn(addr, esr, regs))
		return;
	// Only a kernel-mode abort is put in the crash record. A user-mode one skips to
	// arm64_notify_die(), which logs a line, so it cannot overwrite the record of a real crash.
	if (!user_mode(regs)) {
		printk(KERN_SOH "B" "Unhandled fault: %s (0x%08x) at 0x%016lx\n", inf->name, esr, addr);
		dovdbg_exin_set_fault(4, addr, regs);
		dovdbg_exin_set_esr(esr);
	}
	arm64_notify_die(inf->name, regs, inf->sig, inf->code, addr, esr);
}

void do_undefinstr(struct pt_regs *regs)
{
	/* No undef hooks (no emulated instructions): a kernel-mode one is a bug in the kernel. */
	if (!user_mode(regs)) {
		// There is no fault address for an undefined instruction, so the pc takes its place in the
		// record.
		dovdbg_exin_set_fault(0, (unsigned long)regs->pc, regs);
		die("Oops - undefined instruction", regs, 0);
	}
	pr_info_ratelimited("%s[%d]: undefined instruction: pc=%llx\n", current->comm, current->pid,
			    (unsigned long long)regs->pc);
}

// The alignment entry does not go through the fault table: name, signal and code are fixed here,
// and the ESR serves only for the reports.
void do_sp_pc_abort(unsigned long addr, unsigned int esr, struct pt_regs *regs)
{
	if (!user_mode(regs)) {
		dovdbg_exin_set_fault(5, addr, regs);
		dovdbg_exin_set_esr(esr);
	}
	arm64_notify_die("SP/PC alignment exception", regs, SIGBUS, BUS_ADRALN, addr, esr);
}

// An exception taken through a vector that should never fire. It ends in die() whatever mode regs
// show; user mode only skips the crash record.
void bad_mode(struct pt_regs *regs, int reason, unsigned int esr)
{
	// Indexed by reason, 0 to 3. The range test at the print turns others, such as -1 or 4, into
	// "Unknown".
	static const char *const handler[] = {"Synchronous Abort", "IRQ", "FIQ", "Error"};

	console_verbose();
	pr_crit("Bad mode in %s handler detected on CPU%d, code 0x%08x -- %s\n",
		reason >= 0 && reason < 4 ? handler[reason] : "Unknown", smp_processor_id(), esr,
		esr_get_class_string(esr));
	if (!user_mode(regs)) {
		dovdbg_exin_set_fault(1, (unsigned long)regs->pc, regs);
		dovdbg_exin_set_esr(esr);
	}
	die("Oops - bad mode", regs, 0);
}

void arm64_serror_panic(struct pt_regs *regs, u32 esr)
{
	console_verbose();
	pr_crit("SError Interrupt on CPU%d, code 0x%08x -- %s\n", smp_processor_id(), esr,
		esr_get_class_string(esr));
	// regs may be null: the register dump and crash record are then left out, but the panic still
	// follows. User-mode registers are dumped but not recorded.
	if (regs) {
		if (!user_mode(regs)) {
			dovdbg_exin_set_fault(11, (unsigned long)regs->pc, regs);
			dovdbg_exin_set_esr(esr);
		}
		__show_regs(regs);
	}
	panic("Asynchronous SError Interrupt");
}

/* No RAS error records to grade an SError by: every one is fatal. */
void do_serror(struct pt_regs *regs, unsigned int esr)
{
	arm64_serror_panic(regs, esr);
}

namespace sim {

namespace {

// Builds the minimal register set the handlers read. The pstate mode is what user_mode() later
// tests, so from_user decides between a logged line and a kernel crash. x30, the link register,
// gets the pc too; other registers stay zero.
struct pt_regs here_regs(const void *pc, const void *sp, bool from_user)
{
	struct pt_regs regs = {};

	regs.pc = (u64)(uintptr_t)pc;
	regs.regs[30] = regs.pc;
	regs.sp = (u64)(uintptr_t)sp;
	regs.pstate = from_user ? PSR_MODE_EL0t : PSR_MODE_EL1h;
	return regs;
}

} // namespace

// The builtins must be evaluated in this function and it must stay noinline: the pc is then the
// return address in its caller. Inlined, or with the builtins moved into here_regs(), they would
// describe another frame.
noinline void cpu_undefined_instruction(bool from_user)
{
	struct pt_regs regs = here_regs(__builtin_return_address(0), __builtin_frame_address(0), from_user);
	do_undefinstr(&regs);
}

noinline void cpu_sp_pc_abort(unsigned long addr, unsigned int esr, bool from_user)
{
	struct pt_regs regs = here_regs(__builtin_return_address(0), __builtin_frame_address(0), from_user);
	do_sp_pc_abort(addr, esr, &regs);
}

// Takes no from_user: the registers are always kernel mode, so the crash record is always written.
noinline void cpu_bad_mode(int reason, unsigned int esr)
{
	struct pt_regs regs = here_regs(__builtin_return_address(0), __builtin_frame_address(0), false);
	bad_mode(&regs, reason, esr);
}

noinline void cpu_serror(unsigned int esr, bool from_user)
{
	struct pt_regs regs = here_regs(__builtin_return_address(0), __builtin_frame_address(0), from_user);
	do_serror(&regs, esr);
}

// Enters through do_mem_abort(), so the low six bits of esr choose the handler. Code 5 with a
// kernel-mode address of 0x10 ends in die_kernel_fault(); code 48 is declined by do_bad() and
// reported as unhandled.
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
