/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Device-mapper devices for tests and tools (never included by system
 * code): a dm-N disk whose table holds one verity target.
 */
#include <linux/blkdev.h>
#include <string>

namespace sim {

/* Creates dm-N over the whole table line "<version> <data dev> <hash dev>
 * <data block size> <hash block size> <data blocks> <hash start> <algorithm>
 * <root digest> <salt> [<#opt> <opt>...]" with devices as "major:minor" or
 * "/dev/block/<name>"; the target's length is the data blocks. Returns the
 * opened device (one reference, blkdev_put or dm_remove drops it) or
 * ERR_PTR(-errno), with the constructor's message in *error. */
struct block_device *dm_verity_create(const std::string &table, std::string *error = nullptr);
/* Drops the reference of dm_verity_create and removes the device. */
void dm_remove(struct block_device *bdev);

} // namespace sim
