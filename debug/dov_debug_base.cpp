// SPDX-License-Identifier: GPL-2.0
/*
 * The debug base: finds the shared debug node that dov_debug publishes in
 * its reserved region, keeps it, and offers the markers the rest of the
 * kernel leaves in it. Every setter is one plain store (any context).
 */
#define pr_fmt(fmt) fmt
#include "dovdbg.h"
#include <linux/kernel.h>
#include <linux/printk.h>
#include <linux/init.h>
#include <linux/of.h>
#include <linux/of_reserved_mem.h>
#include <linux/platform_device.h>
#include <linux/kdebug.h>
#include <linux/notifier.h>
#include <linux/irqdesc.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <asm/barrier.h>
#include <asm/memory.h>

// Gives the kernel setters and getters for fixed offsets in a shared debug node. The probe waits
// until the node is built, records its address and the region's bounds, clears the boot markers,
// and then sets up the auto-comment, member-table and extra-information areas inside it. The node
// address doubles as the test for readiness: while it is NULL, setters drop their values and the
// area and buffer getters return NULL or 0. A single offset, computed at probe, turns physical
// addresses of the region into addresses in the node's mapping.
void *dovdbg_dovn_va;
u64 dovn_ncva_to_pa_offset;
phys_addr_t dovn_region_base;
phys_addr_t dovn_region_size;
static struct dovdbg_bb_param_t *dovdbg_bb_param;

// The pointer is read once, so the test and the store use the same value. A marker set before the
// probe is lost, not queued.
static void dovn_store(unsigned long off, u64 val)
{
	void *node = READ_ONCE(dovdbg_dovn_va);

	if (!node)
		return;
	WRITE_ONCE(*(u64 *)((char *)node + off), val);
}

// The offsets that the marker setters write, for the probe to zero. A new marker belongs here too,
// or its value from the previous boot would survive and look current.
static constexpr unsigned long dovn_boot_markers[] = {
	dovn::TASK_IN_PM_SUSPEND, dovn::TASK_IN_SYS_REBOOT, dovn::TASK_IN_SYS_SHUTDOWN,
	dovn::TASK_IN_DEV_SHUTDOWN, dovn::TASK_IN_SOFT_LOCKUP, dovn::CPU_IN_SOFT_LOCKUP,
	dovn::UNFROZEN_TASK, dovn::UNFROZEN_TASK_COUNT, dovn::SYNC_IRQ_TASK, dovn::SYNC_IRQ_NUM,
	dovn::SYNC_IRQ_NAME, dovn::SYNC_IRQ_DESC, dovn::SYNC_IRQ_THREADED, dovn::SYNC_IRQ_THREADS_ACTIVE,
};

// Does not test the node pointer: callers must have found it non-NULL first, as both buffer
// getters do.
static u64 dovn_load(unsigned long off)
{
	return READ_ONCE(*(u64 *)((char *)dovdbg_dovn_va + off));
}

// Like the other task markers, this stores only the task's address and takes no reference, so the
// marker does not keep the task alive.
void dovdbg_base_built_set_task_in_pm_suspend(struct task_struct *task)
{
	dovn_store(dovn::TASK_IN_PM_SUSPEND, (u64)task);
}

void dovdbg_base_built_set_task_in_sys_reboot(struct task_struct *task)
{
	dovn_store(dovn::TASK_IN_SYS_REBOOT, (u64)task);
}

void dovdbg_base_built_set_task_in_sys_shutdown(struct task_struct *task)
{
	dovn_store(dovn::TASK_IN_SYS_SHUTDOWN, (u64)task);
}

void dovdbg_base_built_set_task_in_dev_shutdown(struct task_struct *task)
{
	dovn_store(dovn::TASK_IN_DEV_SHUTDOWN, (u64)task);
}

void dovdbg_base_built_set_task_in_soft_lockup(struct task_struct *task)
{
	dovn_store(dovn::TASK_IN_SOFT_LOCKUP, (u64)task);
}

void dovdbg_base_built_set_cpu_in_soft_lockup(int cpu)
{
	// Sign extension keeps a negative CPU recognisable: -1 is stored as 0xffffffffffffffff.
	dovn_store(dovn::CPU_IN_SOFT_LOCKUP, (u64)(s64)cpu);
}

