// SPDX-License-Identifier: GPL-2.0
/*
 * panic(): the message, a stack dump, the panic notifiers in priority order,
 * the console flush, then the machine stops (or restarts after panic_timeout).
 * Oops bookkeeping: oops_in_progress, the end-of-trace marker.
 */
#include "printk_internal.h"
#include <linux/panic_notifier.h>
#include <linux/export.h>
#include <linux/reboot.h>
#include <sim/machine.h>

int panic_timeout;   /* seconds before the restart; 0 halts, as CONFIG_PANIC_TIMEOUT=0 */
int panic_on_warn;
bool oops_in_progress;

ATOMIC_NOTIFIER_HEAD(panic_notifier_list);
EXPORT_SYMBOL(panic_notifier_list);

namespace {

/* Lines the host console shows ahead of the panic line when it was quiet. */
constexpr unsigned int PANIC_CONSOLE_BEFORE = 10;

/* The thread that runs the panic path; another one stops where it is. */
std::atomic<bool> panic_started;
thread_local bool panicking_here;
std::atomic<int> oops_depth;

/* A second panic on the panicking thread records its line and halts at once. */
[[noreturn]] void nested_panic(const char *buf)
{
	u64 from = log_next_seq_now();

	pr_emerg("Kernel panic - not syncing: %s\n", buf);
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	console_panic_tail(from, PANIC_CONSOLE_BEFORE);
	sim::machine_stop(sim::EXIT_PANIC, buf);
}

/* Another CPU is panicking: this one stops where it is. */
[[noreturn]] void panic_smp_self_stop(void)
{
	machine_park_this_cpu();
}

} // namespace

void bust_spinlocks(int yes)
{
	if (yes)
		oops_depth.fetch_add(1);
	else
		oops_depth.fetch_sub(1);
	oops_in_progress = oops_depth.load() > 0;
}

void oops_enter(void)
{
}

void print_oops_end_marker(void)
{
	pr_warn("---[ end trace %016llx ]---\n", 0ULL);
}

void oops_exit(void)
{
	print_oops_end_marker();
}

noinline void panic(const char *fmt, ...)
{
	static char buf[1024];
	const void *caller = __builtin_return_address(0);
	va_list args;

	if (panicking_here) {
		char nested[1024];

		va_start(args, fmt);
		vsnprintf(nested, sizeof(nested), fmt, args);
		va_end(args);
		nested_panic(nested);
	}
	local_irq_disable();
	preempt_disable_notrace();
	if (panic_started.exchange(true))
		panic_smp_self_stop();
	panicking_here = true;

	console_verbose();
	bust_spinlocks(1);
	va_start(args, fmt);
	int len = vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	len = clamp(len, 0, (int)sizeof(buf) - 1);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = '\0';

	/* Class "F": the panic line reaches the crash report's auto comment. */
	u64 from = log_next_seq_now();
	printk(KERN_SOH "F" "Kernel panic - not syncing: %s\n", buf);
	if (!test_taint(TAINT_DIE) && oops_depth.load() <= 1)
		dump_stack_from(caller);

	atomic_notifier_call_chain(&panic_notifier_list, 0, buf);

	bust_spinlocks(0);
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);

	if (panic_timeout > 0)
		pr_emerg("Rebooting in %d seconds..\n", panic_timeout);
	if (panic_timeout != 0)
		emergency_restart();

	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", buf);
	console_panic_tail(from, PANIC_CONSOLE_BEFORE);
	sim::machine_stop(sim::EXIT_PANIC, buf);
}
EXPORT_SYMBOL(panic);

EXPORT_SYMBOL(panic_timeout);
EXPORT_SYMBOL(oops_in_progress);
