/*
 * Boots the simulated platform with various command lines and device trees, then checks initcall
 * order, option handling, init's arguments and memory kept across a warm reset. The initcalls and
 * option handlers registered at namespace scope append to g_order and g_setup while sim::boot
 * runs; the tests compare those vectors afterwards or search the printk records. A second
 * sim::boot in one process returns -EBUSY, so each test has to run in a process of its own.
 */
#include <gtest/gtest.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/of_reserved_mem.h>
#include <linux/reboot.h>
#include <sim/boot.h>
#include <sim/phys.h>
#include <sim/printk.h>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> g_order;
std::vector<std::string> g_setup;

int rec_early(void) { g_order.push_back("early"); return 0; }
int rec_core(void) { g_order.push_back("core"); return 0; }
int rec_core2(void) { g_order.push_back("core2"); return 0; }
int rec_arch_sync(void) { g_order.push_back("arch_sync"); return 0; }
int rec_fs_sync(void) { g_order.push_back("fs_sync"); return 0; }
int rec_rootfs(void) { g_order.push_back("rootfs"); return 0; }
int rec_device(void) { g_order.push_back("device"); return 0; }
int rec_late_sync(void) { g_order.push_back("late_sync"); return 0; }
int rec_pure(void) { g_order.push_back("pure"); return 0; }
int rec_late(void) { g_order.push_back("late"); return 0; }

/* Registered out of order on purpose: levels, not registration, decide. */
late_initcall_sync(rec_late_sync);
device_initcall(rec_device);
rootfs_initcall(rec_rootfs);
fs_initcall_sync(rec_fs_sync);
core_initcall(rec_core);
core_initcall(rec_core2);
arch_initcall_sync(rec_arch_sync);
late_initcall(rec_late);
pure_initcall(rec_pure);
early_initcall(rec_early);

int q8_early_handler(char *val)
{
	// A bare option arrives with a null val and is recorded as "(null)". The ":late" suffix
	// appears once an initcall has filled g_order, so an exact match on "early:1" also proves that
	// the handler ran before them.
	g_setup.push_back(std::string("early:") + (val ? val : "(null)") + (g_order.empty() ? "" : ":late"));
	return 0;
}
early_param("q8early", q8_early_handler);

int q8_malformed(char *val)
{
	return -EINVAL;
}
early_param("q8bad", q8_malformed);

int q8_setup_handler(char *val)
{
	g_setup.push_back(std::string("setup:") + val);
	return 1;
}
__setup("q8setup=", q8_setup_handler);

int q8_declines(char *val)
{
	// The 0 returned below leaves the option unclaimed: the handler sees the value, yet
	// q8maybe=kept still ends up in init's environment.
	g_setup.push_back(std::string("declined:") + val);
	return 0;
}
__setup("q8maybe=", q8_declines);

int boot_with(const std::string &cmdline)
{
	sim::boot_config cfg;
	cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/of_basic.dtb";
	cfg.cmdline = cmdline;
	cfg.load_modules = false;
	return sim::boot(cfg);
}

bool log_has(const std::string &needle)
{
	for (const auto &r : sim::log_records())
		if (r.text.find(needle) != std::string::npos)
			return true;
	return false;
}

TEST(Boot, InitcallLevelsRunInPlatformOrderNotRegistrationOrder)
{
	ASSERT_EQ(boot_with(""), 0);
	// core and core2 share a level and keep their registration order, while late_sync is
	// registered first and still runs last.
	std::vector<std::string> want = {"early", "pure", "core", "core2", "arch_sync", "fs_sync",
					 "rootfs", "device", "late", "late_sync"};
	EXPECT_EQ(g_order, want);
	EXPECT_TRUE(log_has("initcall level late sync"));
	EXPECT_EQ(sim::boot(sim::boot_config{}), -EBUSY);
}

