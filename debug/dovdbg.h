/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The crash-debug base: the shared debug node that the outside dov_debug
 * module builds in its reserved region, and what its files share.
 *
 * Lock order: exin_item_lock and keyorder_lock (extra information) are
 * leaves, taken one at a time with interrupts off; dov_avc_lock (AVC log)
 * is a leaf too. Markers are single stores from any context; the
 * auto-comment slots, lists and mask are written only by the capture,
 * which log_store() runs under logbuf_lock; the class counters are atomics.
 */
#include <linux/types.h>
#include <linux/dov_debug_built.h>

/* Offsets in the shared debug node (a reserved-memory format shared with outside tools). */
namespace dovn {
inline constexpr unsigned long BUF_BASE = 0x10; /* + 16 x id */
inline constexpr unsigned long BUF_SIZE = 0x18; /* + 16 x id */
inline constexpr int BUF_NR = 8;
inline constexpr unsigned long MEMTAB = 0x90;
inline constexpr unsigned long TASK_IN_PM_SUSPEND = 0x6d8;
inline constexpr unsigned long TASK_IN_SYS_REBOOT = 0x6e0;
inline constexpr unsigned long TASK_IN_SYS_SHUTDOWN = 0x6e8;
inline constexpr unsigned long TASK_IN_DEV_SHUTDOWN = 0x6f0;
inline constexpr unsigned long TASK_IN_SOFT_LOCKUP = 0x700;
inline constexpr unsigned long CPU_IN_SOFT_LOCKUP = 0x708;
inline constexpr unsigned long UNFROZEN_TASK = 0x720;
inline constexpr unsigned long UNFROZEN_TASK_COUNT = 0x728;
inline constexpr unsigned long SYNC_IRQ_TASK = 0x730;
inline constexpr unsigned long SYNC_IRQ_NUM = 0x738;
inline constexpr unsigned long SYNC_IRQ_NAME = 0x740;
inline constexpr unsigned long SYNC_IRQ_DESC = 0x748;
inline constexpr unsigned long SYNC_IRQ_THREADED = 0x750;
inline constexpr unsigned long SYNC_IRQ_THREADS_ACTIVE = 0x758;
inline constexpr unsigned long AUTO_COMMENT = 0x818;
inline constexpr unsigned long AUTO_COMMENT_SIZE = 41192;
inline constexpr unsigned long EXTRA_INFO = 0xa900;
} // namespace dovn

/* The hand-over record dov_debug publishes as the region's private data. */
struct dovdbg_bb_param_t {
	u64 node_va;
	u8 ready; /* bit 0: the node is built (release store) */
};

/* The node, NULL until the probe found it (debug/dov_debug_base.cpp). */
extern void *dovdbg_dovn_va;
extern u64 dovn_ncva_to_pa_offset;
extern unsigned long sea_incorrect_addr;
/* The reserved region behind the node: what read-back values are checked against. */
extern phys_addr_t dovn_region_base;
extern phys_addr_t dovn_region_size;

/*
 * The node-mapping address of [pa, pa + size) when all of it lies in the
 * region, else NULL: descriptors read back after a reset are untrusted.
 */
void *dovdbg_region_ncva(unsigned long pa, unsigned long size);

/* Auto-comment area (node + 0x818), offsets from its start. */
namespace dovac {
inline constexpr u32 START_MAGIC = 0xcafecafe;
inline constexpr u32 END_MAGIC = 0x00c0ffee;
inline constexpr size_t OFF_START = 0x00;
inline constexpr size_t OFF_MASK = 0x04;
inline constexpr size_t OFF_FAULT_NR = 0x08;
inline constexpr size_t OFF_FAULT_LIST = 0x10;
inline constexpr size_t OFF_ORDER_NR = 0x18;
inline constexpr size_t OFF_ORDER_LIST = 0x1c;
inline constexpr size_t OFF_SLOTS = 0x44;
inline constexpr size_t SLOT_SIZE = 4112;
inline constexpr size_t SLOT_TEXT = 4096;
inline constexpr size_t OFF_END = 0xa0e4;
inline constexpr int CLASS_NR = 10;
} // namespace dovac

/* One class slot of the area: 12 reserved bytes, used count, text. */
struct dovdbg_comm_slot {
	u8 reserved[12];
	u32 used;
	char text[dovac::SLOT_TEXT];
} __packed;

struct dovdbg_comm_area {
	u32 magic;
	u32 mask;
	u32 fault_nr;
	u32 reserved;
	u64 fault_list;
	u32 order_nr;
	u32 order_list[dovac::CLASS_NR];
	struct dovdbg_comm_slot slot[dovac::CLASS_NR];
	u32 end_magic;
} __packed;

static_assert(sizeof(struct dovdbg_comm_slot) == dovac::SLOT_SIZE);
static_assert(offsetof(struct dovdbg_comm_slot, used) == 12);
static_assert(offsetof(struct dovdbg_comm_area, mask) == dovac::OFF_MASK);
static_assert(offsetof(struct dovdbg_comm_area, fault_nr) == dovac::OFF_FAULT_NR);
static_assert(offsetof(struct dovdbg_comm_area, fault_list) == dovac::OFF_FAULT_LIST);
static_assert(offsetof(struct dovdbg_comm_area, order_nr) == dovac::OFF_ORDER_NR);
static_assert(offsetof(struct dovdbg_comm_area, order_list) == dovac::OFF_ORDER_LIST);
static_assert(offsetof(struct dovdbg_comm_area, slot) == dovac::OFF_SLOTS);
static_assert(offsetof(struct dovdbg_comm_area, end_magic) == dovac::OFF_END);
static_assert(sizeof(struct dovdbg_comm_area) <= dovn::AUTO_COMMENT_SIZE);

/* Extra-information area (node + 0xa900), offsets from its start. */
namespace dovexin {
inline constexpr size_t OFF_VERSION = 0x0c;
inline constexpr u32 VERSION_READY = 0x10001;
inline constexpr size_t OFF_SLOTS = 0x10;
inline constexpr size_t SLOT_DESC_SIZE = 24;
inline constexpr int SLOT_NR = 8;
inline constexpr int SEARCH_SLOTS = 4; /* only these hold keys the kernel looks for */
inline constexpr size_t KEY_LEN = 16;
inline constexpr size_t VALUE_MAX = 1008; /* longest value the kernel builds */
inline constexpr size_t UNFZ_KEEP = 239;  /* of the old UNFZ text kept behind a new entry */
inline constexpr unsigned int TRACE_MAX = 128;
inline constexpr unsigned long KERNEL_VA_START = 0xffffff8000000000UL;
} // namespace dovexin
