// SPDX-License-Identifier: GPL-2.0
/*
 * dump_stack: the "CPU: PID: Comm:" header and a call trace. The host's own
 * frames are not walked; the trace is synthetic: the dumping functions and
 * the frame the report is about.
 */
#include "printk_internal.h"
#include <asm/stacktrace.h>

namespace {

char dump_stack_arch_desc_str[128];
constexpr const char uts_release[] = "5.4.0-quarna8";
constexpr const char uts_version[] = "#1 SMP PREEMPT";

/* The frame below the dumping functions, per thread while a dump runs. */
thread_local const void *dump_caller;
/* The trace was asked for by dump_stack(), whose frames come first. */
thread_local bool via_dump_stack;

} // namespace

/* "Hardware name:" of every dump, set once at boot from the device tree's model. */
void dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

void dump_stack_print_info(const char *log_lvl)
{
	printk("%sCPU: %d PID: %d Comm: %.20s %s %s %.*s\n", log_lvl, report_cpu(), report_pid(),
	       report_comm(), print_tainted(), uts_release, (int)strcspn(uts_version, " "),
	       uts_version);
	if (dump_stack_arch_desc_str[0] != '\0')
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
}

void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

/* User-mode registers have no kernel trace; there are none in the stand-in. */
void dump_backtrace(struct pt_regs *regs, struct task_struct *tsk)
{
	printk("Call trace:\n");
	printk(" %pS\n", (void *)&dump_backtrace);
	if (via_dump_stack) {
		printk(" %pS\n", (void *)&show_stack);
		printk(" %pS\n", (void *)&dump_stack);
	}
	/* A return address: %pB names the calling function even after a noreturn call. */
	if (dump_caller)
		printk(" %pB\n", dump_caller);
}

void show_stack(struct task_struct *tsk, unsigned long *sp)
{
	dump_backtrace(NULL, tsk);
	barrier();
}

dump_site::dump_site(const void *caller) : saved(dump_caller)
{
	dump_caller = caller;
}

dump_site::~dump_site()
{
	dump_caller = saved;
}

void dump_stack_from(const void *caller)
{
	dump_site site(caller);
	bool saved = via_dump_stack;

	dump_stack_print_info(KERN_DEFAULT);
	via_dump_stack = true;
	show_stack(NULL, NULL);
	via_dump_stack = saved;
}

noinline void dump_stack(void)
{
	dump_stack_from(__builtin_return_address(0));
}
