// SPDX-License-Identifier: GPL-2.0
/*
 * Force-upload mode: the boot-time choice whether a panic stays in the debug
 * dump path. With force upload off, the panic notifier (highest priority)
 * clears the snapshot scratch flag before anything else runs at panic.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/notifier.h>
#include <linux/panic_notifier.h>

/* The snapshot module's scratch flag (outside). */
void dbg_snapshot_scratch_clear(void);

static int force_upload;

static int force_upload_set(const char *val, const struct kernel_param *kp)
{
	return kstrtoint(val, 0, (int *)kp->arg);
}

static int force_upload_get(char *buf, const struct kernel_param *kp)
{
	return scnprintf(buf, PAGE_SIZE, "%d\n", *(int *)kp->arg);
}

static const struct kernel_param_ops force_upload_ops = {
	.set = force_upload_set,
	.get = force_upload_get,
};
module_param_cb(force_upload, &force_upload_ops, &force_upload, 0440);

int dovdbg_mode_enter_upload(void)
{
	return force_upload;
}
EXPORT_SYMBOL(dovdbg_mode_enter_upload);

static int dovdbg_mode_panic_handler(struct notifier_block *nb, unsigned long event, void *data)
{
	if (!force_upload) {
		dbg_snapshot_scratch_clear();
		pr_info("%s: dbg_snapshot_scratch_clear done.. (force_upload: %d)\n", __func__,
			force_upload);
	}
	return 0;
}

static struct notifier_block nb_panic_block = {
	.notifier_call = dovdbg_mode_panic_handler,
	.priority = INT_MAX,
};

static int __init dovdbg_mode_init(void)
{
	pr_info("%s: force_upload is %d\n", __func__, force_upload);
	atomic_notifier_chain_register(&panic_notifier_list, &nb_panic_block);
	return 0;
}
module_init(dovdbg_mode_init);

static void __exit dovdbg_mode_exit(void)
{
	atomic_notifier_chain_unregister(&panic_notifier_list, &nb_panic_block);
}
module_exit(dovdbg_mode_exit);
MODULE_DESCRIPTION("Morvane Debug mode driver");
MODULE_LICENSE("GPL v2");
