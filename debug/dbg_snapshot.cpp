// SPDX-License-Identifier: GPL-2.0
/*
 * Snapshot hooks: the driver that finds snapk's snapshot log in its
 * reserved region and installs the text hooks, and the lock-free per-CPU
 * ring writers the platform's hot paths call.
 */
#include <linux/kernel.h>
#include <linux/atomic.h>
#include <linux/bug.h>
#include <linux/cpumask.h>
#include <linux/init.h>
#include <linux/irqflags.h>
#include <linux/jiffies.h>
#include <linux/of.h>
#include <linux/of_reserved_mem.h>
#include <linux/platform_device.h>
#include <linux/printk.h>
#include <linux/sched.h>
#include <linux/sched/clock.h>
#include <linux/smp.h>
#include <linux/string.h>
#include "dbg_snapshot.h"

// Reads a table of pointers from the reserved region's private record at probe, then lets the ring
// writers and text hooks use them. A writer first asks ring_enabled, which refuses until the
// region pointers are set and the enable words are non-zero, then takes an entry from ring_entry
// and fills it in place at fixed offsets. No lock is taken: an atomic per-CPU index hands out
// successive entries, and a full ring overwrites its oldest ones. Events that arrive before the
// probe are dropped without being counted.
void *orig_snapk_base;
void *orig_snapk_log_misc;
void *orig_snapk_items;
void *orig_snapk_log_items;
void *orig_snapk_log;
dss_hook_fn ref_hook_func;
atomic_t dss_cpu_skipped = ATOMIC_INIT(0);

namespace {

// READ_ONCE makes each call load the word again, so a changed enable word in the region takes
// effect at the next event.
u32 rd32(const void *base, unsigned long off)
{
	return READ_ONCE(*(const u32 *)((const u8 *)base + off));
}

bool ring_enabled(dss::ring_id ring)
{
	void *base = READ_ONCE(orig_snapk_base), *items = READ_ONCE(orig_snapk_items);
	void *log_items = READ_ONCE(orig_snapk_log_items);

	// The probe publishes the base even when the pointer table is absent, so a non-NULL base alone
	// is not enough to go on.
	if (!base || !items || !log_items || !READ_ONCE(orig_snapk_log_misc) || !READ_ONCE(orig_snapk_log))
		return false;
	// Three switches must all be on: the record's, the kernel-event item's and this log's own. Log
	// numbers are not ring ids: IRQ is ring 3 but log 4, so its enable word is at 40 * 4 + 0x20 =
	// 0xc0.
	return rd32(base, dss::PRIV_ENABLE) && rd32(items, dss::ITEM_KEVENT_ENABLE) &&
	       rd32(log_items, dss::LOG_ITEM_SIZE * dss::rings[ring].log + dss::LOG_ITEM_ENABLE);
}

/*
 * Takes this CPU's next entry of the ring, or NULL for a CPU the rings have
 * no room for: a tree may bring up more CPUs than snapk lays rings out for,
 * and their events are counted instead of recorded.
 */
u8 *ring_entry(dss::ring_id ring, int cpu)
{
	const dss::ring_layout &r = dss::rings[ring];

	BUG_ON(cpu < 0 || cpu >= NR_CPUS);
	if (cpu >= dss::LOG_CPUS) {
		atomic_inc(&dss_cpu_skipped);
		return NULL;
	}
	// The index word counts up freely and only its remainder picks the entry. For IRQ on CPU 2 the
	// word is at 0x64 + 8 = 0x6c, and a count of 4097 gives entry 1, at 0x104000 + 2 * 0x30000 +
	// 48 = 0x164030. Overflow of the 32-bit count does not break the sequence, because 1024 and
	// 4096 both divide 2^32.
	u32 *index = (u32 *)((u8 *)orig_snapk_log_misc + r.index + 4 * cpu);
	u32 i = __atomic_fetch_add(index, 1, __ATOMIC_SEQ_CST) % r.entries;
	return (u8 *)orig_snapk_log + r.base + (unsigned long)cpu * r.cpu_stride + (unsigned long)i * r.entry;
}

// The width written is that of T, so callers name the type explicitly: a deduced one could spill
// into the next field of the fixed layout.
template <typename T> void put(u8 *entry, unsigned long off, T v)
{
	memcpy(entry + off, &v, sizeof(v));
}

// Copies one byte less than TASK_COMM_LEN, so the last byte of the field in the entry keeps what
// it held.
void put_comm(u8 *entry, unsigned long off, const struct task_struct *task)
{
	memcpy(entry + off, task->comm, TASK_COMM_LEN - 1);
}

void *region_ptr(const u64 *table, int i)
{
	return (void *)(uintptr_t)READ_ONCE(table[i]);
}

int dbg_snapshot_built_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct device_node *np = of_parse_phandle(dev->of_node, "memory-region", 0);
	struct reserved_mem *rmem;

