// SPDX-License-Identifier: GPL-2.0
/*
 * One blocking notifier chain through which input-related drivers (touch
 * screen, charger, cover) tell each other about events, and a way for a
 * subscriber to have only its own callback run once.
 */
#include <linux/module.h>
#include <linux/notifier.h>

static BLOCKING_NOTIFIER_HEAD(dov_input_notifier_list);

int dov_input_register_notify(struct notifier_block *nb, notifier_fn_t notifier_call, int priority)
{
	nb->notifier_call = notifier_call;
	nb->priority = priority;
	return blocking_notifier_chain_register(&dov_input_notifier_list, nb);
}
EXPORT_SYMBOL(dov_input_register_notify);

int dov_input_unregister_notify(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&dov_input_notifier_list, nb);
}
EXPORT_SYMBOL(dov_input_unregister_notify);

int dov_input_notify(void *ignored, unsigned long event, void *data)
{
	return blocking_notifier_call_chain(&dov_input_notifier_list, event, data);
}
EXPORT_SYMBOL(dov_input_notify);

/* Runs the block's own callback, not the chain: the block need not be registered. */
int dov_input_self_request_notify(struct notifier_block *nb)
{
	return nb->notifier_call(nb, 0, NULL);
}
EXPORT_SYMBOL(dov_input_self_request_notify);

MODULE_DESCRIPTION("Morvane input notifier");
MODULE_LICENSE("GPL");
