/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Device register access (arm64 asm/io.h with the asm-generic ioread/iowrite
 * forms).
 *
 * Every access to a register window (sim/phys.h mmio_add) is logged with its
 * address, width, value and direction, in order with the device barriers,
 * and may be played by the window's hooks; accesses to other memory (a
 * memremap'd reserved region, say) are plain volatile accesses. As on arm64,
 * readX() orders later reads after the device read and writeX() orders
 * earlier stores before the device write; the _relaxed and __raw_ forms do not.
 * Register accesses must be naturally aligned and inside their window.
 */
#include <linux/types.h>
#include <asm/barrier.h>
#include <asm/page.h>

u64 __sim_mmio_read(const volatile void __iomem *addr, unsigned width, bool relaxed);
void __sim_mmio_write(volatile void __iomem *addr, unsigned width, u64 value, bool relaxed);

static inline u8 __raw_readb(const volatile void __iomem *addr) { return (u8)__sim_mmio_read(addr, 1, true); }
static inline u16 __raw_readw(const volatile void __iomem *addr) { return (u16)__sim_mmio_read(addr, 2, true); }
static inline u32 __raw_readl(const volatile void __iomem *addr) { return (u32)__sim_mmio_read(addr, 4, true); }
static inline u64 __raw_readq(const volatile void __iomem *addr) { return __sim_mmio_read(addr, 8, true); }
static inline void __raw_writeb(u8 v, volatile void __iomem *addr) { __sim_mmio_write(addr, 1, v, true); }
static inline void __raw_writew(u16 v, volatile void __iomem *addr) { __sim_mmio_write(addr, 2, v, true); }
static inline void __raw_writel(u32 v, volatile void __iomem *addr) { __sim_mmio_write(addr, 4, v, true); }
static inline void __raw_writeq(u64 v, volatile void __iomem *addr) { __sim_mmio_write(addr, 8, v, true); }

/* Little-endian registers on a little-endian CPU: no swapping. */
static inline u8 readb_relaxed(const volatile void __iomem *addr) { return __raw_readb(addr); }
static inline u16 readw_relaxed(const volatile void __iomem *addr) { return __raw_readw(addr); }
static inline u32 readl_relaxed(const volatile void __iomem *addr) { return __raw_readl(addr); }
static inline u64 readq_relaxed(const volatile void __iomem *addr) { return __raw_readq(addr); }
static inline void writeb_relaxed(u8 v, volatile void __iomem *addr) { __raw_writeb(v, addr); }
static inline void writew_relaxed(u16 v, volatile void __iomem *addr) { __raw_writew(v, addr); }
static inline void writel_relaxed(u32 v, volatile void __iomem *addr) { __raw_writel(v, addr); }
static inline void writeq_relaxed(u64 v, volatile void __iomem *addr) { __raw_writeq(v, addr); }

static inline u8 readb(const volatile void __iomem *addr) { return (u8)__sim_mmio_read(addr, 1, false); }
static inline u16 readw(const volatile void __iomem *addr) { return (u16)__sim_mmio_read(addr, 2, false); }
static inline u32 readl(const volatile void __iomem *addr) { return (u32)__sim_mmio_read(addr, 4, false); }
static inline u64 readq(const volatile void __iomem *addr) { return __sim_mmio_read(addr, 8, false); }
static inline void writeb(u8 v, volatile void __iomem *addr) { __sim_mmio_write(addr, 1, v, false); }
static inline void writew(u16 v, volatile void __iomem *addr) { __sim_mmio_write(addr, 2, v, false); }
static inline void writel(u32 v, volatile void __iomem *addr) { __sim_mmio_write(addr, 4, v, false); }
static inline void writeq(u64 v, volatile void __iomem *addr) { __sim_mmio_write(addr, 8, v, false); }

/* Code tests for these with #ifdef, as the kernel defines them as macros. */
#define readq readq
#define writeq writeq
#define readq_relaxed readq_relaxed
#define writeq_relaxed writeq_relaxed

static inline u8 ioread8(const volatile void __iomem *addr) { return readb(addr); }
static inline u16 ioread16(const volatile void __iomem *addr) { return readw(addr); }
static inline u32 ioread32(const volatile void __iomem *addr) { return readl(addr); }
static inline void iowrite8(u8 v, volatile void __iomem *addr) { writeb(v, addr); }
static inline void iowrite16(u16 v, volatile void __iomem *addr) { writew(v, addr); }
static inline void iowrite32(u32 v, volatile void __iomem *addr) { writel(v, addr); }

/* arm64's string forms: bytes up to 8-byte alignment, then 64-bit accesses, then bytes. */
void memcpy_fromio(void *to, const volatile void __iomem *from, size_t count);
void memcpy_toio(volatile void __iomem *to, const void *from, size_t count);
void memset_io(volatile void __iomem *dst, int c, size_t count);

/*
 * Maps a physical range for device access: a register window or a range of
 * the physical-address arena. NULL (with a warning) for a range nothing
 * backs or one that ordinary kernel memory holds.
 */
void __iomem *ioremap(phys_addr_t phys_addr, size_t size);
void __iomem *ioremap_wc(phys_addr_t phys_addr, size_t size);
void __iomem *ioremap_cache(phys_addr_t phys_addr, size_t size);
#define ioremap_nocache ioremap
#define ioremap_wt ioremap
void iounmap(volatile void __iomem *addr);