	if (!np) {
		dev_err(dev, "no such memory-region\n");
		return -ENODEV;
	}
	rmem = of_reserved_mem_lookup(np);
	of_node_put(np);
	if (!rmem) {
		dev_err(dev, "no such reseved mem of node name %s\n", dev->of_node->name);
		return -ENODEV;
	}
	void *priv = READ_ONCE(rmem->priv);
	// Without a private record the region cannot be used yet; deferring makes the driver core try
	// this probe again later.
	if (!rmem->base || !rmem->size || !priv)
		return -EPROBE_DEFER;

	// The record holds the table's address, not the table itself. When that address is zero the
	// pointers stay NULL, ring_enabled keeps refusing, and the probe still returns 0.
	const u64 *table = (const u64 *)(uintptr_t)READ_ONCE(*(const u64 *)((u8 *)priv + dss::PRIV_TABLE));
	if (table) {
		WRITE_ONCE(orig_snapk_log_misc, region_ptr(table, 0));
		WRITE_ONCE(orig_snapk_items, region_ptr(table, 1));
		WRITE_ONCE(orig_snapk_log_items, region_ptr(table, 2));
		WRITE_ONCE(orig_snapk_log, region_ptr(table, 3));
		WRITE_ONCE(ref_hook_func, (dss_hook_fn)region_ptr(table, 4));
	}
	/* Last: the writers test the base first. */
	smp_store_release(&orig_snapk_base, priv);
	register_hook_logbuf((printk_hook_logbuf_fn)ref_hook_func);
	register_hook_logger(ref_hook_func);

	if (orig_snapk_log_misc && orig_snapk_items && orig_snapk_log_items && orig_snapk_log && ref_hook_func)
		dev_info(dev, "%s successful.\n", __func__);
	else
		dev_err(dev, "%s: is not accessible.\n", __func__);
	return 0;
}

const struct of_device_id snapk_built_of_match[] = {
	{.compatible = "debug-snapshot,built"},
	{},
};

struct platform_driver snapk_built_driver = {
	.probe = dbg_snapshot_built_probe,
	.driver = {
		.name = "debug-snapshot-built",
		.of_match_table = snapk_built_of_match,
	},
};

} // namespace

// The CPU is the caller's argument here, while the other writers use the one they run on.
void dbg_snapshot_task(int cpu, void *v_task)
{
	if (!ring_enabled(dss::TASK))
		return;
	auto *task = (struct task_struct *)v_task;
	u8 *e = ring_entry(dss::TASK, cpu);
	if (!e)
		return;
	put<u64>(e, 0, sched_clock());
	put<u64>(e, 8, (u64)(uintptr_t)task);
	put_comm(e, 16, task);
	put<u32>(e, 32, (u32)task->pid);
}

// The worker and fn are stored as bare addresses; v_task is dereferenced for its name and must
// point to a live task.
void dbg_snapshot_work(void *worker, void *v_task, void *fn, int en)
{
	if (!ring_enabled(dss::WORK))
		return;
	auto *task = (struct task_struct *)v_task;
	u8 *e = ring_entry(dss::WORK, raw_smp_processor_id());
	if (!e)
		return;
	put<u64>(e, 0, sched_clock());
	put<u64>(e, 8, (u64)(uintptr_t)worker);
	put<u64>(e, 16, (u64)(uintptr_t)fn);
	put_comm(e, 24, task);
	put<u32>(e, 40, (u32)en);
}