void dovdbg_base_built_set_unfrozen_task(struct task_struct *task)
{
	dovn_store(dovn::UNFROZEN_TASK, (u64)task);
}

void dovdbg_base_built_set_unfrozen_task_count(int count)
{
	// Passing through u32 leaves the upper half zero, so -1 would be stored as 0x00000000ffffffff,
	// unlike the CPU marker.
	dovn_store(dovn::UNFROZEN_TASK_COUNT, (u64)(u32)count);
}

/*
 * With a descriptor: task, irq, first action's name, descriptor, active
 * threads and the first action's thread when it serves this irq. Without:
 * task and irq, name and descriptor zeroed, thread and count left alone.
 */
void dovdbg_base_built_set_task_in_sync_irq(struct task_struct *task, unsigned int irq,
					    struct irq_desc *desc)
{
	// A descriptor may have no action; the name and thread are then stored as 0 instead of being
	// read through NULL.
	const struct irqaction *action = desc ? desc->action : NULL;

	dovn_store(dovn::SYNC_IRQ_TASK, (u64)task);
	dovn_store(dovn::SYNC_IRQ_NUM, (u64)irq);
	dovn_store(dovn::SYNC_IRQ_NAME, action ? (u64)action->name : 0);
	dovn_store(dovn::SYNC_IRQ_DESC, (u64)desc);
	if (!desc)
		return;
	dovn_store(dovn::SYNC_IRQ_THREADS_ACTIVE, (u64)(s64)atomic_read(&desc->threads_active));
	// Only the first action is looked at, so threads of further handlers sharing the interrupt are
	// not recorded.
	if (action && action->irq == irq && action->thread)
		dovn_store(dovn::SYNC_IRQ_THREADED, (u64)action->thread);
	else
		dovn_store(dovn::SYNC_IRQ_THREADED, 0);
}

// Id 1 gives the auto-comment area at node + 0x818 and id 2 the extra-information area at node +
// 0xa900. Any other id, or a node not found yet, logs a critical line and returns NULL.
void *dovdbg_base_built_get_debug_base(int id)
{
	if (dovdbg_dovn_va) {
		if (id == 1)
			return (char *)dovdbg_dovn_va + dovn::AUTO_COMMENT;
		if (id == 2)
			return (char *)dovdbg_dovn_va + dovn::EXTRA_INFO;
	}
	pr_crit("%s: return NULL\n", __func__);
	return NULL;
}

/* The id is the caller's 0..7, as the node header has eight descriptors. */
unsigned long dovdbg_base_built_get_buf_base(int id)
{
	if (!dovdbg_dovn_va) {
		pr_crit("%s: return 0\n", __func__);
		return 0;
	}
	// Descriptors are 16 bytes apart, with the size eight bytes after the base: id 3 has its base
	// at 0x10 + 48 = 0x40 and its size at 0x48.
	unsigned long base = dovn_load(dovn::BUF_BASE + 16 * (unsigned)id);
	pr_crit("%s: return %lx (%lx)\n", __func__, (unsigned long)dovdbg_dovn_va, base);
	return base;
}

unsigned long dovdbg_base_built_get_buf_size(int id)
{
	if (!dovdbg_dovn_va) {
		pr_crit("%s: return 0\n", __func__);
		return 0;
	}
	return dovn_load(dovn::BUF_SIZE + 16 * (unsigned)id);
}

// Adds the offset without a range check, so the result is meaningful only for addresses inside the
// region. Before the probe the offset is 0 and pa comes back unchanged.
unsigned long dovdbg_base_built_get_ncva(unsigned long pa)
{
	return pa + dovn_ncva_to_pa_offset;
}

void *dovdbg_region_ncva(unsigned long pa, unsigned long size)
{
	if (!dovdbg_dovn_va || !pa || !size)
		return NULL;
	// Comparing differences avoids forming pa + size, which could overflow. With a region at
	// 0x80000000 of 0x1000 bytes, pa 0x80000f00 is accepted with size 0x100 and refused with
	// 0x101. A pa exactly at the region's end passes the second test but fails the third, since
	// size is not zero here.
	if (pa < dovn_region_base || pa - dovn_region_base > dovn_region_size ||
	    size > dovn_region_size - (pa - dovn_region_base))
		return NULL;
	return (void *)dovdbg_base_built_get_ncva(pa);
}

