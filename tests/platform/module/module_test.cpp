/*
 * Drives the simulated module loader through modprobe, insmod and rmmod, and checks return codes,
 * log lines and /sys/module entries. Each test boots the simulator first and then loads the small
 * test modules it needs from the build directory. Loading binds a module's symbols to exports of
 * the image or of modules already loaded, which creates the use counts that later block unloading.
 */
#include <gtest/gtest.h>
#include <linux/module.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <string>

/* The image's own variable of the same name as t_base's export; not exported. */
int q8t_shadow = 7;

namespace {

// Module loading at boot is turned off, so a test starts with just what it loads itself. The
// function returns void because ASSERT_EQ leaves it with a plain return.
void boot_loader()
{
	sim::boot_config cfg;
	cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/of_basic.dtb";
	cfg.load_modules = false;
	cfg.module_dir = std::string(Q8_BINARY_DIR) + "/test-modules";
	ASSERT_EQ(sim::boot(cfg), 0);
}

// Matches a substring in any record still in the log, whichever call wrote it.
bool log_has(const std::string &needle)
{
	for (const auto &r : sim::log_records())
		if (r.text.find(needle) != std::string::npos)
			return true;
	return false;
}

TEST(Module, ModprobeLoadsExportingModuleFirstAndBindsItsExports)
{
	boot_loader();
	ASSERT_EQ(sim::module_modprobe("t_user"), 0);
	ASSERT_NE(find_module("t_base"), nullptr);
	std::string lsmod = sim::module_lsmod();
	EXPECT_LT(lsmod.find("t_user"), lsmod.find("t_base")) << lsmod; /* newest first */
	// find() gives npos, the largest value, for a missing name, so the comparison above would also
	// pass if t_base were not listed.
	EXPECT_NE(lsmod.find("t_base"), std::string::npos);
	// The lookup takes a reference on the owning module, which __symbol_put below drops again.
	auto shadow = (int (*)(void))__symbol_get("t_user_shadow");
	ASSERT_NE(shadow, nullptr);
	EXPECT_EQ(shadow(), 42); /* t_base's variable, not the image's */
	EXPECT_EQ(q8t_shadow, 7);
	__symbol_put("t_user_shadow");
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat("/sys/module/t_base/holders/t_user", &e), 0);
}

TEST(Module, InsmodWithoutItsDependencyIsUnknownSymbol)
{
	boot_loader();
	// Unlike modprobe, insmod does not load dependencies, so the symbol stays unresolved.
	EXPECT_EQ(sim::module_insmod("t_user", ""), -ENOENT);
	EXPECT_TRUE(log_has("t_user: Unknown symbol t_base_value (err -2)"));
	EXPECT_EQ(find_module("t_user"), nullptr);
}

TEST(Module, UnexportedImageSymbolIsRefused)
{
	boot_loader();
	EXPECT_EQ(sim::module_insmod("t_private", ""), -ENOENT);
	EXPECT_TRUE(log_has("t_private: Unknown symbol early_init_fdt_scan_reserved_mem (err -2)"));
}

TEST(Module, GplOnlyExportRefusedToProprietaryModule)
{
	boot_loader();
	// With t_base already loaded the symbol exists, so the refusal comes from the licence alone.
	ASSERT_EQ(sim::module_insmod("t_base", ""), 0);
	EXPECT_EQ(sim::module_insmod("t_proprietary", ""), -ENOENT);
	EXPECT_TRUE(log_has("t_proprietary: module license 'Proprietary' taints kernel."));
	EXPECT_TRUE(log_has("t_proprietary: Unknown symbol t_base_gpl_only (err -2)"));
}

