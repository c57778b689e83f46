// SPDX-License-Identifier: GPL-2.0
/* EEPROM contents from a host fixture file (the only host access of the I2C stand-in). */
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sim/i2c.h>

namespace sim {

int i2c_eeprom_attach_file(int bus_nr, u16 addr, const std::string &path, unsigned addr_bytes)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		return -ENOENT;
	std::vector<u8> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	if (data.empty() || data.size() > (1u << (8 * addr_bytes)))
		return -EINVAL;
	i2c_eeprom_attach(bus_nr, addr, std::move(data), addr_bytes);
	return 0;
}

} // namespace sim
