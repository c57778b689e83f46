/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Scripted devices behind the fake I2C controllers ("morvane,quarna-i2c"),
 * for tests and tools (never included by system code).
 *
 * A device answers on (bus number, 7-bit address); a transfer to an address
 * with no device fails with -ENXIO (no acknowledge), as a controller
 * reports a NACK. Every message is recorded.
 *
 * EEPROMs: a write sets the word address (addr_bytes bytes, big-endian) and
 * may carry data; a read returns bytes from the address on, wrapping at the
 * part's size. A child node of a fake controller with a "rom_size" property
 * is such an EEPROM from boot, holding a valid calibration image of that
 * size, unless a test attached another one at its address first.
 */
#include <linux/types.h>
#include <functional>
#include <string>
#include <vector>

struct i2c_msg;

namespace sim {

/* Plays one message; returns 0 or -errno. */
using i2c_handler = std::function<int(struct i2c_msg &msg)>;
void i2c_attach(int bus_nr, u16 addr, i2c_handler fn);
void i2c_detach(int bus_nr, u16 addr);

void i2c_eeprom_attach(int bus_nr, u16 addr, std::vector<u8> contents, unsigned addr_bytes = 2);
/* The part's contents from a host file (its size is the part's); 0 or -errno. */
int i2c_eeprom_attach_file(int bus_nr, u16 addr, const std::string &path, unsigned addr_bytes = 2);
/* A valid calibration image of size bytes (header, area, checksum). */
std::vector<u8> i2c_eeprom_factory_image(size_t size);

struct i2c_xfer_record {
	int bus;
	u16 addr;
	u16 flags;
	std::vector<u8> data; /* written, or read back */
	int result;           /* 0 or -errno */
};
std::vector<i2c_xfer_record> i2c_transfers();
void i2c_transfers_clear();

} // namespace sim
