// SPDX-License-Identifier: GPL-2.0
/*
 * Call stacks into the kernel log: the first one printed after load goes
 * out in comment class "C" (the crash report keeps it), later ones at
 * emergency level.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/atomic.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/stacktrace.h>

#define MAX_CALLSTACK_ENTRIES 128

static atomic_t ___pr_auto_counter_callstack = ATOMIC_INIT(-1);

int dovdbg_stra_show_callstack_auto(struct task_struct *task)
{
	unsigned long entries[MAX_CALLSTACK_ENTRIES];
	struct stack_trace trace = {
		.nr_entries = 0,
		.max_entries = MAX_CALLSTACK_ENTRIES,
		.entries = entries,
		.skip = 0,
	};
	int ret = 0;

	if (task) {
		trace.skip = 1;
		save_stack_trace_tsk(task, &trace);
	} else {
		save_stack_trace(&trace);
	}
	if (!trace.nr_entries) {
		if (task)
			return pr_err("no trace for [%s :%d]\n", task->comm, task->pid);
		return pr_err("no trace for current\n");
	}
	/* Only the first call ever leaves the counter below 1 after its step. */
	for (int old = atomic_read(&___pr_auto_counter_callstack); old < 1;) {
		int seen = atomic_cmpxchg(&___pr_auto_counter_callstack, old, old + 1);
		if (seen == old)
			break;
		old = seen;
	}
	if (atomic_read(&___pr_auto_counter_callstack) < 1)
		ret = printk(KERN_SOH "C" "Call trace:\n");
	else
		ret = printk(KERN_EMERG "Call trace:\n");
	for (unsigned int i = 0; i < trace.nr_entries; i++) {
		if (atomic_read(&___pr_auto_counter_callstack) < 1)
			ret = printk(KERN_SOH "C" "%*c%pS\n", 1, ' ', (void *)entries[i]);
		else
			ret = printk(KERN_EMERG "%*c%pS\n", 1, ' ', (void *)entries[i]);
	}
	return ret;
}
EXPORT_SYMBOL(dovdbg_stra_show_callstack_auto);

static int __init dovdbg_stra_init(void)
{
	pr_info("%s: init\n", "dovdbg_stra_init");
	return 0;
}
module_init(dovdbg_stra_init);

static void __exit dovdbg_stra_exit(void)
{
}
module_exit(dovdbg_stra_exit);
MODULE_DESCRIPTION("Morvane Debug Stacktrace driver");
MODULE_LICENSE("GPL v2");
