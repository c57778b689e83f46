/*
 * Registers three platform drivers and checks deferred probing, the release order of managed
 * resources, binding through sysfs, class devices and the dev_err prefix. Initcalls register the
 * drivers, so probing happens inside boot_drivers, and their callbacks append to g_events, which
 * the tests compare in order. Two flags steer the probes: the consumer defers until the supplier
 * has set g_supplier_ready, and g_managed_fail makes the managed driver fail once.
 */
#include <gtest/gtest.h>
#include <linux/device.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/of_platform.h>
#include <sim/boot.h>
#include <sim/nodes.h>
#include <sim/printk.h>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_events;
bool g_supplier_ready;
bool g_managed_fail = true;

int consumer_probe(struct platform_device *pdev)
{
	if (!g_supplier_ready) {
		g_events.push_back("consumer:defer");
		// -EPROBE_DEFER tells the driver core to keep the device and try again later, for instance
		// after another device has bound.
		return -EPROBE_DEFER;
	}
	g_events.push_back("consumer:probe");
	return 0;
}

int supplier_probe(struct platform_device *pdev)
{
	g_supplier_ready = true;
	g_events.push_back("supplier:probe");
	return 0;
}

void release_a(void *data) { g_events.push_back("release:a"); }
void release_b(void *data) { g_events.push_back("release:b"); }
void release_c(void *data) { g_events.push_back("release:c"); }

int managed_probe(struct platform_device *pdev)
{
	struct resource *res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	// Also checks that the register address from the device tree arrived as the memory resource;
	// any other start refuses the device.
	if (!res || res->start != 0x3000)
		return -ENODEV;
	// Resources are registered in the order a, memory, b, c and are released in reverse.
	if (devm_add_action(&pdev->dev, release_a, NULL))
		return -ENOMEM;
	void *mem = devm_kzalloc(&pdev->dev, 64, GFP_KERNEL);
	if (!mem)
		return -ENOMEM;
	platform_set_drvdata(pdev, mem);
	// Unlike devm_add_action, this variant runs the action at once if it cannot be registered.
	if (devm_add_action_or_reset(&pdev->dev, release_b, NULL))
		return -ENOMEM;
	// Fails once, after a and b are registered but before c, so the unwinding must report b and a
	// only. The flag is cleared first so that a later bind succeeds.
	if (g_managed_fail) {
		g_managed_fail = false;
		g_events.push_back("managed:fail");
		return -EINVAL;
	}
	if (devm_add_action(&pdev->dev, release_c, NULL))
		return -ENOMEM;
	g_events.push_back("managed:probe");
	return 0;
}

int managed_remove(struct platform_device *pdev)
{
	// Driver data should still be set here, because managed memory is released only after remove
	// has returned.
	g_events.push_back(platform_get_drvdata(pdev) ? "managed:remove" : "managed:remove-nodata");
	return 0;
}

const struct of_device_id consumer_ids[] = {{.compatible = "q8test,consumer"}, {}};
const struct of_device_id supplier_ids[] = {{.compatible = "q8test,supplier"}, {}};
const struct of_device_id managed_ids[] = {{.compatible = "q8test,managed"}, {}};

struct platform_driver consumer_driver = {
	.probe = consumer_probe,
	.driver = {.name = "q8-consumer", .of_match_table = consumer_ids},
};
struct platform_driver supplier_driver = {
	.probe = supplier_probe,
	.driver = {.name = "q8-supplier", .suppress_bind_attrs = true, .of_match_table = supplier_ids},
};
struct platform_driver managed_driver = {
	.probe = managed_probe,
	.remove = managed_remove,
	.driver = {.name = "q8-managed", .of_match_table = managed_ids},
};

builtin_platform_driver(consumer_driver);
builtin_platform_driver(managed_driver);
static int supplier_init(void)
{
	return platform_driver_register(&supplier_driver);
}
// Runs after the builtin drivers, which register at device level, so the consumer is sure to find
// its supplier absent at first.
late_initcall_sync(supplier_init);

void boot_drivers()
{
	sim::boot_config cfg;
	cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/drivers.dtb";
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
}

// Release events carry no driver name, so the prefix "managed" collects them as well, in their
// recorded order.
std::vector<std::string> events_with(const char *prefix)
{
	std::vector<std::string> out;
	for (const auto &e : g_events)
		if (e.rfind(prefix, 0) == 0 || (std::string(prefix) == "managed" && e.rfind("release:", 0) == 0))
			out.push_back(e);
	return out;
}

