// SPDX-License-Identifier: GPL-2.0
/*
 * The SoC's PCIe block as fake hardware: the four register windows of the
 * "morvane,quarna8-pcie" node, zeroed at reset, with every CPU access in the
 * ordered log. The block keeps no behaviour of its own: writes store, reads
 * return what was stored.
 */
#include <linux/init.h>
#include <linux/of.h>
#include <linux/of_address.h>
#include <linux/ioport.h>
#include <sim/pcie.h>

namespace {

sim::mmio_window *g_windows[4];
const char *const WINDOW_NAMES[4] = {"pcie-elbi", "pcie-phy", "pcie-sysreg", "pcie-pcs"};

int __init quarna_pcie_hw_init(void)
{
	struct device_node *np = of_find_compatible_node(NULL, NULL, "morvane,quarna8-pcie");
	if (!np)
		return 0;
	for (int i = 0; i < 4; i++) {
		struct resource res;
		if (of_address_to_resource(np, i, &res) == 0)
			g_windows[i] = sim::mmio_add(res.start, resource_size(&res), WINDOW_NAMES[i]);
	}
	of_node_put(np);
	return 0;
}
subsys_initcall(quarna_pcie_hw_init);

} // namespace

namespace sim {

mmio_window *pcie_window(int index)
{
	return index >= 0 && index < 4 ? g_windows[index] : nullptr;
}

} // namespace sim
