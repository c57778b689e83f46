// SPDX-License-Identifier: GPL-2.0
/*
 * Stand-in of the outside quarna8 PCIe host controller driver: the
 * DesignWare-based driver that holds the private record with the four
 * register regions, takes its PHY operations from the PHY module, powers
 * the link up at probe (PHY bring-up) and reports the endpoints of its node
 * ("vendor-id", "device-id", "class-code" children) to the PCI core. Unbind
 * removes the endpoints and powers the PHY down.
 */
#include <linux/module.h>
#include <linux/io.h>
#include <linux/of.h>
#include <linux/pci.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <dwc/pcie-quarna8.h>

#define MAX_ENDPOINTS 8

struct quarna_pcie_host {
	struct quarna_pcie quarna; /* first: the PHY module's view */
	struct dw_pcie pci;
	struct pci_dev *endpoints[MAX_ENDPOINTS];
	int nr_endpoints;
};

static int quarna_pcie_host_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct quarna_pcie_host *host;
	void __iomem *regions[4];
	struct device_node *child;
	u32 ch = 0;
	int i;

	host = (struct quarna_pcie_host *)devm_kzalloc(dev, sizeof(*host), GFP_KERNEL);
	if (!host)
		return -ENOMEM;
	for (i = 0; i < 4; i++) {
		regions[i] = devm_platform_ioremap_resource(pdev, i);
		if (IS_ERR(regions[i]))
			return (int)PTR_ERR(regions[i]);
	}
	of_property_read_u32(dev->of_node, "ch-num", &ch);
	host->quarna.elbi_base = regions[0];
	host->quarna.phy_base = regions[1];
	host->quarna.sysreg_base = regions[2];
	host->quarna.phy_pcs_base = regions[3];
	host->quarna.pci = &host->pci;
	host->quarna.ch_num = (int)ch;
	host->pci.dev = dev;
	platform_set_drvdata(pdev, &host->quarna);

	quarna_pcie_phy_init(&host->pci.pp);
	if (!host->quarna.phy_ops.phy_config) {
		dev_err(dev, "no PHY operations\n");
		return -ENODEV;
	}
	host->quarna.phy_ops.phy_config(&host->quarna, host->quarna.ch_num);
	dev_info(dev, "Link up\n");

	for_each_available_child_of_node(dev->of_node, child) {
		u32 vendor, device, cls = 0;
		struct pci_dev *pd;

		if (of_property_read_u32(child, "vendor-id", &vendor) ||
		    of_property_read_u32(child, "device-id", &device))
			continue;
		of_property_read_u32(child, "class-code", &cls);
		if (host->nr_endpoints == MAX_ENDPOINTS) {
			of_node_put(child);
			break;
		}
		pd = pci_add_device(dev, 1, PCI_DEVFN(host->nr_endpoints, 0), (u16)vendor, (u16)device, cls);
		if (pd)
			host->endpoints[host->nr_endpoints++] = pd;
	}
	return 0;
}

static int quarna_pcie_host_remove(struct platform_device *pdev)
{
	struct quarna_pcie *quarna = (struct quarna_pcie *)platform_get_drvdata(pdev);
	struct quarna_pcie_host *host = container_of(quarna, struct quarna_pcie_host, quarna);
	int i;

	for (i = host->nr_endpoints - 1; i >= 0; i--)
		pci_stop_and_remove_bus_device(host->endpoints[i]);
	quarna->phy_ops.all_pwrdn(quarna, quarna->ch_num);
	return 0;
}

static const struct of_device_id quarna_pcie_host_match[] = {
	{.compatible = "morvane,quarna8-pcie"},
	{},
};

static struct platform_driver quarna_pcie_host_driver = {
	.probe = quarna_pcie_host_probe,
	.remove = quarna_pcie_host_remove,
	.driver = {
		.name = "quarna-pcie",
		.owner = THIS_MODULE,
		.of_match_table = quarna_pcie_host_match,
	},
};

static int __init quarna_pcie_host_init(void)
{
	return platform_driver_register(&quarna_pcie_host_driver);
}
module_init(quarna_pcie_host_init);

static void __exit quarna_pcie_host_exit(void)
{
	platform_driver_unregister(&quarna_pcie_host_driver);
}
module_exit(quarna_pcie_host_exit);

MODULE_DESCRIPTION("quarna8 PCIe host controller (outside stand-in)");
MODULE_LICENSE("GPL v2");
