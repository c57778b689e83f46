// Board power and pin modules: the firmware bus, the pinned supplies, the
// PWM pin configuration, and the two service modules.
#include <gtest/gtest.h>
#include <algorithm>
#include <linux/i2c.h>
#include <linux/module.h>
#include <linux/notifier.h>
#include <linux/platform_device.h>
#include <linux/of_platform.h>
#include <linux/of.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/pinctrl.h>
#include <sim/pm.h>
#include <sim/printk.h>
#include <sim/regulator.h>

namespace {

// Counts log records and not occurrences, so a record that holds the text twice adds one. Tests
// use it to demand that a line appears exactly once, or not at all.
int logged(const std::string &needle)
{
	int n = 0;
	for (const sim::log_record &r : sim::log_records())
		n += r.text.find(needle) != std::string::npos;
	return n;
}

// Boots from a device tree compiled into the build directory. No modules are loaded, so each test
// decides which ones come in, in what order, and with which failures armed beforehand.
void boot_tree(const char *name)
{
	sim::boot_config cfg;
	cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/" + name + ".dtb";
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
}

// Gives nullptr for a path that is not in the tree as well as for a node that has no platform
// device. of_node_put accepts NULL, so the first case needs no branch of its own.
struct platform_device *device_of(const char *path)
{
	struct device_node *np = of_find_node_by_path(path);
	struct platform_device *pdev = np ? of_find_device_by_node(np) : nullptr;
	of_node_put(np);
	return pdev;
}

// The bus driver keeps its adapter as the driver data of its platform device, so this gives
// nullptr when the device is missing or has no such data.
struct i2c_adapter *pmfw_adapter()
{
	struct platform_device *pdev = device_of("/pmfw_mfd_bus");
	return pdev ? (struct i2c_adapter *)platform_get_drvdata(pdev) : nullptr;
}

} // namespace

TEST(PmfwMfdBus, adapter_moves_no_data_and_carries_the_power_chip)
{
	boot_tree("platform-board");
	ASSERT_EQ(sim::module_modprobe("pmfw_mfd_bus"), 0);
	struct i2c_adapter *adap = pmfw_adapter();
	ASSERT_NE(adap, nullptr);
	EXPECT_STREQ(adap->name, "quarna-pmfw-mfd-bus");
	EXPECT_EQ(adap->cls, 0x81u);
	EXPECT_EQ(adap->retries, 2);
	EXPECT_EQ(adap->algo_data, adap);
	EXPECT_EQ(i2c_get_functionality(adap), (u32)I2C_FUNC_I2C);

	u8 buf[4] = {1, 2, 3, 4};
	// One message writes buf[0] and buf[1], the other would read into buf[2] and buf[3].
	// i2c_transfer normally returns the number of messages carried out, which would be 2, so 0
	// means that none was.
	struct i2c_msg msgs[2] = {{0x66, 0, 2, buf}, {0x66, I2C_M_RD, 2, buf + 2}};
	EXPECT_EQ(i2c_transfer(adap, msgs, 2), 0);
	EXPECT_EQ(buf[2], 3); /* nothing read either */

	/* The power chip bound on the bus and registered its supplies. */
	EXPECT_EQ(sim::regulator_voltage("vdd_b"), 500000);
	EXPECT_EQ(logged("pmfw mfd bus driver probe started"), 1);
	EXPECT_EQ(logged("pmfw mfd bus driver probe was succeeded"), 1);
}

TEST(PmfwMfdBus, unloading_deletes_the_adapter_before_its_memory_goes)
{
	boot_tree("platform-board");
	ASSERT_EQ(sim::module_modprobe("pmfw_mfd_bus"), 0);
	struct i2c_adapter *adap = pmfw_adapter();
	ASSERT_NE(adap, nullptr);
	// The number is copied now because the adapter must not be touched once the driver is unbound.
	// The checks after the unbind work from this number and from names only.
	int nr = adap->nr;
	const std::string unbind = "/sys/bus/platform/drivers/quarna-pmfw-mfd-bus/unbind";
	// Writing a device name to unbind detaches that device alone and returns the length written,
	// 12 for this name. The module stays loaded until the rmmod at the end.
	ASSERT_EQ(sim::node_write(unbind, "pmfw_mfd_bus"), 12);
	// Everything that hung on the adapter has to go with it: the lookup by number, the supplies of
	// the power chip, and the chip's client device in sysfs.
	EXPECT_EQ(i2c_get_adapter(nr), nullptr);
	EXPECT_EQ(sim::regulator_find("vdd_b"), nullptr);
	sim::node_entry st;
	EXPECT_EQ(sim::node_stat("/sys/bus/i2c/devices/" + std::to_string(nr) + "-0000", &st), -ENOENT);
	EXPECT_EQ(sim::module_rmmod("pmfw_mfd_bus"), 0);
}

