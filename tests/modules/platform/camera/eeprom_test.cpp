// The camera EEPROM client: slots by position, deferral until the camera
// core probes, and parts whose contents the core refuses.
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <linux/i2c.h>
#include <linux/module.h>
#include <linux/platform_device.h>
#include <media/is-rom.h>
#include <media/lumo-is.h>
#include <sim/boot.h>
#include <sim/i2c.h>
#include <sim/nodes.h>
#include <sim/printk.h>

namespace {

constexpr int CAM_BUS = 9;

int logged(const std::string &needle)
{
	int n = 0;
	for (const sim::log_record &r : sim::log_records())
		n += r.text.find(needle) != std::string::npos;
	return n;
}

// Loads the camera core module but creates no device for it, so the core has not probed when a
// test begins. Each test calls probe_core() before or after loading the EEPROM client to choose
// between a direct bind and a deferral.
class Eeprom : public ::testing::Test {
protected:
	void SetUp() override
	{
		sim::boot_config cfg;
		cfg.dtb_path = std::string(Q8_BINARY_DIR) + "/dts/test/platform-camera.dtb";
		cfg.load_modules = false;
		ASSERT_EQ(sim::boot(cfg), 0);
		ASSERT_EQ(sim::module_modprobe("lumo-is"), 0);
	}

	// The path is set only by attach_fixture(), so tests without a fixture file have nothing to
	// remove.
	void TearDown() override
	{
		if (!fixture.empty())
			std::remove(fixture.c_str());
	}

	// Registers a platform device under the driver's name, and that match is what makes the core
	// probe.
	static void probe_core()
	{
		struct platform_device *pdev = platform_device_register_simple("lumo-is", -1, NULL, 0);
		ASSERT_FALSE(IS_ERR(pdev));
	}

	// is_dev is itself a pointer variable, so the symbol lookup yields a pointer to a pointer. The
	// inner one is NULL until the core has probed, and the result is then nullptr.
	static struct is_vendor_rom *rom()
	{
		auto **dev = (struct device **)__symbol_get("is_dev");
		struct is_vendor_rom *r = dev && *dev ? ((struct is_core *)dev_get_drvdata(*dev))->rom : nullptr;
		__symbol_put("is_dev");
		return r;
	}

	// Builds the name that Linux gives an I2C device, the bus number and four hexadecimal digits:
	// 0x50 on bus 9 becomes "9-0050". Addresses below 0x10 need one more zero.
	static struct i2c_client *client_at(u16 addr)
	{
		std::string name = std::to_string(CAM_BUS) + "-00" + (addr < 0x10 ? "0" : "") +
				   [&] { char b[8]; snprintf(b, sizeof(b), "%x", addr); return std::string(b); }();
		struct device *dev = bus_find_device_by_name(&i2c_bus_type, NULL, name.c_str());
		if (!dev)
			return nullptr;
		// The reference from the lookup is dropped at once, so the returned client may be used
		// only while it stays registered.
		put_device(dev);
		return i2c_verify_client(dev);
	}

	/* The part at addr answers with these bytes, read from a fixture file. */
	void attach_fixture(u16 addr, const std::vector<u8> &bytes)
	{
		// The process id in the name keeps test processes that run in parallel from overwriting
		// each other's file.
		fixture = ::testing::TempDir() + "eeprom_" + std::to_string(getpid()) + ".bin";
		// The stream is a temporary that closes at the end of this statement, so all bytes are in
		// the file before the simulator is given its path.
		std::ofstream(fixture, std::ios::binary).write((const char *)bytes.data(), (std::streamsize)bytes.size());
		ASSERT_EQ(sim::i2c_eeprom_attach_file(CAM_BUS, addr, fixture), 0);
	}

	std::string fixture;
};

// Stores the lowest byte first, so 0x11223344 is written as 44 33 22 11. The caller makes sure
// that four bytes fit at the given position.
void put_le32(std::vector<u8> &img, size_t at, u32 v)
{
	for (int b = 0; b < 4; b++)
		img[at + b] = (u8)(v >> (8 * b));
}

} // namespace

