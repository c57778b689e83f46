// The PCIe PHY module: its bring-up against a golden register log, the
// power-down pair, the electrical-idle bit and the PCI fixup.
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <linux/device.h>
#include <linux/of.h>
#include <linux/of_platform.h>
#include <linux/pci.h>
#include <dwc/pcie-quarna8.h>
#include <sim/boot.h>
#include <sim/pcie.h>
#include <sim/phys.h>
#include <sim/printk.h>

namespace {

// These are the indexes passed to sim::pcie_window(), so their order has to follow the simulator's
// numbering of the windows.
enum { ELBI, PHY, SYSREG, PCS };

int logged(const std::string &needle)
{
	int n = 0;
	for (const sim::log_record &r : sim::log_records())
		n += r.text.find(needle) != std::string::npos;
	return n;
}

/* Every access to the four windows, in order, each line led by its window. */
std::string pcie_log()
{
	std::string out;
	for (const sim::mmio_access &a : sim::mmio_log()) {
		// rfind with position 0 tests for a prefix only. Accesses that belong to no window, or to
		// one of another device, are left out.
		if (!a.window || a.window->name().rfind("pcie-", 0) != 0)
			continue;
		out += a.window->name() + " " + sim::to_string(a) + "\n";
	}
	return out;
}

// Leaves the host module unloaded after boot, so a test can clear the register log or add a PCI
// device before load_host() starts the bring-up. Only load_host() fills pdev and quarna.
class PciePhy : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
	}

	void load_host()
	{
		ASSERT_EQ(sim::module_modprobe("pcie_quarna8_host"), 0);
		struct device_node *np = of_find_compatible_node(NULL, NULL, "morvane,quarna8-pcie");
		ASSERT_NE(np, nullptr);
		pdev = of_find_device_by_node(np);
		of_node_put(np);
		ASSERT_NE(pdev, nullptr);
		quarna = (struct quarna_pcie *)dev_get_drvdata(&pdev->dev);
		ASSERT_NE(quarna, nullptr);
	}

	static u32 reg(int win, u32 off) { return sim::pcie_window(win)->reg(off); }

	struct platform_device *pdev = nullptr;
	struct quarna_pcie *quarna = nullptr;
};

} // namespace

TEST_F(PciePhy, bring_up_matches_the_golden_register_log)
{
	// Cleared just before the load, so that the log starts with the first access of the bring-up.
	sim::mmio_log_clear();
	load_host();
	EXPECT_EQ(logged("Initialize PHY functions."), 1);
	std::ifstream f(std::string(Q8_SOURCE_DIR) + "/tests/modules/platform/pcie/phy_bringup.golden");
	ASSERT_TRUE(f) << "missing golden log";
	std::stringstream golden;
	golden << f.rdbuf();
	// The comparison is exact, so an added, dropped or reordered access fails here even if the
	// registers end up the same. The reads of single registers below then check the final state.
	EXPECT_EQ(pcie_log(), golden.str());

	EXPECT_EQ(reg(SYSREG, 0x000), 0x2u);
	EXPECT_EQ(reg(SYSREG, 0x00C), 0x101Cu);
	for (u32 off : {0x288u, 0x28Cu, 0x290u, 0x294u})
		EXPECT_EQ(reg(ELBI, off), 1u) << std::hex << off;
	EXPECT_EQ(reg(PHY, 0x000), 0x01u);
	EXPECT_EQ(reg(PHY, 0x15C), 0x7Eu);
	EXPECT_EQ(reg(PHY, 0x1FC), 0x00u);
	EXPECT_EQ(reg(PCS, 0x0F8), 0x70u);
	EXPECT_EQ(reg(PCS, 0x100), 0x87u);
	EXPECT_EQ(reg(PCS, 0x104), 0x50u);
}

