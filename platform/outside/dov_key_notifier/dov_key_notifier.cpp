// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in of the outside key-event notifier: registered blocks are called
 * on every key event with a {code, value} record. Events are injected by
 * writing "CODE VALUE" to the parameter "inject" (tests, the shell).
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/kernel.h>
#include <linux/notifier.h>
#include <linux/string.h>

/* The record passed as data, fixed by the callers. */
struct dov_key_event {
	u32 code;  /* Linux input code */
	s32 value; /* nonzero: pressed */
};

static RAW_NOTIFIER_HEAD(dov_kn_chain);

int dov_kn_register_notifier(struct notifier_block *nb)
{
	return raw_notifier_chain_register(&dov_kn_chain, nb);
}
EXPORT_SYMBOL(dov_kn_register_notifier);

int dov_kn_unregister_notifier(struct notifier_block *nb)
{
	return raw_notifier_chain_unregister(&dov_kn_chain, nb);
}
EXPORT_SYMBOL(dov_kn_unregister_notifier);

/* One key event to every registered block, serialised by the caller. */
static void dov_kn_inject(u32 code, s32 value)
{
	struct dov_key_event ev = {code, value};

	raw_notifier_call_chain(&dov_kn_chain, 0, &ev);
}

static int inject_set(const char *val, const struct kernel_param *kp)
{
	char buf[32], *sp;
	unsigned int code;
	int value;

	strscpy(buf, val, sizeof(buf));
	sp = strchr(buf, ' ');
	if (!sp)
		return -EINVAL;
	*sp++ = '\0';
	if (kstrtouint(buf, 0, &code) || kstrtoint(strim(sp), 0, &value))
		return -EINVAL;
	dov_kn_inject(code, value);
	return 0;
}

static const struct kernel_param_ops inject_ops = {
	.set = inject_set,
};
module_param_cb(inject, &inject_ops, NULL, 0200);

static int __init dov_key_notifier_init(void)
{
	return 0;
}
module_init(dov_key_notifier_init);

static void __exit dov_key_notifier_exit(void)
{
}
module_exit(dov_key_notifier_exit);
MODULE_DESCRIPTION("Stand-in of the outside key-event notifier");
MODULE_LICENSE("GPL v2");
