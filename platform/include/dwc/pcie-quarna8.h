/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The quarna8 PCIe host driver's private record (the driver is outside this
 * system; the layout is its own). The PHY module relies on the four region
 * pointers leading the record in this order and on the four operation
 * slots, in this order, later in it.
 */
#include <dwc/pcie-designware.h>

struct quarna_pcie_phy_ops {
	void (*check_rx_elecidle)(void __iomem *base, int val);
	void (*all_pwrdn)(void *ctx, int channel);
	void (*all_pwrdn_clear)(void *ctx, int channel);
	void (*phy_config)(void *ctx, int channel);
};

struct quarna_pcie {
	void __iomem *elbi_base;    /* control region: reset words */
	void __iomem *phy_base;     /* PHY table and power-down registers */
	void __iomem *sysreg_base;  /* PHY control words */
	void __iomem *phy_pcs_base; /* PCS registers */
	struct dw_pcie *pci;
	int ch_num;
	int state;
	struct quarna_pcie_phy_ops phy_ops;
};

/* The PHY module's export: installs its operations into pp's private record. */
void quarna_pcie_phy_init(struct pcie_port *pp);