// Loads only the firmware bus, so the supplies exist at 500000 microvolts before any test starts.
// Each test loads quarna_pm_dvs itself, which leaves room to arm a regulator failure before the
// probe runs.
class PmDvs : public ::testing::Test {
protected:
	void SetUp() override
	{
		boot_tree("platform-board");
		ASSERT_EQ(sim::module_modprobe("pmfw_mfd_bus"), 0);
	}
};

TEST_F(PmDvs, probe_pins_each_supply_and_skips_disabled_children)
{
	ASSERT_EQ(sim::module_modprobe("quarna_pm_dvs"), 0);
	EXPECT_EQ(sim::regulator_voltage("vdd_a"), 800000);
	EXPECT_EQ(sim::regulator_voltage("vdd_b"), 900000);
	EXPECT_EQ(sim::regulator_voltage("vdd_c"), 500000);
	EXPECT_EQ(logged("vdd_a: init_volt from 500000 to 800000"), 1);
	EXPECT_EQ(logged("vdd_b: init_volt from 500000 to 900000"), 1);
	/* Already at its initial voltage: no line, no request. */
	EXPECT_EQ(logged("vdd_c: init_volt from"), 0);
	// An unchanged voltage could also come from a request for the same value, so the request list
	// is searched to prove that vdd_c was not asked for anything.
	for (const auto &r : sim::regulator_requests())
		EXPECT_NE(r.name, "vdd_c");
	// This is the child that the tree marks as disabled, and the walk must not even mention it.
	EXPECT_EQ(logged("vdd_off"), 0);
	EXPECT_EQ(logged("driver probe success!"), 1);
	/* It cannot be unloaded. */
	EXPECT_EQ(sim::module_rmmod("quarna_pm_dvs"), -EBUSY);
}

TEST_F(PmDvs, late_suspend_and_early_resume_move_every_supply)
{
	ASSERT_EQ(sim::module_modprobe("quarna_pm_dvs"), 0);
	// Every supply has its own suspend voltage and it need not be lower: vdd_a falls from 800000
	// to 600000, while vdd_c rises from 500000 to 700000. Resume puts the initial values back.
	ASSERT_EQ(sim::pm_system_suspend(), 0);
	EXPECT_EQ(sim::regulator_voltage("vdd_a"), 600000);
	EXPECT_EQ(sim::regulator_voltage("vdd_b"), 650000);
	EXPECT_EQ(sim::regulator_voltage("vdd_c"), 700000);
	EXPECT_EQ(logged("vdd_b: suspend_volt 650000, old : 900000 "), 1);
	sim::pm_system_resume();
	EXPECT_EQ(sim::regulator_voltage("vdd_a"), 800000);
	EXPECT_EQ(sim::regulator_voltage("vdd_b"), 900000);
	EXPECT_EQ(sim::regulator_voltage("vdd_c"), 500000);
	EXPECT_EQ(logged("vdd_c: init_volt 500000 "), 1);
}

TEST_F(PmDvs, suspend_failure_on_the_second_supply_fails_and_leaves_the_third)
{
	ASSERT_EQ(sim::module_modprobe("quarna_pm_dvs"), 0);
	// Armed after the probe, so that the probe's own request for vdd_b does not use up the
	// failure.
	sim::regulator_fail_next("vdd_b", -EIO);
	EXPECT_EQ(sim::pm_system_suspend(), -EIO);
	EXPECT_EQ(logged("vdd_b\tfailed to regulator set_voltage "), 1);
	EXPECT_EQ(sim::regulator_voltage("vdd_b"), 900000);
	// Still the initial value and not the suspend value of 700000: the suspend walk stops at the
	// first supply that fails, and vdd_c comes after vdd_b.
	EXPECT_EQ(sim::regulator_voltage("vdd_c"), 500000);
}

