/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The fake JPEG squeezer block (tests and tools; never included by system
 * code). It exists when the booted tree has a "morvane,quarna-jsqz" node:
 * a 0x158-byte register window at the node's address (its accesses are in
 * the window's ordered log), the node's interrupt, and an IOMMU domain the
 * platform device is attached to.
 *
 * Behaviour: writing 0 then 1 to 0x9c resets the block (result, status and
 * pending registers cleared, a pending interrupt dropped); writing 1 to 0xa8
 * while 0xa0 holds 1 starts a task. Register 0x10 == 2 selects MSQZ, any
 * other value SQZ. On start the block reads its planes through the IOMMU
 * (SQZ: luma at 0x00, stride*(h-1)+w bytes; chroma at 0x04, stride*(lines-1)
 * + w rounded up to even, lines (h+1)/2 for format 0 else h; MSQZ: source at
 * 0x00, stride*(h-1)+w bytes; destination at 0x154, ceil(w/16)*ceil(h/16)
 * bytes written), where w, h come from 0x0c and the stride from 0xb0
 * (value - 0x10000, or w when 0). An access outside the mappings raises the
 * domain's fault handler and sets status bit 16. After irq_delay_ns of
 * virtual time it sets 0xa4 to 1 and raises its interrupt in hard-interrupt
 * context; writing 1 to 0xa4 clears it. Register 0x08 is not read.
 * The results (table words, 0x150, status 0xbc) appear in the registers
 * only when the interrupt is raised, as the block finishes; a reset before
 * that drops them. Results come from the queued scripts (one per start),
 * else the defaults:
 * SQZ words whose bytes count up from 1 (luma 1..64, chroma 65..128); MSQZ
 * each destination byte the mean of its 16x16 macroblock, result the sum of
 * the destination bytes.
 * Any CPU access while the "gate" clock is off or the device is runtime
 * suspended is recorded as a bad access.
 */
#include <linux/types.h>
#include <array>
#include <string>
#include <vector>

struct device;

namespace sim {

class mmio_window;

struct jsqz_script {
	bool have_words = false;
	std::array<u32, 32> words{};   /* SQZ: 0x1c..0x9b */
	u32 status = 0;                /* written to 0xbc */
	bool have_dest = false;
	std::vector<u8> dest;          /* MSQZ destination bytes (cut or zero-padded) */
	bool have_result = false;
	u32 result = 0;                /* MSQZ 0x150 */
	bool drop_irq = false;         /* the interrupt never comes */
};

struct jsqz_run {
	bool msqz;
	u32 width, height, stride, format;
	u64 src_iova, src_len;         /* luma / source */
	u64 chroma_iova, chroma_len;   /* SQZ */
	u64 dst_iova, dst_len;         /* MSQZ */
	bool faulted;
};

/* The block of the booted tree, or NULL. */
mmio_window *jsqz_window();
struct device *jsqz_device();
unsigned int jsqz_irq();
void jsqz_queue_script(const jsqz_script &s);
void jsqz_set_irq_delay_ns(u64 ns);
/* Every started task, in order. */
std::vector<jsqz_run> jsqz_runs();
/* "w4 +0x0a8 clock off" / "r4 +0x0bc suspended" lines. */
std::vector<std::string> jsqz_bad_accesses();

} // namespace sim
