// SPDX-License-Identifier: GPL-2.0
#include "dmsg.h"

#include <linux/kernel.h>

// Passes levels 1 and 2 to vprintk and drops higher ones.
void __qfat_dmsg(int level, const char *fmt, ...)
{
	va_list args;

	if (level > QFAT_MSG_LEVEL_INFO)
		return;
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}
