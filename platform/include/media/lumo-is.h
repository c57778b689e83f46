/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * What the camera core (the outside module lumo-is) and its memory logger
 * (the outside module mlogd) offer the camera drivers. The records' layout
 * is the core's own.
 */
#include <linux/types.h>

struct device;
struct device_node;
struct i2c_client;
struct memlog_obj;

#define IS_ROM_SLOTS 8

/* The core's calibration ROM record: one slot per camera position. */
struct is_vendor_rom {
	struct i2c_client *client[IS_ROM_SLOTS]; /* the slot's EEPROM client */
	u8 present[IS_ROM_SLOTS];                /* the slot's presence byte */
	u32 rom_size[IS_ROM_SLOTS];
	u8 *cal[IS_ROM_SLOTS];                   /* the calibration area read from the part */
	u32 cal_len[IS_ROM_SLOTS];
};

/* The core record: the driver data of is_dev. */
struct is_core {
	struct device *dev;
	struct is_vendor_rom *rom;
};

struct is_debug_rec {
	struct memlog_obj *memlog_printf; /* may be NULL */
};

/* The core's device: NULL, or without driver data, until the core has probed. */
extern struct device *is_dev;
extern struct is_debug_rec is_debug;

/* Parses the EEPROM node of a slot and reads the part's calibration area; 0 or -errno. */
int is_vendor_rom_parse_dt(struct device_node *dnode, int rom_id);

/* mlogd: a printf-style line into a memory-log object. */
struct memlog_obj *memlog_alloc_printf(const char *name);
__printf(3, 4) int memlog_write_printf(struct memlog_obj *obj, int level, const char *fmt, ...);
