// SPDX-License-Identifier: GPL-2.0
/*
 * Secure dump manager: at panic, while the snapshot scratch flag is still
 * set (force upload, or nobody cleared it), asks the secure monitor to dump
 * the secure memory region. Its panic notifier has priority 0, so it runs
 * after dov_debug_mode's.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/notifier.h>
#include <linux/panic_notifier.h>
#include <linux/arm-smccc.h>

bool dbg_snapshot_is_scratch(void);

#define SMC_CMD_DUMP_SECURE_REGION (-130)
#define SMC_CMD_FLUSH_SECDRAM (-131)

static void quarna_sdm_dump_secure_region(void)
{
	struct arm_smccc_res res;

	arm_smccc_smc((unsigned long)(long)SMC_CMD_DUMP_SECURE_REGION, 0, 0, 0, 0, 0, 0, 0, &res);
	pr_info("%s: 0x%x\n", __func__, (u32)res.a0);
}

u32 quarna_sdm_flush_secdram(void)
{
	struct arm_smccc_res res;

	arm_smccc_smc((unsigned long)(long)SMC_CMD_FLUSH_SECDRAM, 0, 0, 0, 0, 0, 0, 0, &res);
	return (u32)res.a0;
}
EXPORT_SYMBOL(quarna_sdm_flush_secdram);

static int quarna_sdm_handler(struct notifier_block *nb, unsigned long event, void *data)
{
	if (!dbg_snapshot_is_scratch())
		return 0;
	quarna_sdm_dump_secure_region();
	return 1;
}

static struct notifier_block sdm_dump = {
	.notifier_call = quarna_sdm_handler,
	.priority = 0,
};

static int __init quarna_sdm_init(void)
{
	pr_info("SDM: register sdm to panic notifier\n");
	atomic_notifier_chain_register(&panic_notifier_list, &sdm_dump);
	pr_info("SDM: sdm driver init success.\n");
	return 0;
}
module_init(quarna_sdm_init);
MODULE_DESCRIPTION("Quarna Security Dump Manager driver");
MODULE_LICENSE("GPL");
