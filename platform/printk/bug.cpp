// SPDX-License-Identifier: GPL-2.0
/*
 * WARN and BUG reports in arm64's order, and the oops they may end in:
 * die() prints the oops header, calls the die chain, dumps the stack and
 * panics.
 */
#include "printk_internal.h"
#include <linux/kdebug.h>
#include <linux/export.h>
#include <asm/stacktrace.h>
#include <asm/esr.h>
#include <asm/ptrace.h>
#include <linux/dov_debug_built.h>
#include <asm/system_misc.h>
#include <csignal>

void __warn_printk(const char *fmt, ...)
{
	va_list args;

	pr_warn(CUT_HERE);
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}
EXPORT_SYMBOL(__warn_printk);

void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
	    struct warn_args *args)
{
	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", report_cpu(), report_pid(), file,
			line, caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", report_cpu(), report_pid(), caller);

	if (args)
		vprintk(args->fmt, args->args);

	if (panic_on_warn) {
		/* A WARN on the panic path must not panic again. */
		panic_on_warn = 0;
		panic("panic_on_warn set ...\n");
	}

	dump_stack_from(caller);
	print_oops_end_marker();
	add_taint(taint, LOCKDEP_STILL_OK);
}
EXPORT_SYMBOL(__warn);

/* WARN_ON(): the trap handler prints "cut here" before the report. */
void warn_slowpath_null(const char *file, int line, unsigned taint)
{
	printk(KERN_DEFAULT CUT_HERE);
	__warn(file, line, __builtin_return_address(0), taint, NULL, NULL);
}
EXPORT_SYMBOL(warn_slowpath_null);

/* WARN(): "cut here" and the message come before the report. */
void warn_slowpath_fmt(const char *file, int line, unsigned taint, const char *fmt, ...)
{
	va_list args;

	pr_warn(CUT_HERE);
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
	__warn(file, line, __builtin_return_address(0), taint, NULL, NULL);
}
EXPORT_SYMBOL(warn_slowpath_fmt);

/*
 * BUG() traps with BRK #0x800; the brk handler runs report_bug() and then
 * bug_handler's fault record and the oops, with the trap's registers.
 */
noinline void __bug(const char *file, int line)
{
	const unsigned int esr = (ESR_ELx_EC_BRK64 << ESR_ELx_EC_SHIFT) | ESR_ELx_IL | BUG_BRK_IMM;
	dump_site site(__builtin_return_address(0));
	struct pt_regs regs = {};

	regs.pc = (u64)(uintptr_t)__builtin_return_address(0);
	regs.regs[30] = regs.pc;
	regs.sp = (u64)(uintptr_t)__builtin_frame_address(0);
	regs.pstate = PSR_MODE_EL1h;

	printk(KERN_DEFAULT CUT_HERE);
	dovdbg_exin_set_bug(file, line);
	/* Class "B": a fault line of the crash report. */
	printk(KERN_SOH "B" "kernel BUG at %s:%u!\n", file, line);
	dovdbg_exin_set_fault(10, regs.pc, &regs);
	dovdbg_exin_set_esr(esr);
	die("Oops - BUG", &regs, 0);
}
EXPORT_SYMBOL(__bug);

namespace {

int __die(const char *str, int err, struct pt_regs *regs)
{
	static int die_counter;
	int ret;

	pr_emerg("Internal error: %s: %x [#%d] PREEMPT SMP\n", str, err, ++die_counter);
	ret = notify_die(DIE_OOPS, str, regs, err, 0, SIGSEGV);
	if (ret == NOTIFY_STOP)
		return ret;
	if (regs)
		__show_regs(regs);
	else
		show_regs_print_info(KERN_DEFAULT);
	dump_backtrace_auto_comment(regs, NULL);
	return ret;
}

DEFINE_RAW_SPINLOCK(die_lock);
thread_local bool dying_here;

} // namespace

void die(const char *str, struct pt_regs *regs, int err)
{
	unsigned long flags;

	/*
	 * One oops at a time; a nested one on this thread goes on to the panic.
	 * The lock is never released: every oops here ends in panic().
	 */
	if (!dying_here) {
		raw_spin_lock_irqsave(&die_lock, flags);
		(void)flags;
		dying_here = true;
	}
	oops_enter();
	console_verbose();
	bust_spinlocks(1);
	__die(str, err, regs);
	if (regs && !user_mode(regs))
		dovdbg_exin_set_backtrace(regs);
	bust_spinlocks(0);
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	oops_exit();
	if (report_in_interrupt())
		panic("Fatal exception in interrupt");
	panic("Fatal exception");
}