TEST(Drivers, DeferredConsumerBindsOnceItsSupplierProbes)
{
	boot_drivers();
	std::vector<std::string> seen;
	for (const auto &e : g_events)
		if (e.rfind("consumer", 0) == 0 || e.rfind("supplier", 0) == 0)
			seen.push_back(e);
	/* The supplier arrives after late initcalls started: its bind retries the consumer. */
	std::vector<std::string> want = {"consumer:defer", "consumer:defer", "consumer:defer", "supplier:probe",
					  "consumer:probe"};
	EXPECT_EQ(seen, want);
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat("/sys/bus/platform/drivers/q8-consumer/1000.consumer", &e), 0);
	// The entry under the driver's directory is a symbolic link to the device.
	EXPECT_EQ(e.type, 'l');
	EXPECT_EQ(sim::node_stat("/sys/devices/platform/1000.consumer/driver", &e), 0);
	bool logged = false;
	for (const auto &r : sim::log_records())
		logged |= r.text.find("1000.consumer: Driver q8-consumer requests probe deferral") != std::string::npos;
	EXPECT_TRUE(logged);
}

TEST(Drivers, DevresReleasedNewestFirstAfterFailedProbeAndAfterRemove)
{
	boot_drivers();
	std::vector<std::string> want_fail = {"managed:fail", "release:b", "release:a"};
	EXPECT_EQ(events_with("managed"), want_fail);
	// Drops the events from boot, so the next comparison covers only the manual bind and unbind.
	g_events.clear();
	const std::string drv = "/sys/bus/platform/drivers/q8-managed/";
	// A successful write returns the bytes consumed: 12 for the name plus 1 for the newline, which
	// is accepted but not needed.
	EXPECT_EQ(sim::node_write(drv + "bind", "3000.managed\n"), 13);
	EXPECT_EQ(sim::node_write(drv + "unbind", "3000.managed"), 12);
	std::vector<std::string> want = {"managed:probe", "managed:remove", "release:c", "release:b", "release:a"};
	EXPECT_EQ(events_with("managed"), want);
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat(drv + "3000.managed", &e), -ENOENT);
	// The device is no longer bound, so a second unbind finds nothing to detach.
	EXPECT_EQ(sim::node_write(drv + "unbind", "3000.managed"), -ENODEV);
}

TEST(Drivers, SuppressedBindAttrsHaveNoUnbindFile)
{
	boot_drivers();
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat("/sys/bus/platform/drivers/q8-supplier/unbind", &e), -ENOENT);
	// The consumer driver does not suppress its attributes and serves as the control: its unbind
	// file exists.
	EXPECT_EQ(sim::node_stat("/sys/bus/platform/drivers/q8-consumer/unbind", &e), 0);
}

TEST(Drivers, ClassDeviceAppearsUnderVirtualAndClassLink)
{
	boot_drivers();
	struct device_class *cls = class_create(THIS_MODULE, "q8cls");
	ASSERT_FALSE(IS_ERR(cls));
	// The format argument gives the name q8dev3; the device number separately gives the "240:3"
	// read from the dev file.
	struct device *dev = device_create(cls, NULL, MKDEV(240, 3), NULL, "q8dev%d", 3);
	ASSERT_FALSE(IS_ERR(dev));
	EXPECT_STREQ(dev_name(dev), "q8dev3");
	std::string text;
	EXPECT_EQ(sim::node_read("/sys/class/q8cls/q8dev3/dev", &text), 0);
	EXPECT_EQ(text, "240:3\n");
	sim::node_entry e;
	EXPECT_EQ(sim::node_stat("/sys/devices/virtual/q8cls/q8dev3", &e), 0);
	device_destroy(cls, MKDEV(240, 3));
	EXPECT_EQ(sim::node_stat("/sys/devices/virtual/q8cls/q8dev3", &e), -ENOENT);
	class_destroy(cls);
}

TEST(Drivers, DevPrintkPrefixesDriverAndDeviceName)
{
	boot_drivers();
	struct device_node *np = of_find_compatible_node(NULL, NULL, "q8test,consumer");
	struct platform_device *pdev = of_find_device_by_node(np);
	ASSERT_NE(pdev, nullptr);
	dev_err(&pdev->dev, "hello %d\n", 5);
	bool found = false;
	// Level 3 is the error level. The record holds the driver name, the device name and the
	// message without its trailing newline.
	for (const auto &r : sim::log_records())
		found |= r.level == 3 && r.text == "q8-consumer 1000.consumer: hello 5";
	EXPECT_TRUE(found);
	// Drops the reference that of_find_device_by_node took on the device.
	put_device(&pdev->dev);
}

} // namespace