TEST_F(PciePhy, power_down_sets_and_clear_restores_the_pcs_bits)
{
	load_host();
	// Power-down sets single bits on top of the bring-up values: bit 6 takes PCS 0x100 from 0x87
	// to 0xC7, and bit 7 takes PCS 0x104 from 0x50 to 0xD0 and PHY 0x15C from 0x7E to 0xFE.
	quarna->phy_ops.all_pwrdn(quarna, 0);
	EXPECT_EQ(reg(PCS, 0x100), 0xC7u);
	EXPECT_EQ(reg(PCS, 0x104), 0xD0u);
	EXPECT_EQ(reg(PHY, 0x15C), 0xFEu);
	EXPECT_EQ(reg(PHY, 0x080), 0xC1u);

	// The clear must lead back to the exact values of the bring-up, so both calls can be repeated
	// in pairs without drift.
	quarna->phy_ops.all_pwrdn_clear(quarna, 0);
	EXPECT_EQ(reg(PCS, 0x100), 0x87u);
	EXPECT_EQ(reg(PCS, 0x104), 0x50u);
	EXPECT_EQ(reg(PHY, 0x080), 0xC0u);
	EXPECT_EQ(reg(PHY, 0x15C), 0x7Eu);
	EXPECT_EQ(reg(SYSREG, 0x00C), 0x101Cu);
}

TEST_F(PciePhy, channel_one_touches_no_register)
{
	load_host();
	// Drops the accesses of the bring-up, so an empty log afterwards means that neither call even
	// read a register.
	sim::mmio_log_clear();
	quarna->phy_ops.all_pwrdn(quarna, 1);
	quarna->phy_ops.all_pwrdn_clear(quarna, 1);
	EXPECT_EQ(pcie_log(), "");
}

TEST_F(PciePhy, rx_elecidle_changes_only_bit_three)
{
	load_host();
	sim::mmio_window *pcs = sim::pcie_window(PCS);
	// Setting and clearing start from registers with the other bits all ones, which catches a
	// write that loses them. The last two rows start from zero and from bit 3 already set, where
	// setting must add nothing else.
	struct {
		u32 before;
		int val;
		u32 after;
	} rows[] = {
		{0xFFFFFFF7u, 1, 0xFFFFFFFFu},
		{0xFFFFFFFFu, 0, 0xFFFFFFF7u},
		{0x00000000u, 1, 0x00000008u},
		{0x00000008u, 1, 0x00000008u},
	};
	for (const auto &r : rows) {
		pcs->set_reg(0xEC, r.before);
		quarna->phy_ops.check_rx_elecidle(quarna->phy_pcs_base, r.val);
		EXPECT_EQ(pcs->reg(0xEC), r.after) << std::hex << r.before << " val " << r.val;
	}
}

TEST_F(PciePhy, fixup_disables_async_suspend_once_per_device_while_loaded)
{
	/* Before the module: the PCI core's default stays. */
	struct pci_dev *early = pci_add_device(nullptr, 2, 0, 0x1234, 0x0001, 0x020000);
	ASSERT_NE(early, nullptr);
	EXPECT_TRUE(device_async_suspend_enabled(&early->dev));
	EXPECT_EQ(logged("async suspend disabled"), 0);

	load_host();
	EXPECT_EQ(logged("[quarna_pcie_quirks] async suspend disabled"), 1); /* the tree's endpoint */
	// Added while the module is loaded, so its fixup runs for this device and the count goes from
	// 1 to 2. The device added earlier got no line of its own.
	struct pci_dev *late = pci_add_device(nullptr, 2, PCI_DEVFN(1, 0), 0x8086, 0x1234, 0x010802);
	ASSERT_NE(late, nullptr);
	EXPECT_FALSE(device_async_suspend_enabled(&late->dev));
	EXPECT_EQ(logged("[quarna_pcie_quirks] async suspend disabled"), 2);
	pci_stop_and_remove_bus_device(late);
	pci_stop_and_remove_bus_device(early);
	/* No init or exit: the module stays. */
	EXPECT_EQ(sim::module_rmmod("pcie_quarna8_v0_cal"), -EWOULDBLOCK);
}
