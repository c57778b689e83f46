// The I2C core with the fake controller's scripted devices, and the
// regulator core's voltage rules.
#include <gtest/gtest.h>
#include <linux/i2c.h>
#include <linux/regulator/consumer.h>
#include <linux/string.h>
#include <sim/boot.h>
#include <sim/i2c.h>
#include <sim/printk.h>
#include <sim/regulator.h>

namespace {

// Module loading is off, so a test that needs a module must load it after this returns. The
// function is void because ASSERT_EQ leaves through a plain return.
void boot_tree(const char *name)
{
	sim::boot_config cfg;
	cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/" + name + ".dtb";
	cfg.load_modules = false;
	ASSERT_EQ(sim::boot(cfg), 0);
}

// Counts matching log records, not matches: a record that holds the needle twice adds one.
int logged(const std::string &needle)
{
	int n = 0;
	for (const sim::log_record &r : sim::log_records())
		n += r.text.find(needle) != std::string::npos;
	return n;
}

} // namespace

TEST(I2cCore, transfers_nack_retry_on_eagain_and_eeprom_reads_wrap)
{
	boot_tree("platform-camera");
	struct i2c_adapter *adap = i2c_get_adapter(9); /* the tree's alias */
	ASSERT_NE(adap, nullptr);
	u8 buf[4] = {};
	struct i2c_msg rd = {0x33, I2C_M_RD, 1, buf};
	EXPECT_EQ(i2c_transfer(adap, &rd, 1), -ENXIO);

	int calls = 0;
	// The pre-increment makes the first two calls return -EAGAIN and the third 0, so a single
	// i2c_transfer makes three calls.
	sim::i2c_attach(9, 0x33, [&](struct i2c_msg &m) { return ++calls < 3 ? -EAGAIN : 0; });
	EXPECT_EQ(i2c_transfer(adap, &rd, 1), 1); /* two retries, then through */
	EXPECT_EQ(calls, 3);
	// Counting from -10, the handler would give -EAGAIN twelve times before succeeding, which is
	// more than the core retries.
	calls = -10;
	EXPECT_EQ(i2c_transfer(adap, &rd, 1), -EAGAIN); /* out of retries */

	sim::i2c_eeprom_attach(9, 0x34, {1, 2, 3, 4});
	// The two address bytes select offset 3, high byte first. The three-byte read then gives 4
	// from the last cell and wraps to offset 0 for 1 and 2.
	u8 addr[2] = {0x00, 0x03};
	struct i2c_msg msgs[2] = {{0x34, 0, 2, addr}, {0x34, I2C_M_RD, 3, buf}};
	EXPECT_EQ(i2c_transfer(adap, msgs, 2), 2);
	EXPECT_EQ(buf[0], 4);
	EXPECT_EQ(buf[1], 1);
	EXPECT_EQ(buf[2], 2);
	i2c_put_adapter(adap);
}

TEST(I2cCore, clients_come_from_the_adapter_node_and_dynamic_numbers_skip_aliases)
{
	boot_tree("platform-camera");
	struct device *dev = bus_find_device_by_name(&i2c_bus_type, NULL, "9-0055");
	ASSERT_NE(dev, nullptr);
	struct i2c_client *c = i2c_verify_client(dev);
	ASSERT_NE(c, nullptr);
	EXPECT_STREQ(c->name, "front3-eeprom-i2c");
	EXPECT_EQ(c->addr, 0x55);
	// Drops the reference the bus lookup took; c points into the same device, so its checks come
	// first.
	put_device(dev);

	// With no transfer callback in the algorithm, a transfer on this adapter ends in -EOPNOTSUPP.
	static const struct i2c_algorithm algo = {};
	struct i2c_adapter extra = {};
	strscpy(extra.name, "extra", sizeof(extra.name));
	extra.algo = &algo;
	ASSERT_EQ(i2c_add_adapter(&extra), 0);
	EXPECT_EQ(extra.nr, 10);
	struct i2c_msg m = {0x10, 0, 0, nullptr};
	EXPECT_EQ(i2c_transfer(&extra, &m, 1), -EOPNOTSUPP);
	i2c_del_adapter(&extra);
	EXPECT_EQ(i2c_get_adapter(10), nullptr);
}

TEST(RegulatorCore, windows_are_clamped_shared_and_checked)
{
	boot_tree("platform-board");
	// boot_tree leaves modules out, so this one is loaded before vdd_b is looked up.
	ASSERT_EQ(sim::module_modprobe("pmfw_mfd_bus"), 0);
	struct regulator *a = regulator_get(nullptr, "vdd_b");
	struct regulator *b = regulator_get(nullptr, "vdd_b");
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_FALSE(IS_ERR(b));
	EXPECT_EQ(sim::regulator_consumer_count("vdd_b"), 2);

	/* Clamped to the constraints, rounded up to the 6.25 mV step. */
	EXPECT_EQ(regulator_set_voltage(a, 400000, 503000), 0);
	EXPECT_EQ(regulator_get_voltage(a), 500000);
	EXPECT_EQ(regulator_set_voltage(a, 801000, 820000), 0);
	// 801000 lies between the steps 800000 and 806250, and the result is the first step inside the
	// window.
	EXPECT_EQ(regulator_get_voltage(a), 806250);
	EXPECT_EQ(regulator_set_voltage(a, 1200000, 1300000), -EINVAL);
	// The maximum in the message is the clamped 1100000, which is below the requested minimum and
	// leaves an empty window.
	EXPECT_EQ(logged("vdd_b: unsupportable voltage range: 1200000-1100000uV"), 1);
	/* A window no voltage step falls in. */
	EXPECT_EQ(regulator_set_voltage(a, 801000, 802000), -EINVAL);

	/* Two consumers: the intersection, and a disjoint window refused. */
	EXPECT_EQ(regulator_set_voltage(a, 700000, 900000), 0);
	// The windows 700000-900000 and 850000-1000000 overlap in 850000-900000, and the lowest step
	// there is chosen.
	EXPECT_EQ(regulator_set_voltage(b, 850000, 1000000), 0);
	EXPECT_EQ(regulator_get_voltage(a), 850000);
	// b's new minimum is above a's maximum of 900000, so the request fails and the voltage stays
	// put.
	EXPECT_EQ(regulator_set_voltage(b, 950000, 1000000), -EINVAL);
	EXPECT_EQ(regulator_get_voltage(a), 850000);

	/* The same window again reaches no regulator. */
	size_t n = sim::regulator_requests().size();
	EXPECT_EQ(regulator_set_voltage(b, 850000, 1000000), 0);
	EXPECT_EQ(sim::regulator_requests().size(), n);

	regulator_put(a);
	regulator_put(b);
	EXPECT_EQ(sim::regulator_consumer_count("vdd_b"), 0);

	/* No provider: the dummy, with a warning; the optional form refuses. */
	struct regulator *d = regulator_get(nullptr, "vdd_none");
	ASSERT_FALSE(IS_ERR(d));
	// The dummy is a valid handle, yet it has no voltage to read or set.
	EXPECT_EQ(regulator_get_voltage(d), -EINVAL);
	EXPECT_EQ(regulator_set_voltage(d, 1, 2), -EINVAL);
	regulator_put(d);
	EXPECT_EQ(PTR_ERR(regulator_get_optional(nullptr, "vdd_none")), -ENODEV);
}
