// SPDX-License-Identifier: GPL-2.0
/*
 * The quarna8 PCIe PHY programming. The host controller driver calls
 * quarna_pcie_phy_init() once; it installs the four PHY operations into the
 * driver's private record, and the driver runs them when it powers the link
 * up or down, under its own serialisation. This module keeps no state.
 *
 * Every write is ordered after the previous ones and every read of a
 * read-modify-write is ordered before later accesses: the non-relaxed
 * accessors give both.
 */
#include <linux/module.h>
#include <linux/delay.h>
#include <linux/io.h>
#include <linux/pci.h>
#include <linux/printk.h>
#include <dwc/pcie-quarna8.h>

/* Control region: the PHY reset words. */
#define PCIE_PHY_RESET0 0x288
#define PCIE_PHY_RESET1 0x28C
#define PCIE_PHY_RESET2 0x290
#define PCIE_PHY_RESET3 0x294

/* PHY region. */
#define PCIE_PHY_PWRDN0 0x080
#define PCIE_PHY_PWRDN1 0x15C

/* System-register region. */
#define PCIE_SYSREG_PHY_CTRL0 0x000
#define PCIE_SYSREG_PHY_CTRL1 0x00C

/* PCS region. */
#define PCIE_PCS_CTRL0 0x0F8
#define PCIE_PCS_CTRL1 0x100
#define PCIE_PCS_CTRL2 0x104

#define PCIE_RX_ELECIDLE 0xEC

static const u8 quarna_pcie_phy_table[128] = {
	0x01, 0xE1, 0x05, 0x00, 0x88, 0x88, 0x88, 0x0C, /* 000 */
	0x91, 0x45, 0x65, 0x24, 0x33, 0x18, 0xE3, 0xFC, /* 020 */
	0xD8, 0x05, 0xE6, 0x80, 0x00, 0x00, 0x00, 0x00, /* 040 */
	0x60, 0x11, 0x01, 0xA0, 0x10, 0x04, 0x27, 0x88, /* 060 */
	0xC0, 0xFF, 0x9B, 0x52, 0x22, 0x30, 0x4F, 0xDC, /* 080 */
	0x40, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x80, /* 0A0 */
	0x31, 0x40, 0x37, 0x99, 0x85, 0x00, 0xC0, 0xFF, /* 0C0 */
	0xFF, 0x3F, 0x8C, 0xC8, 0x02, 0x01, 0x88, 0x80, /* 0E0 */
	0x06, 0x90, 0x6C, 0x66, 0x09, 0x60, 0x42, 0x48, /* 100 */
	0xC8, 0x50, 0x0E, 0x33, 0x58, 0xE7, 0x20, 0x22, /* 120 */
	0x80, 0x38, 0x05, 0x85, 0x00, 0x00, 0x00, 0x7E, /* 140 */
	0x00, 0x00, 0x55, 0x15, 0xAC, 0xAA, 0x3E, 0x00, /* 160 */
	0x00, 0x00, 0x20, 0x3F, 0x00, 0x03, 0x40, 0x00, /* 180 */
	0x10, 0x07, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, /* 1A0 */
	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, /* 1C0 */
	0x05, 0x85, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, /* 1E0 */
};

static void update_bits(void __iomem *reg, u32 clear, u32 set)
{
	writel((readl(reg) & ~clear) | set, reg);
}

static void quarna_phy_check_rx_elecidle(void __iomem *base, int val)
{
	update_bits((u8 __iomem *)base + PCIE_RX_ELECIDLE, 1u << 3, (val ? 1u : 0u) << 3);
}

static void quarna_phy_all_pwrdn(void *ctx, int channel)
{
	struct quarna_pcie *quarna = (struct quarna_pcie *)ctx;
	u8 __iomem *phy = (u8 __iomem *)quarna->phy_base;
	u8 __iomem *pcs = (u8 __iomem *)quarna->phy_pcs_base;

	if (channel == 1)
		return;
	writel(0xFE, phy + PCIE_PHY_PWRDN1);
	writel(0xC1, phy + PCIE_PHY_PWRDN0);
	update_bits(pcs + PCIE_PCS_CTRL1, 0, 1u << 6);
	update_bits(pcs + PCIE_PCS_CTRL2, 0, 1u << 7);
}