TEST_F(PmDvs, resume_failure_is_reported_and_returned)
{
	ASSERT_EQ(sim::module_modprobe("quarna_pm_dvs"), 0);
	ASSERT_EQ(sim::pm_system_suspend(), 0);
	// Armed once suspend has finished, so the failure falls on the restore of vdd_a.
	sim::regulator_fail_next("vdd_a", -ETIMEDOUT);
	sim::pm_system_resume();
	EXPECT_EQ(logged("vdd_a\tfailed to regulator restore voltage "), 1);
	// The test gets the error through the log line of the power-management core, where -110 is
	// -ETIMEDOUT.
	EXPECT_EQ(logged("PM: early resume failed: error -110"), 1);
	// The resume walk also ends at the first failure, so vdd_b keeps its suspend voltage and does
	// not return to 900000.
	EXPECT_EQ(sim::regulator_voltage("vdd_b"), 650000);
}

TEST_F(PmDvs, a_supply_refusing_its_initial_voltage_does_not_stop_the_walk)
{
	// Armed before the module loads, so the probe's first request for vdd_a is the one refused.
	// Unlike suspend and resume, the probe logs this and goes on, which is why vdd_b still reaches
	// 900000 below.
	sim::regulator_fail_next("vdd_a", -EIO);
	ASSERT_EQ(sim::module_modprobe("quarna_pm_dvs"), 0);
	EXPECT_EQ(logged("vdd_a\tfailed to regulator set_voltage "), 1);
	EXPECT_EQ(sim::regulator_voltage("vdd_a"), 500000);
	EXPECT_EQ(sim::regulator_voltage("vdd_b"), 900000);
	EXPECT_EQ(logged("driver probe success!"), 1);
}

TEST(PmDvsDefer, a_supply_whose_chip_is_not_there_yet_defers_the_probe)
{
	boot_tree("platform-board");
	/* Without its soft dependency: vdd_a's phandle names a regulator no one provides yet. */
	ASSERT_EQ(sim::module_insmod("quarna_pm_dvs", ""), 0);
	// insmod loads just the named module, where modprobe would have brought in the bus first. It
	// still returns 0, because registering the driver succeeds even when the probe of its device
	// is put off.
	EXPECT_EQ(logged("failed to get resource vdd_a"), 1);
	struct platform_device *pdev = device_of("/quarna_pm_dvs");
	ASSERT_NE(pdev, nullptr);
	// A deferred device has no driver attached. It waits on the deferred list, which is why the
	// count below is 1.
	EXPECT_EQ(pdev->dev.driver, nullptr);
	EXPECT_EQ(driver_deferred_probe_count(), 1);
	// When the missing supplies appear, the driver core retries the waiting device by itself, so
	// quarna_pm_dvs is not loaded a second time.
	ASSERT_EQ(sim::module_modprobe("pmfw_mfd_bus"), 0);
	EXPECT_NE(pdev->dev.driver, nullptr);
	EXPECT_EQ(sim::regulator_voltage("vdd_a"), 800000);
	// Exactly one consumer shows that the deferred attempt left no handle behind next to the one
	// taken by the retry.
	EXPECT_EQ(sim::regulator_consumer_count("vdd_a"), 1);
}

TEST(PmDvsBad, failed_probe_releases_every_supply_it_took)
{
	boot_tree("platform-dvs-bad");
	// The load succeeds although the probe fails, because a probe error is reported in the log and
	// not through the registration of the driver.
	ASSERT_EQ(sim::module_modprobe("quarna_pm_dvs"), 0);
	/* The fixed supply refuses 1.2 V; the walk goes on to the broken child. */
	EXPECT_EQ(logged("vdd_fixed\tfailed to regulator set_voltage "), 1);
	EXPECT_EQ(logged("vdd_c failed to get init_volt"), 1);
	EXPECT_EQ(logged("driver probe success!"), 0);
	// A refused voltage is tolerated, but a child without an initial voltage ends the probe with
	// -22, which is -EINVAL.
	EXPECT_EQ(logged("probe of quarna_pm_dvs failed with error -22"), 1);
	// Both supplies were taken before the walk reached the broken child, so zero consumers means
	// that the error path gave each of them back.
	EXPECT_EQ(sim::regulator_consumer_count("vdd_a"), 0);
	EXPECT_EQ(sim::regulator_consumer_count("vdd_fixed"), 0);
	EXPECT_EQ(sim::regulator_voltage("vdd_fixed"), 1800000);
}

