/*
 * Boots the simulated machine without modules and checks that a power node gives the same script
 * on each read, logs one line per read and refuses writes.
 */
#include <gtest/gtest.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/printk.h>

TEST(fota_limit, reads_the_same_limit_script_every_time)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	const std::string want = "[START]\n/sys/devices/platform/quarna-ufcc/ufc/cpufreq_max_limit 1560000\n"
				 "[STOP]\n/sys/devices/platform/quarna-ufcc/ufc/cpufreq_max_limit -1\n[END]\n";
	sim::log_clear();
	for (int i = 0; i < 2; i++) {
		std::string got;
		ASSERT_EQ(sim::node_read("/sys/power/fota_limit", &got), 0);
		EXPECT_EQ(got, want);
	}
	// Each matching record adds 1, so two reads must give exactly 2.
	int lines = 0;
	for (const auto &r : sim::log_records())
		lines += r.text == "fota_limit_show" && r.level == 6;
	EXPECT_EQ(lines, 2);
	sim::node_entry e;
	ASSERT_EQ(sim::node_stat("/sys/power/fota_limit", &e), 0);
	EXPECT_EQ(e.mode, 0440u);
	EXPECT_LT(sim::node_write("/sys/power/fota_limit", "1"), 0);
}