static int dovdbg_base_built_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct device_node *rmem_np;
	struct reserved_mem *rmem;

	pr_info("%s: start\n", __func__);
	rmem_np = of_parse_phandle(dev->of_node, "memory-region", 0);
	if (!rmem_np) {
		pr_crit("%s: no such memory-region\n", __func__);
		return -ENODEV;
	}
	rmem = of_reserved_mem_lookup(rmem_np);
	of_node_put(rmem_np);
	if (!rmem) {
		pr_crit("%s: no such reserved mem of node name %s\n", __func__,
			 dev->of_node->name);
		return -ENODEV;
	}
	if (!rmem->base || !rmem->size || !READ_ONCE(rmem->priv)) {
		pr_info("%s: not ready ...\n", __func__);
		return -EPROBE_DEFER;
	}
	// The record is readable before the node is finished, so node_va is used only after the ready
	// bit has been seen.
	dovdbg_bb_param = (struct dovdbg_bb_param_t *)READ_ONCE(rmem->priv);
	/* Pairs with dov_debug's release store of the ready bit. */
	while (!(smp_load_acquire(&dovdbg_bb_param->ready) & 1))
		__sim_cpu_relax(); /* wait-for-event */

	dovn_region_base = rmem->base;
	dovn_region_size = rmem->size;
	// From here on dovn_store takes effect, which the clearing loop below relies on.
	dovdbg_dovn_va = (void *)dovdbg_bb_param->node_va;
	// The unsigned difference may wrap, and adding pa wraps it back. A node_va of
	// 0xffffff8010000000 and a base of 0x80000000 give 0xffffff7f90000000; adding pa 0x80000100
	// yields 0xffffff8010000100.
	dovn_ncva_to_pa_offset = dovdbg_bb_param->node_va - rmem->base;
	pr_info("%s: offset from va: %lx\n", __func__, (unsigned long)dovn_ncva_to_pa_offset);
	pr_info("%s: va: %llx ++ %x\n", __func__, (unsigned long long)dovdbg_bb_param->node_va,
		 (unsigned int)rmem->size);

	/*
	 * The markers describe the boot that is running: what the last boot
	 * left there was for the dump taken before this one started.
	 */
	for (unsigned long off : dovn_boot_markers)
		dovn_store(off, 0);
	dovdbg_comm_auto_comment_init();
	// Writes the member table's two physical bounds into the node, at 0x90 and 0x98.
	dovdbg_base_built_set_memtab_info((char *)dovdbg_dovn_va + dovn::MEMTAB);
	dovdbg_extra_info_built_init(); /* the probe goes on without the area */
	pr_info("%s: done\n", __func__);
	return 0;
}

// Defined in debug/dov_debug_die.cpp and declared here for the notifier block below.
int dovdbg_base_built_die_handler(struct notifier_block *nb, unsigned long action, void *data);

// Notifier chains call higher priorities first, so handlers at the default priority 0 run before
// this one.
static struct notifier_block nb_die_block = {
	.notifier_call = dovdbg_base_built_die_handler,
	.priority = -128,
};

static const struct of_device_id dovdbg_base_built_of_match[] = {
	{ .compatible = "morvane,dov_debug_built" },
	{},
};

static struct platform_driver dov_debug_built_driver = {
	.probe = dovdbg_base_built_probe,
	.driver = {
		.name = "dov_debug_base_built",
		.of_match_table = dovdbg_base_built_of_match,
	},
};

static int __init dovdbg_base_built_init(void)
{
	pr_info("%s: init\n", __func__);
	// Registered apart from the driver because the handler does not use the node: its register
	// dumps work even when no device matches or the probe defers.
	register_die_notifier(&nb_die_block);
	return platform_driver_register(&dov_debug_built_driver);
}
// This is the last initcall level, so markers set earlier in boot find no node and are dropped.
late_initcall_sync(dovdbg_base_built_init);

static void __exit __maybe_unused dovdbg_base_built_exit(void)
{
	platform_driver_unregister(&dov_debug_built_driver);
}