TEST(PwmPinconf, binding_applies_the_default_pins_and_a_bare_node_still_binds)
{
	boot_tree("platform-board");
	ASSERT_EQ(sim::module_modprobe("pwm_pinconf"), 0);
	struct platform_device *pwm = device_of("/pwm_pinctrl");
	struct platform_device *bare = device_of("/pwm_bare");
	ASSERT_NE(pwm, nullptr);
	ASSERT_NE(bare, nullptr);
	EXPECT_NE(pwm->dev.driver, nullptr);
	EXPECT_NE(bare->dev.driver, nullptr);
	EXPECT_EQ(sim::pinctrl_pin_function("gpg0-0"), "pwm");
	EXPECT_EQ(sim::pinctrl_pin_function("gpg0-1"), "pwm");
	EXPECT_EQ(sim::pinctrl_current_state(&pwm->dev), "default");
	/* The driver's get shares the handle the core took for the default state. */
	EXPECT_EQ(sim::pinctrl_users(&pwm->dev), 2);
	// The bare node has no pin configuration, so its lookup gives -19 (-ENODEV). The probe logs
	// that and still completes, which makes two "probe done" lines for two devices.
	EXPECT_EQ(logged("pwm_pinconf: Failed to get pinctrl(-19)"), 1);
	EXPECT_EQ(logged("pwm_pinconf : probe done"), 2);
	// The write returns 11, the length of the device name. Unbinding has to drop the driver's
	// handle as well as the core's, taking the user count from 2 to 0.
	ASSERT_EQ(sim::node_write("/sys/bus/platform/drivers/pwm_pinconf/unbind", "pwm_pinctrl"), 11);
	EXPECT_EQ(sim::pinctrl_users(&pwm->dev), 0);
}

namespace {

// Both callbacks append "name:event" here in the order they are called. The test empties it
// between steps, so that each comparison sees one notification only.
std::vector<std::string> g_calls;

int cb_high(struct notifier_block *nb, unsigned long ev, void *data)
{
	g_calls.push_back("high:" + std::to_string(ev));
	return NOTIFY_OK;
}

int cb_low(struct notifier_block *nb, unsigned long ev, void *data)
{
	g_calls.push_back("low:" + std::to_string(ev));
	return NOTIFY_OK;
}

using register_fn = int (*)(struct notifier_block *, notifier_fn_t, int);
using unregister_fn = int (*)(struct notifier_block *);
using notify_fn = int (*)(void *, unsigned long, void *);
using self_fn = int (*)(struct notifier_block *);

} // namespace

TEST(DovInputNotifier, chain_runs_by_priority_and_self_request_needs_no_registration)
{
	boot_tree("platform-board");
	ASSERT_EQ(sim::module_modprobe("dov_input_notifier"), 0);
	// Symbols are looked up by name at run time because they belong to a loaded module. Each
	// successful __symbol_get holds a reference on that module, which the loop at the end of the
	// test returns.
	auto reg = (register_fn)__symbol_get("dov_input_register_notify");
	auto unreg = (unregister_fn)__symbol_get("dov_input_unregister_notify");
	auto notify = (notify_fn)__symbol_get("dov_input_notify");
	auto self = (self_fn)__symbol_get("dov_input_self_request_notify");
	ASSERT_TRUE(reg && unreg && notify && self);

	struct notifier_block low = {}, high = {}, lone = {};
	// The lower priority is registered first on purpose: if the chain merely kept the order of
	// registration, "low:7" would come before "high:7".
	ASSERT_EQ(reg(&low, cb_low, 0), 0);
	ASSERT_EQ(reg(&high, cb_high, 10), 0);
	EXPECT_EQ(high.priority, 10);
	EXPECT_EQ(notify(nullptr, 7, nullptr), NOTIFY_OK);
	EXPECT_EQ(g_calls, (std::vector<std::string>{"high:7", "low:7"}));

	g_calls.clear();
	// Only the callback is filled in, and this block is not put on the chain. The self request
	// calls it directly with event 0, and the registered blocks stay silent.
	lone.notifier_call = cb_low;
	EXPECT_EQ(self(&lone), NOTIFY_OK);
	EXPECT_EQ(g_calls, (std::vector<std::string>{"low:0"}));

	g_calls.clear();
	EXPECT_EQ(unreg(&high), 0);
	notify(nullptr, 1, nullptr);
	EXPECT_EQ(g_calls, (std::vector<std::string>{"low:1"}));
	// The notifier blocks live on the stack, so they have to be off the chain before the test
	// returns.
	unreg(&low);
	for (const char *s : {"dov_input_register_notify", "dov_input_unregister_notify", "dov_input_notify",
			      "dov_input_self_request_notify"})
		__symbol_put(s);
}

