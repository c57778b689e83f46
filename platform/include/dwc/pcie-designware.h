/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The DesignWare PCIe core's records as its host drivers (outside this
 * system) lay them out: the port record is embedded in the controller
 * record, whose device carries the SoC driver's private record as its
 * driver data.
 */
#include <linux/device.h>

struct pcie_port {
	u64 cfg0_base;
	void __iomem *va_cfg0_base;
	u32 cfg0_size;
	int irq;
};

struct dw_pcie {
	struct device *dev;
	void __iomem *dbi_base;
	u32 num_viewport;
	struct pcie_port pp;
};

#define to_dw_pcie_from_pp(port) container_of((port), struct dw_pcie, pp)