TEST_F(Eeprom, each_part_fills_the_slot_of_its_position)
{
	probe_core();
	ASSERT_EQ(sim::module_modprobe("lumo_device_eeprom"), 0);
	struct is_vendor_rom *r = rom();
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->client[0], client_at(0x50));
	EXPECT_EQ(r->client[1], client_at(0x51));
	EXPECT_EQ(r->client[5], client_at(0x55));
	EXPECT_NE(r->client[5], nullptr);
	EXPECT_EQ(r->present[5], 1);
	// The slots between the occupied ones stay empty, which shows that parts are placed by
	// position and not packed in the order they probe.
	for (int slot : {2, 3, 4, 6, 7})
		EXPECT_EQ(r->present[slot], 0) << slot;
	EXPECT_EQ(r->cal_len[5], 0x100u);
	EXPECT_EQ(logged("[@]is_eeprom_i2c 9-0055[5]: is_sensor_eeprom probed!"), 1);
	/* It cannot be unloaded; a bound slot stays filled. */
	EXPECT_EQ(sim::module_rmmod("lumo_device_eeprom"), -EBUSY);
}

TEST_F(Eeprom, probes_before_the_core_defer_and_bind_once_it_probes)
{
	ASSERT_EQ(sim::module_modprobe("lumo_device_eeprom"), 0);
	// Each of the three parts reaches its probe before the core exists and is put off, so all
	// three sit on the deferred list until probe_core() runs.
	EXPECT_EQ(logged("[@][ERR]sensor_eeprom_probe:110:core device is not yet probed"), 3);
	EXPECT_EQ(logged("[@][ERR]sensor_eeprom_probe:106:probe has already been retried!!"), 2);
	EXPECT_EQ(driver_deferred_probe_count(), 3);
	probe_core();
	EXPECT_EQ(driver_deferred_probe_count(), 0);
	struct is_vendor_rom *r = rom();
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->present[0] + r->present[1] + r->present[5], 3);
}

// One corrupted header: the first three numbers are written to the start of the image, bad_sum
// spoils the checksum, and message is the log text expected for it.
struct bad_part {
	const char *name;
	u32 magic, offset, length;
	bool bad_sum;
	const char *message;
};

class EepromRefused : public Eeprom, public ::testing::WithParamInterface<bad_part> {};

TEST_P(EepromRefused, part_is_refused_with_a_message_and_leaves_its_slot_empty)
{
	const bad_part &p = GetParam();
	std::vector<u8> img = sim::i2c_eeprom_factory_image(0x400);
	// The checksum is the plain sum of the calibration bytes. Offset 0x40 and length 0x100 cover
	// 0x40 to 0x13F, which is the range added up here.
	u32 sum = 0;
	for (u32 i = 0x40; i < 0x140; i++)
		sum += img[i];
	put_le32(img, 0, p.magic);
	put_le32(img, 4, p.offset);
	put_le32(img, 8, p.length);
	// Adding 1 is enough to make the sum wrong. In the bad_magic row the sum is correct, so the
	// magic is the only thing left to refuse.
	put_le32(img, 12, p.bad_sum ? sum + 1 : sum);
	attach_fixture(0x50, img);
	probe_core();
	ASSERT_EQ(sim::module_modprobe("lumo_device_eeprom"), 0);

	EXPECT_EQ(logged(p.message), 1) << p.name;
	EXPECT_EQ(logged("[@][ERR]sensor_eeprom_probe:93:parsing device tree is fail"), 1);
	struct is_vendor_rom *r = rom();
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->client[0], nullptr);
	EXPECT_EQ(r->present[0], 0);
	EXPECT_EQ(r->cal[0], nullptr);
	struct i2c_client *c = client_at(0x50);
	ASSERT_NE(c, nullptr);
	// A refused client must keep no driver data and no driver, otherwise later code could reach
	// state that belongs to a failed probe.
	EXPECT_EQ(i2c_get_clientdata(c), nullptr);
	EXPECT_EQ(c->dev.driver, nullptr);
	/* The other parts bound. */
	EXPECT_EQ(r->present[1] + r->present[5], 2);
}

