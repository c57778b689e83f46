/* SPDX-License-Identifier: GPL-2.0 */
#pragma once
/*
 * Character classes: the C library's (ASCII in the C locale the stand-in
 * runs in; the fence check lets them through as the kernel lib's), plus the
 * kernel's extras.
 */
#include <linux/compiler.h>
#include <ctype.h>

static inline int isodigit(const char c)
{
	return c >= '0' && c <= '7';
}
