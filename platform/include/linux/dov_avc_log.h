/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * The AVC log (debug/avc_log.cpp): audit text kept in a kernel-memory ring
 * and read at /proc/avc_msg. The audit daemon's send paths append each
 * record; a no-op until the ring exists.
 */
#include <linux/compiler.h>

__printf(1, 2) void dov_avc_log(const char *fmt, ...);
int dov_avc_log_init(void);
