// SPDX-License-Identifier: GPL-2.0
/*
 * The SoC's I2C controllers as fake hardware: a platform driver for
 * "morvane,quarna-i2c" nodes whose adapter hands each message to the
 * scripted device at its address (sim/i2c.h), a NACK (-ENXIO) where none
 * answers, and records every message. EEPROM devices keep a word address
 * that reads and writes advance.
 *
 * Lock order: hw_lock (the device table and the record) is a leaf; device
 * handlers run without it, under the adapter's bus lock.
 */
#include <map>
#include <memory>
#include <mutex>
#include <linux/i2c.h>
#include <linux/of.h>
#include <linux/platform_device.h>
#include <linux/printk.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <media/is-rom.h>
#include <sim/i2c.h>

namespace {

// Simulates I2C controllers: a table maps bus number and address to a handler, and quarna_i2c_xfer
// calls that handler for each message and logs the outcome. Probing adds the adapter, which
// settles its bus number, and then fills free addresses with EEPROMs from the child nodes. The sim
// functions attach or detach handlers and read or clear the log. hw_lock guards the table and the
// log but is never held while a handler runs.
std::mutex hw_lock;
std::map<std::pair<int, u16>, std::shared_ptr<sim::i2c_handler>> &devices()
{
	static auto *m = new std::map<std::pair<int, u16>, std::shared_ptr<sim::i2c_handler>>;
	return *m;
}
std::vector<sim::i2c_xfer_record> &records()
{
	static auto *v = new std::vector<sim::i2c_xfer_record>;
	return *v;
}
constexpr size_t MAX_RECORDS = 4096;

// ptr stays below mem.size() and lives on between messages, so a read continues where the last
// read or write stopped.
struct eeprom {
	std::vector<u8> mem;
	unsigned addr_bytes;
	size_t ptr = 0;
};

int eeprom_msg(eeprom &e, struct i2c_msg &msg)
{
	// An empty memory would make the modulo operations below divide by zero.
	if (e.mem.empty())
		return -EIO;
	if (msg.flags & I2C_M_RD) {
		for (u16 i = 0; i < msg.len; i++) {
			msg.buf[i] = e.mem[e.ptr];
			e.ptr = (e.ptr + 1) % e.mem.size();
		}
		return 0;
	}
	if (msg.len < e.addr_bytes)
		return -EIO;
	// The address arrives high byte first. With two address bytes and 256 bytes of memory, 01 02
	// AA gives 0x102, wraps to 2, stores AA there and leaves ptr at 3. A message with only the
	// address just moves ptr, which sets up a following read.
	size_t a = 0;
	for (unsigned i = 0; i < e.addr_bytes; i++)
		a = (a << 8) | msg.buf[i];
	e.ptr = a % e.mem.size();
	for (u16 i = e.addr_bytes; i < msg.len; i++) {
		e.mem[e.ptr] = msg.buf[i];
		e.ptr = (e.ptr + 1) % e.mem.size();
	}
	return 0;
}

int quarna_i2c_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	for (int i = 0; i < num; i++) {
		// The shared copy keeps the handler alive if it is detached or replaced while it runs
		// outside the lock.
		std::shared_ptr<sim::i2c_handler> dev;
		{
			std::lock_guard<std::mutex> g(hw_lock);
			auto it = devices().find({adap->nr, msgs[i].addr});
			if (it != devices().end())
				dev = it->second;
		}
		int ret = dev ? (*dev)(msgs[i]) : -ENXIO;
		{
			std::lock_guard<std::mutex> g(hw_lock);
			// A full log drops its oldest entry.
			if (records().size() >= MAX_RECORDS)
				records().erase(records().begin());
			// Recorded after the handler has run, so a read shows the bytes it returned. The
			// message that failed is logged too, before the transfer stops.
			records().push_back({adap->nr, msgs[i].addr, msgs[i].flags,
					     std::vector<u8>(msgs[i].buf, msgs[i].buf + msgs[i].len), ret});
		}
		if (ret)
			return ret;
	}
	return num;
}

u32 quarna_i2c_func(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C;
}

const struct i2c_algorithm quarna_i2c_algorithm = {
	.master_xfer = quarna_i2c_xfer,
	.functionality = quarna_i2c_func,
};

