/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The snapshot log's layout, shared with the outside snapk module and the
 * dump tools (a reserved-memory format: every offset, stride and width is
 * fixed), and what debug/dbg_snapshot*.cpp share.
 *
 * Lock order: none. The ring writers are lock-free (a per-CPU index taken
 * by an atomic increment); the pmsg state is serialised by the pmsg
 * device's write lock.
 */
#include <linux/types.h>
#include <linux/atomic.h>
#include <linux/debug-snapshot.h>

namespace dss {

/* In snapk's private record. */
inline constexpr unsigned long PRIV_ENABLE = 0x18;
inline constexpr unsigned long PRIV_TABLE = 0x20;
/* In the item table: the kernel-event item's enable word. */
inline constexpr unsigned long ITEM_KEVENT_ENABLE = 0x120;
/* Log descriptors: 40 bytes each, the enable word at 0x20. */
inline constexpr unsigned long LOG_ITEM_SIZE = 40;
inline constexpr unsigned long LOG_ITEM_ENABLE = 0x20;
inline constexpr int LOG_CPUS = 8;

enum ring_id { TASK, WORK, CPUIDLE, IRQ, SPINLOCK, HRTIMER, NR_RINGS };

struct ring_layout {
	int log;              /* log k: its descriptor's enable word */
	unsigned long index;  /* per-CPU index words at log_misc + index + 4c */
	unsigned long base;   /* entries at log + base + c * cpu_stride + i * entry */
	unsigned long cpu_stride;
	unsigned long entry;
	u32 entries;
};

inline constexpr ring_layout rings[NR_RINGS] = {
	{0, 0x00, 0x000000, 0xa000, 40, 1024},
	{1, 0x20, 0x050000, 0xc000, 48, 1024},
	{2, 0x40, 0x0b0000, 0x8000, 32, 1024},
	{4, 0x64, 0x104000, 0x30000, 48, 4096},
	{5, 0x84, 0x284000, 0xe000, 56, 1024},
	{6, 0xa4, 0x36c000, 0xa000, 40, 1024},
};
static_assert(rings[TASK].entry * rings[TASK].entries == rings[TASK].cpu_stride);
static_assert(rings[WORK].entry * rings[WORK].entries == rings[WORK].cpu_stride);
static_assert(rings[CPUIDLE].entry * rings[CPUIDLE].entries == rings[CPUIDLE].cpu_stride);
static_assert(rings[IRQ].entry * rings[IRQ].entries == rings[IRQ].cpu_stride);
static_assert(rings[SPINLOCK].entry * rings[SPINLOCK].entries == rings[SPINLOCK].cpu_stride);
static_assert(rings[HRTIMER].entry * rings[HRTIMER].entries == rings[HRTIMER].cpu_stride);
/* Rings do not overlap: each ends at or before the next one's base. */
static_assert(rings[TASK].base + LOG_CPUS * rings[TASK].cpu_stride <= rings[WORK].base);
static_assert(rings[WORK].base + LOG_CPUS * rings[WORK].cpu_stride <= rings[CPUIDLE].base);
static_assert(rings[CPUIDLE].base + LOG_CPUS * rings[CPUIDLE].cpu_stride <= rings[IRQ].base);
static_assert(rings[IRQ].base + LOG_CPUS * rings[IRQ].cpu_stride <= rings[SPINLOCK].base);
static_assert(rings[SPINLOCK].base + LOG_CPUS * rings[SPINLOCK].cpu_stride <= rings[HRTIMER].base);
/* Bytes from the ring base that the rings take. */
inline constexpr unsigned long LOG_SIZE = rings[HRTIMER].base + LOG_CPUS * rings[HRTIMER].cpu_stride;

/* Text types passed to snapk's hook. */
inline constexpr unsigned int HOOK_PMSG = 2;

} // namespace dss

/* The pointers taken from the region at probe (NULL until then). */
extern void *orig_snapk_base;
extern void *orig_snapk_log_misc;
extern void *orig_snapk_items;
extern void *orig_snapk_log_items;
extern void *orig_snapk_log;
extern dss_hook_fn ref_hook_func;
/* Events of CPUs at or past dss::LOG_CPUS, which have no ring. */
extern atomic_t dss_cpu_skipped;
