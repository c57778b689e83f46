/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/* Control of loop devices over host files. */
#include <linux/loop.h>
#include <linux/statfs.h>

#include <optional>
#include <string>

namespace sim {

/* Adds "loop<N>" over an existing host file (its size is the capacity);
 * returns N or -errno. */
int loop_add(const std::string &host_path);
/* Flushes, stops the I/O thread and removes the device (not while open). */
int loop_remove(int number);
struct loop_device *loop_get(int number);
/* Replaces the statfs answer of the backing file's file system (nullopt:
 * the host's again). */
void loop_set_statfs(int number, std::optional<struct kstatfs> st);
/* Requests touching [first, last] (512-byte sectors) fail with an I/O error. */
void loop_fail_sectors(int number, sector_t first, sector_t last);
void loop_clear_faults(int number);
/* While held, the I/O thread leaves queued requests alone (a slow disk). */
void loop_hold(int number, bool hold);

} // namespace sim
