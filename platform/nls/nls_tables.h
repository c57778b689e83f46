/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
#include <linux/types.h>

namespace nls_data {
/* cp437 bytes 0x80..0xff as Unicode; 0x00..0x7f are ASCII. */
extern const std::array<u16, 128> cp437_high;
extern const std::array<u8, 256> cp437_lower;
extern const std::array<u8, 256> cp437_upper;
} // namespace nls_data
