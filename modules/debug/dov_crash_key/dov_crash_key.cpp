// SPDX-License-Identifier: GPL-2.0
/*
 * The crash key, armed only in force-upload mode: holding volume-down (and
 * not volume-up) and pressing power twice panics with "Crash Key". Events
 * arrive serialised by the key notifier, so the state needs no lock.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/notifier.h>

/* dov_debug_mode and the outside key notifier. */
int dovdbg_mode_enter_upload(void);
int dov_kn_register_notifier(struct notifier_block *nb);
int dov_kn_unregister_notifier(struct notifier_block *nb);

struct dov_key_event {
	u32 code;
	s32 value;
};

enum {
	KEY_VOLUMEDOWN = 114,
	KEY_VOLUMEUP = 115,
	KEY_POWER = 116,
};

static int dov_crash_key_check_keys(struct notifier_block *nb, unsigned long event, void *data)
{
	static u8 volup_p, voldown_p;
	static int loopcount;
	const struct dov_key_event *ev = (const struct dov_key_event *)data;

	if (ev->code == KEY_POWER)
		pr_info("%s: KEY(%d) %s\n", "dov_check_crash_key", KEY_POWER,
			ev->value ? "pressed" : "released");
	if (ev->value) {
		if (ev->code == KEY_VOLUMEDOWN) {
			voldown_p = 1;
		} else if (ev->code == KEY_VOLUMEUP) {
			volup_p = 1;
		} else if (ev->code == KEY_POWER && !volup_p && voldown_p) {
			loopcount++;
			pr_info("%s: count for entering forced upload [%d]\n", "dov_check_crash_key",
				loopcount);
			if (loopcount == 2)
				panic("Crash Key");
		}
	} else {
		if (ev->code == KEY_VOLUMEDOWN) {
			loopcount = 0;
			voldown_p = 0;
		} else if (ev->code == KEY_VOLUMEUP) {
			volup_p = 0;
		}
	}
	return 0;
}

static struct notifier_block dovcmn_crash_key_notifier = {
	.notifier_call = dov_crash_key_check_keys,
	.priority = 0,
};

static int __init dov_crash_key_init(void)
{
	int ret;

	if (!dovdbg_mode_enter_upload())
		return 0;
	ret = dov_kn_register_notifier(&dovcmn_crash_key_notifier);
	pr_info("%s: force upload key registered (%d)\n", __func__, ret);
	return ret;
}
module_init(dov_crash_key_init);

static void __exit dov_crash_key_exit(void)
{
	dov_kn_unregister_notifier(&dovcmn_crash_key_notifier);
}
module_exit(dov_crash_key_exit);
MODULE_DESCRIPTION("Morvane Crash-key driver");
MODULE_LICENSE("GPL v2");
