// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in of the outside debug-snapshot module. It lays out the snapshot
 * log in its reserved region and publishes the region's private record
 * (through the region's private data, last):
 *
 *   0x000000  private record: magic, scratch flag (bit 0 of the word at 4),
 *             global enable word at 0x18, pointer to the table at 0x20
 *   0x000100  table of five pointers: log_misc, items, log_items, log, hook
 *   0x000200  item table (the kernel-event item's enable word at 0x120)
 *   0x000400  log descriptors, 40 bytes each (enable word at 0x20)
 *   0x000600  per-CPU ring index words (log_misc)
 *   0x001000  kernel-log text ring, 0x040000 pmsg text ring (text_ring)
 *   0x100000  the per-CPU rings the built-in writers fill (log)
 *
 * Everything is enabled at probe. The hook keeps the text it is given:
 * type 1 (kernel log) and type 2 (pmsg) each in its own ring; the other
 * types only count. The scratch flag is set at boot (the snapshot's debug
 * dump path is armed) and cleared by whoever decides the dump is not wanted;
 * the parameter "scratch" shows and sets it.
 */
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/io.h>
#include <linux/of.h>
#include <linux/of_reserved_mem.h>
#include <linux/platform_device.h>
#include <linux/string.h>
#include <asm/barrier.h>

namespace {

constexpr u32 SNAPK_MAGIC = 0x4b50414e;
constexpr u32 TEXT_MAGIC = 0x54584554;

struct snapk_priv {
	u32 magic;
	u32 scratch;  /* bit 0: the scratch flag */
	u32 reserved[4];
	u32 enable;   /* 0x18 */
	u32 reserved2;
	u64 table;    /* 0x20 */
};
static_assert(offsetof(snapk_priv, enable) == 0x18 && offsetof(snapk_priv, table) == 0x20);

/* A text ring: the kept bytes follow the header; head counts every byte ever written. */
struct text_ring {
	u32 magic;
	u32 size;
	u64 head;
	u64 other_types; /* hook calls of types it does not keep */
	u64 reserved;
};
static_assert(sizeof(text_ring) == 32);

constexpr unsigned long OFF_TABLE = 0x100, OFF_ITEMS = 0x200, OFF_LOG_ITEMS = 0x400, OFF_MISC = 0x600;
constexpr unsigned long OFF_KLOG = 0x1000, OFF_PMSG = 0x40000, TEXT_RING_SIZE = 0x3f000;
constexpr unsigned long OFF_LOG = 0x100000;
constexpr unsigned long LOG_SIZE = 0x3bc000; /* the built-in writers' rings */
constexpr unsigned long ITEM_KEVENT_ENABLE = 0x120;
constexpr int NR_LOGS = 7;
constexpr unsigned long LOG_ITEM_SIZE = 40, LOG_ITEM_ENABLE = 0x20;

u8 *region;
struct snapk_priv *priv_rec;

struct text_ring *ring_at(unsigned long off)
{
	return (struct text_ring *)(region + off);
}

void text_init(unsigned long off)
{
	struct text_ring *r = ring_at(off);
	memset(r, 0, sizeof(*r));
	r->size = TEXT_RING_SIZE;
	r->magic = TEXT_MAGIC;
}

void text_append(struct text_ring *r, const char *buf, size_t size)
{
	u8 *data = (u8 *)(r + 1);
	for (size_t i = 0; i < size; i++)
		data[(r->head + i) % r->size] = (u8)buf[i];
	r->head += size;
}

/* snapk's hook: called under logbuf_lock (kernel log) or the pmsg write lock. */
void snapk_hook(const char *buf, size_t size, unsigned int id)
{
	if (!region || !buf)
		return;
	if (id == 1)
		text_append(ring_at(OFF_KLOG), buf, size);
	else if (id == 2)
		text_append(ring_at(OFF_PMSG), buf, size);
	else
		ring_at(OFF_KLOG)->other_types++;
}

void wr32(unsigned long off, u32 v)
{
	memcpy(region + off, &v, sizeof(v));
}

int snapk_probe(struct platform_device *pdev)
{
	struct device_node *np = of_parse_phandle(pdev->dev.of_node, "memory-region", 0);
	struct reserved_mem *rmem;

	if (!np)
		return -ENODEV;
	rmem = of_reserved_mem_lookup(np);
	of_node_put(np);
	if (!rmem || rmem->size < OFF_LOG + LOG_SIZE)
		return -ENODEV;
	region = (u8 *)memremap(rmem->base, rmem->size, MEMREMAP_WB);
	if (!region)
		return -ENOMEM;
	priv_rec = (struct snapk_priv *)region;
	memset(region, 0, OFF_KLOG);
	memset(region + OFF_LOG, 0, LOG_SIZE);
	text_init(OFF_KLOG);
	text_init(OFF_PMSG);
	u64 *table = (u64 *)(region + OFF_TABLE);
	table[0] = (u64)(uintptr_t)(region + OFF_MISC);
	table[1] = (u64)(uintptr_t)(region + OFF_ITEMS);
	table[2] = (u64)(uintptr_t)(region + OFF_LOG_ITEMS);
	table[3] = (u64)(uintptr_t)(region + OFF_LOG);
	table[4] = (u64)(uintptr_t)snapk_hook;
	wr32(OFF_ITEMS + ITEM_KEVENT_ENABLE, 1);
	for (int k = 0; k < NR_LOGS; k++)
		wr32(OFF_LOG_ITEMS + LOG_ITEM_SIZE * k + LOG_ITEM_ENABLE, 1);
	priv_rec->magic = SNAPK_MAGIC;
	priv_rec->table = (u64)(uintptr_t)table;
	priv_rec->enable = 1;
	WRITE_ONCE(priv_rec->scratch, 1);
	/* Published last: the built-in hooks defer their probe until they see it. */
	smp_store_release(&rmem->priv, (void *)priv_rec);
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
/* No exit: the kernel keeps calling the hook and writing the rings it published. */
MODULE_DESCRIPTION("Stand-in of the outside debug-snapshot module");
MODULE_LICENSE("GPL v2");