TEST(Boot, EarlyOptionsRunBeforeInitcallsAndSetupTakesTheValue)
{
	ASSERT_EQ(boot_with("q8setup=abc q8early=1 q8early q8bad=x q8maybe=zz"), 0);
	ASSERT_GE(g_setup.size(), 4u);
	// Early options are handled in a pass of their own: q8setup stands first on the command line
	// but its entry comes third.
	EXPECT_EQ(g_setup[0], "early:1");
	EXPECT_EQ(g_setup[1], "early:(null)");
	EXPECT_EQ(g_setup[2], "setup:abc");
	EXPECT_EQ(g_setup[3], "declined:zz");
	EXPECT_TRUE(log_has("Malformed early option 'q8bad'"));
	EXPECT_TRUE(log_has("Kernel command line: q8setup=abc q8early=1 q8early q8bad=x q8maybe=zz"));
}

TEST(Boot, UnclaimedOptionsGoToInitAndModuleOptionsAreLeftToModprobe)
{
	ASSERT_EQ(boot_with("single foo=bar nosuchmod.param=3 q8maybe=kept \"quoted=a b\" -- after"), 0);
	std::vector<std::string> argv = sim::init_argv(), envp = sim::init_envp();
	// Plain words become arguments, as does what follows "--"; name=value pairs go to the
	// environment, with the quotes stripped from "quoted=a b".
	std::vector<std::string> want_argv = {"init", "single", "after"};
	EXPECT_EQ(argv, want_argv);
	EXPECT_NE(std::find(envp.begin(), envp.end(), "foo=bar"), envp.end());
	EXPECT_NE(std::find(envp.begin(), envp.end(), "q8maybe=kept"), envp.end());
	EXPECT_NE(std::find(envp.begin(), envp.end(), "quoted=a b"), envp.end());
	for (const auto &e : envp)
		EXPECT_EQ(e.find("nosuchmod"), std::string::npos);
}

TEST(Boot, CommandLineFromChosenWhenNotGiven)
{
	sim::boot_config cfg;
	cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/of_basic.dtb";
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	EXPECT_TRUE(log_has("Kernel command line: from_tree=1"));
	EXPECT_EQ(sim::boot_mem_base(), 0x40000000u);
	EXPECT_EQ(sim::boot_mem_size(), 0x20000000u);
}

TEST(Boot, DefaultTreeHasEightCpusAndBoots)
{
	sim::boot_config cfg;
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
	EXPECT_TRUE(log_has("Machine model: Quarna quarna8"));
	EXPECT_TRUE(log_has("smp: Brought up 1 node, 8 CPUs"));
}

TEST(Boot, ReservedRegionWrittenBeforeWarmResetReadsBackAfterIt)
{
	// The name has to come out the same on both passes, because the second pass reads what the
	// first one left in the file.
	std::string file = "/tmp/q8-boot-test-" + std::to_string(getpid()) + ".rsv";
	sim::boot_config cfg;
	cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/of_basic.dtb";
	cfg.reserved_file = file;
	cfg.load_modules = false;
	// Only the first pass may remove a stale file; doing so after the reset would discard the
	// bytes under test.
	if (sim::warm_reset_count() == 0)
		unlink(file.c_str());
	ASSERT_EQ(sim::boot(cfg), 0);
	struct reserved_mem *dbg = of_reserved_mem_lookup(of_find_node_by_path("/reserved-memory/debug@50000000"));
	ASSERT_NE(dbg, nullptr);
	char *p = (char *)sim::phys_to_host(dbg->base, 64);
	ASSERT_NE(p, nullptr);
	// On the first pass the region must read as zero before the string is written. The restart
	// does not return, so the checks below this block run only on the second pass.
	if (sim::warm_reset_count() == 0) {
		EXPECT_EQ(p[0], 0);
		strcpy(p, "before reset");
		kernel_restart(NULL); /* re-runs this test in a fresh process */
		FAIL() << "kernel_restart returned";
	}
	EXPECT_EQ(sim::warm_reset_count(), 1u);
	EXPECT_STREQ(p, "before reset");
	unlink(file.c_str());
}

} // namespace