// The part holds 0x400 bytes, so 0x380+0x100 = 0x480 runs past its end. In the length_wraps row
// 0x40+0xFFFFFFF0 comes to 0x30 in 32 bits, which would look as if it fitted, so the check must
// survive the wrap. An area at 0x8 would overlap the header, whose last word ends at 0x10. The
// names become part of the test names and must be unique, with letters, digits and underscores
// only.
INSTANTIATE_TEST_SUITE_P(
	Corrupt, EepromRefused,
	::testing::Values(
		bad_part{"bad_magic", 0x11223344, 0x40, 0x100, false, "rom0: corrupt header (magic 0x11223344)"},
		bad_part{"area_past_part", IS_ROM_MAGIC, 0x380, 0x100, false, "calibration area 0x380+0x100 outside the part (0x400)"},
		bad_part{"length_wraps", IS_ROM_MAGIC, 0x40, 0xFFFFFFF0u, false, "calibration area 0x40+0xfffffff0 outside the part"},
		bad_part{"offset_past_part", IS_ROM_MAGIC, 0x10000, 0x10, false, "calibration area 0x10000+0x10 outside the part"},
		bad_part{"area_over_header", IS_ROM_MAGIC, 0x8, 0x100, false, "calibration area 0x8+0x100 outside the part"},
		bad_part{"empty_area", IS_ROM_MAGIC, 0x40, 0, false, "calibration area 0x40+0x0 outside the part"},
		bad_part{"bad_checksum", IS_ROM_MAGIC, 0x40, 0x100, true, "rom0: calibration checksum mismatch"}),
	[](const ::testing::TestParamInfo<bad_part> &i) { return std::string(i.param.name); });

TEST_F(Eeprom, silent_part_is_refused)
{
	sim::i2c_detach(CAM_BUS, 0x51);
	probe_core();
	ASSERT_EQ(sim::module_modprobe("lumo_device_eeprom"), 0);
	// With the part detached nothing answers at its address, and the read gives -6 (-ENXIO). Only
	// slot 1 is affected.
	EXPECT_EQ(logged("rom1: header read failed (-6)"), 1);
	EXPECT_EQ(rom()->present[1], 0);
	EXPECT_EQ(rom()->present[0], 1);
}

namespace {
int dummy_probe(struct i2c_client *client, const struct i2c_device_id *id)
{
	return -ENODEV;
}
// Exists to occupy the driver name. A bus accepts a name once, so the real driver is then refused
// with -EBUSY, the -16 in the messages below.
struct i2c_driver squatter = {.probe = dummy_probe, .driver = {.name = "is_eeprom_i2c"}};
} // namespace

TEST_F(Eeprom, failed_registration_is_logged_and_written_to_the_memory_log)
{
	probe_core();
	ASSERT_EQ(i2c_add_driver(&squatter), 0);
	EXPECT_EQ(sim::module_modprobe("lumo_device_eeprom"), -EBUSY);
	// The kernel log copy must have level 7, the debug level, and start with this text: a find
	// result of 0 rules out anything in front of it.
	bool debug_line = false;
	for (const sim::log_record &r : sim::log_records())
		debug_line |= r.level == 7 &&
			      r.text.find("[@][ERR]sensor_eeprom_init:184:failed to add is_eeprom_i2c driver: -16") == 0;
	EXPECT_TRUE(debug_line);
	std::string memlog;
	ASSERT_EQ(sim::node_read("/sys/kernel/debug/memlog/lumo-is", &memlog), 0);
	EXPECT_EQ(memlog, "1 [@]sensor_eeprom_init:184 [ERR]sensor_eeprom_init:184:failed to add is_eeprom_i2c "
			  "driver: -16\n\n");
	// Frees the name again and takes the static driver object off the bus before the test ends.
	i2c_del_driver(&squatter);
}
