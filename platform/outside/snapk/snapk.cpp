// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in of the outside debug-snapshot module: its private record at the
 * start of the snapshot region holds the scratch flag, set at boot (the
 * snapshot's debug dump path is armed) and cleared by whoever decides the
 * dump is not wanted. The parameter "scratch" shows and sets the flag.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/io.h>
#include <linux/of.h>
#include <linux/of_reserved_mem.h>
#include <linux/platform_device.h>

namespace {

struct snapk_priv {
	u32 magic;
	u32 scratch; /* bit 0: the scratch flag */
};
constexpr u32 SNAPK_MAGIC = 0x4b50414e;

struct snapk_priv *priv_rec;

int snapk_probe(struct platform_device *pdev)
{
	struct device_node *np = of_parse_phandle(pdev->dev.of_node, "memory-region", 0);
	struct reserved_mem *rmem;

	if (!np)
		return -ENODEV;
	rmem = of_reserved_mem_lookup(np);
	of_node_put(np);
	if (!rmem || rmem->size < sizeof(struct snapk_priv))
		return -ENODEV;
	priv_rec = (struct snapk_priv *)memremap(rmem->base, rmem->size, MEMREMAP_WB);
	if (!priv_rec)
		return -ENOMEM;
	priv_rec->magic = SNAPK_MAGIC;
	WRITE_ONCE(priv_rec->scratch, 1);
	return 0;
}

const struct of_device_id snapk_of_match[] = {
	{.compatible = "morvane,snapk"},
	{},
};

struct platform_driver snapk_driver = {
	.probe = snapk_probe,
	.driver = {
		.name = "snapk",
		.of_match_table = snapk_of_match,
	},
};

int scratch_set(const char *val, const struct kernel_param *kp)
{
	int v, ret = kstrtoint(val, 0, &v);

	if (ret)
		return ret;
	if (!priv_rec)
		return -ENODEV;
	WRITE_ONCE(priv_rec->scratch, v ? 1 : 0);
	return 0;
}

int scratch_get(char *buf, const struct kernel_param *kp)
{
	return scnprintf(buf, PAGE_SIZE, "%u\n", priv_rec ? READ_ONCE(priv_rec->scratch) & 1 : 0);
}

const struct kernel_param_ops scratch_ops = {
	.set = scratch_set,
	.get = scratch_get,
};

} // namespace

module_param_cb(scratch, &scratch_ops, NULL, 0644);

/* Called from panic context. */
bool dbg_snapshot_is_scratch(void)
{
	return priv_rec && (READ_ONCE(priv_rec->scratch) & 1);
}
EXPORT_SYMBOL(dbg_snapshot_is_scratch);

void dbg_snapshot_scratch_clear(void)
{
	if (priv_rec)
		WRITE_ONCE(priv_rec->scratch, 0);
}
EXPORT_SYMBOL(dbg_snapshot_scratch_clear);

static int __init snapk_init(void)
{
	return platform_driver_register(&snapk_driver);
}
module_init(snapk_init);

static void __exit snapk_exit(void)
{
	platform_driver_unregister(&snapk_driver);
}
module_exit(snapk_exit);
MODULE_DESCRIPTION("Stand-in of the outside debug-snapshot module");
MODULE_LICENSE("GPL v2");
