/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Internal diagnostics of qfat. The format carries its own level and the
 * "[QFAT]" prefix; level 1 (errors) and 2 (information) print, higher levels
 * stay silent. Diagnostics of broken invariants are location-tagged: the
 * source file and line in brackets follow the prefix.
 */
#include <linux/compiler.h>
#include <linux/printk.h>

#define QFAT_MSG_LEVEL_ERR 1
#define QFAT_MSG_LEVEL_INFO 2
#define QFAT_MSG_LEVEL_DEBUG 3

__printf(2, 3) void __qfat_dmsg(int level, const char *fmt, ...);

constexpr const char *qfat_src_name(const char *path)
{
	const char *base = path;

	for (const char *p = path; *p; p++)
		if (*p == '/')
			base = p + 1;
	return base;
}

/* Location-tagged error diagnostic. */
#define qfat_dmsg_err(fmt, ...)                                                            \
	__qfat_dmsg(QFAT_MSG_LEVEL_ERR, KERN_ERR "[QFAT] [%s:%d] " fmt, qfat_src_name(__FILE__), \
		    __LINE__, ##__VA_ARGS__)
/* Information diagnostic. */
#define qfat_dmsg_info(fmt, ...) __qfat_dmsg(QFAT_MSG_LEVEL_INFO, KERN_INFO "[QFAT] " fmt, ##__VA_ARGS__)