static void quarna_phy_all_pwrdn_clear(void *ctx, int channel)
{
	struct quarna_pcie *quarna = (struct quarna_pcie *)ctx;
	u8 __iomem *phy = (u8 __iomem *)quarna->phy_base;
	u8 __iomem *pcs = (u8 __iomem *)quarna->phy_pcs_base;
	u8 __iomem *sysreg = (u8 __iomem *)quarna->sysreg_base;

	if (channel == 1)
		return;
	update_bits(sysreg + PCIE_SYSREG_PHY_CTRL1, 0, 1u << 12);
	update_bits(pcs + PCIE_PCS_CTRL1, 1u << 6, 0);
	update_bits(pcs + PCIE_PCS_CTRL2, 1u << 7, 0);
	writel(0xC0, phy + PCIE_PHY_PWRDN0);
	writel(0x7E, phy + PCIE_PHY_PWRDN1);
}

static void quarna_pcie_phy_config(void *ctx, int channel)
{
	struct quarna_pcie *quarna = (struct quarna_pcie *)ctx;
	u8 __iomem *elbi = (u8 __iomem *)quarna->elbi_base;
	u8 __iomem *phy = (u8 __iomem *)quarna->phy_base;
	u8 __iomem *sysreg = (u8 __iomem *)quarna->sysreg_base;
	u8 __iomem *pcs = (u8 __iomem *)quarna->phy_pcs_base;
	static const u32 resets[] = {PCIE_PHY_RESET0, PCIE_PHY_RESET2, PCIE_PHY_RESET3, PCIE_PHY_RESET1};
	unsigned int i;

	update_bits(sysreg + PCIE_SYSREG_PHY_CTRL0, 0, 1u << 1);
	update_bits(sysreg + PCIE_SYSREG_PHY_CTRL1, 0xFEu, 0x0Cu);
	update_bits(sysreg + PCIE_SYSREG_PHY_CTRL1, 0, 1u << 12);

	/* Pulse every PHY reset, then release the first. */
	for (i = 0; i < ARRAY_SIZE(resets); i++)
		writel(1, elbi + resets[i]);
	udelay(10);
	for (i = 0; i < ARRAY_SIZE(resets); i++)
		writel(0, elbi + resets[i]);
	udelay(10);
	writel(1, elbi + PCIE_PHY_RESET0);

	for (i = 0; i < ARRAY_SIZE(quarna_pcie_phy_table); i++)
		writel(quarna_pcie_phy_table[i], phy + i * 4);

	writel(0x70, pcs + PCIE_PCS_CTRL0);
	writel(0x87, pcs + PCIE_PCS_CTRL1);
	writel(0x50, pcs + PCIE_PCS_CTRL2);

	update_bits(sysreg + PCIE_SYSREG_PHY_CTRL1, 1u << 1, 1u << 4);
	udelay(1000);

	writel(1, elbi + PCIE_PHY_RESET2);
	writel(1, elbi + PCIE_PHY_RESET3);
	writel(1, elbi + PCIE_PHY_RESET1);
	udelay(5000);
}

/* One-time-programmable trim: nothing to do on this revision, and not installed. */
void quarna_pcie_phy_otp_config(void *phy_base_regs, int channel)
{
}

void quarna_pcie_phy_init(struct pcie_port *pp)
{
	struct dw_pcie *pci = to_dw_pcie_from_pp(pp);
	struct quarna_pcie *quarna = (struct quarna_pcie *)dev_get_drvdata(pci->dev);

	dev_info(pci->dev, "Initialize PHY functions.\n");
	quarna->phy_ops.check_rx_elecidle = quarna_phy_check_rx_elecidle;
	quarna->phy_ops.all_pwrdn = quarna_phy_all_pwrdn;
	quarna->phy_ops.all_pwrdn_clear = quarna_phy_all_pwrdn_clear;
	quarna->phy_ops.phy_config = quarna_pcie_phy_config;
}
EXPORT_SYMBOL(quarna_pcie_phy_init);

static void quarna_pcie_quirks(struct pci_dev *pdev)
{
	device_disable_async_suspend(&pdev->dev);
	pr_info("[%s] async suspend disabled\n", __func__);
}
DECLARE_PCI_FIXUP_FINAL(PCI_ANY_ID, PCI_ANY_ID, quarna_pcie_quirks);

MODULE_DESCRIPTION("Morvane PCIe host controller driver");
MODULE_LICENSE("GPL v2");
