// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in of the outside debug driver: builds the shared debug node at the
 * start of its reserved region (buffer descriptors, ready flag published with
 * release through the region's private data) and, after a crash, writes the
 * "@ Ramdump" summary into buffer 1 as the boot chain does on the phone:
 * from the auto-comment area the crashed boot left in the node.
 */
#include <linux/module.h>
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/io.h>
#include <linux/string.h>
#include <linux/of.h>
#include <linux/of_reserved_mem.h>
#include <linux/platform_device.h>
#include <asm/barrier.h>

namespace {

/* The node's layout, shared with the built-in debug base and the dump tools. */
constexpr unsigned long NODE_SIZE = 0x20000;
constexpr unsigned long BUF_DESC = 0x10;
constexpr int BUF_NR = 8;
constexpr unsigned long WDD_INFO = 0x7c0; /* 48 bytes, in this module's part of the node */
constexpr unsigned long AUTO_COMMENT = 0x818;
constexpr u32 AC_START_MAGIC = 0xcafecafe;
constexpr u32 AC_END_MAGIC = 0x00c0ffee;
constexpr unsigned long AC_END = 0xa0e4;
constexpr unsigned long AC_ORDER_NR = 0x18, AC_ORDER = 0x1c, AC_SLOTS = 0x44;
constexpr unsigned long AC_SLOT = 4112, AC_SLOT_TEXT = 4096;
constexpr int CLASS_NR = 10;

/* Buffers after the node: id, offset in the region, size. */
struct buf_layout {
	unsigned long off, size;
};
constexpr buf_layout bufs[BUF_NR] = {
	{0x20000, 0x10000}, /* 0: reset summary */
	{0x30000, 0x1000},  /* 1: auto-comment summary */
	{0x31000, 0x1000},  {0x32000, 0x1000}, {0x33000, 0x1000},
	{0x40000, 0x10000}, /* 5: debug history */
	{0, 0},             {0, 0},
};
constexpr unsigned long REGION_MIN = 0x50000;

/*
 * The extra-information area: version word, eight slot descriptors, then
 * the items of three slots (key set and geometry are this module's choice).
 */
constexpr unsigned long EXIN = 0xa900, EXIN_VERSION = 0x0c, EXIN_SLOTS = 0x10;
constexpr unsigned long EXIN_ITEMS = 0xaa00;
constexpr u32 EXIN_READY = 0x10001;
constexpr unsigned long KEY_LEN = 16;
struct exin_slot {
	u32 size;
	const char *const *keys;
	u32 nr;
};
constexpr const char *slot0_keys[] = {"KTIME", "BAT", "FTYPE", "DDRID", "PSITE", "ASB", "ASV", "IDS", "HINT", "DCN"};
constexpr const char *slot1_keys[] = {"FAULT", "PC", "LR", "ESR", "BUG", "DPM", "MER", "AUD", "ETC", "UNFZ", "OCP"};
constexpr const char *slot2_keys[] = {"REGS", "STACK", "ODR"};
constexpr exin_slot exin_slots[] = {
	{32, slot0_keys, ARRAY_SIZE(slot0_keys)},
	{272, slot1_keys, ARRAY_SIZE(slot1_keys)},
	{1024, slot2_keys, ARRAY_SIZE(slot2_keys)},
};

struct bb_param {
	u64 node_va;
	u8 ready;
};

bb_param handover;
struct reserved_mem *dbg_rmem;
char *node;

u32 rd32(unsigned long off)
{
	u32 v;
	memcpy(&v, node + off, sizeof(v));
	return v;
}

void wr64(unsigned long off, u64 v)
{
	memcpy(node + off, &v, sizeof(v));
}

/* The boot chain's summary of the crashed boot: its captured lines in capture order. */
void write_summary(void)
{
	char *out = node + bufs[1].off;
	const size_t cap = bufs[1].size - 1;
	size_t len = 0;
	bool seen[CLASS_NR] = {};

	memset(out, 0, bufs[1].size);
	if (rd32(AUTO_COMMENT) != AC_START_MAGIC || rd32(AUTO_COMMENT + AC_END) != AC_END_MAGIC)
		return;
	u32 nr = min(rd32(AUTO_COMMENT + AC_ORDER_NR), (u32)CLASS_NR);
	if (!nr)
		return;
	len = scnprintf(out, cap, "@ Ramdump\n");
	for (u32 i = 0; i < nr; i++) {
		u32 cls = rd32(AUTO_COMMENT + AC_ORDER + 4 * i);
		if (cls >= CLASS_NR || seen[cls])
			continue;
		seen[cls] = true;
		unsigned long slot = AUTO_COMMENT + AC_SLOTS + AC_SLOT * cls;
		u32 used = min(rd32(slot + 12), (u32)AC_SLOT_TEXT);
		size_t n = min((size_t)used, cap - len);
		memcpy(out + len, node + slot + 16, n);
		len += n;
	}
	out[len] = '\0';
}

/* What the boot chain's dump tells of the last boot's markers, before the kernel clears them. */
void report_last_markers(void)
{
	static const struct {
		unsigned long off;
		const char *what;
	} markers[] = {
		{0x6d8, "pm_suspend"}, {0x6e0, "kernel_restart"},
		{0x6e8, "kernel_power_off"}, {0x6f0, "device_shutdown"},
	};

	for (const auto &m : markers) {
		u64 task;
		memcpy(&task, node + m.off, sizeof(task));
		if (task)
			pr_info("dov_debug: last boot was in %s (task %#llx)\n", m.what, (unsigned long long)task);
	}
}

void wr32(unsigned long off, u32 v)
{
	memcpy(node + off, &v, sizeof(v));
}

/*
 * The boot chain reads the last boot's facts before the area is laid out
 * again. The area is untrusted: descriptors outside the node and keys that
 * are not text are skipped, values are bounded by their item.
 */
void report_last_extra_info(void)
{
	if (rd32(EXIN + EXIN_VERSION) != EXIN_READY)
		return;
	for (int i = 0; i < 4; i++) {
		unsigned long desc = EXIN + EXIN_SLOTS + 24 * i;
		u64 pa = rd32(desc), size = rd32(desc + 4), nr = rd32(desc + 8);
		if (!nr || size <= KEY_LEN || pa < dbg_rmem->base || pa - dbg_rmem->base >= NODE_SIZE ||
		    nr * size > NODE_SIZE - (pa - dbg_rmem->base))
			continue;
		const char *items = node + (pa - dbg_rmem->base);
		for (u64 j = 0; j < nr; j++) {
			const char *key = items + j * size, *val = key + KEY_LEN;
			size_t klen = strnlen(key, KEY_LEN), vlen = strnlen(val, size - KEY_LEN);
			bool text = klen > 0 && klen < KEY_LEN && vlen > 0;
			for (size_t k = 0; text && k < klen; k++)
				text = key[k] >= 'A' && key[k] <= 'Z';
			for (size_t k = 0; text && k < vlen; k++)
				text = val[k] >= 0x20 && val[k] < 0x7f;
			if (text)
				pr_info("dov_debug: last boot %.*s: %.*s\n", (int)klen, key, (int)vlen, val);
		}
	}
}

void build_extra_info(void)
{
	unsigned long off = EXIN_ITEMS;

	memset(node + EXIN, 0, NODE_SIZE - EXIN);
	for (int i = 0; i < 8; i++) {
		unsigned long desc = EXIN + EXIN_SLOTS + 24 * i;
		if (i < (int)ARRAY_SIZE(exin_slots)) {
			const exin_slot &sl = exin_slots[i];
			wr32(desc, (u32)(dbg_rmem->base + off));
			wr32(desc + 4, sl.size);
			wr32(desc + 8, sl.nr);
			for (u32 j = 0; j < sl.nr; j++)
				strscpy(node + off + j * sl.size, sl.keys[j], KEY_LEN);
			off += (unsigned long)sl.size * sl.nr;
		} else {
			wr32(desc, (u32)(dbg_rmem->base + off)); /* empty slots mark the end */
		}
	}
	wr32(EXIN + EXIN_VERSION, EXIN_READY);
}

int dov_debug_probe(struct platform_device *pdev)
{
	struct device_node *np = of_parse_phandle(pdev->dev.of_node, "memory-region", 0);

	if (!np)
		return -ENODEV;
	dbg_rmem = of_reserved_mem_lookup(np);
	of_node_put(np);
	if (!dbg_rmem || dbg_rmem->size < REGION_MIN)
		return -ENODEV;
	node = (char *)memremap(dbg_rmem->base, dbg_rmem->size, MEMREMAP_WB);
	if (!node)
		return -ENOMEM;

	write_summary();
	report_last_markers();
	report_last_extra_info();
	build_extra_info();
	for (int id = 0; id < BUF_NR; id++) {
		wr64(BUF_DESC + 16 * id, bufs[id].size ? dbg_rmem->base + bufs[id].off : 0);
		wr64(BUF_DESC + 16 * id + 8, bufs[id].size);
	}
	handover.node_va = (u64)node;
	WRITE_ONCE(dbg_rmem->priv, &handover);
	smp_store_release(&handover.ready, 1);
	pr_info("dov_debug: node at %#llx, %#llx bytes\n", (unsigned long long)dbg_rmem->base,
		(unsigned long long)NODE_SIZE);
	return 0;
}

const struct of_device_id dov_debug_of_match[] = {
	{.compatible = "morvane,dov_debug"},
	{},
};

struct platform_driver dov_debug_driver = {
	.probe = dov_debug_probe,
	.driver = {
		.name = "dov_debug",
		.of_match_table = dov_debug_of_match,
	},
};

} // namespace

/* The exported operations the debug modules use to reach the node's buffers. */
unsigned long dovdbg_base_get_buf_base(int id)
{
	if (!node || id < 0 || id >= BUF_NR)
		return 0;
	return bufs[id].size ? dbg_rmem->base + bufs[id].off : 0;
}
EXPORT_SYMBOL(dovdbg_base_get_buf_base);

unsigned long dovdbg_base_get_buf_size(int id)
{
	if (!node || id < 0 || id >= BUF_NR)
		return 0;
	return bufs[id].size;
}
EXPORT_SYMBOL(dovdbg_base_get_buf_size);

/* The node mapping of a physical address inside the region, or NULL. */
void *dovdbg_base_get_ncva(unsigned long pa)
{
	if (!node || pa < dbg_rmem->base || pa - dbg_rmem->base >= dbg_rmem->size)
		return NULL;
	return node + (pa - dbg_rmem->base);
}
EXPORT_SYMBOL(dovdbg_base_get_ncva);

/* The watchdog record kept in the node for the dump tools. */
void *dovdbg_base_get_wdd_info(void)
{
	return node ? node + WDD_INFO : NULL;
}
EXPORT_SYMBOL(dovdbg_base_get_wdd_info);

void *dovdbg_base_get_buf_vaddr(int id)
{
	if (!node || id < 0 || id >= BUF_NR || !bufs[id].size)
		return NULL;
	return node + bufs[id].off;
}
EXPORT_SYMBOL(dovdbg_base_get_buf_vaddr);

static int __init dov_debug_init(void)
{
	return platform_driver_register(&dov_debug_driver);
}
module_init(dov_debug_init);

static void __exit dov_debug_exit(void)
{
	platform_driver_unregister(&dov_debug_driver);
}
module_exit(dov_debug_exit);
MODULE_DESCRIPTION("Stand-in of the outside debug driver");
MODULE_LICENSE("GPL v2");