void dbg_snapshot_cpuidle(char *modes, unsigned int state, int diff, int en)
{
	if (!ring_enabled(dss::CPUIDLE))
		return;
	u8 *e = ring_entry(dss::CPUIDLE, raw_smp_processor_id());
	if (!e)
		return;
	put<u64>(e, 0, sched_clock());
	// Stores the address of modes, not its text, so a reader of the log has to resolve the string.
	put<u64>(e, 8, (u64)(uintptr_t)modes);
	put<u32>(e, 16, state);
	put<u32>(e, 20, num_online_cpus());
	put<u32>(e, 24, (u32)diff);
	put<u32>(e, 28, (u32)en);
}

void dbg_snapshot_irq(int irq, void *fn, void *val, unsigned long long start_time, int en)
{
	unsigned long flags;

	if (!ring_enabled(dss::IRQ))
		return;
	// Interrupts stay off from the choice of CPU to the last field, so a nested interrupt on this
	// CPU cannot log a later entry while this one is half written.
	local_irq_save(flags);
	u8 *e = ring_entry(dss::IRQ, raw_smp_processor_id());
	if (e) {
		u64 time = sched_clock();
		put<u64>(e, 0, time);
		put<u32>(e, 8, (u32)irq);
		put<u64>(e, 16, (u64)(uintptr_t)fn);
		put<u64>(e, 24, (u64)(uintptr_t)val);
		// A start_time of 0 means no duration is known and is stored as 0; otherwise a start of
		// 1000 and a time of 1500 give 500.
		put<u64>(e, 32, start_time ? time - start_time : 0);
		put<u32>(e, 40, (u32)en);
	}
	local_irq_restore(flags);
}

void dbg_snapshot_spinlock(void *v_lock, int en)
{
	if (!ring_enabled(dss::SPINLOCK))
		return;
	const u8 *lock = (const u8 *)v_lock;
	u8 *e = ring_entry(dss::SPINLOCK, raw_smp_processor_id());
	if (!e)
		return;
	// The lock's first four bytes are kept as two single bytes and a halfword, at 24, 25 and 26 of
	// the entry.
	u16 half;
	memcpy(&half, lock + 2, sizeof(half));
	put<u64>(e, 0, sched_clock());
	put<u64>(e, 8, (u64)jiffies);
	put<u64>(e, 16, (u64)(uintptr_t)v_lock);
	put<u8>(e, 24, lock[0]);
	put<u8>(e, 25, lock[1]);
	put<u16>(e, 26, half);
	put<u32>(e, 28, (u32)en);
	/* Only the direct caller: deeper frames cannot be walked safely here. */
	put<u64>(e, 32, (u64)(uintptr_t)__builtin_return_address(0));
	// Entries are reused without being cleared, so the two unused frame words are zeroed here
	// instead of showing old contents.
	put<u64>(e, 40, 0);
	put<u64>(e, 48, 0);
}

void dbg_snapshot_hrtimer(void *timer, s64 *now, void *fn, int en)
{
	if (!ring_enabled(dss::HRTIMER))
		return;
	u8 *e = ring_entry(dss::HRTIMER, raw_smp_processor_id());
	if (!e)
		return;
	put<u64>(e, 0, sched_clock());
	// The time is read through now, which must not be NULL; timer and fn are only recorded as
	// addresses.
	put<u64>(e, 8, (u64)*now);
	put<u64>(e, 16, (u64)(uintptr_t)timer);
	put<u64>(e, 24, (u64)(uintptr_t)fn);
	put<u32>(e, 32, (u32)en);
}

static int __init snapk_built_driver_init(void)
{
	return platform_driver_register(&snapk_built_driver);
}
device_initcall(snapk_built_driver_init);

static void __exit __maybe_unused snapk_built_driver_exit(void)
{
	platform_driver_unregister(&snapk_built_driver);
}