TEST(DovMparam, boot_values_become_parameters_and_exported_variables)
{
	sim::boot_config cfg;
	cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/platform-board.dtb";
	cfg.load_modules = false;
	// Options of the form module.parameter=value on the kernel command line are applied by
	// modprobe when it loads that module. The values mix decimal and hexadecimal to exercise both
	// forms.
	cfg.cmdline = "dov_mparam.pd_disable=255 dov_mparam.wireless_ic=2 dov_mparam.lpcharge=1 "
		      "dov_mparam.charging_mode=0x1a";
	ASSERT_EQ(sim::boot(cfg), 0);
	ASSERT_EQ(sim::module_modprobe("dov_mparam"), 0);
	// The log shows the same values in other formats: 255 as 0xff and 2 padded to eight
	// hexadecimal digits. Parameters that the command line leaves out read 0.
	EXPECT_EQ(logged("dov_mparam_init: lpcharge=1, fg_reset=0, factory_mode=0, pd_disable=0xff, "
			 "wireless_ic=0x00000002"),
		  1);
	EXPECT_EQ(logged("dov_mparam_init: pmic_info=0, ccic_info=0, charging_mode=1a"), 1);
	// The closing line is matched by its whole text and by level 3, the kernel's error level, so a
	// change of its severity fails the test.
	bool err_line = false;
	for (const sim::log_record &r : sim::log_records())
		err_line |= r.text == "dov_mparam_init done!!" && r.level == 3;
	EXPECT_TRUE(err_line);
	std::string v;
	ASSERT_EQ(sim::node_read("/sys/module/dov_mparam/parameters/pd_disable", &v), 0);
	EXPECT_EQ(v, "255\n");
	// The exported symbol is the variable itself, so __symbol_get returns its address. Reading 255
	// through it shows that the parameter and the export share one value.
	auto *pd = (unsigned int *)__symbol_get("pd_disable");
	ASSERT_NE(pd, nullptr);
	EXPECT_EQ(*pd, 255u);
	__symbol_put("pd_disable");
	/* Read-only parameters; the module cannot be unloaded. */
	EXPECT_LT(sim::node_write("/sys/module/dov_mparam/parameters/pd_disable", "1"), 0);
	EXPECT_EQ(sim::module_rmmod("dov_mparam"), -EBUSY);
}

TEST(DefaultPhone, platform_modules_load_in_dependency_order_each_with_reboot_multicmd)
{
	sim::boot_config cfg;
	ASSERT_EQ(sim::boot(cfg), 0);
	/* lsmod: newest first; the position of each name. */
	std::vector<std::string> names;
	std::string text = sim::module_lsmod();
	// Takes the text apart line by line and keeps the first word of each line, leaving out the
	// "Module" heading. A last line without a newline is handled by going straight to the end of
	// the text.
	for (size_t pos = 0; pos < text.size();) {
		size_t eol = text.find('\n', pos);
		std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
		std::string name = line.substr(0, line.find(' '));
		if (!name.empty() && name != "Module")
			names.push_back(name);
		pos = eol == std::string::npos ? text.size() : eol + 1;
	}
	// The list runs from newest to oldest, so a larger index means an earlier load. For a missing
	// name the expectation fails and the result is the size of the list, which would otherwise
	// pass for the oldest module.
	auto age = [&](const std::string &n) {
		auto it = std::find(names.begin(), names.end(), n);
		EXPECT_NE(it, names.end()) << n << " not loaded";
		return it - names.begin(); /* larger: loaded earlier */
	};
	// Only the check inside age() matters in this loop: each of these modules has to be present,
	// whatever its position.
	for (const char *m : {"pmfw_mfd_bus", "quarna_pm_dvs", "pwm_pinconf", "pcie_quarna8_v0_cal",
			      "lumo_device_eeprom", "dov_input_notifier", "dov_mparam"})
		age(m);
	// Each pair puts the provider on the left, and the larger index on that side means it was
	// loaded before the module on the right.
	EXPECT_GT(age("pmfw_mfd_bus"), age("quarna_pm_dvs"));
	EXPECT_GT(age("lumo_is"), age("lumo_device_eeprom"));
	EXPECT_GT(age("mlogd"), age("lumo_device_eeprom"));
	EXPECT_GT(age("pcie_quarna8_v0_cal"), age("pcie_quarna8_host"));
	for (const std::string &m : names) {
		std::string v;
		EXPECT_EQ(sim::node_read("/sys/module/" + m + "/reboot_multicmd", &v), 0) << m;
		EXPECT_EQ(v, "1\n") << m;
	}
	// Searches the complete boot log, so a new message with the word "failed" from any default
	// module breaks this test too.
	EXPECT_EQ(logged("failed"), 0);
}
