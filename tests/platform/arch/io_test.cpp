/*
 * Checks the simulated memory-mapped I/O layer: accessors such as writel, barriers, device hooks,
 * and the mapping calls ioremap and memremap. A test registers a window, maps it, drives it
 * through the returned pointer, then reads the window's access log or its stored registers. The
 * fixture sets up one window for each of its tests, and registration has to come before ioremap.
 * Memory given to phys_map takes the other path, where the same accessors touch plain bytes and
 * log nothing.
 */
#include <gtest/gtest.h>

#include <linux/kernel.h>
#include <linux/io.h>
#include <asm/barrier.h>
#include <sim/phys.h>
#include <sim/printk.h>

namespace {

constexpr phys_addr_t REGS = 0x12340000;

class MmioTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		win = sim::mmio_add(REGS, 0x158, "sqz");
		ASSERT_NE(win, nullptr);
		regs = ioremap(REGS, 0x158);
		ASSERT_NE(regs, nullptr);
	}
	void TearDown() override { sim::mmio_remove(win); }

	// win is the device side, where the log and the hooks live; regs is the pointer the accessors
	// are given.
	sim::mmio_window *win = nullptr;
	void __iomem *regs = nullptr;
};

TEST_F(MmioTest, access_log_keeps_program_order_with_barriers)
{
	u8 __iomem *r = (u8 __iomem *)regs;
	writel_relaxed(0x1, r + 0x10);
	wmb();
	writel(0xdeadbeef, r + 0x14);
	writeb(0x7f, r + 0x20);
	writew(0xbeef, r + 0x22);
	writeq(0x0123456789abcdefULL, r + 0x28);
	dma_rmb();
	u32 v = readl(r + 0x14);
	u64 q = readq_relaxed(r + 0x28);
	isb();
	EXPECT_EQ(v, 0xdeadbeefu);
	EXPECT_EQ(q, 0x0123456789abcdefULL);
	// Each line holds the direction and width in bytes, with an r after it for a relaxed access,
	// then offset and value; barriers get a b line. Five writes, two reads and three barriers make
	// the ten entries counted below.
	EXPECT_EQ(win->log_text(),
		  "w4r +0x010 0x00000001\n"
		  "b wmb\n"
		  "w4 +0x014 0xdeadbeef\n"
		  "w1 +0x020 0x7f\n"
		  "w2 +0x022 0xbeef\n"
		  "w8 +0x028 0x0123456789abcdef\n"
		  "b dma_rmb\n"
		  "r4 +0x014 0xdeadbeef\n"
		  "r8r +0x028 0x0123456789abcdef\n"
		  "b isb\n");
	std::vector<sim::mmio_access> log = win->log();
	ASSERT_EQ(log.size(), 10u);
	EXPECT_EQ(log[2].addr, REGS + 0x14);
	EXPECT_EQ(log[2].op, 'w');
	EXPECT_FALSE(log[2].relaxed);
	for (size_t i = 1; i < log.size(); i++)
		EXPECT_LT(log[i - 1].seq, log[i].seq);

	win->clear_log();
	EXPECT_TRUE(win->log().empty());
	(void)ioread32(r + 0x10);
	EXPECT_EQ(win->log_text(), "r4 +0x010 0x00000001\n");
}

TEST_F(MmioTest, hooks_play_the_device)
{
	u8 __iomem *r = (u8 __iomem *)regs;
	/* Status at 0x4: write-one-to-clear; a write of bit 0 to 0x0 (start) raises status bit 0. */
	win->set_write_hook([](sim::mmio_window &w, u32 off, unsigned width, u64 value) {
		if (off == 0x4) {
			// Writing 1 while the status is 1 gives 1 & ~1 = 0; the early return keeps the written
			// value itself from being stored.
			w.set_reg(0x4, w.reg(0x4) & ~(u32)value);
			return;
		}
		w.store(off, width, value);
		if (off == 0x0 && (value & 1))
			w.set_reg(0x4, w.reg(0x4) | 1);
	});
	int reads = 0;
	win->set_read_hook([&reads](sim::mmio_window &w, u32 off, unsigned width) {
		reads++;
		return w.load(off, width);
	});
	writel(1, r + 0x0);
	EXPECT_EQ(readl(r + 0x4), 1u);
	writel(1, r + 0x4);
	EXPECT_EQ(readl(r + 0x4), 0u);
	// Two readl calls give two; the w.reg calls inside the write hook do not go through the read
	// hook.
	EXPECT_EQ(reads, 2);
	EXPECT_EQ(win->log_text(),
		  "w4 +0x000 0x00000001\n"
		  "r4 +0x004 0x00000001\n"
		  "w4 +0x004 0x00000001\n"
		  "r4 +0x004 0x00000000\n");
}