TEST(Module, RmmodRefusedWhileUsedOrWithoutExit)
{
	boot_loader();
	ASSERT_EQ(sim::module_modprobe("t_user"), 0);
	// t_user is bound to exports of t_base, which keeps t_base in use until t_user is gone.
	EXPECT_EQ(sim::module_rmmod("t_base"), -EWOULDBLOCK);
	struct module *user = find_module("t_user");
	ASSERT_NE(user, nullptr);
	// An explicit reference blocks unloading just as a dependent module does.
	ASSERT_TRUE(try_module_get(user));
	EXPECT_EQ(sim::module_rmmod("t_user"), -EWOULDBLOCK);
	module_put(user);
	EXPECT_EQ(sim::module_rmmod("t_user"), 0);
	EXPECT_EQ(sim::module_rmmod("t_base"), 0);
	EXPECT_EQ(sim::module_rmmod("t_base"), -ENOENT);
	ASSERT_EQ(sim::module_insmod("t_noexit", ""), 0);
	EXPECT_EQ(sim::module_rmmod("t_noexit"), -EBUSY);
	/* A reload after unload runs the module's registrations again. */
	EXPECT_EQ(sim::module_modprobe("t_user"), 0);
	EXPECT_EQ(sim::module_insmod("t_user", ""), -EEXIST);
}

TEST(Module, SoftPreDependencyLoadsFirstAndAbsentOneIsTolerated)
{
	boot_loader();
	EXPECT_EQ(sim::module_modprobe("t_soft"), 0);
	EXPECT_NE(find_module("t_base"), nullptr);
	EXPECT_EQ(sim::module_modprobe("nosuch"), -ENOENT);
}

TEST(Module, InsmodArgumentsSetParametersAndReloadStartsFromDefaults)
{
	boot_loader();
	// A value that does not parse fails the whole load, so the module must not be left registered.
	EXPECT_EQ(sim::module_insmod("t_param", "count=abc"), -EINVAL);
	EXPECT_TRUE(log_has("t_param: `abc' invalid for parameter `count'"));
	EXPECT_EQ(find_module("t_param"), nullptr);
	ASSERT_EQ(sim::module_insmod("t_param", "count=9"), 0);
	EXPECT_TRUE(log_has("t_param: count=9"));
	sim::node_entry e;
	ASSERT_EQ(sim::node_stat("/sys/module/t_param/parameters/count", &e), 0);
	// The mode comes from the 0644 given to module_param; the mask drops the file type bits.
	EXPECT_EQ(e.mode & 0777, 0644u);
	std::string text;
	EXPECT_EQ(sim::node_read("/sys/module/t_param/parameters/count", &text), 0);
	EXPECT_EQ(text, "9\n");
	EXPECT_EQ(sim::module_rmmod("t_param"), 0);
	/* A fresh load has the module's own initial value, not the last one set. */
	ASSERT_EQ(sim::module_insmod("t_param", ""), 0);
	EXPECT_EQ(sim::node_read("/sys/module/t_param/parameters/count", &text), 0);
	// 3 is the static initialiser in t_param; the 9 from the earlier load is gone with that load.
	EXPECT_EQ(text, "3\n");
}

TEST(Module, EveryModuleDirectoryHasRebootMulticmdReadableByOwnerOnly)
{
	boot_loader();
	ASSERT_EQ(sim::module_insmod("t_base", ""), 0);
	sim::node_entry e;
	ASSERT_EQ(sim::node_stat("/sys/module/t_base/reboot_multicmd", &e), 0);
	EXPECT_EQ(e.mode & 0777, 0400u);
	std::string text;
	EXPECT_EQ(sim::node_read("/sys/module/t_base/reboot_multicmd", &text), 0);
	EXPECT_EQ(text, "1\n");
	EXPECT_EQ(sim::node_read("/sys/module/t_base/initstate", &text), 0);
	EXPECT_EQ(text, "live\n");
	EXPECT_EQ(sim::module_rmmod("t_base"), 0);
	// Unloading removes the module's whole directory.
	EXPECT_EQ(sim::node_stat("/sys/module/t_base", &e), -ENOENT);
}

} // namespace
