/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The camera modules' calibration EEPROM layout, as the factory programs it
 * and the camera core (the outside lumo-is) reads it: a 16-byte little-endian
 * header at offset 0 naming one calibration area inside the part, and the
 * area's byte sum. Everything in it is outside input: a reader checks the
 * magic and that the area lies inside both the part and its own buffer.
 */
#include <linux/types.h>

#define IS_ROM_MAGIC 0x314C4143u /* "CAL1" */
#define IS_ROM_MAX_SIZE 0x4000u  /* the core's per-slot buffer */

struct is_rom_header {
	__le32 magic;
	__le32 cal_offset;
	__le32 cal_length;
	__le32 cal_checksum; /* sum of the area's bytes, modulo 2^32 */
};
static_assert(sizeof(struct is_rom_header) == 16);
static_assert(offsetof(struct is_rom_header, cal_offset) == 4);
static_assert(offsetof(struct is_rom_header, cal_length) == 8);
static_assert(offsetof(struct is_rom_header, cal_checksum) == 12);