TEST_F(MmioTest, string_copies_use_arm64_access_widths)
{
	u8 __iomem *r = (u8 __iomem *)regs;
	u8 src[21];
	for (int i = 0; i < 21; i++)
		src[i] = (u8)(i + 1);
	memcpy_toio(r + 0x41, src, sizeof(src)); /* 7 bytes to alignment, one quad, 6 bytes */
	std::vector<sim::mmio_access> log = win->log();
	ASSERT_EQ(log.size(), 7u + 1u + 6u);
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(log[i].width, 1);
	EXPECT_EQ(log[7].width, 8);
	EXPECT_EQ(log[7].offset, 0x48u);
	EXPECT_EQ(log[8].width, 1);

	// The quad carries src[7] to src[14], values 8 to 15, with the lowest address in the lowest
	// byte.
	EXPECT_EQ(log[7].value, 0x0f0e0d0c0b0a0908ULL);

	u8 back[21] = {};
	win->clear_log();
	memcpy_fromio(back, r + 0x41, sizeof(back));
	EXPECT_EQ(memcmp(back, src, sizeof(src)), 0);
	EXPECT_EQ(win->log().size(), 14u);

	memset_io(r + 0x80, 0xab, 16);
	EXPECT_EQ(win->load(0x80, 8), 0xababababababababULL);
	EXPECT_EQ(win->load(0x88, 8), 0xababababababababULL);
}

TEST_F(MmioTest, device_barriers_reach_every_window_log)
{
	sim::mmio_window *other = sim::mmio_add(0x20000000, 0x100, "other");
	ASSERT_NE(other, nullptr);
	void __iomem *o = ioremap(0x20000000, 0x100);
	writel(5, o);
	mb();
	writel(6, regs);
	// The barrier appears in both logs, while each write appears in its own window's log.
	EXPECT_EQ(other->log_text(), "w4 +0x000 0x00000005\nb mb\n");
	EXPECT_EQ(win->log_text(), "b mb\nw4 +0x000 0x00000006\n");
	/* smp_* barriers order CPUs only: not in the log */
	smp_mb();
	smp_wmb();
	EXPECT_EQ(win->log().size(), 2u);
	sim::mmio_remove(other);
	for (const sim::mmio_access &a : sim::mmio_log())
		EXPECT_NE(a.window, other);
}

using MmioDeathTest = MmioTest;

// The access covers 0x156 to 0x159 and the window ends at 0x158. The offset is also unaligned, yet
// the expected message is the out-of-window one.
TEST_F(MmioDeathTest, access_past_the_window_dies)
{
	u8 __iomem *r = (u8 __iomem *)regs;
	EXPECT_DEATH({
		sim::set_console(true);
		writel(1, r + 0x156);
	}, "out-of-window");
}

TEST_F(MmioDeathTest, unaligned_register_access_dies)
{
	u8 __iomem *r = (u8 __iomem *)regs;
	EXPECT_DEATH({
		sim::set_console(true);
		(void)readl(r + 0x2);
	}, "unaligned");
}

TEST(IoremapTest, maps_registered_ranges_only)
{
	EXPECT_EQ(ioremap(0x50000000, 0x10), nullptr);
	sim::mmio_window *w = sim::mmio_add(0x50000000, 0x40, "w");
	ASSERT_NE(w, nullptr);
	EXPECT_EQ(ioremap(0x50000000, 0x41), nullptr);       /* runs past the window */
	u8 __iomem *mid = (u8 __iomem *)ioremap(0x50000010, 0x10);
	ASSERT_NE(mid, nullptr);
	writel(0x55, mid);
	EXPECT_EQ(w->reg(0x10), 0x55u);
	// The new range would share the window's last four bytes, 0x3c to 0x3f.
	EXPECT_EQ(sim::mmio_add(0x5000003c, 0x10, "overlap"), nullptr);
	sim::mmio_remove(w);
}

TEST(MemremapTest, reserved_range_shares_bytes_with_its_physical_backing)
{
	std::vector<u8> backing(0x2000);
	ASSERT_EQ(sim::phys_map(0xB8000000, backing.size(), backing.data()), backing.data());
	u8 *p = (u8 *)memremap(0xB8000100, 0x100, MEMREMAP_WB);
	ASSERT_EQ(p, backing.data() + 0x100);
	p[0] = 0x42;
	EXPECT_EQ(*(u8 *)phys_to_virt(0xB8000100), 0x42);
	EXPECT_EQ(virt_to_phys(p + 3), 0xB8000103u);
	/* plain (non-window) memory: readl/writel are ordinary accesses, nothing logged */
	size_t before = sim::mmio_log().size();
	writel(0x01020304, p + 8);
	EXPECT_EQ(readl(p + 8), 0x01020304u);
	EXPECT_EQ(sim::mmio_log().size(), before);
	EXPECT_EQ(memremap(0xB8001f00, 0x200, MEMREMAP_WB), nullptr); /* past the range */
	EXPECT_EQ(memremap(0xB8000000, 0x10, 0), nullptr);
	// Unmapped while backing is still alive, since the mapping points into the vector's storage.
	sim::phys_unmap(0xB8000000);
	EXPECT_EQ(phys_to_virt(0xB8000100), nullptr);
}

} // namespace
