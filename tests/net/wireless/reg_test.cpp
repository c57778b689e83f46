/*
 * Boots the simulated kernel with several androidboot.mode values and checks that charger mode
 * leaves the wireless regulatory code unstarted. Each row pairs a command line with the lpcharge
 * value it must give, and after the boot the log, the globals and the sysfs node are all compared
 * with that one value.
 */
#include <gtest/gtest.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include "net/wireless/reg.h"

namespace {

bool logged(const std::string &line)
{
	for (const auto &r : sim::log_records())
		if (r.text == line && r.level == 6)
			return true;
	return false;
}

void boot_with(const std::string &cmdline)
{
	sim::boot_config cfg;
	cfg.cmdline = cmdline;
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
}

struct mode_row {
	const char *cmdline;
	int lpcharge;
};

class boot_mode : public ::testing::TestWithParam<mode_row> {};

TEST_P(boot_mode, charger_boot_skips_regulatory_start_up)
{
	const mode_row &r = GetParam();
	boot_with(r.cmdline);
	EXPECT_EQ(lpcharge, r.lpcharge);
	// A command line without the option expects lpcharge 0 and no mode message.
	bool has_mode = std::string(r.cmdline).find("androidboot.mode=") != std::string::npos;
	EXPECT_EQ(logged("cfg80211: is_lpm_check: Low power charging mode: " + std::to_string(r.lpcharge)), has_mode);
	EXPECT_EQ(logged("cfg80211: regulatory_init: skip regulatory_init due to lpm mode."), r.lpcharge == 1);
	EXPECT_EQ(logged("cfg80211: regulatory_init_db: skip regulatory_init_db due to lpm mode."), r.lpcharge == 1);
	EXPECT_EQ(reg_pdev != nullptr, r.lpcharge == 0);
	EXPECT_EQ(reg_db_requested, r.lpcharge == 0);
	EXPECT_STREQ(reg_world_alpha2, r.lpcharge ? "" : "00");
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat("/sys/devices/platform/regulatory.0", &e), r.lpcharge ? -ENOENT : 0);
}

// charger_usb gives 1 and charge gives 0: the rows treat a value as charger mode when it begins
// with charger.
INSTANTIATE_TEST_SUITE_P(, boot_mode,
			 ::testing::Values(mode_row{ "androidboot.mode=charger", 1 },
					   mode_row{ "androidboot.mode=charger_usb quiet", 1 },
					   mode_row{ "androidboot.mode=normal", 0 },
					   mode_row{ "androidboot.mode=charge", 0 },
					   mode_row{ "quiet", 0 }));

} // namespace
