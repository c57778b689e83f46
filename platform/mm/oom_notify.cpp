// SPDX-License-Identifier: GPL-2.0
/*
 * The out-of-memory notifier chain. The stand-in has no killer: the chain
 * runs when a test or tool calls sim::oom_notify(), where the kernel's
 * out_of_memory() would call it.
 */
#include <linux/export.h>
#include <linux/kernel.h>
#include <linux/oom.h>
#include <sim/mm.h>

static BLOCKING_NOTIFIER_HEAD(oom_notify_list);

int register_oom_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&oom_notify_list, nb);
}
EXPORT_SYMBOL_GPL(register_oom_notifier);

int unregister_oom_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&oom_notify_list, nb);
}
EXPORT_SYMBOL_GPL(unregister_oom_notifier);

unsigned long sim::oom_notify()
{
	unsigned long freed = 0;

	blocking_notifier_call_chain(&oom_notify_list, 0, &freed);
	return freed;
}
