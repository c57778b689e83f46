/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The fake PCIe block of "morvane,quarna8-pcie" (tests and tools only): its
 * four register windows, in the order of the node's "reg" (control "elbi",
 * "phy", "sysreg", "pcs"), each in the ordered access log.
 */
#include <sim/phys.h>

namespace sim {

/* 0 control, 1 PHY, 2 system register, 3 PCS; NULL when the tree has no such block. */
mmio_window *pcie_window(int index);

} // namespace sim