int quarna_i2c_probe(struct platform_device *pdev)
{
	struct i2c_adapter *adap = (struct i2c_adapter *)devm_kzalloc(&pdev->dev, sizeof(*adap), GFP_KERNEL);
	if (!adap)
		return -ENOMEM;
	adap->owner = THIS_MODULE;
	adap->algo = &quarna_i2c_algorithm;
	adap->retries = 2;
	adap->dev.parent = &pdev->dev;
	adap->dev.of_node = pdev->dev.of_node;
	strscpy(adap->name, "quarna-i2c", sizeof(adap->name));
	// Sets adap->nr, which the device table lookups below use as their key.
	int ret = i2c_add_adapter(adap);
	if (ret)
		return ret;
	platform_set_drvdata(pdev, adap);

	/* The EEPROMs the board carries, programmed at the factory. */
	struct device_node *child;
	for_each_available_child_of_node(pdev->dev.of_node, child) {
		u32 size, addr;
		if (of_property_read_u32(child, "rom_size", &size) || of_property_read_u32(child, "reg", &addr))
			continue;
		bool taken;
		{
			std::lock_guard<std::mutex> g(hw_lock);
			// A device that is already attached at this address is kept. The lock ends before the
			// attach, because i2c_attach takes it itself.
			taken = devices().count({adap->nr, (u16)addr});
		}
		if (!taken)
			sim::i2c_eeprom_attach(adap->nr, (u16)addr, sim::i2c_eeprom_factory_image(size));
	}
	return 0;
}

int quarna_i2c_remove(struct platform_device *pdev)
{
	i2c_del_adapter((struct i2c_adapter *)platform_get_drvdata(pdev));
	return 0;
}

const struct of_device_id quarna_i2c_match[] = {
	{.compatible = "morvane,quarna-i2c"},
	{},
};

struct platform_driver quarna_i2c_driver = {
	.probe = quarna_i2c_probe,
	.remove = quarna_i2c_remove,
	.driver = {.name = "quarna-i2c", .of_match_table = quarna_i2c_match},
};

int __init quarna_i2c_init(void)
{
	return platform_driver_register(&quarna_i2c_driver);
}
subsys_initcall(quarna_i2c_init);

} // namespace

namespace sim {

// An empty handler removes the entry; any other replaces what was at the address.
void i2c_attach(int bus_nr, u16 addr, i2c_handler fn)
{
	std::lock_guard<std::mutex> g(hw_lock);
	if (fn)
		devices()[{bus_nr, addr}] = std::make_shared<i2c_handler>(std::move(fn));
	else
		devices().erase({bus_nr, addr});
}

void i2c_detach(int bus_nr, u16 addr)
{
	i2c_attach(bus_nr, addr, nullptr);
}

void i2c_eeprom_attach(int bus_nr, u16 addr, std::vector<u8> contents, unsigned addr_bytes)
{
	auto e = std::make_shared<eeprom>();
	e->mem = std::move(contents);
	e->addr_bytes = addr_bytes;
	// The handler shares ownership of the EEPROM, so written bytes and the address persist until
	// the handler is gone.
	i2c_attach(bus_nr, addr, [e](struct i2c_msg &msg) { return eeprom_msg(*e, msg); });
}

std::vector<u8> i2c_eeprom_factory_image(size_t size)
{
	std::vector<u8> img(size, 0xFF);
	// Too small for header and data: the image stays all 0xFF. The test also keeps size - off from
	// wrapping below.
	if (size < sizeof(struct is_rom_header) + 64)
		return img;
	// A size of 0x100 leaves 0xC0 data bytes after offset 0x40; from 0x140 upwards the length
	// stays at 0x100. The data starts 3, 10, 17, and sum adds the bytes after their cut to 8 bits.
	u32 off = 0x40, len = (u32)std::min<size_t>(size - off, 0x100), sum = 0;
	for (u32 i = 0; i < len; i++) {
		img[off + i] = (u8)(i * 7 + 3);
		sum += img[off + i];
	}
	const u32 words[4] = {IS_ROM_MAGIC, off, len, sum};
	// Each word is stored low byte first whatever the host's byte order: the offset 0x40 becomes
	// 40 00 00 00 at bytes 4 to 7.
	for (int w = 0; w < 4; w++)
		for (int b = 0; b < 4; b++)
			img[w * 4 + b] = (u8)(words[w] >> (8 * b));
	return img;
}

std::vector<i2c_xfer_record> i2c_transfers()
{
	std::lock_guard<std::mutex> g(hw_lock);
	return records();
}

void i2c_transfers_clear()
{
	std::lock_guard<std::mutex> g(hw_lock);
	records().clear();
}

} // namespace sim
